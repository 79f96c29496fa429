// The benchmark rows of the stored battles. Map of this file:
//   battles to examine ............ refresh_mutex, read_battle, battles_to_examine
//   grid frames ................... Frames, maps_with_changed_frame, drop_maps
//   players of a battle ........... reference_tables_empty, PlayerRow, battle_players, may_get_row
//   one battle's rows ............. write_battle, frame_text
//   grid squares and rows ......... grid_square_at, insert_bench_rows,
//                                   insert_reference_bench_rows
//   the refresh ................... rebuild_bench, bench_refresh_due, refresh_bench_for_page
#include "core/strong/bench.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/db/database.h"
#include "core/db/schema.h"
#include "core/db/tracks.h"

namespace vantrel::strong {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kRowLetters = "ABCDEFGHJK";
constexpr double kNearestLimit = 8.0;  // seconds between a moment and the point used for it
constexpr std::size_t kMinTrackPoints = 5;
constexpr int kPathSteps = 16;  // every 30 s up to 8:00
constexpr double kPathStep = 30.0;
constexpr std::array<double, 3> kMoments = {90.0, 150.0, 240.0};  // 1:30, 2:30, 4:00

constexpr std::string_view kInsertRow =
    "INSERT INTO bench (arena_id, map_name, gameplay, team, class, tier, account_id, mine, rdmg, win, survived, "
    "life, sq0, sq1, sq2, reference, tank_id, path, frame)\n"
    "                         VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19)";
constexpr std::string_view kInsertMarker = "INSERT INTO bench(arena_id, map_name, mine, frame) VALUES (?1, ?2, -1, ?3)";

constexpr std::string_view kBattleList =
    "SELECT b.arena_id, b.map_name, b.gameplay, b.team, b.account_id, b.platoon_id, b.result FROM battles b\n"
    "         WHERE b.has_telemetry=1 AND NOT EXISTS (SELECT 1 FROM bench x WHERE x.arena_id=b.arena_id)";
// The same battle read again inside its batch: another refresh may have written it meanwhile,
// or the battle may have been stored again or deleted.
constexpr std::string_view kBattleAgain =
    "SELECT b.arena_id, b.map_name, b.gameplay, b.team, b.account_id, b.platoon_id, b.result FROM battles b\n"
    "         WHERE b.arena_id=?1 AND b.has_telemetry=1 AND NOT EXISTS (SELECT 1 FROM bench x WHERE "
    "x.arena_id=b.arena_id)";
constexpr std::string_view kPlayers =
    "SELECT vehicle_id, account_id, team, tank_id, damage, survived, life_time, prebattle_id FROM battle_players "
    "WHERE arena_id=?1";
// Own-battle rows and markers.
constexpr std::string_view kStoredFrames =
    "SELECT map_name, frame FROM bench WHERE reference=0 OR reference IS NULL GROUP BY map_name, frame";
constexpr std::string_view kReferenceTablesFilled =
    "SELECT EXISTS(SELECT 1 FROM tanks) AND EXISTS(SELECT 1 FROM wn8_exp)";
constexpr std::string_view kDropMap = "DELETE FROM bench WHERE map_name=?1 AND (reference=0 OR reference IS NULL)";
// Reference rows come from files, not stored battles: rows on an old frame go together with
// their files' ledger rows, so that the next reference import reads those files again. Rows of
// an unknown frame (written before the column) and maps that have no frame now are kept.
constexpr std::string_view kReferenceFrames =
    "SELECT map_name, frame FROM bench WHERE reference=1 AND frame IS NOT NULL GROUP BY map_name, frame";
constexpr std::string_view kForgetReferenceFiles =
    "DELETE FROM files WHERE status='reference' AND substr(path,1,4)='ref:' AND arena_id IN "
    "(SELECT arena_id FROM bench WHERE map_name=?1 AND reference=1)";
constexpr std::string_view kDropReferenceMap = "DELETE FROM bench WHERE map_name=?1 AND reference=1";

// One refresh at a time in the process: two at once would both pick the same battles.
std::mutex& refresh_mutex() {
  static std::mutex m;
  return m;
}

struct BattleToExamine {
  std::string arena_id, map_name, gameplay, result;
  std::int64_t team = 0, account_id = 0, platoon_id = 0;
};

// The battle's columns, or nothing when one is NULL or of another type.
std::optional<BattleToExamine> read_battle(const db::Statement& st) {
  for (int i : {0, 1, 2, 6})
    if (st.column_type(i) != SQLITE_TEXT) return std::nullopt;
  for (int i : {3, 4, 5})
    if (st.column_type(i) != SQLITE_INTEGER) return std::nullopt;
  BattleToExamine b;
  b.arena_id = st.column_text(0);
  b.map_name = st.column_text(1);
  b.gameplay = st.column_text(2);
  b.team = st.column_i64(3);
  b.account_id = st.column_i64(4);
  b.platoon_id = st.column_i64(5);
  b.result = st.column_text(6);
  return b;
}

Result<std::vector<BattleToExamine>> battles_to_examine(db::Connection& conn) {
  VT_TRY(auto st, conn.prepare(kBattleList));
  std::vector<BattleToExamine> out;
  for (bool started = false;; started = true) {
    auto more = st->step();
    if (!more.ok()) {
      if (!started) return more.error();  // the query did not start
      break;                              // stepping failed later: use what was read
    }
    if (!*more) break;
    if (auto b = read_battle(*st)) out.push_back(std::move(*b));
  }
  return out;
}

// Grid frames by map name, looked up once per run.
class Frames {
 public:
  explicit Frames(db::Connection& conn) : conn_(conn) {}
  const std::optional<GridFrame>& of(const std::string& map_name) {
    auto it = frames_.find(map_name);
    if (it == frames_.end()) it = frames_.emplace(map_name, analytics::lookup_map_bounds(conn_, map_name)).first;
    return it->second;
  }

 private:
  db::Connection& conn_;
  std::unordered_map<std::string, std::optional<GridFrame>> frames_;
};

struct ChangedFrames {
  std::set<std::string> own;        // maps whose own-battle rows or markers are on another frame
  std::set<std::string> reference;  // maps whose reference rows are on another known frame
  bool empty() const { return own.empty() && reference.empty(); }
};

Result<ChangedFrames> maps_with_changed_frame(db::Connection& conn, Frames& frames) {
  ChangedFrames out;
  VT_TRY_STATUS(conn.query_each(kStoredFrames, {}, [&](const db::Statement& st) {
    if (st.column_type(0) != SQLITE_TEXT) return true;
    std::string map = st.column_text(0);
    std::optional<std::string> stored;
    if (st.column_type(1) == SQLITE_TEXT) stored = st.column_text(1);
    if (stored != frame_text(frames.of(map))) out.own.insert(std::move(map));
    return true;
  }));
  VT_TRY_STATUS(conn.query_each(kReferenceFrames, {}, [&](const db::Statement& st) {
    if (st.column_type(0) != SQLITE_TEXT || st.column_type(1) != SQLITE_TEXT) return true;
    std::string map = st.column_text(0);
    const auto now = frame_text(frames.of(map));
    if (now && *now != st.column_text(1)) out.reference.insert(std::move(map));
    return true;
  }));
  return out;
}

Status drop_maps(db::Connection& conn, const ChangedFrames& maps) {
  VT_TRY(auto tx, db::Transaction::begin(conn, "BEGIN IMMEDIATE"));
  for (const auto& map : maps.own) VT_TRY_STATUS(conn.execute_cached(kDropMap, {map}));
  for (const auto& map : maps.reference) {
    VT_TRY_STATUS(conn.execute_cached(kForgetReferenceFiles, {map}));
    VT_TRY_STATUS(conn.execute_cached(kDropReferenceMap, {map}));
  }
  return tx.commit();
}

bool reference_tables_empty(const db::StatsContext& context) {
  return context.tanks.empty() || context.expected.empty();
}

struct PlayerRow {
  BenchPlayer player;
  std::int64_t prebattle_id = 0;
};

Result<std::vector<PlayerRow>> battle_players(db::Connection& conn, const std::string& arena_id) {
  std::vector<PlayerRow> out;
  VT_TRY_STATUS(conn.query_each(
      kPlayers, {arena_id},
      [&](const db::Statement& st) {
        for (int i = 0; i < 8; ++i)
          if (st.column_type(i) != SQLITE_INTEGER) return true;
        PlayerRow p;
        p.player.vehicle_id = st.column_i64(0);
        p.player.account_id = st.column_i64(1);
        p.player.team = st.column_i64(2);
        p.player.tank_id = st.column_i64(3);
        p.player.damage = static_cast<double>(st.column_i64(4));
        p.player.survived = st.column_i64(5) != 0;
        p.player.life_time = st.column_i64(6);
        p.prebattle_id = st.column_i64(7);
        out.push_back(p);
        return true;
      },
      true));
  return out;
}

using TracksByVehicle = std::unordered_map<std::int64_t, std::vector<TrackSample>>;

constexpr std::string_view kTrackBlob = "SELECT data FROM tracks WHERE arena_id=?1";

// The stored track's points of the wanted vehicles. A VRT1 blob is decoded here, keeping only
// those vehicles; any other row (the older form, or one that does not decode) goes through
// load_track, which converts the older form and reports the rest.
Result<std::vector<db::TrackPoint>> wanted_points(db::Connection& conn, const std::string& arena_id,
                                                  const std::unordered_set<std::int64_t>& wanted) {
  std::optional<std::vector<db::TrackPoint>> decoded;
  bool found = false;
  VT_TRY_STATUS(conn.query_each(
      kTrackBlob, {arena_id},
      [&](const db::Statement& st) {
        found = true;
        if (st.column_type(0) != SQLITE_BLOB) return false;
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(st.raw(), 0));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(st.raw(), 0));
        decoded = db::decode_track(std::span<const std::uint8_t>(bytes, size),
                                   [&](std::int32_t vehicle) { return wanted.count(vehicle) != 0; });
        return false;
      },
      true));
  if (!found) return std::vector<db::TrackPoint>{};
  if (decoded) return std::move(*decoded);
  return db::load_track(conn, arena_id);
}

// The wanted vehicles' positions (seconds and metres, negative times left out). A track that
// does not decode counts as none; a failing database does not.
Result<TracksByVehicle> battle_tracks(db::Connection& conn, const std::string& arena_id,
                                      const std::unordered_set<std::int64_t>& wanted) {
  TracksByVehicle out;
  if (wanted.empty()) return out;
  auto points = wanted_points(conn, arena_id, wanted);
  if (!points.ok()) {
    if (points.error().code() == 0) return out;
    return points.error();
  }
  for (const auto& p : *points) {
    if (p.t < 0 || !wanted.count(p.vehicle_id)) continue;
    out[p.vehicle_id].push_back(TrackSample{p.t / 10.0, p.x / 10.0, p.z / 10.0});
  }
  return out;
}

// Whether a player can get a row at all, before its track is looked at.
bool may_get_row(const db::StatsContext& context, const BenchPlayer& p, std::int64_t team) {
  if (p.team != team || !context.tanks.count(p.tank_id)) return false;
  const auto exp = context.expected.find(p.tank_id);
  return exp != context.expected.end() && exp->second.expDamage > 0;
}

// Rows (or the marker) of one battle, if it still needs them; the number of player rows.
Result<std::int64_t> write_battle(const db::StatsContext& context, db::Connection& conn, Frames& frames,
                                  const std::string& arena_id) {
  std::optional<BattleToExamine> battle;
  VT_TRY_STATUS(conn.query_each(
      kBattleAgain, {arena_id},
      [&](const db::Statement& st) {
        battle = read_battle(st);
        return false;
      },
      true));
  if (!battle) return 0;

  VT_TRY(auto rows, battle_players(conn, arena_id));
  const bool win = battle->result == "win";
  std::vector<BenchPlayer> players;
  std::vector<std::int64_t> mates;
  players.reserve(rows.size());
  for (auto& row : rows) {
    row.player.win = win;
    players.push_back(row.player);
    if (battle->platoon_id > 0 && row.prebattle_id == battle->platoon_id &&
        row.player.account_id != battle->account_id) {
      mates.push_back(row.player.account_id);
    }
  }

  const auto& frame = frames.of(battle->map_name);
  std::unordered_set<std::int64_t> wanted;
  if (frame) {
    for (const auto& p : players)
      if (may_get_row(context, p, battle->team)) wanted.insert(p.vehicle_id);
  }
  VT_TRY(auto tracks, battle_tracks(conn, arena_id, wanted));
  const TrackLookup lookup = [&tracks](std::int64_t vehicle) -> std::span<const TrackSample> {
    auto it = tracks.find(vehicle);
    if (it == tracks.end()) return {};
    return it->second;
  };

  VT_TRY(std::int64_t written, insert_bench_rows(context, conn, frame, arena_id, battle->map_name, battle->gameplay,
                                                 battle->team, battle->account_id, mates, players, lookup, false));
  if (written == 0) {
    VT_TRY_STATUS(conn.execute_cached(kInsertMarker, {arena_id, battle->map_name, frame_text(frame)}));
  }
  return written;
}

}  // namespace

std::optional<std::string> frame_text(const std::optional<GridFrame>& frame) {
  if (!frame) return std::nullopt;
  return fmt::format("{},{},{}", frame->min_x, frame->min_z, frame->size);
}

std::optional<std::string> grid_square_at(const BenchPlayer& player, std::span<const TrackSample> track,
                                          const GridFrame& frame, double t) {
  if (!player.survived && t > static_cast<double>(player.life_time)) return std::string("dead");
  if (track.empty()) return std::nullopt;

  // i = the number of points before t.
  const auto it =
      std::lower_bound(track.begin(), track.end(), t, [](const TrackSample& p, double moment) { return p.t < moment; });
  const auto i = static_cast<std::size_t>(it - track.begin());
  const TrackSample* chosen = nullptr;
  if (i > 0) chosen = &track[i - 1];
  if (i < track.size() && (!chosen || std::fabs(track[i].t - t) < std::fabs(chosen->t - t))) chosen = &track[i];
  if (std::fabs(chosen->t - t) > kNearestLimit) return std::nullopt;

  const double c = std::floor(10.0 * (chosen->x - frame.min_x) / frame.size);
  const double r = std::floor(10.0 * (chosen->z - frame.min_z) / frame.size);
  if (!(c >= 0 && c < 10 && r >= 0 && r < 10)) return std::nullopt;
  const auto column = static_cast<int>(c), row = static_cast<int>(r);
  std::string name;
  name += kRowLetters[static_cast<std::size_t>(9 - row)];
  name += static_cast<char>('0' + (column + 1) % 10);
  return name;
}

Result<std::int64_t> insert_bench_rows(const db::StatsContext& context, db::Connection& conn, std::string_view arena_id,
                                       std::string_view map_name, std::string_view gameplay, std::int64_t team,
                                       std::int64_t user_account, const std::vector<std::int64_t>& mates,
                                       const std::vector<BenchPlayer>& players, const TrackLookup& tracks,
                                       bool reference) {
  return insert_bench_rows(context, conn, analytics::lookup_map_bounds(conn, map_name), arena_id, map_name, gameplay,
                           team, user_account, mates, players, tracks, reference);
}

Result<std::int64_t> insert_bench_rows(const db::StatsContext& context, db::Connection& conn,
                                       const std::optional<GridFrame>& frame, std::string_view arena_id,
                                       std::string_view map_name, std::string_view gameplay, std::int64_t team,
                                       std::int64_t user_account, const std::vector<std::int64_t>& mates,
                                       const std::vector<BenchPlayer>& players, const TrackLookup& tracks,
                                       bool reference) {
  if (!frame || context.tanks.empty()) return 0;
  const db::Value frame_value(frame_text(frame));
  std::int64_t count = 0;
  for (const BenchPlayer& p : players) {
    if (!may_get_row(context, p, team)) continue;
    const auto tank = context.tanks.find(p.tank_id);
    const auto exp = context.expected.find(p.tank_id);
    const std::span<const TrackSample> track = tracks ? tracks(p.vehicle_id) : std::span<const TrackSample>();
    if (track.size() < kMinTrackPoints) continue;

    std::int64_t mine = 0;
    if (!reference) {
      if (p.account_id == user_account) {
        mine = 1;
      } else if (std::find(mates.begin(), mates.end(), p.account_id) != mates.end()) {
        mine = 2;
      }
    }
    std::string path;
    for (int k = 1; k <= kPathSteps; ++k) {
      if (k > 1) path += ',';
      if (auto square = grid_square_at(p, track, *frame, kPathStep * k)) path += *square;
    }
    const double rdmg = p.damage / exp->second.expDamage;
    std::array<std::optional<std::string>, 3> squares;
    for (std::size_t i = 0; i < kMoments.size(); ++i) squares[i] = grid_square_at(p, track, *frame, kMoments[i]);

    VT_TRY_STATUS(
        conn.execute_cached(kInsertRow, {arena_id, map_name, gameplay, team, tank->second.type, tank->second.tier,
                                         p.account_id, mine, rdmg, p.win, p.survived, p.life_time, squares[0],
                                         squares[1], squares[2], reference, p.tank_id, std::move(path), frame_value}));
    ++count;
  }
  return count;
}

Result<std::int64_t> rebuild_bench(db::Connection& conn) { return rebuild_bench(conn, RebuildOptions{}); }

Result<std::int64_t> rebuild_bench(db::Connection& conn, const RebuildOptions& options) {
  std::lock_guard one_at_a_time(refresh_mutex());
  VT_TRY_STATUS(db::ensure_bench_table(conn));

  Frames frames(conn);
  VT_TRY(auto changed, maps_with_changed_frame(conn, frames));
  std::optional<db::StatsContext> context;
  if (!changed.empty()) {
    VT_TRY(auto loaded, db::load_stats_context(conn));
    // Without the reference tables nothing could be written again: keep the rows for now.
    if (reference_tables_empty(loaded)) return 0;
    context = std::move(loaded);
    VT_TRY_STATUS(drop_maps(conn, changed));
  }

  VT_TRY(auto battles, battles_to_examine(conn));
  if (battles.empty()) return 0;
  if (!context) {
    VT_TRY(auto loaded, db::load_stats_context(conn));
    context = std::move(loaded);
  }
  // A new user's first import often comes before the vehicle list: leave the battles for a run
  // that can give them rows, rather than marking them done.
  if (reference_tables_empty(*context)) return 0;

  const std::size_t per_batch = std::max<std::size_t>(1, options.batch_battles);
  std::int64_t total = 0;
  std::size_t next = 0;
  while (next < battles.size()) {
    VT_TRY(auto tx, db::Transaction::begin(conn, "BEGIN IMMEDIATE"));
    const auto start = Clock::now();
    std::int64_t rows = 0;
    for (std::size_t n = 0; next < battles.size() && n < per_batch; ++n, ++next) {
      if (n > 0 && Clock::now() - start >= options.batch_time) break;
      VT_TRY(std::int64_t written, write_battle(*context, conn, frames, battles[next].arena_id));
      rows += written;
    }
    VT_TRY_STATUS(tx.commit());
    if (options.on_batch) options.on_batch(Clock::now() - start);
    total += rows;
  }
  return total;
}

namespace {

// What a connection saw when it found nothing to refresh: its data version (which a commit of
// any other connection moves), the rows it changed itself, the schema's version and the game's
// arena list the frames come from (held, so that a list read later is never taken for it).
// While all stand, the check (a pass over every battle with telemetry and one over the bench)
// gives the same answer.
struct NothingDue {
  std::uint64_t serial = 0;
  std::int64_t data_version = 0;
  std::int64_t own_changes = 0;
  std::int64_t schema_version = 0;
  std::shared_ptr<const analytics::ArenaTable> arenas;
};
constexpr std::size_t kNothingDueKept = 8;  // the connections remembered, the oldest dropped first
std::mutex nothing_due_lock;
std::vector<NothingDue> nothing_due;

Result<NothingDue> data_seen(db::Connection& conn) {
  VT_TRY(auto version, conn.query_row("PRAGMA data_version"));
  VT_TRY(auto schema, conn.query_row("PRAGMA schema_version"));
  if (!version || !schema) return Error("the database gave no data version");
  return NothingDue{conn.serial(), version->i64(0), sqlite3_total_changes64(conn.raw()), schema->i64(0),
                    analytics::arena_bounds_table()};
}

bool known_nothing_due(const NothingDue& seen) {
  std::lock_guard lock(nothing_due_lock);
  return std::any_of(nothing_due.begin(), nothing_due.end(), [&](const NothingDue& n) {
    return n.serial == seen.serial && n.data_version == seen.data_version && n.own_changes == seen.own_changes &&
           n.schema_version == seen.schema_version && n.arenas == seen.arenas;
  });
}

void remember_nothing_due(const NothingDue& seen) {
  std::lock_guard lock(nothing_due_lock);
  std::erase_if(nothing_due, [&](const NothingDue& n) { return n.serial == seen.serial; });
  if (nothing_due.size() >= kNothingDueKept) nothing_due.erase(nothing_due.begin());
  nothing_due.push_back(seen);
}

Result<bool> check_refresh_due(db::Connection& conn) {
  VT_TRY(auto filled, conn.query_row(kReferenceTablesFilled));
  if (!filled || filled->i64(0) == 0) return false;
  // The refresh's own battle query, stopped at the first battle it would examine.
  bool waiting = false;
  VT_TRY_STATUS(conn.query_each(kBattleList, {}, [&](const db::Statement& st) {
    waiting = read_battle(st).has_value();
    return !waiting;
  }));
  if (waiting) return true;
  Frames frames(conn);
  VT_TRY(auto changed, maps_with_changed_frame(conn, frames));
  return !changed.empty();
}

}  // namespace

Result<bool> bench_refresh_due(db::Connection& conn) {
  // Read before the check: a commit that lands during it moves the version this check is kept
  // under, never one it did not see.
  VT_TRY(NothingDue seen, data_seen(conn));
  if (known_nothing_due(seen)) return false;
  VT_TRY(bool due, check_refresh_due(conn));
  if (!due) remember_nothing_due(seen);
  return due;
}

Status refresh_bench_for_page(db::Connection& conn) {
  VT_TRY(bool due, bench_refresh_due(conn));
  if (!due) return {};
  const std::string& path = conn.path();
  if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) {
    VT_TRY(std::int64_t written, rebuild_bench(conn));
    (void)written;
    return {};
  }
  VT_TRY(auto writer, db::open_database(path));
  VT_TRY(std::int64_t written, rebuild_bench(*writer));
  (void)written;
  return {};
}

Result<std::int64_t> insert_reference_bench_rows(const db::StatsContext& context, db::Connection& conn,
                                                 const import::ReferenceBattle& battle) {
  std::vector<BenchPlayer> players;
  players.reserve(battle.players.size());
  for (const import::ReferencePlayer& p : battle.players) {
    players.push_back(
        BenchPlayer{p.vehicle_id, p.account_id, p.team, p.tank_id, p.damage, p.life_time, p.survived, p.win});
  }
  // The writer asks for one vehicle at a time; each answer stays alive until the call returns.
  std::unordered_map<std::int64_t, std::vector<TrackSample>> asked;
  const TrackLookup tracks = [&](std::int64_t vehicle_id) -> std::span<const TrackSample> {
    auto [it, fresh] = asked.try_emplace(vehicle_id);
    if (fresh) {
      for (const import::ReferencePoint& q : import::track_points_of(battle.tracks, vehicle_id))
        it->second.push_back(TrackSample{q.t, q.x, q.z});
    }
    return it->second;
  };
  return insert_bench_rows(context, conn, battle.arena_id, battle.map_name, battle.gameplay, battle.team, -1, {},
                           players, tracks, true);
}

}  // namespace vantrel::strong
