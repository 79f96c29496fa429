// The career view through the real command path (dispatch, task on a worker, command body,
// cached_page on a read connection, reply) on a copy of the synthetic database of
// bench/synthetic.h with stored answers of 800 tanks, 3,000 session days, 2,000 tracker points
// and 1,000 account snapshots:
//   parse  parsing the stored answers' texts alone, the reference;
//   cold   the view cache emptied before every call, so the view is computed each time; each
//          iteration also parses the texts alone (untimed there), so that its counters
//          `parse_ms` and `x_parse` compare the two under the same load of the machine;
//   warm   the same call answered from the cache.
//   periods  `account_period` (30 days, no source) and `reference_stats` cold, each iteration also
//          timing `career` cold, so that `x_career_period` and `x_career_reference` compare them
//          under the same load.
// Targets: cold at most 3 times the parse of the same run; warm under 1 ms; `account_period` at
// most 1.2 and `reference_stats` at most 2.5 times `career` cold. The summary after the table
// says so.
//
//   build/bench/bench_career [--benchmark_repetitions=3]
//
// The copy lives in its own temporary folder, removed at the end.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "bench/command_env.h"
#include "bench/report.h"
#include "bench/scratch.h"
#include "bench/synthetic.h"
#include "core/career/store.h"
#include "core/db/database.h"

namespace {

using namespace vantrel;

constexpr int kCareerTanks = 800;
constexpr int kSessionDays = 3000;
constexpr int kTrackerPoints = 2000;
constexpr int kSnapshots = 1000;
constexpr double kParseFactor = 3;
constexpr double kPeriodFactor = 1.2;
constexpr double kReferenceFactor = 2.5;
constexpr double kWarmLimitMs = 1;

std::string day_text(std::int64_t unix_seconds) {
  char buf[16];
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// The stored answers as the career sync and the Tomato archive import leave them.
std::vector<std::pair<std::string, Json>> stored_answers() {
  std::mt19937_64 rng(25);
  std::uniform_int_distribution<int> small(0, 50), big(0, 200000);
  auto block = [&](int battles) {
    return Json{{"battles", battles},
                {"wins", battles / 2 + small(rng) % 5},
                {"losses", battles / 2},
                {"damage_dealt", battles * 1200 + big(rng)},
                {"damage_received", battles * 1000 + big(rng)},
                {"frags", battles + small(rng)},
                {"spotted", battles + small(rng)},
                {"survived_battles", battles / 3},
                {"xp", battles * 700},
                {"shots", battles * 8},
                {"hits", battles * 6},
                {"dropped_capture_points", battles / 2},
                {"max_damage", 3000 + small(rng)},
                {"radio_assisted_damage", battles * 200},
                {"track_assisted_damage", battles * 50},
                {"stun_assisted_damage", 0},
                {"avg_damage_blocked", 150.5}};
  };
  Json tanks = Json::array(), marks = Json::array();
  for (int i = 1; i <= kCareerTanks; ++i) {
    // Tank ids of the synthetic tanks first, then ids without a tanks row.
    const int battles = 1 + small(rng) * 10;
    tanks.push_back(
        Json{{"tank_id", i}, {"mark_of_mastery", i % 5}, {"random", block(battles)}, {"all", block(battles + 5)}});
    marks.push_back(Json{{"tank_id", i}, {"achievements", {{"marksOnGun", i % 4}, {"medalKay", 1}}}});
  }
  Json account = Json{{"nickname", "Bench"},
                      {"created_at", 1300000000},
                      {"global_rating", 6000},
                      {"statistics", {{"all", block(40000)}, {"random", block(38000)}}}};
  auto stats = [&](int battles) {
    return Json{{"battles", battles}, {"wins", battles / 2}, {"wn8", 1500 + small(rng)},
                {"wnx", 900},         {"dpg", 1400.5},       {"assist", 600.25},
                {"avgTier", 8.4},     {"frags", 0.9},        {"kd", 1.4},
                {"dmgRatio", 1.2},    {"spots", 1.1},        {"survived", 0.35},
                {"decap", 0.5}};
  };
  const std::int64_t day0 = 1400000000;
  Json days = Json::array(), weeks = Json::array(), months = Json::array();
  for (int i = 0; i < kSessionDays; ++i) {
    const std::string d = day_text(day0 + i * 86400LL);
    days.push_back(Json{{"date", d}, {"overview", stats(5 + small(rng))}});
    if (i % 7 == 0) weeks.push_back(Json{{"date", d}, {"overview", stats(40)}});
    if (i % 30 == 0) months.push_back(Json{{"date", d}, {"overview", stats(150)}});
  }
  Json tracker = Json::array();
  for (int i = 0; i < kTrackerPoints; ++i) {
    Json p = stats(0);
    p.erase("battles");
    p["totalBattles"] = 40000 - i * 17;
    p["timestamp"] = day_text(day0 + i * 86400LL) + "T18:20:00Z";
    tracker.push_back(std::move(p));
  }
  Json recents = Json::object();
  for (const char* n : {"1", "3", "7", "14", "30", "60", "90", "180", "365", "1825"})
    recents["days"][n] = {{"overall", stats(100)}};
  for (const char* n : {"100", "250", "500", "1000", "5000", "10000"}) recents["battles"][n] = stats(std::stoi(n));
  Json maps = Json::array();
  for (int i = 0; i < 60; ++i) {
    Json m = stats(200 + i);
    m["display_name"] = "Map " + std::to_string(i);
    m["avg_life_time"] = 300;
    m["avg_net_credit_earnings"] = 20000;
    maps.push_back(std::move(m));
  }
  return {{"wg:account", account},
          {"wg:tanks", tanks},
          {"wg:achievements", marks},
          {"tomato:overall", stats(40000)},
          {"tomato:recents", recents},
          {"tomato:sessions", Json{{"sesday", days}, {"sesweek", weeks}, {"sesmonth", months}}},
          {"tomato:tracker", Json{{"data", tracker}}},
          {"tomato:maps", maps}};
}

// A copy of the synthetic database with the stored answers, behind the program's command path.
class Env {
 public:
  static Env& get() {
    static Env e;
    return e;
  }
  ~Env() { commands_.reset(); }
  app::AppState& state() { return commands_->state(); }
  const std::vector<std::string>& texts() const { return texts_; }
  app::CommandReply call(const std::string& name, const Json& body = Json(nullptr)) {
    return commands_->call(name, body);
  }

 private:
  Env() {
    namespace fs = std::filesystem;
    const bench::SyntheticDb made = bench::synthetic_database();
    const fs::path path = dir_ / "vantrel.db";
    fs::copy_file(made.path, path);
    {
      auto conn = db::open_database(path.string());
      bench::check(conn, "open the copy");
      db::Connection& c = **conn;
      bench::check(c.exec_batch("BEGIN"), "begin");
      for (auto& [key, value] : stored_answers()) {
        bench::check(career::remote_raw_put(c, key, value), "store an answer");
        texts_.push_back(to_compact(value));
      }
      for (int i = 0; i < kSnapshots; ++i) {
        const std::int64_t b = 30000 + i * 10;
        bench::check(c.execute("INSERT INTO account_snapshots(ts,account_id,battles,wins,damage,frags,spotted,"
                               "survived,wn8,scope) VALUES (?1,5,?2,?3,?4,?5,?6,?7,?8,'random')",
                               {1500000000 + i * 86400LL, b, b / 2, b * 1300, b, b, b / 3, 1500.0 + i}),
                     "store a snapshot");
      }
      bench::check(c.execute("INSERT OR REPLACE INTO settings VALUES ('career_synced','1700000000')"), "setting");
      bench::check(c.exec_batch("COMMIT; PRAGMA wal_checkpoint(TRUNCATE)"), "commit");
    }
    commands_ = std::make_unique<bench::CommandEnv>(path);
  }

  bench::ScratchDir dir_{"career"};
  std::unique_ptr<bench::CommandEnv> commands_;
  std::vector<std::string> texts_;
};

// Parses every stored text once; false (with the benchmark skipped) when one does not parse.
bool parse_all(benchmark::State& st, const std::vector<std::string>& texts) {
  for (const auto& t : texts) {
    auto v = parse_json(t, "remote answer");
    if (!v.ok()) {
      st.SkipWithError(v.error().to_string().c_str());
      return false;
    }
    benchmark::DoNotOptimize(v.value().size());
  }
  return true;
}

void BM_Parse(benchmark::State& st) {
  auto& env = Env::get();
  std::size_t bytes = 0;
  for (const auto& t : env.texts()) bytes += t.size();
  for (auto _ : st) {
    if (!parse_all(st, env.texts())) return;
  }
  st.counters["stored_bytes"] = static_cast<double>(bytes);
}

void report_reply(benchmark::State& st, const app::CommandReply& reply) {
  if (reply.is_error()) {
    st.SkipWithError(reply.error.c_str());
    return;
  }
  st.counters["reply_bytes"] = static_cast<double>(reply.json.size());
}

void BM_Cold(benchmark::State& st) {
  using Clock = std::chrono::steady_clock;
  auto& env = Env::get();
  app::CommandReply reply = env.call("career");  // untimed: the readers' page caches fill
  double parse_s = 0, cold_s = 0;
  for (auto _ : st) {
    if (reply.is_error()) break;
    app::reset_view_cache(env.state());
    const auto p0 = Clock::now();
    if (!parse_all(st, env.texts())) return;
    const auto c0 = Clock::now();
    reply = env.call("career");
    const auto c1 = Clock::now();
    parse_s += std::chrono::duration<double>(c0 - p0).count();
    cold_s += std::chrono::duration<double>(c1 - c0).count();
    st.SetIterationTime(std::chrono::duration<double>(c1 - c0).count());
  }
  if (st.iterations() > 0 && parse_s > 0) {
    st.counters["parse_ms"] = parse_s * 1000 / static_cast<double>(st.iterations());
    st.counters["x_parse"] = cold_s / parse_s;
  }
  report_reply(st, reply);
}

void BM_Warm(benchmark::State& st) {
  auto& env = Env::get();
  app::reset_view_cache(env.state());
  app::CommandReply reply = env.call("career");
  for (auto _ : st) {
    if (reply.is_error()) break;
    reply = env.call("career");
    benchmark::DoNotOptimize(reply.json.size());
  }
  report_reply(st, reply);
}

void BM_Periods(benchmark::State& st) {
  using Clock = std::chrono::steady_clock;
  auto& env = Env::get();
  app::CommandReply reply = env.call("career");
  double career_s = 0, period_s = 0, reference_s = 0;
  for (auto _ : st) {
    app::reset_view_cache(env.state());
    const auto t0 = Clock::now();
    reply = env.call("career");
    if (reply.is_error()) break;
    app::reset_view_cache(env.state());
    const auto t1 = Clock::now();
    reply = env.call("account_period", Json{{"days", 30}});
    if (reply.is_error()) break;
    const auto t2 = Clock::now();
    reply = env.call("reference_stats");
    if (reply.is_error()) break;
    const auto t3 = Clock::now();
    career_s += std::chrono::duration<double>(t1 - t0).count();
    period_s += std::chrono::duration<double>(t2 - t1).count();
    reference_s += std::chrono::duration<double>(t3 - t2).count();
    st.SetIterationTime(std::chrono::duration<double>(t3 - t1).count());
  }
  if (st.iterations() > 0 && career_s > 0) {
    const double n = static_cast<double>(st.iterations());
    st.counters["career_ms"] = career_s * 1000 / n;
    st.counters["period_ms"] = period_s * 1000 / n;
    st.counters["reference_ms"] = reference_s * 1000 / n;
    st.counters["x_career_period"] = period_s / career_s;
    st.counters["x_career_reference"] = reference_s / career_s;
  }
  report_reply(st, reply);
}

// The two summary lines against their targets (medians of repetitions).
void print_career(const bench::RunTimes& t) {
  const double parse_ms = t.ms("parse"), cold_ms = t.ms("cold/career"), warm_ms = t.ms("warm/career");
  const double paired_parse_ms = t.counter("cold/career", "parse_ms"), ratio = t.counter("cold/career", "x_parse");
  if (ratio <= 0 || warm_ms <= 0) return;
  const bool ok = ratio <= kParseFactor && warm_ms < kWarmLimitMs;
  std::printf(
      "career: parse %.1f ms alone, cold %.1f ms (%.2fx the parse of the same iterations, %.1f ms, limit %.0fx), "
      "warm %.3f ms (limit %.0f ms) %s\n",
      parse_ms, cold_ms, ratio, paired_parse_ms, kParseFactor, warm_ms, kWarmLimitMs, ok ? "ok" : "MISSES ITS TARGET");
}

void print_periods(const bench::RunTimes& t) {
  const double x_period = t.counter("cold/periods", "x_career_period");
  const double x_reference = t.counter("cold/periods", "x_career_reference");
  if (x_period <= 0 || x_reference <= 0) return;
  const bool periods_ok = x_period <= kPeriodFactor && x_reference <= kReferenceFactor;
  std::printf(
      "periods: career cold %.1f ms, account_period %.1f ms (%.2fx, limit %.1fx), reference_stats %.1f ms (%.2fx, "
      "limit %.1fx) %s\n",
      t.counter("cold/periods", "career_ms"), t.counter("cold/periods", "period_ms"), x_period, kPeriodFactor,
      t.counter("cold/periods", "reference_ms"), x_reference, kReferenceFactor,
      periods_ok ? "ok" : "MISSES ITS TARGET");
}

void summarize(const bench::RunTimes& t) {
  print_career(t);
  print_periods(t);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Env::get();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_career: %s\n", e.what());
    return 1;
  }
  benchmark::RegisterBenchmark("parse", BM_Parse)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);
  benchmark::RegisterBenchmark("cold/career", BM_Cold)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2);
  benchmark::RegisterBenchmark("warm/career", BM_Warm)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("cold/periods", BM_Periods)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2);
  return bench::run_benchmarks(argc, argv, summarize);
}
