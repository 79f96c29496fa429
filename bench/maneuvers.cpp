// The Maneuvers pages on their kept database (bench/maneuvers_db.h: the 50,000 synthetic battles
// and 2,000 clan skirmishes), through the program's command path:
//   loader                    the statistics context and every stored battle, clan battles
//                             included (the filter the classification reads with)
//   cold/maneuvers_classify   the view cache emptied before every call (the snapshot kept)
//   first/maneuvers_classify  the snapshot dropped as well: the first page after a change
//   warm/maneuvers_classify   answered from the cache
// Targets: cold at most 1.5 times the loader of the same run; warm under 1 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/state.h"
#include "app/view_cache.h"
#include "bench/command_env.h"
#include "bench/maneuvers_db.h"
#include "core/db/context.h"
#include "core/db/loader.h"

namespace vantrel {
namespace {

constexpr double kColdSeconds = 2;
constexpr double kColdFactor = 1.5;
constexpr double kWarmLimitMs = 1;

class Env {
 public:
  static Env& get() {
    static Env e;
    return e;
  }
  app::AppState& state() { return env_.state(); }
  db::Connection& reader() { return *reader_; }
  app::CommandReply call(const std::string& name) { return env_.call(name, Json::object()); }

 private:
  Env() : Env(bench::maneuvers_database()) {}
  explicit Env(const bench::SyntheticDb& db) : env_(db.path) {
    auto r = db::open_read_connection(db.path.string());
    if (!r.ok()) throw std::runtime_error(r.error().to_string());
    reader_ = std::move(r).value();
  }
  bench::CommandEnv env_;
  std::unique_ptr<db::Connection> reader_;
};

db::Filter every_battle() {
  db::Filter f;
  f.clan = true;
  return f;
}

void BM_Loader(benchmark::State& st) {
  bench::time_context_and_load(st, Env::get().reader(), bench::unix_now(), every_battle());
}

void report(benchmark::State& st, const app::CommandReply& reply) {
  if (reply.is_error()) {
    st.SkipWithError(reply.error.c_str());
    return;
  }
  st.counters["reply_bytes"] = static_cast<double>(reply.json.size());
}

void run_uncached(benchmark::State& st, const char* command, bool first) {
  auto& env = Env::get();
  app::CommandReply reply = env.call(command);
  for (auto _ : st) {
    if (reply.is_error()) break;
    st.PauseTiming();
    app::reset_view_cache(env.state());
    if (first) {
      db::BattleSnapshotHandle dropped;
      std::lock_guard lock(env.state().battle_snapshot.lock);
      dropped = std::move(env.state().battle_snapshot.snapshot);
    }
    st.ResumeTiming();
    reply = env.call(command);
  }
  report(st, reply);
}

void BM_Cold(benchmark::State& st, const char* command) { run_uncached(st, command, false); }
void BM_First(benchmark::State& st, const char* command) { run_uncached(st, command, true); }

void BM_Warm(benchmark::State& st, const char* command) {
  auto& env = Env::get();
  app::reset_view_cache(env.state());
  app::CommandReply reply = env.call(command);
  for (auto _ : st) {
    if (reply.is_error()) break;
    reply = env.call(command);
    benchmark::DoNotOptimize(reply.json.size());
  }
  report(st, reply);
}

// The console table, then each page line against its targets.
class TargetReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (bench::summary_run(r)) ms_[r.run_name.function_name] = bench::run_ms(r);
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double loader = ms_.count("loader") ? ms_["loader"] : 0;
    if (loader > 0) std::printf("loader alone (every battle, clan battles included): %.1f ms\n", loader);
    for (const char* command : {"maneuvers_classify"}) {
      const std::string name(command);
      if (ms_.count("first/" + name)) {
        std::printf("%s: first %.1f ms (%.2fx the loader)\n", command, ms_["first/" + name],
                    ms_["first/" + name] / loader);
      }
      if (ms_.count("cold/" + name) && loader > 0) {
        const double ratio = ms_["cold/" + name] / loader;
        std::printf("%s: cold %.1f ms, %.2fx the loader (limit %.1fx): %s\n", command, ms_["cold/" + name], ratio,
                    kColdFactor, ratio <= kColdFactor ? "within" : "OVER");
      }
      if (ms_.count("warm/" + name)) {
        const double warm = ms_["warm/" + name];
        std::printf("%s: warm %.3f ms (limit %.0f ms): %s\n", command, warm, kWarmLimitMs,
                    warm < kWarmLimitMs ? "within" : "OVER");
      }
    }
  }

 private:
  std::map<std::string, double> ms_;
};

}  // namespace
}  // namespace vantrel

int main(int argc, char** argv) {
  using namespace vantrel;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RegisterBenchmark("loader", BM_Loader)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(kColdSeconds);
  for (const char* command : {"maneuvers_classify"}) {
    const std::string name(command);
    benchmark::RegisterBenchmark(("first/" + name).c_str(), BM_First, command)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(kColdSeconds)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("cold/" + name).c_str(), BM_Cold, command)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(kColdSeconds)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("warm/" + name).c_str(), BM_Warm, command)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
  TargetReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
