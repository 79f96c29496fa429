#include "core/coaching/combat.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>

#include "core/db/context.h"
#include "core/db/side_reads.h"
#include "core/db/snapshot.h"
#include "core/db/tracks.h"
#include "core/util/format.h"

namespace vantrel::coaching {
namespace {

// Class slots: the five classes, then a non-empty class text of another name (counted like a
// class where a Part counts every class, written nowhere), then no class.
constexpr int kOtherClass = kClassCount;
constexpr int kNoClass = kClassCount + 1;

int class_slot(const std::string& type) {
  if (type.empty()) return kNoClass;
  for (int i = 0; i < kClassCount; ++i) {
    if (type == kCombatClasses[i]) return i;
  }
  return kOtherClass;
}

// Death reasons as the answer lists them, and the list place of each stored code (0 to 9;
// every higher code is "other").
constexpr const char* kReasons[] = {"shot",     "fire",       "ramming",          "fall",       "drowning",
                                    "overturn", "death zone", "artillery strike", "air strike", "other"};
constexpr int kReasonCount = 10;
constexpr int kReasonOfCode[] = {0, 1, 2, 3, 6, 4, 9, 5, 7, 8};

int reason_place(std::int64_t code) { return code <= 9 ? kReasonOfCode[code] : kReasonCount - 1; }

const std::string kEmpty;

// A column that must hold an integer, read through its value: one call into the statement.
std::optional<std::int64_t> integer_at(const db::Statement& s, int i) {
  sqlite3_value* v = sqlite3_column_value(s.raw(), i);
  if (sqlite3_value_type(v) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_value_int64(v);
}

Error column_error(const db::Statement& s, int i) {
  const char* name = sqlite3_column_name(s.raw(), i);
  return make_error("Invalid column type {} at index: {}, name: {}", db::column_type_name(s.column_type(i)), i,
                    name ? name : "");
}

// The integer columns [0, n) of the current row, or the error of the first that is none.
template <std::size_t N>
Result<std::array<std::int64_t, N>> integers(const db::Statement& s) {
  std::array<std::int64_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    auto v = integer_at(s, static_cast<int>(i));
    if (!v) return column_error(s, static_cast<int>(i));
    out[i] = *v;
  }
  return out;
}

struct Vehicle {
  std::int64_t id = 0;
  int slot = kNoClass;
  const std::string* type = &kEmpty;  // the class text, owned by the tanks map
  std::int64_t team = 0;
};

struct Player {
  std::int64_t vehicle = 0;
  std::int64_t team = 0;
  std::int64_t reason = -2;
  std::int64_t killer = 0;
};

// A shot of the user or a hit on the user, with the class of the other tank.
struct Shot {
  double t = 0;
  std::int64_t attacker = 0;
  std::int64_t target = 0;
  std::int64_t effect = 0;
  std::int64_t sx = 0, sz = 0, ex = 0, ez = 0;
  std::int64_t damage = 0;
  int other_slot = kNoClass;
  const std::string* other_type = &kEmpty;
};

// A battle whose shots wait for its tracks.
struct PendingBattle {
  const std::string* arena_id = nullptr;
  std::int64_t user = 0;
  std::size_t first = 0, end = 0;  // its shots in the batch's list
};

// Battles whose shots are walked together after one load of their tracks, and those tracks.
struct TrackBatch {
  std::vector<PendingBattle> battles;
  std::vector<Shot> shots;
  db::WantedTracks wanted;
  db::TrackMap tracks;
};

// Battles with shots per load of tracks: enough that the decoding workers are started only some
// tens of times over the user's whole history (each load waits for its slowest worker), few
// enough that the waiting points stay within some MB and that, with a track connection, all but
// the last load run beside the reading of the rows.
constexpr std::size_t kBattlesPerLoad = 512;
// Vehicles whose sample lists are kept from battle to battle.
constexpr std::size_t kKeptSampleLists = 256;

using db::SideConnection;

// The statements over the stored battles with arena ids from ?1 to ?2, in arena-id order: the
// columns of the battle statements, then the arena id (the account id in place of the user flag).
constexpr const char* kStoredBattlesSql = "SELECT count(*) FROM battles WHERE arena_id >= ?1 AND arena_id <= ?2";
constexpr const char* kAccountsRangeSql =
    "SELECT account_id, arena_id FROM battles WHERE arena_id >= ?1 AND arena_id <= ?2 ORDER BY arena_id";
constexpr const char* kPlayersRangeSql =
    "SELECT vehicle_id, tank_id, team, account_id, IFNULL(death_reason, -2), IFNULL(killer_id, 0), arena_id "
    "FROM battle_players WHERE arena_id >= ?1 AND arena_id <= ?2 ORDER BY arena_id";
constexpr const char* kDetailsRangeSql =
    "SELECT vehicle_id, dealt, received, arena_id FROM battle_details WHERE arena_id >= ?1 AND arena_id <= ?2 "
    "ORDER BY arena_id";
constexpr const char* kShotsRangeSql =
    "SELECT t, attacker, target, effect, sx, sy, sz, ex, ey, ez, damage, arena_id FROM shots "
    "WHERE arena_id >= ?1 AND arena_id <= ?2 ORDER BY arena_id";

// Filtered battles looked at together for the choice between the range statements and the
// battle statements, and the fewest for which the range statements are worth their start.
constexpr std::size_t kStretchBattles = 1024;
constexpr std::size_t kLeastStretch = 16;

// A range statement stepped alongside the filtered battles: its current row, whose arena id is
// the last column.
class RangeRows {
 public:
  Status prepare(db::Connection& conn, const char* sql) {
    VT_TRY(stmt_, conn.prepare(sql));
    arena_column_ = stmt_->column_count() - 1;
    return {};
  }
  db::Statement& statement() { return *stmt_; }

  Status start(const std::string& first, const std::string& last) {
    VT_TRY_STATUS(stmt_->bind({first, last}));
    return next();
  }
  void finish() {
    stmt_->reset();
    more_ = false;
  }

  // Steps over the rows of earlier battles; true when the current row is one of `arena`'s.
  Result<bool> at(const std::string& arena) {
    while (more_) {
      const int order = arena_.compare(arena);
      if (order == 0) return true;
      if (order > 0) return false;
      VT_TRY_STATUS(next());
    }
    return false;
  }
  Status next() {
    VT_TRY(more_, stmt_->step());
    arena_ = {};
    if (more_) {
      // The text stays in place until the statement steps again.
      sqlite3_stmt* raw = stmt_->raw();
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, arena_column_));
      if (text) arena_ = std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(raw, arena_column_)));
    }
    return {};
  }

 private:
  std::unique_ptr<db::Statement> stmt_;
  int arena_column_ = 0;
  bool more_ = false;
  std::string_view arena_;
};

double one_decimal(double v) { return std::round(v * 10.0) / 10.0; }

bool penetrated(std::int64_t effect) { return effect == 0 || effect == 4 || effect == 5 || effect == 6; }

class Combat {
 public:
  explicit Combat(const db::StatsContext& context) : context_(context) {
    for (auto& bin : dealt_class_) bin.fill(0.0);
    for (auto& bin : received_class_) bin.fill(0.0);
  }

  Status prepare(db::Connection& conn) {
    VT_TRY(players_, conn.prepare(kCombatPlayersSql));
    VT_TRY(details_, conn.prepare(kCombatDetailsSql));
    VT_TRY(shots_, conn.prepare(kCombatShotsSql));
    VT_TRY(stored_, conn.prepare(kStoredBattlesSql));
    VT_TRY_STATUS(accounts_.prepare(conn, kAccountsRangeSql));
    VT_TRY_STATUS(player_rows_.prepare(conn, kPlayersRangeSql));
    VT_TRY_STATUS(detail_rows_.prepare(conn, kDetailsRangeSql));
    VT_TRY_STATUS(shot_rows_.prepare(conn, kShotsRangeSql));
    return {};
  }

  // Where the tracks are loaded from: beside the rows on a connection of their own, on a thread
  // of their own, when one is given; else on the page's connection between the rows.
  void load_tracks_on(db::Connection* side) { side_ = side; }

  // Filtered battles in arena-id order, a stretch at a time: where they are most of the battles
  // stored over the stretch's arena ids, its rows are read by one statement per table over those
  // ids; else battle by battle.
  Status add_battles(db::Connection& conn, std::span<const std::string* const> arenas) {
    while (!arenas.empty()) {
      const auto stretch = arenas.first(std::min(arenas.size(), kStretchBattles));
      arenas = arenas.subspan(stretch.size());
      VT_TRY(bool dense, mostly_filtered(stretch));
      if (dense) {
        VT_TRY_STATUS(add_stretch(conn, stretch));
        continue;
      }
      for (const std::string* arena : stretch) VT_TRY_STATUS(add_battle(conn, *arena));
    }
    return {};
  }

  void finish(db::Connection& conn) {
    send_pending(conn);
    walk_loading();
  }

  // Adds the counts of the battles that follow this one's in arena-id order.
  void add_later(Combat& later);

  Json answer(std::int64_t battles);

 private:
  // One filtered battle: its players, its per-enemy results, its deaths and its shots.
  Status add_battle(db::Connection& conn, const std::string& arena_id) {
    VT_TRY_STATUS(read_players(arena_id));
    VT_TRY_STATUS(read_details(arena_id));
    count_deaths();
    if (user_) VT_TRY_STATUS(read_shots(arena_id, *user_));
    if (pending_.battles.size() >= kBattlesPerLoad) send_pending(conn);
    return {};
  }

  // True when the filtered battles of the stretch are at least half of those stored between its
  // first and last arena id.
  Result<bool> mostly_filtered(std::span<const std::string* const> stretch) {
    if (stretch.size() < kLeastStretch) return false;
    VT_TRY_STATUS(stored_->bind({*stretch.front(), *stretch.back()}));
    VT_TRY(bool row, stored_->step());
    const std::int64_t stored = row ? stored_->column_i64(0) : 0;
    stored_->reset();
    return stored <= 2 * static_cast<std::int64_t>(stretch.size());
  }

  // The battles of a stretch read through the range statements, in the order and with the rows
  // (and row errors) of reading them one by one; the rows of the battles between them that the
  // filter leaves out are stepped over unread.
  Status add_stretch(db::Connection& conn, std::span<const std::string* const> stretch) {
    const std::string& first = *stretch.front();
    const std::string& last = *stretch.back();
    for (RangeRows* rows : {&accounts_, &player_rows_, &detail_rows_, &shot_rows_}) {
      VT_TRY_STATUS(rows->start(first, last));
    }
    for (const std::string* arena : stretch) {
      // The battle's account id, which the page's battles have as an integer (the battles whose
      // row says otherwise are none of them); without one, no player is the user.
      std::optional<std::int64_t> account;
      VT_TRY(bool has_account, accounts_.at(*arena));
      if (has_account && accounts_.statement().column_type(0) == SQLITE_INTEGER) {
        account = accounts_.statement().column_i64(0);
      }
      start_battle();
      while (true) {
        VT_TRY(bool more, player_rows_.at(*arena));
        if (!more) break;
        VT_TRY_STATUS(add_player(player_rows_.statement(), true, account));
        VT_TRY_STATUS(player_rows_.next());
      }
      DetailCounts counts;
      while (true) {
        VT_TRY(bool more, detail_rows_.at(*arena));
        if (!more) break;
        VT_TRY_STATUS(add_detail(detail_rows_.statement(), counts));
        VT_TRY_STATUS(detail_rows_.next());
      }
      end_details(counts);
      count_deaths();
      if (user_) {
        const std::int64_t user = *user_;
        start_shots(*arena, user);
        while (true) {
          VT_TRY(bool more, shot_rows_.at(*arena));
          if (!more) break;
          if (by_user(shot_rows_.statement(), user)) add_shot(shot_rows_.statement(), user);
          VT_TRY_STATUS(shot_rows_.next());
        }
        end_shots(*arena);
      }
      if (pending_.battles.size() >= kBattlesPerLoad) send_pending(conn);
    }
    for (RangeRows* rows : {&accounts_, &player_rows_, &detail_rows_, &shot_rows_}) rows->finish();
    return {};
  }

  // A shot row of the user's vehicle or at it: the battle statement's `attacker = ?2 OR target =
  // ?2`, which only an integer meets.
  static bool by_user(const db::Statement& s, std::int64_t user) {
    for (int i : {1, 2}) {
      if (s.column_type(i) == SQLITE_INTEGER && s.column_i64(i) == user) return true;
    }
    return false;
  }

  Vehicle* find_vehicle(std::int64_t id) {
    for (Vehicle& v : vehicles_) {
      if (v.id == id) return &v;
    }
    return nullptr;
  }

  void start_battle() {
    vehicles_.clear();
    players_in_battle_.clear();
    user_.reset();
  }

  Status read_players(const std::string& arena_id) {
    start_battle();
    VT_TRY_STATUS(players_->bind({arena_id}));
    while (true) {
      VT_TRY(bool more, players_->step());
      if (!more) break;
      VT_TRY_STATUS(add_player(*players_, false, std::nullopt));
    }
    players_->reset();
    return {};
  }

  // One player row. Column 3 is the user flag of the battle's statement; `by_account`, it is the
  // player's account id instead, the user's when it is the integer `account` (the battle's): what
  // the flag's `=` gives for an integer account id or none.
  Status add_player(const db::Statement& s, bool by_account, std::optional<std::int64_t> account) {
    VT_TRY(auto ids, integers<3>(s));
    const auto [vehicle, tank_id, team] = ids;
    sqlite3_value* flag = sqlite3_column_value(s.raw(), 3);
    const int flag_type = sqlite3_value_type(flag);
    bool is_user = false;
    if (by_account) {
      is_user = account && flag_type == SQLITE_INTEGER && sqlite3_value_int64(flag) == *account;
    } else {
      if (flag_type != SQLITE_INTEGER && flag_type != SQLITE_NULL) return column_error(s, 3);
      is_user = flag_type == SQLITE_INTEGER && sqlite3_value_int64(flag) != 0;
    }
    const auto reason = integer_at(s, 4);
    if (!reason) return column_error(s, 4);
    const auto killer = integer_at(s, 5);
    if (!killer) return column_error(s, 5);
    if (is_user) user_ = vehicle;
    Vehicle* found = find_vehicle(vehicle);
    Vehicle& v = found ? *found : vehicles_.emplace_back();
    v.id = vehicle;
    const TankClass& tank = class_of(tank_id);
    v.type = tank.type;
    v.slot = tank.slot;
    v.team = team;
    players_in_battle_.push_back(Player{vehicle, team, *reason, *killer});
    return {};
  }

  // A battle's per-enemy results as they are read.
  struct DetailCounts {
    bool detailed = false;
    std::array<bool, kClassCount + 1> engaged{};
  };

  Status read_details(const std::string& arena_id) {
    VT_TRY_STATUS(details_->bind({arena_id}));
    DetailCounts counts;
    while (true) {
      VT_TRY(bool more, details_->step());
      if (!more) break;
      VT_TRY_STATUS(add_detail(*details_, counts));
    }
    details_->reset();
    end_details(counts);
    return {};
  }

  Status add_detail(const db::Statement& s, DetailCounts& counts) {
    VT_TRY(auto row, integers<3>(s));
    const auto [vehicle, dealt, received] = row;
    const Vehicle* v = find_vehicle(vehicle);
    if (!v || v->slot == kNoClass) return {};
    counts.detailed = true;
    const int slot = v->slot;
    trade_dealt_[slot] += dealt;
    trade_received_[slot] += received;
    if (dealt > 0 || received > 0) counts.engaged[slot] = true;
    return {};
  }

  void end_details(const DetailCounts& counts) {
    if (counts.detailed) ++detail_battles_;
    for (int i = 0; i <= kClassCount; ++i) engaged_battles_[i] += counts.engaged[i] ? 1 : 0;
  }

  void count_deaths() {
    for (const Player& p : players_in_battle_) {
      if (p.reason == -2) continue;
      ++recorded_reasons_;
      if (!user_ || p.reason < 0) continue;
      const int place = reason_place(p.reason);
      if (p.vehicle == *user_) {
        ++deaths_[place];
        if (p.killer > 0) {
          const Vehicle* k = find_vehicle(p.killer);
          if (k && k->slot < kClassCount) ++killed_by_[static_cast<std::size_t>(k->slot)];
        }
        continue;
      }
      if (p.killer == *user_) {
        const Vehicle* me = find_vehicle(*user_);
        if (!me || me->team == p.team) continue;
        ++kills_[place];
      }
    }
  }

  Status read_shots(const std::string& arena_id, std::int64_t user) {
    VT_TRY_STATUS(shots_->bind({arena_id, user}));
    start_shots(arena_id, user);
    while (true) {
      VT_TRY(bool more, shots_->step());
      if (!more) break;
      add_shot(*shots_, user);
    }
    shots_->reset();
    end_shots(arena_id);
    return {};
  }

  void start_shots(const std::string& arena_id, std::int64_t user) {
    shot_battle_ = PendingBattle{&arena_id, user, pending_.shots.size(), 0};
    auto& wanted = pending_.wanted[arena_id];
    if (!wanted) wanted.emplace();
    shot_vehicles_ = &*wanted;
  }

  // One shot of the user or hit on the user; a row of the wrong types is passed over.
  void add_shot(const db::Statement& s, std::int64_t user) {
    sqlite3_value* t = sqlite3_column_value(s.raw(), 0);
    const int t_type = sqlite3_value_type(t);
    if (t_type != SQLITE_INTEGER && t_type != SQLITE_FLOAT) return;
    std::array<std::int64_t, 10> v{};
    for (int i = 1; i <= 10; ++i) {
      const auto x = integer_at(s, i);
      if (!x) return;
      v[static_cast<std::size_t>(i - 1)] = *x;
    }
    Shot shot;
    shot.t = t_type == SQLITE_INTEGER ? static_cast<double>(sqlite3_value_int64(t)) : sqlite3_value_double(t);
    shot.attacker = v[0];
    shot.target = v[1];
    shot.effect = v[2];
    shot.sx = v[3];
    shot.sz = v[5];
    shot.ex = v[6];
    shot.ez = v[8];
    shot.damage = v[9];
    const std::int64_t other = shot.attacker == user ? shot.target : shot.attacker;
    if (const Vehicle* o = find_vehicle(other)) {
      shot.other_slot = o->slot;
      shot.other_type = o->type;
    }
    // Track points carry 32-bit vehicle ids: a stored id beyond them matches no point.
    for (const std::int64_t id : {shot.attacker, shot.target}) {
      if (std::in_range<std::int32_t>(id)) shot_vehicles_->insert(static_cast<std::int32_t>(id));
    }
    pending_.shots.push_back(shot);
  }

  void end_shots(const std::string& arena_id) {
    shot_battle_.end = pending_.shots.size();
    if (shot_battle_.end == shot_battle_.first) {
      pending_.wanted.erase(arena_id);
      return;
    }
    pending_.battles.push_back(shot_battle_);
  }

  // Starts the load of the waiting battles' tracks once the batch before has been walked; without
  // a track connection, loads and walks them at once. The batches are walked in the order they
  // were read.
  void send_pending(db::Connection& conn) {
    if (pending_.battles.empty()) return;
    if (!side_) {
      pending_.tracks = db::load_tracks(conn, pending_.wanted);
      walk(pending_);
      pending_ = TrackBatch();
      return;
    }
    walk_loading();
    loading_ = std::make_unique<TrackBatch>(std::move(pending_));
    pending_ = TrackBatch();
    loader_ =
        std::jthread([side = side_, batch = loading_.get()] { batch->tracks = db::load_tracks(*side, batch->wanted); });
  }

  // Waits for the batch being loaded and walks it.
  void walk_loading() {
    if (!loading_) return;
    if (loader_.joinable()) loader_.join();
    walk(*loading_);
    loading_.reset();
  }

  // Places the shots of a batch whose tracks are loaded, battle by battle.
  void walk(TrackBatch& batch) {
    db::TrackMap& tracks = batch.tracks;
    for (const PendingBattle& battle : batch.battles) {
      // The lists of the battle before are emptied and kept for their room (a vehicle without
      // samples has no position either way), unless vehicles of many battles have gathered.
      if (samples_.size() > kKeptSampleLists) samples_.clear();
      for (auto& [vehicle, list] : samples_) list.clear();
      if (auto it = tracks.find(*battle.arena_id); it != tracks.end()) {
        for (const db::TrackPoint& p : it->second) {
          samples_[p.vehicle_id].push_back(TrackSample{p.t / 10.0, p.x / 10.0, p.z / 10.0});
        }
        tracks.erase(it);
      }
      for (auto& [vehicle, list] : samples_) {
        const auto earlier = [](const TrackSample& a, const TrackSample& b) { return a.t < b.t; };
        if (!std::is_sorted(list.begin(), list.end(), earlier)) std::stable_sort(list.begin(), list.end(), earlier);
      }
      bool placed = false;
      for (std::size_t i = battle.first; i < battle.end; ++i) placed = place(batch.shots[i], battle.user) || placed;
      if (placed) ++distance_battles_;
    }
  }

  // Counts one shot at the distance between the two tanks; false when either has no position.
  bool place(const Shot& s, std::int64_t user) {
    const auto a = vehicle_position_at(samples_, s.attacker, s.t);
    if (!a) return false;
    const auto b = vehicle_position_at(samples_, s.target, s.t);
    if (!b) return false;
    const double dx = a->x - b->x;
    const double dz = a->z - b->z;
    const double d = std::sqrt(dx * dx + dz * dz);
    const auto bin = static_cast<std::size_t>(distance_bin(d));
    const auto damage = static_cast<double>(s.damage);
    if (s.attacker == user) {
      if (s.damage > 0) {
        dealt_[bin] += damage;
        if (s.other_slot < kClassCount) dealt_class_[bin][static_cast<std::size_t>(s.other_slot)] += damage;
        dealt_distances_.push_back(d);
      }
      return true;
    }
    if (s.damage > 0) {
      received_[bin] += damage;
      if (s.other_slot < kClassCount) received_class_[bin][static_cast<std::size_t>(s.other_slot)] += damage;
      received_distances_.push_back(d);
    }
    if (s.ex != s.sx || s.ez != s.sz) {
      hits_received_.push_back(
          Json::array({json_number(hit_bearing(s.sx, s.sz, s.ex, s.ez)), json_number(one_decimal(d)), s.damage,
                       penetrated(s.effect), *s.other_type}));
    }
    return true;
  }

  // A tank's class text (owned by the tanks map) and its slot.
  struct TankClass {
    const std::string* type = nullptr;
    int slot = kNoClass;
  };
  // Tank ids below this are looked up once each, then read from a table indexed by the id.
  static constexpr std::int64_t kTableTanks = 1 << 16;

  TankClass look_up(std::int64_t tank_id) const {
    const auto tank = context_.tanks.find(tank_id);
    const std::string* type = tank == context_.tanks.end() ? &kEmpty : &tank->second.type;
    return TankClass{type, class_slot(*type)};
  }
  const TankClass& class_of(std::int64_t tank_id) {
    if (tank_id < 0 || tank_id >= kTableTanks) {
      other_tank_ = look_up(tank_id);
      return other_tank_;
    }
    if (tank_classes_.empty()) tank_classes_.resize(kTableTanks);
    TankClass& c = tank_classes_[static_cast<std::size_t>(tank_id)];
    if (!c.type) c = look_up(tank_id);
    return c;
  }

  const db::StatsContext& context_;
  std::vector<TankClass> tank_classes_;
  TankClass other_tank_;
  std::unique_ptr<db::Statement> players_, details_, shots_, stored_;
  RangeRows accounts_, player_rows_, detail_rows_, shot_rows_;

  // The battle being read.
  // A battle has a few dozen vehicles: a list searched in place beats a map here.
  std::vector<Vehicle> vehicles_;
  std::vector<Player> players_in_battle_;
  std::optional<std::int64_t> user_;

  // Battles waiting for their tracks, the batch whose tracks are being loaded (by `loader_`, on
  // `side_`) and the battle being walked. The loader is joined before the batch goes.
  TrackBatch pending_;
  db::Connection* side_ = nullptr;
  std::unique_ptr<TrackBatch> loading_;
  std::jthread loader_;
  VehicleSamples samples_;
  // The battle whose shots are being read, and the vehicles its tracks are wanted for.
  PendingBattle shot_battle_;
  std::unordered_set<std::int32_t>* shot_vehicles_ = nullptr;

  // Distances.
  std::vector<double> dealt_ = std::vector<double>(kDistanceBins, 0.0);
  std::vector<double> received_ = std::vector<double>(kDistanceBins, 0.0);
  std::array<std::array<double, kClassCount>, kDistanceBins> dealt_class_{};
  std::array<std::array<double, kClassCount>, kDistanceBins> received_class_{};
  std::vector<double> dealt_distances_, received_distances_;
  std::int64_t distance_battles_ = 0;
  Json hits_received_ = Json::array();

  // Trades; the slot after the five classes holds the other class names.
  std::int64_t detail_battles_ = 0;
  std::array<std::int64_t, kClassCount + 1> trade_dealt_{}, trade_received_{}, engaged_battles_{};

  // Deaths.
  std::array<std::int64_t, kReasonCount> deaths_{}, kills_{};
  std::array<std::int64_t, kClassCount> killed_by_{};
  std::int64_t recorded_reasons_ = 0;
};

void Combat::add_later(Combat& later) {
  for (std::size_t b = 0; b < dealt_.size(); ++b) {
    dealt_[b] += later.dealt_[b];
    received_[b] += later.received_[b];
    for (std::size_t c = 0; c < static_cast<std::size_t>(kClassCount); ++c) {
      dealt_class_[b][c] += later.dealt_class_[b][c];
      received_class_[b][c] += later.received_class_[b][c];
    }
  }
  dealt_distances_.insert(dealt_distances_.end(), later.dealt_distances_.begin(), later.dealt_distances_.end());
  received_distances_.insert(received_distances_.end(), later.received_distances_.begin(),
                             later.received_distances_.end());
  distance_battles_ += later.distance_battles_;
  for (Json& hit : later.hits_received_) hits_received_.push_back(std::move(hit));
  detail_battles_ += later.detail_battles_;
  for (std::size_t i = 0; i < trade_dealt_.size(); ++i) {
    trade_dealt_[i] += later.trade_dealt_[i];
    trade_received_[i] += later.trade_received_[i];
    engaged_battles_[i] += later.engaged_battles_[i];
  }
  for (std::size_t i = 0; i < deaths_.size(); ++i) {
    deaths_[i] += later.deaths_[i];
    kills_[i] += later.kills_[i];
  }
  for (std::size_t i = 0; i < killed_by_.size(); ++i) killed_by_[i] += later.killed_by_[i];
  recorded_reasons_ += later.recorded_reasons_;
}

Json class_rows(const std::array<std::array<double, kClassCount>, kDistanceBins>& bins) {
  Json out = Json::array();
  for (const auto& bin : bins) out.push_back(doubles_to_json(std::vector<double>(bin.begin(), bin.end())));
  return out;
}

Json Combat::answer(std::int64_t battles) {
  Json by_class = Json::array();
  Json killed_by = Json::array();
  Json classes = Json::array();
  const double divisor = static_cast<double>(std::max<std::int64_t>(detail_battles_, 1));
  for (int i = 0; i < kClassCount; ++i) {
    const auto dealt = trade_dealt_[static_cast<std::size_t>(i)];
    const auto received = trade_received_[static_cast<std::size_t>(i)];
    by_class.push_back(
        Json{{"battles_engaged", engaged_battles_[static_cast<std::size_t>(i)]},
             {"class", kCombatClasses[i]},
             {"dealt", dealt},
             {"dealt_per_battle", json_number(static_cast<double>(dealt) / divisor)},
             {"ratio",
              received >= 1 ? json_number(static_cast<double>(dealt) / static_cast<double>(received)) : Json(nullptr)},
             {"received", received},
             {"received_per_battle", json_number(static_cast<double>(received) / divisor)}});
    killed_by.push_back(Json{{"class", kCombatClasses[i]}, {"n", killed_by_[static_cast<std::size_t>(i)]}});
    classes.push_back(kCombatClasses[i]);
  }
  Json deaths = Json::array();
  for (std::size_t i = 0; i < kReasonCount; ++i) {
    if (i == 0 || deaths_[i] + kills_[i] > 0) {
      deaths.push_back(Json{{"deaths", deaths_[i]}, {"kills", kills_[i]}, {"reason", kReasons[i]}});
    }
  }
  return Json{{"battles", battles},
              {"bin", kBinWidth},
              {"by_class", std::move(by_class)},
              {"classes", std::move(classes)},
              {"dealt_by_distance", doubles_to_json(dealt_)},
              {"dealt_by_distance_class", class_rows(dealt_class_)},
              {"deaths", std::move(deaths)},
              {"detail_battles", detail_battles_},
              {"distance_battles", distance_battles_},
              {"hits_received", std::move(hits_received_)},
              {"killed_by", std::move(killed_by)},
              {"median_distance_dealt", json_number(median_distance(dealt_distances_))},
              {"median_distance_received", json_number(median_distance(received_distances_))},
              {"reason_battles", recorded_reasons_ > 0},
              {"received_by_distance", doubles_to_json(received_)},
              {"received_by_distance_class", class_rows(received_class_)}};
}

}  // namespace

std::optional<Position> vehicle_position_at(const VehicleSamples& samples, std::int64_t vehicle, double t) {
  const auto found = samples.find(vehicle);
  if (found == samples.end() || found->second.empty()) return std::nullopt;
  const std::vector<TrackSample>& s = found->second;
  const auto later = std::upper_bound(s.begin(), s.end(), t, [](double v, const TrackSample& p) { return v < p.t; });
  const auto at = [](const TrackSample& p) { return Position{p.x, p.z}; };
  if (later == s.begin()) {
    if (s.front().t - t <= kSampleReach) return at(s.front());
    return std::nullopt;
  }
  const TrackSample& prev = *(later - 1);
  if (later == s.end()) {
    if (t - prev.t <= kSampleReach) return at(prev);
    return std::nullopt;
  }
  const TrackSample& next = *later;
  if (next.t - prev.t <= kSampleReach) {
    const double f = (t - prev.t) / std::max(next.t - prev.t, 0.000001);
    return Position{prev.x + (next.x - prev.x) * f, prev.z + (next.z - prev.z) * f};
  }
  if (t - prev.t <= kSampleReach) return at(prev);
  if (next.t - t <= kSampleReach) return at(next);
  return std::nullopt;
}

int distance_bin(double distance) {
  const double steps = std::floor(distance / kBinWidth);
  if (!(steps < kDistanceBins - 1)) return kDistanceBins - 1;
  return steps < 0 ? 0 : static_cast<int>(steps);
}

std::optional<double> median_distance(std::vector<double> distances) {
  if (distances.empty()) return std::nullopt;
  const auto middle = distances.begin() + static_cast<std::ptrdiff_t>(distances.size() / 2);
  std::nth_element(distances.begin(), middle, distances.end());
  return *middle;
}

double hit_bearing(std::int64_t sx, std::int64_t sz, std::int64_t ex, std::int64_t ez) {
  // From the end point back to the start point; a zero difference negated is -0, so a shot
  // straight from behind reads -180.
  const double y = -(static_cast<double>(ex) - static_cast<double>(sx));
  const double x = -(static_cast<double>(ez) - static_cast<double>(sz));
  return one_decimal(std::atan2(y, x) * 57.29577951308232);
}

namespace {

// Battles per run below which the page reads its battles on one connection.
constexpr std::size_t kBattlesPerRun = 512;
constexpr std::size_t kMostRuns = db::kMostSideRuns;

// How many runs side by side: one per usable CPU, at most kMostSideRuns, each of enough battles;
// one on a machine of one or two CPUs.
std::size_t run_count(std::size_t battles) { return db::side_run_count(battles, kBattlesPerRun, kMostRuns); }

}  // namespace

Result<Json> build_combat(db::Connection& conn, db::Filter filter) {
  VT_TRY(db::PageBattles page, db::page_battles(conn, filter));
  std::vector<const std::string*> arenas;
  arenas.reserve(page.rows.size());
  for (const db::BattleRow* row : page.rows) arenas.push_back(&row->arena_id);
  std::sort(arenas.begin(), arenas.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  arenas.erase(
      std::unique(arenas.begin(), arenas.end(), [](const std::string* a, const std::string* b) { return *a == *b; }),
      arenas.end());

  // Many small statements per battle: one read transaction for all of them. Many battles are
  // read in runs of consecutive arena ids side by side, each on a connection and a thread of its
  // own, their counts then added up in order; else with battles enough for more than one load of
  // tracks, the tracks are read beside the rows.
  std::optional<db::Transaction> read;
  const std::size_t runs = run_count(arenas.size());
  std::vector<SideConnection> sides;
  if (runs > 1 || arenas.size() > kBattlesPerLoad)
    sides = db::open_side_connections(conn, runs > 1 ? runs - 1 : 1, read);
  if (!read) db::begin_read_into(conn, read);

  // The side connections read runs of battles, or (with one run) the tracks of the page's own.
  std::vector<SideConnection> no_sides;
  std::vector<SideConnection>& run_sides = runs > 1 && sides.size() + 1 == runs ? sides : no_sides;
  const std::size_t run_total = run_sides.size() + 1;
  std::vector<std::unique_ptr<Combat>> parts;
  for (std::size_t k = 0; k < run_total; ++k) parts.push_back(std::make_unique<Combat>(page.context()));
  if (run_total == 1 && !sides.empty()) parts.front()->load_tracks_on(sides.front().conn.get());
  // The first failure in arena-id order is the answer: that of the lowest run that met one.
  VT_TRY_STATUS(db::run_side_by_side(conn, run_sides, [&](std::size_t k, db::Connection& c) -> Status {
    const std::size_t begin = arenas.size() * k / run_total;
    const std::size_t end = arenas.size() * (k + 1) / run_total;
    Combat& combat = *parts[k];
    VT_TRY_STATUS(combat.prepare(c));
    VT_TRY_STATUS(combat.add_battles(c, std::span(arenas).subspan(begin, end - begin)));
    combat.finish(c);
    return {};
  }));
  Combat& combat = *parts.front();
  for (std::size_t k = 1; k < parts.size(); ++k) combat.add_later(*parts[k]);
  return combat.answer(static_cast<std::int64_t>(page.rows.size()));
}

}  // namespace vantrel::coaching
