// The Tomato archive in the program:
//   import              import_tomato_archive over 100,000 log records in 1,000 pages and 1,500
//                       routes of 400 to 1,000 points; target at least 50,000 records per second;
//   all_sources/cold    the `all_sources` command (default filter) through the real command path
//                       with the view cache emptied before every call, on a copy of the synthetic
//                       database (50,000 battles) with 50,000 archive battles (one in five also
//                       stored as an own battle); target at most 2 times the baseline;
//   all_sources/warm    the same call answered from the cache; target under 1 ms;
//   all_sources/select  the baseline: plain SELECTs of the same rows and columns of both tables
//                       (the NOT IN included), every column of every row read.
//
//   build/bench/bench_tomato [--benchmark_filter=all_sources]
//
// The synthetic database is the kept one of bench/synthetic.h; the benchmark works on its own
// copy in a temporary folder that it removes at the end.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "bench/command_env.h"
#include "bench/scratch.h"
#include "bench/synthetic.h"
#include "core/career/tomato_download.h"
#include "core/career/tomato_import.h"
#include "core/db/database.h"
#include "core/db/schema.h"

namespace {

using namespace vantrel;
namespace fs = std::filesystem;

// The record number p * kPerPage + i runs from 0 to 99,999 over these two sizes, and the rate in
// BM_Import and in the final verdict is reckoned from their product, so a change here carries
// through to both.
constexpr int kPages = 1000;
constexpr int kPerPage = 100;
constexpr int kRoutes = 1500;
constexpr int kExtBattles = 50000;
// The limits only choose between "ok" and "MISSES ITS TARGET" in the printed lines; a missed
// target leaves the exit status at 0.
constexpr double kMinRecordsPerSecond = 50000;
constexpr double kColdFactor = 2;
constexpr double kWarmLimitMs = 1;

// The folder of this run's databases, removed at exit.
bench::ScratchDir& scratch() {
  // Made at the first call. Env and StatusEnv call this while they are being constructed, so it is
  // complete before they are and destroyed after them: their connections close before the folder
  // goes.
  static bench::ScratchDir s("tomato");
  return s;
}

// A fresh database holding the archive rows of one download: each call has a file of its own
// (the benchmark runs more than once, and seeding a used file would repeat its keys).
std::unique_ptr<db::Connection> archive_database() {
  // Raised before it is used, so the first file is import-1.db, the next import-2.db.
  static int made = 0;
  const fs::path path = scratch() / ("import-" + std::to_string(++made) + ".db");
  auto conn = db::open_database(path.string());
  bench::check(conn, "open");
  auto& c = **conn;
  bench::check(c.exec_batch(db::kArchiveTablesSql), "archive tables");
  // A fixed seed, with plain remainders and braced lists (which evaluate left to right), gives the
  // same archive on every call, so that runs can be compared.
  std::mt19937_64 rng(27);
  // One transaction holds all 2,500 inserts (1,000 pages and 1,500 routes); without it each insert
  // would be a commit of its own.
  bench::check(c.exec_batch("BEGIN"), "begin");
  for (int p = 0; p < kPages; ++p) {
    Json items = Json::array();
    for (int i = 0; i < kPerPage; ++i) {
      // Unique over all pages: p = 3 and i = 7 give 307, so arena id 5000000000307 and battle time
      // (1700000000 + 18420) * 1000 = 1700018420000, one minute after record 306.
      const std::int64_t n = static_cast<std::int64_t>(p) * kPerPage + i;
      items.push_back(Json{{"arenaId", std::to_string(5000000000000LL + n)},
                           {"battleTime", (1700000000LL + n * 60) * 1000},
                           {"tankId", static_cast<std::int64_t>(rng() % 400 + 1)},
                           {"mapName", "Map " + std::to_string(rng() % 40)},
                           {"result", rng() % 2 ? "Victory" : "Defeat"},
                           {"mode", "Random Battles"},
                           {"stats",
                            {{"damage", static_cast<std::int64_t>(rng() % 4000)},
                             {"spots", static_cast<std::int64_t>(rng() % 5)},
                             {"frags", static_cast<std::int64_t>(rng() % 4)},
                             {"xp", static_cast<std::int64_t>(rng() % 1500)},
                             {"damageAssistedRadio", static_cast<std::int64_t>(rng() % 1000)},
                             {"damageAssistedTrack", static_cast<std::int64_t>(rng() % 500)},
                             {"survived", rng() % 3 == 0},
                             {"lifeTime", static_cast<std::int64_t>(rng() % 420)},
                             {"damageBlocked", static_cast<std::int64_t>(rng() % 2000)}}},
                           {"platoon", rng() % 7 == 0}});
    }
    // Even pages go to the common log and odd ones to the advanced log. The page number is not
    // restarted for each log, so common holds 0, 2, 4 and so on, and "total" is that of both logs
    // together.
    const std::string key = (p % 2 ? "log:advanced:" : "log:common:") + std::to_string(p);
    bench::check(c.execute("INSERT INTO tomato_archive VALUES(?1,'/log',200,1,?2)",
                           {key, Json{{"data", {{"battles", items}, {"total", kPages * kPerPage}}}}.dump()}),
                 "page");
  }
  // Route r takes the arena id of record r * 7, so that every route belongs to a battle stored
  // above: the last, r = 1499, gives 10493, well below 100,000. The remainder by 601 is 0 to 600,
  // which makes 400 to 1,000 points.
  for (int r = 0; r < kRoutes; ++r) {
    Json pts = Json::array();
    const int n = 400 + static_cast<int>(rng() % 601);
    for (int i = 0; i < n; ++i)
      pts.push_back(Json::array({i * 0.7, static_cast<double>(rng() % 100000) / 100.0 - 500, -i * 0.3}));
    bench::check(
        c.execute("INSERT INTO tomato_archive VALUES(?1,'/replay',200,1,?2)",
                  {"replay:" + std::to_string(5000000000000LL + r * 7), Json{{"data", {{"path", pts}}}}.dump()}),
        "route");
  }
  bench::check(c.exec_batch("COMMIT"), "commit");
  return std::move(conn).value();
}

// The archive is built before the loop and so is not timed. All iterations of one call import over
// the same connection, so from the second on the import meets a database it has already worked on.
void BM_Import(benchmark::State& st) {
  auto conn = archive_database();
  std::int64_t battles = 0, routes = 0;
  for (auto _ : st) {
    auto summary = career::import_tomato_archive(*conn, 500);
    // After SkipWithError the function has to leave the loop itself; the library does not end it.
    if (!summary.ok()) {
      st.SkipWithError(summary.error().to_string().c_str());
      return;
    }
    battles = (*summary)["battles"].get<std::int64_t>();
    routes = (*summary)["routes"].get<std::int64_t>();
  }
  st.counters["battles"] = static_cast<double>(battles);
  st.counters["routes"] = static_cast<double>(routes);
  // The library multiplies this value by the number of iterations and divides by the elapsed time:
  // 100,000 records at 1.25 s an iteration show as 80,000 per second.
  st.counters["records/s"] =
      benchmark::Counter(static_cast<double>(kPages * kPerPage), benchmark::Counter::kIsIterationInvariantRate);
}

// The synthetic database copied, with the archive battles added.
class Env {
 public:
  // Built by the first all_sources benchmark that asks and shared by all three, so they measure
  // the same rows. They ask before their timed loops, and a run filtered to other benchmarks never
  // pays for the copy.
  static Env& get() {
    static Env e;
    return e;
  }
  app::AppState& state() { return env_.state(); }
  db::Connection& reader() { return *reader_; }

  app::CommandReply call(const std::string& name, const Json& args) { return env_.call(name, args); }

 private:
  // Opens the baseline's connection on the file the commands use. It reads the path from env_,
  // which therefore has to be declared, and so constructed, before reader_.
  Env() : env_(seeded_database()) {
    auto r = db::open_read_connection(env_.state().db_path.string());
    bench::check(r, "baseline connection");
    reader_ = std::move(r).value();
  }

  // A copy of the synthetic database with the archive battles beside the user's own.
  static fs::path seeded_database() {
    const bench::SyntheticDb made = bench::synthetic_database();
    const fs::path path = scratch() / "vantrel.db";
    // Work goes on in a copy because the synthetic database is kept for later runs and must not
    // gain archive rows.
    fs::copy_file(made.path, path, fs::copy_options::overwrite_existing);
    {
      // The block closes the seeding connection before the path is handed to CommandEnv.
      auto c = db::open_database(path.string());
      bench::check(c, "open copy");
      auto& conn = **c;
      bench::check(conn.exec_batch(db::kArchiveTablesSql), "archive tables");
      std::mt19937_64 rng(28);
      bench::check(conn.exec_batch("BEGIN"), "begin");
      for (int i = 0; i < kExtBattles; ++i) {
        // One in five is a battle the user also has a replay of.
        const std::int64_t arena = i % 5 == 0 ? bench::kFirstArena + (i % bench::kBattles) : 7000000000000LL + i;
        // With i = 5 the arena id is kFirstArena + 5, an own battle; with i = 6 it is
        // 7000000000006, known to the archive alone. Times lie less than 25 days before made.now,
        // inside the 30 days of the filter while made.now is recent. About one row in ten gets a
        // NULL for its fifth value.
        bench::check(conn.execute_cached(
                         "INSERT OR REPLACE INTO ext_battles "
                         "VALUES(?1,500,?2,?3,?4,?5,?6,?7,0,0,?8,?9,0,?10,0,?11,'tomato','{}')",
                         {std::to_string(arena), made.now - static_cast<std::int64_t>(rng() % (25 * 86400)),
                          static_cast<std::int64_t>(rng() % bench::kTanks + 1),
                          "Map " + std::to_string(rng() % bench::kMaps), rng() % 10 ? db::Value(1) : db::Value(nullptr),
                          rng() % 2 ? "win" : "loss", static_cast<std::int64_t>(rng() % 4000),
                          static_cast<std::int64_t>(rng() % 5), static_cast<std::int64_t>(rng() % 4),
                          static_cast<std::int64_t>(rng() % 2), static_cast<std::int64_t>(rng() % 3)}),
                     "ext battle");
      }
      // The checkpoint moves the write-ahead log into the database file and empties it, so the
      // timed reads do not start with a long log to search. It has to follow COMMIT, as SQLite
      // refuses a checkpoint inside an open transaction.
      bench::check(conn.exec_batch("COMMIT; PRAGMA wal_checkpoint(TRUNCATE)"), "commit");
    }
    return path;
  }

  bench::CommandEnv env_;
  std::unique_ptr<db::Connection> reader_;
};

// Parsed once, so the commands' timing holds no parsing of their arguments. The 30 days must stay
// equal to the span in BM_Select, or cold and baseline would read different rows.
const Json& args() {
  static const Json a = Json::parse(R"({"filter":{"days":30,"bonus_types":[1]}})");
  return a;
}

// Runs after the loop, on the last reply, so parsing it is not timed. It also completes the early
// break in BM_Cold and BM_Warm: the library accepts a loop left before its end only if the state
// has been marked as skipped, which the error branch does.
void report(benchmark::State& st, const app::CommandReply& reply) {
  if (reply.is_error()) {
    st.SkipWithError(reply.error.c_str());
    return;
  }
  const Json page = Json::parse(reply.json);
  st.counters["battles"] = page["total"]["battles"].get<double>();
  st.counters["reply_bytes"] = static_cast<double>(reply.json.size());
}

void BM_Cold(benchmark::State& st) {
  auto& env = Env::get();
  app::CommandReply reply = env.call("all_sources", args());  // untimed: the page caches hold the tables
  for (auto _ : st) {
    if (reply.is_error()) break;
    // Emptying the cache is kept out of the figure; only the call that has to fill it again is
    // timed.
    st.PauseTiming();
    app::reset_view_cache(env.state());
    st.ResumeTiming();
    reply = env.call("all_sources", args());
  }
  report(st, reply);
}

void BM_Warm(benchmark::State& st) {
  auto& env = Env::get();
  // Starts from an empty cache whatever ran before; the untimed call below then fills it with the
  // very answer the loop asks for.
  app::reset_view_cache(env.state());
  app::CommandReply reply = env.call("all_sources", args());
  for (auto _ : st) {
    if (reply.is_error()) break;
    reply = env.call("all_sources", args());
    benchmark::DoNotOptimize(reply.json.size());
  }
  report(st, reply);
}

// Every column of every row of the two reads, stepped through and summed.
void BM_Select(benchmark::State& st) {
  // Uses the separate reader connection and SQLite directly, without the command path, so the
  // figure is the cost of the reads alone.
  auto& env = Env::get();
  const std::int64_t from = bench::unix_now() - 30 * 86400;
  const std::int64_t to = INT64_MAX;
  std::int64_t rows = 0;
  for (auto _ : st) {
    // Set back in each iteration, so the counter shows the rows of one pass over both tables and
    // not a sum over passes.
    rows = 0;
    std::int64_t sum = 0;
    // Serves both queries, which is why their columns are in the same order: text in 0 (map) and 2
    // (result), integers in the rest. The first query has ten columns and the second nine, hence
    // the test before column 9 is read.
    auto read = [&](const db::Statement& s) {
      ++rows;
      sum += sqlite3_column_bytes(s.raw(), 0) + sqlite3_column_bytes(s.raw(), 2);
      benchmark::DoNotOptimize(sqlite3_column_text(s.raw(), 0));
      benchmark::DoNotOptimize(sqlite3_column_text(s.raw(), 2));
      for (int i : {1, 3, 4, 5, 6, 7, 8}) sum += s.column_i64(i);
      if (s.column_count() > 9) sum += s.column_i64(9);
      return true;
    };
    auto a = env.reader().query_each(
        "SELECT map_display, tank_id, result, damage, kills, spotted, survived, bonus_type, ts, platoon_size "
        "FROM battles WHERE ts>=?1 AND ts<?2",
        {from, to}, read, true);
    // NOT IN leaves out archive battles that are also own battles, so a battle present in both
    // tables is read once, by the first query. The fixture makes that one archive battle in five.
    auto b = env.reader().query_each(
        "SELECT map, IFNULL(tank_id,0), result, IFNULL(damage,0), IFNULL(kills,0), IFNULL(spotted,0), "
        "IFNULL(survived,0), bonus_type, platoon FROM ext_battles WHERE ts>=?1 AND ts<?2 "
        "AND arena_id NOT IN (SELECT arena_id FROM battles)",
        {from, to}, read, true);
    if (!a.ok() || !b.ok()) {
      st.SkipWithError("select failed");
      return;
    }
    // Makes the sum count as used; otherwise the compiler could drop the additions that stand for
    // reading the columns.
    benchmark::DoNotOptimize(sum);
  }
  st.counters["rows"] = static_cast<double>(rows);
}

// Prints the usual console table and keeps one time per benchmark name on the way. The library
// calls ReportRuns as benchmarks finish and Finalize once after the last, and only there are the
// cold and select times sure to be both known, whatever their order.
class TargetReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (!bench::summary_run(r)) continue;
      // The bare registered name; the full run name also carries suffixes such as
      // "/min_time:2.000/real_time", which the lookups in Finalize would not match.
      const std::string name = r.run_name.function_name;
      ms_[name] = bench::run_ms(r);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // A benchmark left out by the filter has no entry and gets no verdict. Testing with count
    // matters, since operator[] would insert a time of 0 and the rate would divide by it.
    if (ms_.count("import")) {
      // An import of 2,000 ms gives 100,000 / 2 = 50,000 records per second, which just meets the
      // target.
      const double rate = kPages * kPerPage / (ms_["import"] / 1000.0);
      std::printf("import: %.0f records/s (target at least %.0f) %s\n", rate, kMinRecordsPerSecond,
                  rate >= kMinRecordsPerSecond ? "ok" : "MISSES ITS TARGET");
    }
    if (ms_.count("all_sources/cold") && ms_.count("all_sources/select")) {
      // 30 ms cold against 20 ms for the SELECTs gives 1.50x, which passes; exactly 2 passes too.
      const double f = ms_["all_sources/cold"] / ms_["all_sources/select"];
      std::printf("all_sources cold: %.1f ms, %.2fx the plain SELECTs (%.1f ms; target at most %.0fx) %s\n",
                  ms_["all_sources/cold"], f, ms_["all_sources/select"], kColdFactor,
                  f <= kColdFactor ? "ok" : "MISSES ITS TARGET");
    }
    if (ms_.count("all_sources/warm")) {
      std::printf("all_sources warm: %.3f ms (target under %.0f ms) %s\n", ms_["all_sources/warm"], kWarmLimitMs,
                  ms_["all_sources/warm"] < kWarmLimitMs ? "ok" : "MISSES ITS TARGET");
    }
  }

 private:
  std::map<std::string, double> ms_;
};

// The download's part of the archive:
//   download/status   `tomato_archive_status` through the command path with 200,000 archive
//                     battles beside the synthetic database (50,000 battles); the page asks for it
//                     every 3 s and it holds the main lock: target under 50 ms;
//   download/resumed  a run over a fully stored archive (16 profile answers, 6,000 log pages of 10
//                     records, 1,500 routes): no request goes out, and the way to "saving" takes at
//                     most as long as the import that follows in the same run.
constexpr int kStatusExtBattles = 200000;
constexpr double kStatusLimitMs = 50;
constexpr int kResumedPagesPerLog = 3000;
constexpr int kResumedPerPage = 10;
constexpr int kResumedRoutes = 1500;

// The download benchmarks leave their figures here for print_download_targets, past the reporter.
// A time of -1 means that the benchmark did not run, and its line is then not printed.
struct DownloadFigures {
  double status_ms = -1;
  double to_saving_ms = -1;
  double import_ms = -1;
  std::int64_t requests = 0;
};
DownloadFigures& download_figures() {
  static DownloadFigures f;
  return f;
}

// An App with a state put together by hand on a database of its own, so the 200,000 archive
// battles do not weigh on the all_sources figures. The constructor fills the file first and opens
// the main connection after the commit.
class StatusEnv {
 public:
  static StatusEnv& get() {
    static StatusEnv e;
    return e;
  }
  app::CommandReply status() {
    // Turns the callback of invoke into a blocking call: the promise is set by the callback and
    // get() waits for it. Shared ownership lets the callback be copied, and keeps the promise
    // alive until set_value has returned even if this function is already done.
    auto done = std::make_shared<std::promise<app::CommandReply>>();
    auto fut = done->get_future();
    app_->invoke("tomato_archive_status", Json::object(), {},
                 [done](app::CommandReply r) { done->set_value(std::move(r)); });
    return fut.get();
  }

 private:
  StatusEnv() {
    const bench::SyntheticDb made = bench::synthetic_database();
    const fs::path path = scratch() / "status.db";
    fs::copy_file(made.path, path, fs::copy_options::overwrite_existing);
    auto c = db::open_database(path.string());
    bench::check(c, "open copy");
    auto& conn = **c;
    bench::check(conn.exec_batch(db::kArchiveTablesSql), "archive tables");
    std::mt19937_64 rng(29);
    bench::check(conn.exec_batch("BEGIN"), "begin");
    for (int i = 0; i < kStatusExtBattles; ++i) {
      const std::int64_t arena = i % 10 == 0 ? bench::kFirstArena + (i % bench::kBattles) : 8000000000000LL + i;
      // Times are spread over 86,400,000 seconds, which is 1,000 days.
      bench::check(conn.execute_cached("INSERT OR REPLACE INTO ext_battles(arena_id,account_id,ts,tank_id,map,result,"
                                       "source,raw) VALUES(?1,500,?2,?3,'Map 1','win','tomato','{}')",
                                       {std::to_string(arena), made.now - static_cast<std::int64_t>(rng() % 86400000),
                                        static_cast<std::int64_t>(rng() % bench::kTanks + 1)}),
                   "ext battle");
    }
    // Every ninth row from i = 0 has status 403, 889 of the 8,000, and the others 200. The last
    // column, which holds the answer's text in the other fixtures, is NULL here.
    for (int i = 0; i < 8000; ++i) {
      bench::check(conn.execute_cached("INSERT INTO tomato_archive VALUES(?1,'p?',?2,1,NULL)",
                                       {"log:common:100:" + std::to_string(i), i % 9 == 0 ? 403 : 200}),
                   "archive row");
    }
    for (int i = 0; i < kRoutes; ++i) {
      bench::check(conn.execute_cached("INSERT INTO ext_paths VALUES(?1,'Map 1',1,'win','[[0,0]]')",
                                       {std::to_string(8000000000000LL + i)}),
                   "route");
    }
    bench::check(conn.exec_batch("INSERT OR REPLACE INTO settings VALUES('tomato_archive','{\"ts\":1}');"
                                 "INSERT OR REPLACE INTO settings VALUES('tomato_key','K');"
                                 "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)"),
                 "commit");
    // The App comes first because the state needs its clock handle. The state has to be complete
    // before manage, which takes it over and leaves the local pointer empty.
    app_ = std::make_unique<app::App>();
    auto state = std::make_unique<app::AppState>(app_->clock_handle());
    state->db_path = path;
    auto main = db::open_database(path.string());
    bench::check(main, "main connection");
    state->main_db.conn = std::move(main).value();
    state->import_guard = std::make_shared<app::ImportGuard>();
    state->tomato_job = std::make_shared<online::TomatoArchiveJob>();
    app_->manage(std::move(state));
  }
  std::unique_ptr<app::App> app_;
};

void BM_DownloadStatus(benchmark::State& st) {
  auto& env = StatusEnv::get();
  app::CommandReply reply = env.status();
  std::int64_t calls = 0;
  // Taken after one untimed call, so first-call costs stay out. The mean is reckoned here because
  // main prints it without the reporter: 250 ms over 100 calls gives 2.5 ms. When the library
  // calls this function again with more iterations, the last call's mean stands.
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : st) {
    reply = env.status();
    ++calls;
    if (reply.is_error()) break;
  }
  if (calls > 0) {
    download_figures().status_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / calls;
  }
  if (reply.is_error()) {
    st.SkipWithError(reply.error.c_str());
    return;
  }
  const Json answer = Json::parse(reply.json);
  st.counters["battles"] = answer["battles"].get<double>();
  st.counters["requests"] = answer["requests"].get<double>();
}

// Every key of a download stored with its final answer.
std::unique_ptr<db::Connection> stored_download() {
  // The file name is fixed, so a repeated benchmark opens the same file again; the OR REPLACE in
  // the inserts lets the same keys be written a second time.
  auto conn = db::open_database((scratch() / "resumed.db").string());
  bench::check(conn, "open");
  auto& c = **conn;
  bench::check(c.exec_batch(db::kArchiveTablesSql), "archive tables");
  bench::check(c.exec_batch("BEGIN; INSERT OR REPLACE INTO settings VALUES('account_id','500')"), "begin");
  const auto put = [&](const std::string& key, const std::string& value) {
    bench::check(c.execute_cached("INSERT OR REPLACE INTO tomato_archive VALUES(?1,'p?',200,1,?2)", {key, value}),
                 "row");
  };
  // The keys are taken from the download's own plan, for the same account 500 as the setting
  // above, so the stored answers are found under the names the run looks for.
  for (const auto& r : career::archive_profile_plan("eu", 500)) put(r.key, "{}");
  // Runs on through both logs without a restart, so the 60,000 records have ids of their own, from
  // 6000000000000 to 6000000059999.
  std::int64_t arena = 6000000000000LL;
  int marked = 0;
  for (const char* source : {"common", "advanced"}) {
    for (int p = 0; p < kResumedPagesPerLog; ++p) {
      Json items = Json::array();
      for (int i = 0; i < kResumedPerPage; ++i, ++arena) {
        items.push_back(Json{{"arena_id", std::to_string(arena)},
                             {"battle_time", 1700000000 + arena % 100000000},
                             {"tank_id", arena % 400 + 1},
                             {"map_name", "Map 3"},
                             {"result", arena % 2 ? "win" : "loss"},
                             {"damage", arena % 3000},
                             {"hasReplay", marked < kResumedRoutes}});
        // The flag above and this test see the same value of marked, so exactly the first 1,500
        // records say they have a replay and each has its route stored. They fill pages 0 to 149
        // of the common log.
        if (marked < kResumedRoutes) {
          Json pts = Json::array();
          for (int k = 0; k < 400; ++k) pts.push_back(Json::array({k * 0.5, -k * 0.25}));
          put("replay:" + std::to_string(arena), Json{{"positions", pts}}.dump());
          ++marked;
        }
      }
      Json data{{"battles", items}};
      // Only the first page of a log states the total, 3,000 * 10 = 30,000, which is what the
      // pages of that log hold together.
      if (p == 0) data["total"] = kResumedPagesPerLog * kResumedPerPage;
      // Page 0 has 100 in its key and later pages 10: "log:common:100:0", then "log:common:10:1".
      // A key that differs from the one the download looks up would count as not stored.
      put(fmt::format("log:{}:{}:{}", source, p == 0 ? 100 : kResumedPerPage, p), Json{{"data", data}}.dump());
    }
  }
  bench::check(c.exec_batch("COMMIT"), "commit");
  return std::move(conn).value();
}

void BM_DownloadResumed(benchmark::State& st) {
  auto conn = stored_download();
  auto client = online::HttpClient::create();
  bench::check(client, "client");
  std::mutex lock;
  online::TomatoArchiveJob job;
  std::atomic<std::int64_t> pauses{0};
  // The mutex cannot be copied, so the fetcher refers to the local one, and the locals above must
  // outlive it. The clock always gives the same second, so no iteration depends on the time of
  // day.
  const online::ArchiveFetcher fetcher{lock,
                                       *conn,
                                       **client,
                                       "KEY",
                                       job,
                                       [&pauses](std::chrono::milliseconds) {
                                         ++pauses;
                                         return false;  // a request would have gone out: end the run
                                       },
                                       [] { return std::int64_t{1'750'000'000}; }};
  for (auto _ : st) {
    // Clears what the previous iteration left; otherwise the watcher could see its "saving" at
    // once and report a time near zero.
    job.set_progress(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    std::atomic<bool> saving{false};
    std::chrono::steady_clock::time_point at_saving;
    // The download runs on this thread and shows its phase only through the job, so a second
    // thread polls for it. With a sleep of 200 microseconds between looks, the moment is noted
    // slightly late, which is small beside times in milliseconds.
    std::thread watch([&] {
      while (!saving) {
        const Json p = job.progress();
        // The progress is null until the run sets it, and value() throws on anything but an
        // object, so the type is tested first.
        if (p.is_object() && p.value("phase", "") == "saving") {
          at_saving = std::chrono::steady_clock::now();
          saving = true;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    auto run = career::download_tomato_archive(fetcher);
    const auto t1 = std::chrono::steady_clock::now();
    // If "saving" was not seen, the whole run counts as the way there and the import as 0 ms.
    if (!saving) at_saving = t1;
    // Ends the watcher's loop. The join comes before the error check because returning with a
    // joinable thread would terminate the program.
    saving = true;
    watch.join();
    if (!run.ok()) {
      st.SkipWithError(run.error().to_string().c_str());
      return;
    }
    auto& f = download_figures();
    f.to_saving_ms = std::chrono::duration<double, std::milli>(at_saving - t0).count();
    f.import_ms = std::chrono::duration<double, std::milli>(t1 - at_saving).count();
    // The pauses are never set back, so this counts those of all iterations so far, while the two
    // times are of the latest one.
    f.requests = pauses.load();
    st.counters["to_saving_ms"] = f.to_saving_ms;
    st.counters["import_ms"] = f.import_ms;
    st.counters["requests"] = static_cast<double>(f.requests);
    st.counters["battles"] = (*run).summary["battles"].get<double>();
    st.counters["routes"] = (*run).summary["routes"].get<double>();
  }
}

void print_download_targets() {
  const DownloadFigures& f = download_figures();
  if (f.status_ms >= 0) {
    std::printf("tomato_archive_status: %.2f ms (target under %.0f ms) %s\n", f.status_ms, kStatusLimitMs,
                f.status_ms < kStatusLimitMs ? "ok" : "MISSES ITS TARGET");
  }
  if (f.to_saving_ms >= 0) {
    std::printf(
        "resumed run: %.0f ms to \"saving\", the import %.0f ms, %lld requests (target: none, and at most the "
        "import's time) %s\n",
        f.to_saving_ms, f.import_ms, static_cast<long long>(f.requests),
        f.requests == 0 && f.to_saving_ms <= f.import_ms ? "ok" : "MISSES ITS TARGET");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has taken the library's own flags out of argv, so anything left is unknown and ends
  // the program before a database is made.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The names registered here are the keys TargetReporter looks up; a renamed benchmark would
  // still run but lose its verdict line.
  benchmark::RegisterBenchmark("import", BM_Import)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
  benchmark::RegisterBenchmark("all_sources/select", BM_Select)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(2);
  benchmark::RegisterBenchmark("all_sources/cold", BM_Cold)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
  benchmark::RegisterBenchmark("all_sources/warm", BM_Warm)->Unit(benchmark::kMicrosecond)->UseRealTime();
  benchmark::RegisterBenchmark("download/status", BM_DownloadStatus)->Unit(benchmark::kMillisecond)->UseRealTime();
  // With the iterations fixed at 3 the library makes no trial calls to find a count, so the large
  // stored archive is built once per repetition.
  benchmark::RegisterBenchmark("download/resumed", BM_DownloadResumed)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
  TargetReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Finalize has already run inside the call above, so these lines follow the reporter's verdicts.
  print_download_targets();
  benchmark::Shutdown();
  return 0;
}
