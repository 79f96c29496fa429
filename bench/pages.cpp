// The statistics page commands over 50,000 stored battles, each through the real command path
// (dispatch, task on a worker, command body, cached_page on a read connection, reply):
//   first/NAME the view cache and the battle snapshot emptied before every call: the first page
//              after a change, which reads the snapshot;
//   cold/NAME  the view cache emptied before every call, the snapshot read: the page is computed
//              from the shared rows each time;
//   warm/NAME  the same call answered from the cache (none for a page that is never cached);
//   loader     load_stats_context + load_battles with the default filter, the reference;
//   rows/combat the rows the combat page reads (players, per-enemy results, shots, tracks) read
//              plainly: the combat page's own reference (cold at most 1.5 times it);
//   rows/battle_players  one plain read of every player row of those battles, the reference of
//              the pages that read them all (armor, encounters, matchmaking: at most 1.5 times it).
// Targets: first at most 1.2 times the loader (but for the pages held to a reference of their
// own); cold at most the page's limit (250 ms unless its line says otherwise) and at most its
// share of the loader (a quarter for the pages of battle rows alone, three quarters for those that
// read more tables, four times for the Platoons page's roles and line-ups) or of its own
// reference; the busiest year's recap cold at most 8 times the loader, with no first limit (it
// reads each battle's shots, deaths and details); the coach's cold at most the cold sessions,
// platoons and insights lines of the same run and a quarter of the loader together; a findings
// card's (page_points) at most 1.25 times the cold lines of the pages it reads; warm under
// 1 ms (a cached page only). The contribution lines and their targets:
// bench/contribution_lines.h. The summary after the table says which page misses, then the
// snapshot's resident size and the peak resident memory (at most 1.1 GB, measured line by line
// where the peak can be reset, with the three lines that reached the most).
//
//   build/bench/bench_pages [--benchmark_filter=overview] [--benchmark_repetitions=3]
//
// The database is the kept synthetic one of bench/synthetic.h. Its benchmark rows are written
// afresh once before the first page (the time is printed), so map_bench and battle_bench find
// nothing waiting, as after an import pass.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <dlfcn.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "bench/command_env.h"
#include "bench/contribution_lines.h"
#include "bench/film_lines.h"
#include "bench/synthetic.h"
#include "core/coaching/combat.h"
#include "core/db/connection.h"
#include "core/db/context.h"
#include "core/db/database.h"
#include "core/db/loader.h"
#include "core/db/snapshot.h"
#include "core/db/tracks.h"
#include "core/status/build_info.h"
#include "core/status/sources.h"
#include "core/strong/bench.h"

namespace {

using namespace vantrel;

constexpr double kRowsShare = 0.25;     // pages of battle rows alone
constexpr double kTablesShare = 0.75;   // pages that read more tables
constexpr double kLineupShare = 4;      // the platoons page's commands, over every platoon battle
constexpr double kNoLoaderShare = 0;    // a page measured against a reference of its own
constexpr double kRecapYearShare = 8;   // four statements per battle of the year, routes of 12 maps
constexpr double kPointsFactor = 1.25;  // a findings card against the pages it reads

// One page call: the command, its arguments as the interface sends them, its cold limit, a label
// that tells two lines of one command apart ("heatmap/enemy"), and its cold share of the loader.
struct Page {
  const char* command;
  const char* args;
  double cold_limit_ms = 250;
  const char* label = nullptr;
  double loader_share = kRowsShare;  // 0: no share of the loader
  bool cached = true;                // an uncached command has no warm line
  // A line of this run the cold call is held to instead of (or beside) the loader, and how many
  // times its time the call may take.
  const char* baseline = nullptr;
  double baseline_factor = 0;
  // The pages whose cold lines of this run, added up with `loader_share` of the loader, the cold
  // call is held to instead (a page that asks those pages for their answers); no first limit.
  const char* sum_of = nullptr;
  double sum_factor = 1;  // how many times that sum the cold call may take
};

#define DEFAULT_FILTER R"("filter":{"days":30,"bonus_types":[1]})"
#define EVERY_BATTLE R"("filter":{"clan":true})"
#define ONE_TANK R"("filter":{"days":30,"bonus_types":[1],"tank_id":7})"

// Adding a page to the benchmark is one line here.
const Page kPages[] = {
    {"overview", "{" DEFAULT_FILTER "}"},
    {"battles", "{" DEFAULT_FILTER R"(,"limit":50,"offset":0})"},
    {"sessions", "{" DEFAULT_FILTER "}"},
    {"tanks", "{" DEFAULT_FILTER "}"},
    {"maps", "{" DEFAULT_FILTER "}"},
    {"battle_detail", R"({"arenaId":"1000000049999"})", 50},  // the newest battle
    {"battle_points", R"({"arenaId":"1000000049999"})"},
    {"mode_progress", "{" DEFAULT_FILTER "}"},
    {"platoons", "{" DEFAULT_FILTER "}", 250, nullptr, kTablesShare},
    {"tank_history", "{" DEFAULT_FILTER R"(,"tankId":7})"},
    {"loadouts", "{" DEFAULT_FILTER "}"},
    {"phase_stats", "{" DEFAULT_FILTER "}", 300, nullptr, kTablesShare},
    {"heatmap", "{" DEFAULT_FILTER R"(,"map":"map_1","layer":"presence","opts":{"paths":15}})", 1000, "presence",
     kTablesShare},
    {"heatmap", "{" DEFAULT_FILTER R"(,"map":"map_1","layer":"ally"})", 1000, "ally", kTablesShare},
    {"heatmap", "{" DEFAULT_FILTER R"(,"map":"map_1","layer":"enemy"})", 1000, "enemy", kTablesShare},
    {"heatmap", "{" DEFAULT_FILTER R"(,"map":"map_1","layer":"damage_from"})", 1000, "damage_from", kTablesShare},
    {"heatmap", "{" DEFAULT_FILTER R"(,"map":"map_1","layer":"damage_to","opts":{"paths":15}})", 300, "damage_to",
     kTablesShare},
    {"heatmap", "{" DEFAULT_FILTER R"(,"map":"map_1","layer":"deaths"})", 300, "deaths", kTablesShare},
    // The pages of battle rows over every stored battle: the share holds for any filter.
    {"overview", "{" EVERY_BATTLE "}", 250, "every"},
    {"battles", "{" EVERY_BATTLE R"(,"limit":50,"offset":0})", 250, "every"},
    {"sessions", "{" EVERY_BATTLE "}", 250, "every"},
    {"tanks", "{" EVERY_BATTLE "}", 250, "every"},
    {"maps", "{" EVERY_BATTLE "}", 250, "every"},
    {"mode_progress", "{" EVERY_BATTLE "}", 250, "every"},
    {"tank_history", "{" EVERY_BATTLE R"(,"tankId":7})", 250, "every"},
    {"loadouts", "{" EVERY_BATTLE "}", 250, "every"},
    {"map_bench", R"({"map":"map_1","team":1,"class":"mediumTank"})", 250, nullptr, kTablesShare},
    // The newest map_1 battle with telemetry.
    {"battle_bench", R"({"arenaId":"@tracked"})", 250, nullptr, kTablesShare},
    {"platoon_roles", "{" DEFAULT_FILTER "}", 1000, nullptr, kLineupShare},
    // The line-up with the most battles over every battle, and the one with most on map_1.
    {"lineup_detail", R"({"filter":{},"members":"@lineup"})", 1000, nullptr, kLineupShare},
    {"lineup_map", R"({"filter":{},"members":"@lineup_map","map":"map_1"})", 1000, nullptr, kLineupShare},
    // Every battle's players, per-enemy results and shots, and the tracks of the shots' vehicles.
    {"combat", "{" DEFAULT_FILTER "}", 1000, nullptr, 0, true, "rows/combat", 1.5},
    {"combat", R"({"filter":{"days":30,"bonus_types":[1],"tank_id":7}})", 250, "tank", kTablesShare},
    // Its reference is rows/contribution, not the loader (bench/contribution_lines.h).
    {"contribution", "{" DEFAULT_FILTER "}", 1000, nullptr, kNoLoaderShare, true, "rows/contribution", 1.5},
    {"battle_contribution", R"({"arenaId":"@tracked"})", 50, nullptr, kTablesShare},
    {"armor", "{" DEFAULT_FILTER "}", 1000, nullptr, kNoLoaderShare, true, "rows/battle_players", 1.5},
    {"armor", "{" ONE_TANK "}", 250, "tank", kTablesShare},
    {"encounters", "{" DEFAULT_FILTER R"(,"min":3})", 1000, nullptr, kNoLoaderShare, true, "rows/battle_players", 1.5},
    {"encounters", "{" ONE_TANK R"(,"min":3})", 250, "tank", kTablesShare},
    {"matchmaking", "{" DEFAULT_FILTER "}", 1000, nullptr, kNoLoaderShare, true, "rows/battle_players", 1.5},
    {"matchmaking", "{" ONE_TANK "}", 250, "tank", kTablesShare},
    {"marks", "{" DEFAULT_FILTER "}"},
    {"mark_history", R"({"tankId":7})"},
    {"goals", "{}", 250, nullptr, kRowsShare, false},  // the goals Env::store_goals saves
    {"economy", "{" DEFAULT_FILTER "}", 250, nullptr, kTablesShare},
    {"compare_tanks", "{" DEFAULT_FILTER R"(,"ids":[1,2,3,4]})"},
    {"compare_periods", "{" DEFAULT_FILTER R"(,"aFrom":"@a_from","aTo":"@a_to","bFrom":"@b_from","bTo":"@now"})"},
    // The last two days hold one session of some 4,000 battles 43 s apart.
    {"live", "{" DEFAULT_FILTER "}", 250, nullptr, kRowsShare, false},
    {"modes", "{}", 250, nullptr, kTablesShare},
    {"difficulty_variants", "{}", 250, nullptr, kTablesShare, false},
    {"insights", "{" DEFAULT_FILTER "}", 250, nullptr, kTablesShare},
    // The sessions, platoons and insights pages' answers and its own rules over the battle rows.
    {"coach", "{" DEFAULT_FILTER "}", 1000, nullptr, kRowsShare, true, nullptr, 0, "sessions,platoons,insights"},
    // The planner's lists over every stored player row, a map's description, and the strength of a
    // plan of seven: the user (50,000 rows) and six others.
    {"planner_data", "{}", 250, nullptr, kTablesShare},
    {"planner_meta", R"({"map":"map_1","gameplay":"ctf"})", 250, nullptr, kTablesShare},
    {"planner_strength", R"({"names":["p1","p2000","p5000","p9000","p9999","p14000","p14500"]})", 100, nullptr,
     kTablesShare},
    // The intro film over every random battle; the tracks lie on map_1, so it is the top map.
    // Held to the sum of its parts timed alone (bench/film_lines.h).
    {"film_data", "null", 10000, nullptr, kNoLoaderShare, true, "rows/film", bench::kFilmPartsFactor},
    // The recaps ignore the time range: the newest play day, and the year with the most battles.
    {"recap_periods", "{" DEFAULT_FILTER "}"},
    {"recap", "{" DEFAULT_FILTER R"(,"kind":"day","key":"@newest_day"})", 250, "day"},
    // Held to the loader itself: it reads more than the snapshot, so it has no first limit.
    {"recap", "{" DEFAULT_FILTER R"(,"kind":"year","key":"@busiest_year"})", 10000, "year", kNoLoaderShare, true,
     "loader", kRecapYearShare},
    {"heatmap", "{" DEFAULT_FILTER R"(,"map":"map_1","layer":"winrate"})", 1000, "winrate", kTablesShare},
    // The findings cards, each held to the cold lines of the pages it reads.
    {"page_points", R"({"scope":"tank",)" DEFAULT_FILTER R"(,"extra":{"tank_id":7}})", 625, "tank", kNoLoaderShare,
     true, nullptr, 0, "tanks,armor/tank", kPointsFactor},
    {"page_points", R"({"scope":"map",)" DEFAULT_FILTER R"(,"extra":{"map":"map_1"}})", 2875, "map", kNoLoaderShare,
     true, nullptr, 0, "heatmap/damage_from,heatmap/deaths,heatmap/winrate", kPointsFactor},
    {"page_points", R"({"scope":"platoon",)" DEFAULT_FILTER R"(,"extra":null})", 1563, "platoon", kNoLoaderShare, true,
     nullptr, 0, "platoons,platoon_roles", kPointsFactor},
};

// Stands for the arena id of the newest tracked map_1 battle in a page's arguments.
constexpr const char* kTrackedArena = "@tracked";
// Stand for the mates of the line-up with the most battles (over all maps, and on map_1).
constexpr const char* kLineup = "\"@lineup\"";
constexpr const char* kLineupMap = "\"@lineup_map\"";

// The mates of every platoon battle (sorted, comma-separated), most frequent set first.
constexpr const char* kLineupQuery =
    "SELECT '[' || m || ']', count(*) AS c FROM (SELECT arena_id, group_concat(account_id) AS m FROM ("
    "SELECT p.arena_id, p.account_id FROM battle_players p JOIN battles b ON b.arena_id=p.arena_id "
    "WHERE b.platoon_id>0 AND p.prebattle_id=b.platoon_id AND p.team=b.team AND p.account_id<>b.account_id "
    "AND (?1 IS NULL OR b.map_name=?1) ORDER BY p.arena_id, p.account_id) GROUP BY arena_id) "
    "GROUP BY m ORDER BY c DESC, m LIMIT 1";

constexpr double kFirstFactor = 1.2;
constexpr double kWarmLimitMs = 1;
// Each cold call takes long enough that the default half second would time it once.
constexpr double kColdSeconds = 2;

// The program's command path on the kept database (bench/command_env.h), with one read
// connection of the benchmark's own and the rows the page arguments name.
class Env {
 public:
  static Env& get() {
    static Env e;
    return e;
  }
  app::App& app() { return env_.app(); }
  app::AppState& state() { return env_.state(); }
  db::Connection& reader() { return *reader_; }
  // Unmaps the file from the benchmark's own connection (mapped again as the next read needs it):
  // the program's peak memory of a line does not count the pages its reference lines read.
  void release_reader_mapping() {
    auto size = reader_->query_row("PRAGMA mmap_size");
    if (!size.ok() || !size->has_value()) return;
    const std::int64_t bytes = (**size).i64(0);
    (void)reader_->exec_batch("PRAGMA mmap_size=0; PRAGMA mmap_size=" + std::to_string(bytes) + ";");
  }
  std::int64_t now() const { return now_; }
  std::int64_t made() const { return made_; }  // the time the kept database's battles end at
  const std::string& tracked_arena() const { return tracked_arena_; }
  const std::string& lineup() const { return lineup_; }
  const std::string& lineup_map() const { return lineup_map_; }
  const std::string& newest_day() const { return newest_day_; }
  const std::string& busiest_year() const { return busiest_year_; }

  app::CommandReply call(const std::string& name, const Json& args) { return env_.call(name, args); }

 private:
  Env() : Env(bench::synthetic_database()) {}
  explicit Env(const bench::SyntheticDb& db) : env_(db.path), made_(db.now) {
    now_ = bench::unix_now();
    auto r = db::open_read_connection(env_.state().db_path.string());
    if (!r.ok()) throw std::runtime_error(r.error().to_string());
    reader_ = std::move(r).value();
    refresh_bench();
    store_goals();
    find_recap_periods();
  }

  // The newest play day and the busiest year of the default filter, outside every timing.
  void find_recap_periods() {
    const app::CommandReply reply = env_.call("recap_periods", Json::parse("{" DEFAULT_FILTER "}"));
    if (reply.is_error()) throw std::runtime_error("recap_periods: " + reply.error);
    const Json periods = Json::parse(reply.json);
    if (!periods["day"].empty()) newest_day_ = periods["day"][0]["key"].get<std::string>();
    std::int64_t most = 0;
    for (const Json& year : periods["year"]) {
      if (year["battles"].get<std::int64_t>() > most) {
        most = year["battles"].get<std::int64_t>();
        busiest_year_ = year["key"].get<std::string>();
      }
    }
    std::printf("recaps: newest day %s, busiest year %s (%lld battles)\n", newest_day_.c_str(), busiest_year_.c_str(),
                static_cast<long long>(most));
  }

  // Five statistic goals over the last 30 days and five mark goals, as the goals page keeps them.
  void store_goals() {
    const std::int64_t since = now_ - 30 * 86400;
    Json goals = Json::array();
    const char* metrics[] = {"winrate", "wn8", "damage", "survival", "battles"};
    for (int k = 0; k < 5; ++k) {
      Json g = {{"id", "s" + std::to_string(k)}, {"metric", metrics[k]}, {"target", 50 + k}, {"since", since}};
      if (k == 0) g["battles"] = 1000;
      if (k == 1) g["tank_id"] = 7;
      goals.push_back(std::move(g));
    }
    for (int k = 0; k < 5; ++k) {
      goals.push_back(
          {{"id", "m" + std::to_string(k)}, {"metric", "mark"}, {"target", 3}, {"since", since}, {"tank_id", 7 + k}});
    }
    const app::CommandReply saved = env_.call("save_goals", Json{{"goals", std::move(goals)}});
    if (saved.is_error()) throw std::runtime_error("save_goals: " + saved.error);
  }

  // The benchmark rows written afresh once, outside every timing, as the import pass does after
  // a scan; the benchmark pages then find nothing waiting.
  void refresh_bench() {
    db::Connection& conn = *env_.state().main_db.conn;
    bench::check(conn.exec_batch("DELETE FROM bench"), "empty bench");
    const auto start = std::chrono::steady_clock::now();
    auto rows = strong::rebuild_bench(conn);
    bench::check(rows, "bench refresh");
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("bench refresh (outside the timing): %.0f ms, %lld player rows\n", ms, static_cast<long long>(*rows));
    auto newest =
        conn.query_row("SELECT arena_id FROM battles WHERE map_name=?1 AND has_telemetry=1 ORDER BY ts DESC LIMIT 1",
                       {std::string(bench::kTrackedMap)});
    bench::check(newest, "tracked battle");
    if (*newest) tracked_arena_ = (**newest).text(0);
    for (auto [out, map] :
         {std::pair{&lineup_, db::Value(nullptr)}, {&lineup_map_, db::Value(std::string(bench::kTrackedMap))}}) {
      auto most = conn.query_row(kLineupQuery, {map});
      bench::check(most, "line-up");
      *out = *most ? (**most).text(0) : "[]";
      std::printf("line-up %s: %lld battles\n", out->c_str(), *most ? static_cast<long long>((**most).i64(1)) : 0LL);
    }
  }

  bench::CommandEnv env_;
  std::unique_ptr<db::Connection> reader_;
  std::int64_t now_ = 0;
  std::int64_t made_ = 0;
  std::string tracked_arena_;
  std::string lineup_ = "[]";
  std::string lineup_map_ = "[]";
  std::string newest_day_;
  std::string busiest_year_;
};

// The page's arguments, with the tracked battle's arena id put in.
Json page_args(Env& env, const Page& page) {
  std::string args = page.args;
  if (auto at = args.find(kTrackedArena); at != std::string::npos) {
    args.replace(at, std::string_view(kTrackedArena).size(), env.tracked_arena());
  }
  if (auto at = args.find(kLineup); at != std::string::npos) {
    args.replace(at, std::string_view(kLineup).size(), env.lineup());
  }
  if (auto at = args.find(kLineupMap); at != std::string::npos) {
    args.replace(at, std::string_view(kLineupMap).size(), env.lineup_map());
  }
  for (auto [mark, value] : {std::pair{"@newest_day", &env.newest_day()}, {"@busiest_year", &env.busiest_year()}}) {
    if (auto at = args.find(mark); at != std::string::npos) args.replace(at, std::string_view(mark).size(), *value);
  }
  // Two spans of ten days ending at the database's making: the twenty days before it.
  for (auto [mark, days_back] :
       {std::pair{"\"@a_from\"", 20}, {"\"@a_to\"", 10}, {"\"@b_from\"", 10}, {"\"@now\"", 0}}) {
    if (auto at = args.find(mark); at != std::string::npos) {
      args.replace(at, std::string_view(mark).size(), std::to_string(env.made() - days_back * 86400));
    }
  }
  return Json::parse(args);
}

void report_reply(benchmark::State& st, const app::CommandReply& reply) {
  if (reply.is_error()) {
    st.SkipWithError(reply.error.c_str());
    return;
  }
  st.counters["reply_bytes"] = static_cast<double>(reply.json.size());
}

void drop_snapshot(app::AppState& state) {
  db::BattleSnapshotHandle dropped;
  std::lock_guard lock(state.battle_snapshot.lock);
  dropped = std::move(state.battle_snapshot.snapshot);
}

// One page call after another, the view cache emptied before each (untimed); with `first`, the
// battle snapshot is dropped as well: the first page after a change, which reads it.
void run_uncached(benchmark::State& st, const Page& page, bool first) {
  auto& env = Env::get();
  const Json args = page_args(env, page);
  // One call first, untimed: the read connections' page caches hold what the page reads.
  app::CommandReply reply = env.call(page.command, args);
  for (auto _ : st) {
    if (reply.is_error()) break;
    st.PauseTiming();
    app::reset_view_cache(env.state());
    if (first) drop_snapshot(env.state());
    st.ResumeTiming();
    reply = env.call(page.command, args);
  }
  report_reply(st, reply);
}

void BM_Cold(benchmark::State& st, const Page& page) { run_uncached(st, page, false); }
void BM_First(benchmark::State& st, const Page& page) { run_uncached(st, page, true); }

void BM_Warm(benchmark::State& st, const Page& page) {
  auto& env = Env::get();
  const Json args = page_args(env, page);
  app::reset_view_cache(env.state());
  app::CommandReply reply = env.call(page.command, args);  // fills the cache
  for (auto _ : st) {
    if (reply.is_error()) break;
    reply = env.call(page.command, args);
    benchmark::DoNotOptimize(reply.json.size());
  }
  report_reply(st, reply);
}

void BM_Loader(benchmark::State& st) {
  auto& env = Env::get();
  if (auto warm = db::load_stats_context(env.reader(), env.now()); warm.ok()) {
    (void)db::load_battles(env.reader(), *warm, bench::default_filter());  // fills the connection's cache
  }
  bench::time_context_and_load(st, env.reader(), env.now());
}

// The rows the combat page reads for the default filter, read plainly: each battle's players,
// per-enemy results and the user's shots by the page's statements, in arena-id order in one read
// transaction, then the tracks of the shots' vehicles. The battles themselves are read untimed.
void BM_CombatRows(benchmark::State& st) {
  auto& env = Env::get();
  db::Connection& conn = env.reader();
  auto ctx = db::load_stats_context(conn, env.now());
  if (!ctx.ok()) return st.SkipWithError(ctx.error().to_string().c_str());
  auto rows = db::load_battles(conn, *ctx, bench::default_filter());
  if (!rows.ok()) return st.SkipWithError(rows.error().to_string().c_str());
  std::vector<std::string> arenas;
  for (const auto& r : *rows) arenas.push_back(r.arena_id);
  std::sort(arenas.begin(), arenas.end());
  auto players = conn.prepare(coaching::kCombatPlayersSql);
  auto details = conn.prepare(coaching::kCombatDetailsSql);
  auto shots = conn.prepare(coaching::kCombatShotsSql);
  if (!players.ok() || !details.ok() || !shots.ok()) return st.SkipWithError("prepare");
  std::int64_t read = 0;
  std::size_t points = 0;
  // Steps a bound statement to its end, adding up its integer columns; the user's vehicle when
  // the row's user flag (column 3 of the players) is set.
  auto each = [&](db::Statement& s, std::optional<std::int64_t>* user) {
    const int n = s.column_count();
    while (true) {
      auto more = s.step();
      if (!more.ok() || !*more) break;
      for (int i = 0; i < n; ++i) read += s.column_i64(i);
      if (user && s.column_i64(3) != 0) *user = s.column_i64(0);
    }
    s.reset();
  };
  for (auto _ : st) {
    const auto tx = db::begin_read_snapshot(conn);
    db::WantedTracks wanted;
    for (const std::string& arena : arenas) {
      std::optional<std::int64_t> user;
      (void)(*players)->bind({arena});
      each(**players, &user);
      (void)(*details)->bind({arena});
      each(**details, nullptr);
      if (!user) continue;
      (void)(*shots)->bind({arena, *user});
      while (true) {
        auto more = (*shots)->step();
        if (!more.ok() || !*more) break;
        auto& set = wanted[arena];
        if (!set) set.emplace();
        set->insert(static_cast<std::int32_t>((*shots)->column_i64(1)));
        set->insert(static_cast<std::int32_t>((*shots)->column_i64(2)));
      }
      (*shots)->reset();
    }
    const db::TrackMap tracks = db::load_tracks(conn, wanted);
    points = 0;
    for (const auto& [arena, list] : tracks) points += list.size();
  }
  benchmark::DoNotOptimize(read);
  st.counters["battles"] = static_cast<double>(arenas.size());
  st.counters["track_points"] = static_cast<double>(points);
}

// One plain read of every player row of the default filter's battles (here all of them): each
// row stepped and its columns read, the reference of the pages that read them all.
void BM_PlayerRows(benchmark::State& st) {
  auto& env = Env::get();
  constexpr const char* kRead =
      "SELECT arena_id, account_id, name, clan, team, damage, prebattle_id, tank_id FROM battle_players";
  std::int64_t rows = 0;
  for (auto _ : st) {
    auto stmt = env.reader().prepare(kRead);
    bench::check(stmt, "player rows");
    rows = 0;
    std::int64_t sum = 0;
    for (;;) {
      auto more = (*stmt)->step();
      bench::check(more, "player rows");
      if (!*more) break;
      sqlite3_stmt* raw = (*stmt)->raw();
      sum += sqlite3_column_bytes(raw, 0) + sqlite3_column_bytes(raw, 2) + sqlite3_column_bytes(raw, 3);
      for (int i : {1, 4, 5, 6, 7}) sum += sqlite3_column_int64(raw, i);
      ++rows;
    }
    benchmark::DoNotOptimize(sum);
  }
  st.counters["rows"] = static_cast<double>(rows);
}

// The data-source status and the build information are not cached: each call is timed through
// the command path against its statements run alone on the main connection in the same run.
// sources_info/held is the time the command holds the main connection's lock (its whole body).
void BM_StatusCall(benchmark::State& st, const char* command) {
  auto& env = Env::get();
  app::CommandReply reply = env.call(command, Json(nullptr));
  for (auto _ : st) {
    if (reply.is_error()) break;
    reply = env.call(command, Json(nullptr));
  }
  report_reply(st, reply);
}

// build_info's own work as its command does it: the system text read once, then under the main
// lock the two queries and the record written as text. The command line above adds the dispatch.
void BM_BuildBody(benchmark::State& st) {
  auto& env = Env::get();
  app::AppState& state = env.state();
  const std::string windows = status::join_windows_version(status::read_windows_value("ProductName"),
                                                           status::read_windows_value("DisplayVersion"),
                                                           status::read_windows_value("CurrentBuild"));
  for (auto _ : st) {
    std::lock_guard lock(state.main_db.lock);
    benchmark::DoNotOptimize(status::build_info(*state.main_db.conn, "0.53.0", "public", windows).dump().size());
  }
}

void BM_SourcesHeld(benchmark::State& st) {
  auto& env = Env::get();
  app::AppState& state = env.state();
  for (auto _ : st) {
    std::lock_guard lock(state.main_db.lock);
    auto r = status::sources_info(*state.main_db.conn);
    if (!r.ok()) {
      st.SkipWithError(r.error().to_string().c_str());
      break;
    }
    benchmark::DoNotOptimize(r->size());
  }
}

constexpr const char* kSourcesStatements[] = {
    "SELECT count(*) FROM battles",
    "SELECT count(*) FROM battles WHERE bonus_type=1",
    "SELECT count(*) FROM battles WHERE has_telemetry=1",
    "SELECT min(ts) FROM battles",
    "SELECT max(ts) FROM battles",
    "SELECT count(*) FROM files WHERE status='ok' AND path LIKE '%.json'",
    "SELECT count(DISTINCT map_name) FROM battles",
    "SELECT count(DISTINCT tank_id) FROM battles",
    "SELECT battles, ts FROM account_snapshots ORDER BY ts DESC LIMIT 1",
    "SELECT count(DISTINCT tank_id) FROM tank_snapshots WHERE ts=(SELECT max(ts) FROM tank_snapshots) AND battles>0",
    "SELECT min(ts) FROM account_snapshots",
};
constexpr const char* kBuildStatements[] = {
    "SELECT client_version FROM battles ORDER BY ts DESC LIMIT 1",
    "SELECT count(*) FROM battles",
};

template <std::size_t N>
void run_statements(benchmark::State& st, const char* const (&statements)[N], bool os_release) {
  auto& env = Env::get();
  app::AppState& state = env.state();
  for (auto _ : st) {
    if (os_release) {
      benchmark::DoNotOptimize(status::read_windows_value("ProductName"));
      benchmark::DoNotOptimize(status::read_windows_value("DisplayVersion"));
      benchmark::DoNotOptimize(status::read_windows_value("CurrentBuild"));
    }
    std::lock_guard lock(state.main_db.lock);
    for (const char* sql : statements) {
      auto stmt = state.main_db.conn->prepare(sql);
      if (!stmt.ok()) {
        st.SkipWithError(stmt.error().to_string().c_str());
        return;
      }
      auto row = (*stmt)->step();
      benchmark::DoNotOptimize(row.ok());
    }
  }
}

void BM_SourcesStatements(benchmark::State& st) { run_statements(st, kSourcesStatements, false); }
void BM_BuildStatements(benchmark::State& st) { run_statements(st, kBuildStatements, true); }

// Each status line and the line it is compared with, at most this many times that line.
constexpr double kStatusFactor = 1.5;
const std::pair<const char*, const char*> kStatusLines[] = {
    {"status/sources_info", "status/sources_info/statements"},
    {"status/build_info/body", "status/build_info/statements"},
};

// The process's resident memory but the files it maps (the database's pages the read touches
// count once they are mapped, which a connection may have done before or not).
std::size_t resident_kb() { return bench::film_status_kb("RssAnon"); }

// The bytes the allocator has handed out and not taken back: jemalloc's own count when the program
// runs on it (the C library's figures then count nothing), else the C library's.
std::size_t heap_bytes() {
  using Mallctl = int (*)(const char*, void*, std::size_t*, void*, std::size_t);
  static const auto mallctl = reinterpret_cast<Mallctl>(dlsym(RTLD_DEFAULT, "mallctl"));
  if (mallctl != nullptr) {
    std::uint64_t epoch = 1;
    std::size_t epoch_size = sizeof epoch;
    std::size_t allocated = 0;
    std::size_t size = sizeof allocated;
    if (mallctl("epoch", &epoch, &epoch_size, &epoch, epoch_size) == 0 &&
        mallctl("stats.allocated", &allocated, &size, nullptr, 0) == 0) {
      return allocated;
    }
  }
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// The size of one snapshot of the 50,000 battles: the heap it holds once read, and the process's
// anonymous resident growth while it is read (freed memory the allocator keeps makes that one smaller).
struct SnapshotSize {
  double held_mb = -1;
  double resident_mb = -1;
};
SnapshotSize snapshot_size() {
  auto& env = Env::get();
  drop_snapshot(env.state());
  malloc_trim(0);
  const std::size_t heap = heap_bytes();
  const std::size_t rss = resident_kb();
  auto snapshot = db::load_battle_snapshot(env.reader(), env.now());
  if (!snapshot.ok()) return {};
  const std::size_t heap_after = heap_bytes();
  const std::size_t rss_after = resident_kb();
  SnapshotSize out;
  out.held_mb = static_cast<double>(heap_after > heap ? heap_after - heap : 0) / (1024.0 * 1024.0);
  out.resident_mb = static_cast<double>(rss_after > rss ? rss_after - rss : 0) / 1024.0;
  return out;
}

// Benchmark names: "cold/overview", "cold/heatmap/enemy" for a labelled line, and "#2" after a
// name that an earlier line already has.
std::vector<std::string> page_names() {
  std::vector<std::string> names;
  std::map<std::string, int> seen;
  for (const Page& p : kPages) {
    std::string name = p.label ? std::string(p.command) + "/" + p.label : std::string(p.command);
    const int n = ++seen[name];
    names.push_back(n == 1 ? name : name + "#" + std::to_string(n));
  }
  return names;
}

// The console table, then one line per page against its targets.
class TargetReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    note_peak(runs);
    for (const auto& r : runs) {
      if (!bench::summary_run(r)) continue;
      const std::string name = r.run_name.function_name;
      const double ms = bench::run_ms(r);
      if (name == "loader") loader_ms_ = baseline_[name] = ms;
      if (name.rfind("rows/", 0) == 0) baseline_[name] = ms;
      if (name.rfind("first/", 0) == 0) first_[name.substr(6)] = ms;
      if (name.rfind("cold/", 0) == 0) cold_[name.substr(5)] = ms;
      if (name.rfind("warm/", 0) == 0) warm_[name.substr(5)] = ms;
      if (name.rfind("fit/", 0) == 0 || name.rfind("rows/", 0) == 0) own_[name] = ms;
      if (name.rfind("status/", 0) == 0) status_[name] = ms;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (loader_ms_ > 0) std::printf("loader alone: %.1f ms\n", loader_ms_);
    bench::add_film_parts_sum(baseline_);
    const auto names = page_names();
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto fi = first_.find(names[i]);
      const auto c = cold_.find(names[i]);
      const auto w = warm_.find(names[i]);
      if (fi == first_.end() && c == cold_.end() && w == warm_.end()) continue;
      std::string line = names[i] + ":";
      bool ok = true;
      if (fi != first_.end()) {
        char buf[160];
        std::snprintf(buf, sizeof buf, " first %.1f ms", fi->second);
        line += buf;
        if (loader_ms_ > 0) {
          // A page held to a reference of its own reads more than the snapshot: no first limit.
          const bool limited = kPages[i].baseline == nullptr && kPages[i].sum_of == nullptr;
          ok = ok && (!limited || fi->second <= kFirstFactor * loader_ms_);
          if (limited) {
            std::snprintf(buf, sizeof buf, " (%.2fx the loader, limit %.1fx)", fi->second / loader_ms_, kFirstFactor);
          } else {
            std::snprintf(buf, sizeof buf, " (%.2fx the loader)", fi->second / loader_ms_);
          }
          line += buf;
        }
      }
      if (c != cold_.end()) {
        const double limit = kPages[i].cold_limit_ms;
        const double share = kPages[i].loader_share;
        const char* sum_of = kPages[i].sum_of;
        const bool in =
            c->second <= limit && (loader_ms_ <= 0 || share <= 0 || sum_of || c->second <= share * loader_ms_);
        ok = ok && in;
        char buf[200];
        std::snprintf(buf, sizeof buf, " cold %.1f ms (limit %.0f ms", c->second, limit);
        line += buf;
        if (sum_of) {
          const std::optional<double> sum = summed_cold(sum_of, share);
          if (sum) {
            const double factor = kPages[i].sum_factor;
            ok = ok && c->second <= factor * *sum;
            std::snprintf(buf, sizeof buf, ", %.2fx cold %s + %.2fx the loader (%.1f ms), limit %.2fx",
                          c->second / *sum, sum_of, share, *sum, factor);
            line += buf;
          }
        } else if (loader_ms_ > 0 && share > 0) {
          std::snprintf(buf, sizeof buf, ", %.2fx the loader, limit %.2fx", c->second / loader_ms_, share);
          line += buf;
        }
        if (const char* base = kPages[i].baseline) {
          const auto b = baseline_.find(base);
          if (b != baseline_.end() && b->second > 0) {
            ok = ok && c->second <= kPages[i].baseline_factor * b->second;
            std::snprintf(buf, sizeof buf, ", %.2fx %s (%.1f ms), limit %.2fx", c->second / b->second, base, b->second,
                          kPages[i].baseline_factor);
            line += buf;
          }
        }
        line += ")";
      }
      if (w != warm_.end()) {
        const bool cached = kPages[i].cached;
        ok = ok && (!cached || w->second < kWarmLimitMs);
        char buf[80];
        if (cached) {
          std::snprintf(buf, sizeof buf, " warm %.3f ms (limit %.0f ms)", w->second, kWarmLimitMs);
        } else {
          std::snprintf(buf, sizeof buf, " again %.3f ms (not cached)", w->second);
        }
        line += buf;
      }
      std::printf("%s %s\n", line.c_str(), ok ? "ok" : "MISSES ITS TARGET");
    }
    bench::report_contribution_targets(own_, cold_, warm_);
    for (const auto& [line, base] : kStatusLines) {
      const auto l = status_.find(line);
      const auto b = status_.find(base);
      if (l == status_.end() || b == status_.end() || b->second <= 0) continue;
      const bool in = l->second <= kStatusFactor * b->second;
      std::printf("%s: %.3f ms, %.2fx its statements alone (limit %.1fx) %s\n", line, l->second, l->second / b->second,
                  kStatusFactor, in ? "ok" : "MISSES ITS TARGET");
    }
    if (const auto held = status_.find("status/sources_info/held"); held != status_.end()) {
      std::printf("sources_info holds the main connection's lock %.3f ms a call\n", held->second);
    }
    const SnapshotSize size = snapshot_size();
    const double mb = std::max(size.held_mb, size.resident_mb);
    std::printf("snapshot of the battles: %.1f MB held, %.1f MB resident growth (limit 120 MB) %s\n", size.held_mb,
                size.resident_mb, size.held_mb >= 0 && mb < 120 ? "ok" : "MISSES ITS TARGET");
    bench::report_film_cpu(baseline_);
    if (cold_.contains("film_data")) {
      bench::report_film_peak(Env::get().state(), [] { return Env::get().call("film_data", Json(nullptr)); });
    }
    report_peak();
  }

 private:
  // The cold lines of the comma-separated pages added up with `share` of the loader; nothing when
  // one of them (or the loader) was not run.
  std::optional<double> summed_cold(std::string_view pages, double share) const {
    if (loader_ms_ <= 0) return std::nullopt;
    double sum = share * loader_ms_;
    while (!pages.empty()) {
      const std::size_t comma = pages.find(',');
      const auto it = cold_.find(std::string(pages.substr(0, comma)));
      if (it == cold_.end()) return std::nullopt;
      sum += it->second;
      pages = comma == std::string_view::npos ? std::string_view() : pages.substr(comma + 1);
    }
    return sum;
  }

  double loader_ms_ = 0;
  std::map<std::string, double> baseline_;
  std::map<std::string, double> first_;
  std::map<std::string, double> cold_;
  std::map<std::string, double> warm_;
  std::map<std::string, double> own_;  // the lines of their own (fit/, rows/)
  std::map<std::string, double> status_;
  // The peak resident memory (kB) of each line, the peak being reset after every line, while
  // that can be done; the benchmark's peak is then the highest of them.
  std::map<std::string, std::size_t> peak_kb_;
  bool peak_resettable_ = true;

  void note_peak(const std::vector<Run>& runs) {
    if (!peak_resettable_ || runs.empty()) return;
    peak_kb_[runs.front().run_name.function_name] = bench::film_status_kb("VmHWM");
    Env::get().release_reader_mapping();
    peak_resettable_ = bench::reset_peak_resident();
  }
  void report_peak() const {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    if (!peak_resettable_ || peak_kb_.empty()) {
      std::printf("peak resident memory of the benchmark: %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
      return;
    }
    std::vector<std::pair<std::size_t, std::string>> highest;
    for (const auto& [line, kb] : peak_kb_) highest.emplace_back(kb, line);
    std::sort(highest.rbegin(), highest.rend());
    highest.resize(std::min<std::size_t>(highest.size(), 3));
    std::string lines;
    for (const auto& [kb, line] : highest) {
      lines += (lines.empty() ? "" : ", ") + line + fmt::format(" {:.1f} MB", static_cast<double>(kb) / 1024.0);
    }
    std::printf("peak resident memory of the benchmark: %.1f MB (limit 1100 MB) %s; the highest lines: %s\n",
                static_cast<double>(highest.front().first) / 1024.0,
                highest.front().first <= 1100 * 1024 ? "ok" : "MISSES ITS TARGET", lines.c_str());
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RegisterBenchmark("loader", BM_Loader)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(kColdSeconds);
  benchmark::RegisterBenchmark("rows/combat", BM_CombatRows)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(kColdSeconds);
  bench::register_contribution_lines([]() -> db::Connection& { return Env::get().reader(); },
                                     [](const Json& args) { return Env::get().call("contribution", args); },
                                     Json::parse("{" DEFAULT_FILTER "}"), kColdSeconds);
  bench::register_film_lines([]() -> db::Connection& { return Env::get().reader(); },
                             []() -> app::AppState& { return Env::get().state(); },
                             [] { return Env::get().call("film_data", Json(nullptr)); }, kColdSeconds);
  bench::register_film_cpu_lines([]() -> db::Connection& { return Env::get().reader(); },
                                 []() -> app::AppState& { return Env::get().state(); },
                                 [] { return Env::get().call("film_data", Json(nullptr)); });
  benchmark::RegisterBenchmark("rows/battle_players", BM_PlayerRows)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(kColdSeconds);
  const auto names = page_names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Page& page = kPages[i];
    benchmark::RegisterBenchmark(("first/" + names[i]).c_str(), BM_First, page)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(kColdSeconds)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("cold/" + names[i]).c_str(), BM_Cold, page)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(kColdSeconds)
        ->UseRealTime();
    if (!page.cached) continue;
    benchmark::RegisterBenchmark(("warm/" + names[i]).c_str(), BM_Warm, page)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
  for (const char* command : {"sources_info", "build_info"}) {
    benchmark::RegisterBenchmark((std::string("status/") + command).c_str(), BM_StatusCall, command)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("status/sources_info/statements", BM_SourcesStatements)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("status/sources_info/held", BM_SourcesHeld)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("status/build_info/body", BM_BuildBody)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("status/build_info/statements", BM_BuildStatements)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  TargetReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
