#include "core/db/loader.h"

#include <charconv>
#include <limits>
#include <unordered_map>

#include "core/db/context.h"
#include "core/db/wn8_sums.h"
#include "core/util/text.h"

namespace vantrel::db {

namespace {

constexpr const char* kSelect =
    "SELECT arena_id,ts,map_name,map_display,gameplay,bonus_type,duration,team,result,tank_id,tank_tag,"
    "damage,assist_radio+assist_track+assist_stun,blocked,spotted,kills,dropped_cap,shots,hits,pens,"
    "damage_received,xp,base_xp,credits_net,survived,life_time,mastery,marks_on_gun,moving_avg_damage,"
    "platoon_id,platoon_size,account_id,has_telemetry,damage_rating,dmg_rank,dmg_share,";
// The lives of a respawn battle. battle_players holds one row per account and battle, so the
// user's own rows there can never name two lives: they are not read (a tenth of the whole load).
constexpr const char* kLives =
    "(SELECT group_concat(tank_id || ':', '|') FROM (SELECT tank_id FROM battle_tanks t "
    "WHERE t.arena_id=b.arena_id ORDER BY idx)) AS my_tanks,";
// The snapshot of every battle joins the same lives from its one read of battle_tanks instead
// (the subquery above costs a third of the whole load).
constexpr const char* kNoLives = "NULL AS my_tanks,";
constexpr const char* kSelectRest =
    "difficulty, phase, event, COALESCE(phase_reached,0), COALESCE(phases_total,0),"
    "sniper_damage, damage_unseen, first_blood, bounces, stuns, free_xp, bonds, fl_rank";
constexpr const char* kFrom = " FROM battles b WHERE 1=1";
// What the snapshot of every battle reads besides: the two columns that filters test but rows
// do not hold.
constexpr const char* kSnapshotColumns = ",COALESCE(clan_import,0)=0,family";

constexpr const char* kTankRows =
    "SELECT arena_id,tank_id,damage,assist,blocked,spotted,kills,damage_received,shots,hits,pens,xp,life_time,deaths "
    "FROM battle_tanks ORDER BY arena_id, idx";
// The same rows with each one's part of the lives text, as the lives subquery writes it.
constexpr const char* kTankRowsWithLives =
    "SELECT arena_id,tank_id,damage,assist,blocked,spotted,kills,damage_received,shots,hits,pens,xp,life_time,deaths,"
    "tank_id || ':' FROM battle_tanks ORDER BY arena_id, idx";
constexpr const char* kOneBattleTankRows =
    "SELECT arena_id,tank_id,damage,assist,blocked,spotted,kills,damage_received,shots,hits,pens,xp,life_time,deaths "
    "FROM battle_tanks WHERE arena_id=?1 ORDER BY idx";

// Strict column reads of one result row; the first misfit is kept as the row's error.
class RowReader {
 public:
  explicit RowReader(sqlite3_stmt* s) : s_(s) {}

  std::int64_t i64(int i) {
    if (!expect(i, SQLITE_INTEGER)) return 0;
    return sqlite3_column_int64(s_, i);
  }
  bool boolean(int i) { return i64(i) != 0; }
  std::string text(int i) {
    if (!expect(i, SQLITE_TEXT)) return {};
    return checked_text(i);
  }
  std::optional<std::int64_t> opt_i64(int i) {
    if (sqlite3_column_type(s_, i) == SQLITE_NULL) return std::nullopt;
    return i64(i);
  }
  std::optional<bool> opt_bool(int i) {
    if (sqlite3_column_type(s_, i) == SQLITE_NULL) return std::nullopt;
    return boolean(i);
  }
  std::optional<std::string> opt_text(int i) {
    if (sqlite3_column_type(s_, i) == SQLITE_NULL) return std::nullopt;
    return text(i);
  }
  std::optional<double> opt_real(int i) {
    const int t = sqlite3_column_type(s_, i);
    if (t == SQLITE_NULL) return std::nullopt;
    if (t == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(s_, i));
    if (!expect(i, SQLITE_FLOAT)) return std::nullopt;
    return sqlite3_column_double(s_, i);
  }

  const std::optional<Error>& error() const { return error_; }
  int error_column() const { return error_column_; }

 private:
  bool expect(int i, int type) {
    const int t = sqlite3_column_type(s_, i);
    if (t == type) return true;
    fail(i, fmt::format("Invalid column type {} at index: {}, name: {}", column_type_name(t), i, column_name(i)));
    return false;
  }
  std::string checked_text(int i) {
    const auto* p = sqlite3_column_text(s_, i);
    const auto n = static_cast<std::size_t>(sqlite3_column_bytes(s_, i));
    if (!p) return {};
    if (!is_valid_utf8(std::string_view(reinterpret_cast<const char*>(p), n))) {
      fail(i, fmt::format("Invalid UTF-8 text at index: {}, name: {}", i, column_name(i)));
      return {};
    }
    return std::string(reinterpret_cast<const char*>(p), n);
  }
  std::string column_name(int i) const {
    const char* name = sqlite3_column_name(s_, i);
    return name ? name : "";
  }
  void fail(int i, std::string message) {
    if (error_) return;
    error_ = Error(std::move(message));
    error_column_ = i;
  }

  sqlite3_stmt* s_;
  std::optional<Error> error_;
  int error_column_ = -1;
};

std::optional<std::int64_t> parse_i64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view before_colon(std::string_view tag) {
  const auto c = tag.find(':');
  return c == std::string_view::npos ? tag : tag.substr(0, c);
}

using TankRowMap = decltype(BattleTankData::rows);
using LivesMap = decltype(BattleTankData::lives);

// The per-tank rows of every battle, or of the one battle given. With `lives` set (every battle),
// also the lives text of each battle exactly as the lives subquery gives it: the non-null parts
// in idx order joined by '|' (rows with a mistyped column included, as the subquery has them).
Result<TankRowMap> load_tank_rows(Connection& conn, const std::string* arena_id, LivesMap* lives) {
  TankRowMap out;
  VT_TRY(auto stmt, conn.prepare(arena_id ? kOneBattleTankRows : lives ? kTankRowsWithLives : kTankRows));
  if (arena_id) VT_TRY_STATUS(stmt->bind({*arena_id}));
  sqlite3_stmt* s = stmt->raw();
  while (true) {
    VT_TRY(bool more, stmt->step());
    if (!more) break;
    if (sqlite3_column_type(s, 0) != SQLITE_TEXT) continue;
    if (lives && sqlite3_column_type(s, 14) != SQLITE_NULL) {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, 14));
      const auto n = static_cast<std::size_t>(sqlite3_column_bytes(s, 14));
      std::string& text = (*lives)[stmt->column_text(0)];
      if (!text.empty()) text += '|';
      if (p) text.append(p, n);
    }
    bool ok = true;
    std::int64_t v[13];
    for (int i = 0; i < 13; ++i) {
      if (sqlite3_column_type(s, i + 1) != SQLITE_INTEGER) {
        ok = false;
        break;
      }
      v[i] = sqlite3_column_int64(s, i + 1);
    }
    if (!ok) continue;
    out[stmt->column_text(0)].push_back(
        BattleTankRow{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12]});
  }
  return out;
}

BattleQuery build_query(const StatsContext& context, const Filter& f, const std::string* arena_id,
                        bool snapshot_columns);
Result<std::vector<BattleRow>> read_battles(Connection& conn, const StatsContext& ctx, const Filter& f,
                                            const std::string* arena_id, BattleFilterColumns* columns);

}  // namespace

BattleQuery build_battle_query(const StatsContext& context, const Filter& f) {
  return build_query(context, f, nullptr, false);
}

Result<std::vector<BattleRow>> load_battles(Connection& conn, const StatsContext& ctx, const Filter& f) {
  return read_battles(conn, ctx, f, nullptr, nullptr);
}

Result<std::vector<BattleRow>> load_every_battle(Connection& conn, const StatsContext& ctx,
                                                 BattleFilterColumns& columns) {
  columns = BattleFilterColumns{};
  Filter every;
  every.clan = true;
  return read_battles(conn, ctx, every, nullptr, &columns);
}

Result<std::optional<BattleRow>> load_battle(Connection& conn, const StatsContext& ctx, const Filter& f,
                                             std::string_view arena_id) {
  const std::string id(arena_id);
  VT_TRY(std::vector<BattleRow> rows, read_battles(conn, ctx, f, &id, nullptr));
  if (rows.empty()) return std::optional<BattleRow>();
  return std::optional<BattleRow>(std::move(rows.front()));
}

Result<std::string> read_text_column(const Statement& stmt, int i) {
  RowReader rd(stmt.raw());
  std::string text = rd.text(i);
  if (rd.error()) return *rd.error();
  return text;
}

Result<std::int64_t> read_integer_column(const Statement& stmt, int i) {
  RowReader rd(stmt.raw());
  const std::int64_t value = rd.i64(i);
  if (rd.error()) return *rd.error();
  return value;
}

Result<double> read_number_column(const Statement& stmt, int i) {
  if (stmt.column_type(i) == SQLITE_INTEGER) return static_cast<double>(stmt.column_i64(i));
  RowReader rd(stmt.raw());
  const std::optional<double> value = rd.opt_real(i);
  if (rd.error()) return *rd.error();
  if (!value) return read_integer_column(stmt, i).error();  // NULL: the same error as any other kind
  return *value;
}

namespace {

BattleQuery build_query(const StatsContext& context, const Filter& f, const std::string* arena_id,
                        bool snapshot_columns) {
  BattleQuery q;
  q.sql = kSelect;
  q.sql += snapshot_columns ? kNoLives : kLives;
  q.sql += kSelectRest;
  if (snapshot_columns) q.sql += kSnapshotColumns;
  q.sql += kFrom;
  if (!f.clan) q.sql += " AND COALESCE(clan_import,0)=0";
  if (f.days) {
    // The SQL bound only narrows the read; the exact test is on the play day after reading.
    const std::string first = window_start_date(context.today, *f.days);
    const auto midnight = local_midnight(first);
    q.sql += " AND ts >= ?";
    q.params.emplace_back(midnight ? *midnight - 86400 : std::int64_t{-86400});
  }
  if (f.since) {
    q.sql += " AND ts >= ?";
    q.params.emplace_back(*f.since);
  }
  if (f.until) {
    q.sql += " AND ts < ?";
    q.params.emplace_back(*f.until);
  }
  if (f.family && !f.family->empty()) {
    q.sql += " AND family = ?";
    q.params.emplace_back(*f.family);
  }
  if (f.difficulties && !f.difficulties->empty()) {
    q.sql += " AND difficulty IN (";
    for (std::size_t i = 0; i < f.difficulties->size(); ++i) {
      q.sql += i ? ",?" : "?";
      q.params.emplace_back((*f.difficulties)[i]);
    }
    q.sql += ")";
  }
  if (f.bonus_types && !f.bonus_types->empty()) {
    // Written from the parsed integers, never from the request's text.
    q.sql += " AND bonus_type IN (";
    for (std::size_t i = 0; i < f.bonus_types->size(); ++i) {
      if (i) q.sql += ',';
      q.sql += std::to_string((*f.bonus_types)[i]);
    }
    q.sql += ")";
  }
  if (f.tank_id) {
    q.sql += " AND tank_id = ?";
    q.params.emplace_back(*f.tank_id);
  }
  if (f.map) {
    q.sql += " AND map_name = ?";
    q.params.emplace_back(*f.map);
  }
  if (f.platoon && *f.platoon == "platoon") q.sql += " AND platoon_size > 1";
  if (f.platoon && *f.platoon == "solo") q.sql += " AND platoon_size <= 1";
  if (f.mate) {
    q.sql +=
        " AND platoon_id > 0 AND EXISTS (SELECT 1 FROM battle_players p WHERE p.arena_id=b.arena_id AND "
        "p.account_id=? AND p.prebattle_id=b.platoon_id)";
    q.params.emplace_back(*f.mate);
  }
  if (arena_id) {
    q.sql += " AND arena_id = ?";
    q.params.emplace_back(*arena_id);
  }
  q.sql += " ORDER BY ts DESC";
  return q;
}

// The columns of one result row of the SELECT: the row (its tank tag in `tank_tag`) and the
// lives text. A misfit column is kept as the reader's error.
void decode_row(RowReader& rd, BattleRow& r, std::optional<std::string>& my_tanks) {
  r.arena_id = rd.text(0);
  r.ts = rd.i64(1);
  r.map_name = rd.text(2);
  r.map_display = rd.text(3);
  r.gameplay = rd.text(4);
  r.bonus_type = rd.i64(5);
  r.duration = rd.i64(6);
  r.team = rd.i64(7);
  r.result = rd.text(8);
  r.tank_id = rd.i64(9);
  r.tank_tag = rd.text(10);
  r.damage = rd.i64(11);
  r.assist = rd.i64(12);
  r.blocked = rd.i64(13);
  r.spotted = rd.i64(14);
  r.kills = rd.i64(15);
  r.dropped_cap = rd.i64(16);
  r.shots = rd.i64(17);
  r.hits = rd.i64(18);
  r.pens = rd.i64(19);
  r.damage_received = rd.i64(20);
  r.xp = rd.i64(21);
  r.base_xp = rd.i64(22);
  r.credits_net = rd.i64(23);
  r.survived = rd.boolean(24);
  r.life_time = rd.i64(25);
  r.mastery = rd.i64(26);
  r.marks_on_gun = rd.i64(27);
  r.moving_avg_damage = rd.i64(28);
  r.platoon_id = rd.i64(29);
  r.platoon_size = rd.i64(30);
  r.account_id = rd.i64(31);
  r.has_telemetry = rd.boolean(32);
  r.damage_rating = rd.opt_i64(33);
  r.dmg_rank = rd.opt_i64(34);
  r.dmg_share = rd.opt_real(35);
  my_tanks = rd.opt_text(36);
  r.difficulty = rd.opt_text(37);
  r.phase = rd.opt_text(38);
  r.event = rd.opt_text(39);
  r.phase_reached = rd.i64(40);
  r.phases_total = rd.i64(41);
  r.sniper_damage = rd.opt_i64(42);
  r.damage_unseen = rd.opt_i64(43);
  r.first_blood = rd.opt_bool(44);
  r.bounces = rd.opt_i64(45);
  r.stuns = rd.opt_i64(46);
  r.free_xp = rd.opt_i64(47);
  r.bonds = rd.opt_i64(48);
  r.fl_rank = rd.opt_i64(49);
}

// The two filter columns of the snapshot's SELECT, read as the SQL conditions see them: the
// comparison's outcome, and the family's bytes (a value that is not text never equals the
// filter's text).
void read_filter_columns(sqlite3_stmt* s, BattleFilterColumns& columns) {
  columns.own.push_back(sqlite3_column_int64(s, 50) != 0);
  std::optional<std::string> family;
  if (sqlite3_column_type(s, 51) == SQLITE_TEXT) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, 51));
    family.emplace(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, 51)));
  }
  columns.family.push_back(std::move(family));
}

// The lives text of one battle from the snapshot's read of battle_tanks, checked as the column
// read checks it. False when it is not valid UTF-8.
bool lives_of(const LivesMap& lives, const std::string& arena_id, std::optional<std::string>& my_tanks) {
  auto it = lives.find(arena_id);
  if (it == lives.end()) return true;
  if (!is_valid_utf8(it->second)) return false;
  my_tanks = it->second;
  return true;
}

// Tank data, tank rows, lives, phase text and play day of a decoded row. `take` moves the
// battle's tank rows out of the map (each battle is completed once).
void complete_row(const StatsContext& ctx, BattleRow& r, const std::optional<std::string>& my_tanks,
                  TankRowMap& tank_rows, bool erase_taken) {
  const std::string& tag = r.tank_tag;
  r.tank_nation = std::string(before_colon(tag));
  if (auto it = ctx.tanks.find(r.tank_id); it != ctx.tanks.end()) {
    r.tier = it->second.tier;
    r.tank_type = it->second.type;
    if (!it->second.nation.empty()) r.tank_nation = it->second.nation;
  }
  r.tank_name = tank_name(ctx, r.tank_id, tag);
  if (auto it = tank_rows.find(r.arena_id); it != tank_rows.end()) {
    r.tanks = std::move(it->second);
    if (erase_taken) tank_rows.erase(it);
  }

  // Respawn lives: "id:tag|id:tag|..." of two or more tanks become their names.
  if (my_tanks && my_tanks->find('|') != std::string::npos) {
    std::string_view rest = *my_tanks;
    while (true) {
      const auto bar = rest.find('|');
      const std::string_view entry = rest.substr(0, bar);
      const auto colon = entry.find(':');
      const std::string_view id_part = entry.substr(0, colon);
      const std::string_view tag_part = colon == std::string_view::npos ? std::string_view() : entry.substr(colon + 1);
      const std::int64_t id = parse_i64(id_part).value_or(0);
      auto it = ctx.tanks.find(id);
      if (it != ctx.tanks.end() && !it->second.short_name.empty()) {
        r.lives.push_back(it->second.short_name);
      } else {
        r.lives.push_back(name_from_tag(tag_part));
      }
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + 1);
    }
  }
  if (r.phases_total > 0) r.phase = fmt::format("Phase {}/{}", r.phase_reached, r.phases_total);

  if (auto it = ctx.play_days.find(r.arena_id); it != ctx.play_days.end()) {
    r.play_day = it->second;
  } else {
    r.play_day = local_date_opt(r.ts).value_or(std::string());
  }
}

// The row's own WN8 and the expected damage of its tank.
void finish_row(const StatsContext& ctx, BattleRow& r) {
  Wn8Sums sums{};
  add_wn8_sums(sums, ctx, r);
  r.wn8 = wn8_of_sums(sums);
  if (auto it = ctx.expected.find(r.tank_id); it != ctx.expected.end()) r.exp_damage = it->second.expDamage;
}

constexpr int kLivesColumn = 36;
constexpr const char* kLivesError = "Invalid UTF-8 text at index: 36, name: my_tanks";

// The row's error with the lives text taken from the snapshot's read: the error of the first
// misfit column, as reading the lives column in its place would give it.
std::optional<Error> row_error(const RowReader& rd, bool lives_ok) {
  if (!lives_ok && (!rd.error() || rd.error_column() > kLivesColumn)) return Error(kLivesError);
  return rd.error();
}

Result<std::vector<BattleRow>> read_battles(Connection& conn, const StatsContext& ctx, const Filter& f,
                                            const std::string* arena_id, BattleFilterColumns* columns) {
  const BattleQuery q = build_query(ctx, f, arena_id, columns != nullptr);
  VT_TRY(auto stmt, conn.prepare(q.sql));
  VT_TRY_STATUS(stmt->bind(q.params));
  LivesMap lives;
  VT_TRY(TankRowMap tank_rows, load_tank_rows(conn, arena_id, columns ? &lives : nullptr));

  const std::optional<std::string> window_first =
      f.days ? std::optional<std::string>(window_start_date(ctx.today, *f.days)) : std::nullopt;

  std::vector<BattleRow> out;
  out.reserve(arena_id ? 1 : ctx.play_days.size());  // every stored battle at most: no copying while it grows
  sqlite3_stmt* s = stmt->raw();
  while (true) {
    VT_TRY(bool more, stmt->step());
    if (!more) break;
    RowReader rd(s);
    // The snapshot keeps every row it reads: each is made in place instead of moved there.
    BattleRow fresh;
    BattleRow& r = columns ? out.emplace_back() : fresh;
    std::optional<std::string> my_tanks;
    decode_row(rd, r, my_tanks);
    const bool lives_ok = !columns || lives_of(lives, r.arena_id, my_tanks);
    if (auto error = row_error(rd, lives_ok)) {
      if (!columns) return *error;
      out.pop_back();
      ++columns->unreadable;
      continue;
    }
    if (columns) read_filter_columns(s, *columns);

    complete_row(ctx, r, my_tanks, tank_rows, true);
    // The filters applied after reading.
    const bool dropped =
        (window_first && r.play_day < *window_first) || (f.tier && (!ctx.tanks.count(r.tank_id) || r.tier != *f.tier));
    if (dropped) {
      if (columns) out.pop_back();
      continue;
    }
    finish_row(ctx, r);
    if (!columns) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

Result<BattlePart> read_battle_part(Connection& conn, std::optional<std::int64_t> since,
                                    std::optional<std::int64_t> until, std::size_t expected_rows) {
  Filter f;
  f.clan = true;
  f.since = since;
  f.until = until;
  const BattleQuery q = build_query(StatsContext{}, f, nullptr, true);
  VT_TRY(auto stmt, conn.prepare(q.sql));
  VT_TRY_STATUS(stmt->bind(q.params));
  BattlePart part;
  part.rows.reserve(expected_rows);
  sqlite3_stmt* s = stmt->raw();
  while (true) {
    VT_TRY(bool more, stmt->step());
    if (!more) break;
    RowReader rd(s);
    BattleRow& r = part.rows.emplace_back();
    std::optional<std::string> my_tanks;  // NULL here: the lives come from the tank data
    decode_row(rd, r, my_tanks);
    if (rd.error()) {
      part.rows.pop_back();
      ++part.columns.unreadable;
      continue;
    }
    read_filter_columns(s, part.columns);
  }
  return part;
}

Result<BattleTankData> read_battle_tank_data(Connection& conn) {
  BattleTankData data;
  VT_TRY(data.rows, load_tank_rows(conn, nullptr, &data.lives));
  for (const auto& [arena_id, text] : data.lives) {
    if (!is_valid_utf8(text)) data.lives_valid = false;
  }
  return data;
}

void complete_battle_part(const StatsContext& ctx, BattleTankData& tanks, BattlePart& part) {
  for (BattleRow& r : part.rows) {
    std::optional<std::string> my_tanks;
    (void)lives_of(tanks.lives, r.arena_id, my_tanks);
    complete_row(ctx, r, my_tanks, tanks.rows, false);
    finish_row(ctx, r);
  }
}

}  // namespace vantrel::db
