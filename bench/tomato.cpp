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

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>

#include "app/app.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "bench/synthetic.h"
#include "core/career/tomato_import.h"
#include "core/db/database.h"
#include "core/db/schema.h"

namespace {

using namespace vantrel;
namespace fs = std::filesystem;

constexpr int kPages = 1000;
constexpr int kPerPage = 100;
constexpr int kRoutes = 1500;
constexpr int kExtBattles = 50000;
constexpr double kMinRecordsPerSecond = 50000;
constexpr double kColdFactor = 2;
constexpr double kWarmLimitMs = 1;

// The folder of this run's databases, removed at exit.
struct Scratch {
  fs::path dir = fs::temp_directory_path() / ("vantrel-bench-tomato-" + std::to_string(::getpid()));
  Scratch() { fs::create_directories(dir); }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};
Scratch& scratch() {
  static Scratch s;
  return s;
}

// A fresh database holding the archive rows of one download.
std::unique_ptr<db::Connection> archive_database() {
  auto conn = db::open_database((scratch().dir / "import.db").string());
  bench::check(conn, "open");
  auto& c = **conn;
  bench::check(c.exec_batch(db::kArchiveTablesSql), "archive tables");
  std::mt19937_64 rng(27);
  bench::check(c.exec_batch("BEGIN"), "begin");
  for (int p = 0; p < kPages; ++p) {
    Json items = Json::array();
    for (int i = 0; i < kPerPage; ++i) {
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
    const std::string key = (p % 2 ? "log:advanced:" : "log:common:") + std::to_string(p);
    bench::check(c.execute("INSERT INTO tomato_archive VALUES(?1,'/log',200,1,?2)",
                           {key, Json{{"data", {{"battles", items}, {"total", kPages * kPerPage}}}}.dump()}),
                 "page");
  }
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

void BM_Import(benchmark::State& st) {
  auto conn = archive_database();
  std::int64_t battles = 0, routes = 0;
  for (auto _ : st) {
    auto summary = career::import_tomato_archive(*conn, 500);
    if (!summary.ok()) {
      st.SkipWithError(summary.error().to_string().c_str());
      return;
    }
    battles = (*summary)["battles"].get<std::int64_t>();
    routes = (*summary)["routes"].get<std::int64_t>();
  }
  st.counters["battles"] = static_cast<double>(battles);
  st.counters["routes"] = static_cast<double>(routes);
  st.counters["records/s"] =
      benchmark::Counter(static_cast<double>(kPages * kPerPage), benchmark::Counter::kIsIterationInvariantRate);
}

// The synthetic database copied, with the archive battles added.
class Env {
 public:
  static Env& get() {
    static Env e;
    return e;
  }
  app::AppState& state() { return *state_; }
  db::Connection& reader() { return *reader_; }

  app::CommandReply call(const std::string& name, const Json& args) {
    {
      std::lock_guard lock(mu_);
      done_ = false;
    }
    app_->invoke(name, args, {}, [this](app::CommandReply r) {
      std::lock_guard lock(mu_);
      reply_ = std::move(r);
      done_ = true;
      cv_.notify_one();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return done_; });
    return std::move(reply_);
  }

 private:
  Env() {
    const bench::SyntheticDb made = bench::synthetic_database();
    const fs::path path = scratch().dir / "vantrel.db";
    fs::copy_file(made.path, path, fs::copy_options::overwrite_existing);
    {
      auto c = db::open_database(path.string());
      bench::check(c, "open copy");
      auto& conn = **c;
      bench::check(conn.exec_batch(db::kArchiveTablesSql), "archive tables");
      std::mt19937_64 rng(28);
      bench::check(conn.exec_batch("BEGIN"), "begin");
      for (int i = 0; i < kExtBattles; ++i) {
        // One in five is a battle the user also has a replay of.
        const std::int64_t arena = i % 5 == 0 ? bench::kFirstArena + (i % bench::kBattles) : 7000000000000LL + i;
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
      bench::check(conn.exec_batch("COMMIT; PRAGMA wal_checkpoint(TRUNCATE)"), "commit");
    }
    app_ = std::make_unique<app::App>();
    auto state = std::make_unique<app::AppState>(app_->clock_handle());
    state->db_path = path;
    auto main = db::open_database(path.string());
    bench::check(main, "main connection");
    state->main_db.conn = std::move(main).value();
    for (int i = 0; i < 2; ++i) {
      auto r = db::open_read_connection(path.string());
      bench::check(r, "read connection");
      auto shared = std::make_unique<app::SharedConnection>();
      shared->conn = std::move(r).value();
      state->readers.push_back(std::move(shared));
    }
    state->import_guard = std::make_shared<app::ImportGuard>();
    state->tomato_job = std::make_shared<online::TomatoArchiveJob>();
    state_ = state.get();
    app_->manage(std::move(state));
    auto r = db::open_read_connection(path.string());
    bench::check(r, "baseline connection");
    reader_ = std::move(r).value();
  }

  std::unique_ptr<app::App> app_;
  app::AppState* state_ = nullptr;
  std::unique_ptr<db::Connection> reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  app::CommandReply reply_;
};

const Json& args() {
  static const Json a = Json::parse(R"({"filter":{"days":30,"bonus_types":[1]}})");
  return a;
}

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
    st.PauseTiming();
    app::reset_view_cache(env.state());
    st.ResumeTiming();
    reply = env.call("all_sources", args());
  }
  report(st, reply);
}

void BM_Warm(benchmark::State& st) {
  auto& env = Env::get();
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
  auto& env = Env::get();
  const std::int64_t from = bench::unix_now() - 30 * 86400;
  const std::int64_t to = INT64_MAX;
  std::int64_t rows = 0;
  for (auto _ : st) {
    rows = 0;
    std::int64_t sum = 0;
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
    auto b = env.reader().query_each(
        "SELECT map, IFNULL(tank_id,0), result, IFNULL(damage,0), IFNULL(kills,0), IFNULL(spotted,0), "
        "IFNULL(survived,0), bonus_type, platoon FROM ext_battles WHERE ts>=?1 AND ts<?2 "
        "AND arena_id NOT IN (SELECT arena_id FROM battles)",
        {from, to}, read, true);
    if (!a.ok() || !b.ok()) {
      st.SkipWithError("select failed");
      return;
    }
    benchmark::DoNotOptimize(sum);
  }
  st.counters["rows"] = static_cast<double>(rows);
}

class TargetReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (!bench::summary_run(r)) continue;
      const std::string name = r.run_name.function_name;
      ms_[name] = bench::run_ms(r);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (ms_.count("import")) {
      const double rate = kPages * kPerPage / (ms_["import"] / 1000.0);
      std::printf("import: %.0f records/s (target at least %.0f) %s\n", rate, kMinRecordsPerSecond,
                  rate >= kMinRecordsPerSecond ? "ok" : "MISSES ITS TARGET");
    }
    if (ms_.count("all_sources/cold") && ms_.count("all_sources/select")) {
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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RegisterBenchmark("import", BM_Import)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
  benchmark::RegisterBenchmark("all_sources/select", BM_Select)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(2);
  benchmark::RegisterBenchmark("all_sources/cold", BM_Cold)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
  benchmark::RegisterBenchmark("all_sources/warm", BM_Warm)->Unit(benchmark::kMicrosecond)->UseRealTime();
  TargetReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
