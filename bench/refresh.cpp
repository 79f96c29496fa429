// The bench refresh on the synthetic page database (bench/synthetic.h: about 6,100 battles with
// telemetry, 1,250 of them with 30 tracked vehicles): the first refresh over every battle against
// loading the same battles' players and tracks alone, in the same run; the longest time one batch
// held the write lock; a refresh with nothing to examine; and the check whether one is due.
//
//   build/bench/bench_refresh [--benchmark_repetitions=3]
//
// It works on a copy of the kept database in a folder of its own, so the other benchmarks' file
// stays as it is; table `bench` is emptied before each first refresh, outside the timing.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/report.h"
#include "bench/scratch.h"
#include "bench/synthetic.h"
#include "core/db/database.h"
#include "core/db/tracks.h"
#include "core/strong/bench.h"

namespace {

using namespace vantrel;
namespace fs = std::filesystem;

// A private copy of the kept synthetic database on one write connection.
class Fixture {
 public:
  static Fixture& get() {
    static Fixture f;
    return f;
  }
  ~Fixture() { conn_.reset(); }
  db::Connection& conn() { return *conn_; }
  const std::vector<std::string>& battles() const { return battles_; }

 private:
  Fixture() {
    const bench::SyntheticDb made = bench::synthetic_database();
    fs::copy_file(made.path, dir_ / "vantrel.db", fs::copy_options::overwrite_existing);
    auto c = db::open_database((dir_ / "vantrel.db").string());
    if (!c.ok()) throw std::runtime_error(c.error().to_string());
    conn_ = std::move(c).value();
    auto rows = conn_->query("SELECT arena_id FROM battles WHERE has_telemetry=1");
    if (!rows.ok()) throw std::runtime_error(rows.error().to_string());
    for (const auto& r : *rows) battles_.push_back(r.text(0));
  }

  bench::ScratchDir dir_{"refresh"};
  std::unique_ptr<db::Connection> conn_;
  std::vector<std::string> battles_;
};

void empty_bench(db::Connection& conn) { bench::check(conn.exec_batch("DELETE FROM bench"), "empty bench"); }

// What every refresh has to read anyway: each battle's players and its decoded track.
void BM_PlayersAndTracksAlone(benchmark::State& state) {
  auto& fx = Fixture::get();
  std::size_t points = 0;
  for (auto _ : state) {
    points = 0;
    for (const auto& id : fx.battles()) {
      auto players = fx.conn().query(
          "SELECT vehicle_id, account_id, team, tank_id, damage, survived, life_time, prebattle_id FROM "
          "battle_players WHERE arena_id=?1",
          {id});
      bench::check(players, "players");
      auto track = db::load_track(fx.conn(), id);
      bench::check(track, "track");
      points += track->size();
      benchmark::DoNotOptimize(players->data());
    }
  }
  state.counters["battles"] = static_cast<double>(fx.battles().size());
  state.counters["points"] = static_cast<double>(points);
}

double longest_batch_ms = 0;

void BM_FirstRefresh(benchmark::State& state) {
  auto& fx = Fixture::get();
  strong::RebuildOptions options;
  double longest = 0;
  options.on_batch = [&](std::chrono::steady_clock::duration d) {
    longest = std::max(longest, std::chrono::duration<double, std::milli>(d).count());
  };
  std::int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    empty_bench(fx.conn());
    state.ResumeTiming();
    auto written = strong::rebuild_bench(fx.conn(), options);
    if (!written.ok()) {
      state.SkipWithError(written.error().to_string().c_str());
      return;
    }
    rows = *written;
  }
  longest_batch_ms = std::max(longest_batch_ms, longest);
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["longest_batch_ms"] = longest;
  state.counters["battles_per_s"] =
      benchmark::Counter(static_cast<double>(fx.battles().size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_NothingToExamine(benchmark::State& state) {
  auto& fx = Fixture::get();
  bench::check(strong::rebuild_bench(fx.conn()), "fill bench");
  for (auto _ : state) {
    auto written = strong::rebuild_bench(fx.conn());
    if (!written.ok() || *written != 0) {
      state.SkipWithError("a refresh with nothing to examine wrote rows");
      return;
    }
  }
}

// The check an import pass that imported nothing makes before it would refresh (every auto-import
// cycle): nothing waits here.
void BM_RefreshDueCheck(benchmark::State& state) {
  auto& fx = Fixture::get();
  bench::check(strong::rebuild_bench(fx.conn()), "fill bench");
  for (auto _ : state) {
    auto due = strong::bench_refresh_due(fx.conn());
    if (!due.ok() || *due) {
      state.SkipWithError("a filled bench reads as due");
      return;
    }
  }
}

BENCHMARK(BM_PlayersAndTracksAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NothingToExamine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RefreshDueCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first refresh against the loads alone.
void summarize(const bench::RunTimes& t) {
  const double alone_ms = t.ms("BM_PlayersAndTracksAlone"), refresh_ms = t.ms("BM_FirstRefresh");
  const double nothing_ms = t.ms("BM_NothingToExamine");
  const double battles = static_cast<double>(Fixture::get().battles().size());
  if (alone_ms > 0 && refresh_ms > 0) {
    std::printf("first refresh %.1f ms, players and tracks alone %.1f ms: ratio %.2f (target at most 2)\n", refresh_ms,
                alone_ms, refresh_ms / alone_ms);
    std::printf("%.0f battles, %.0f battles per second; longest batch %.1f ms (target at most 1000)\n", battles,
                battles / (refresh_ms / 1000.0), longest_batch_ms);
  }
  if (nothing_ms > 0) std::printf("refresh with nothing to examine %.2f ms\n", nothing_ms);
}

}  // namespace

int main(int argc, char** argv) { return vantrel::bench::run_benchmarks(argc, argv, summarize); }
