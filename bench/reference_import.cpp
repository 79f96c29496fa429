// The reference import of 200 files (copies of the three complete real replays under new names)
// into a fresh database, against reading and parsing the same files alone in the same run; and a
// second run over the unchanged folder (every file skipped).
//
//   build/bench/bench_reference_import [--benchmark_repetitions=3]
//
// Targets: the first run at most 1.3 times the parse-only time; the second at least 2,000 files
// a second. It works in a folder of its own, removed at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/services.h"
#include "bench/real_replays.h"
#include "bench/report.h"
#include "bench/scratch.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/import/reference.h"
#include "core/replay/container.h"
#include "core/replay/packet_stream.h"

namespace {

using namespace vantrel;
namespace fs = std::filesystem;

// Not a multiple of the three sources: with i % 3 in the fixture, the first two replays are copied
// 67 times each and the third 66 times.
constexpr int kFiles = 200;
const char* const kComplete[] = {"20220421_0117_china-Ch44_114_SP2_45_north_america.wotreplay",
                                 "20221107_2010_ussr-R119_Object_777_112_eiffel_tower_ctf.wotreplay",
                                 "20240519_2045_poland-Pl21_CS_63_05_prohorovka.wotreplay"};

// Built on the first call of get() and shared by all three benchmarks, so the copying happens once
// and outside the timed sections. The replay copies stay the same throughout; the database is
// replaced by fresh_database() and otherwise carries over from one benchmark to the next.
class Fixture {
 public:
  static Fixture& get() {
    static Fixture f;
    return f;
  }
  const fs::path& folder() const { return folder_; }
  const std::vector<fs::path>& files() const { return files_; }
  std::string db_path() const { return (dir_ / "db" / "vantrel.db").string(); }
  const app::AppServices& services() const { return services_; }

  // A new database with the replays' key and a tank for every WN8 entry.
  void fresh_database() {
    std::error_code ec;
    // Removing the whole folder also takes whatever SQLite left beside the database file. The
    // error code keeps the first call, when there is no folder yet, from throwing.
    fs::remove_all(dir_ / "db", ec);
    auto conn = db::open_database(db_path());
    if (!conn.ok()) throw std::runtime_error(conn.error().to_string());
    // The tanks are only inserted once the key is stored, and either failure throws. The rows come
    // from wn8_exp, so that table has to be filled by the time open_database returns; the fourth
    // value cycles through 1 to 10, e.g. tank_id 1234 gives 5.
    if (!db::set_setting(**conn, replay::kReplayKeySetting, bench::kRealReplayKeyHex).ok() ||
        !(*conn)
             ->exec_batch("INSERT OR REPLACE INTO tanks SELECT tank_id, 'Tank ' || tank_id, 'T' || tank_id, "
                          "1 + tank_id % 10, 'mediumTank', 'ussr', 0, 'tag' || tank_id, '' FROM wn8_exp;")
             .ok())
      throw std::runtime_error("cannot set up the database");
  }

 private:
  Fixture() {
    folder_ = dir_ / "refs";
    fs::create_directories(folder_);
    // fopen creates no folders, so this path must exist before arenas.json is written.
    fs::create_directories(dir_ / "appdata" / "Vantrel" / "game");
    {
      std::FILE* f = std::fopen((dir_ / "appdata" / "Vantrel" / "game" / "arenas.json").c_str(), "w");
      if (!f) throw std::runtime_error("cannot write arenas.json");
      // The keys match the ends of the names in kComplete, one for each replay; a replay added
      // there on another map needs an entry here too.
      std::fputs(R"({"45_north_america": {"bounds": [-500, -500, 500, 500]},
                     "112_eiffel_tower_ctf": {"bounds": [-500, -500, 500, 500]},
                     "05_prohorovka": {"bounds": [-500, -500, 500, 500]}})",
                 f);
      std::fclose(f);
    }
    // Overrides APPDATA for the rest of the process, so code that looks it up from here on gets
    // the scratch folder and not the user's own.
    setenv("APPDATA", (dir_ / "appdata").c_str(), 1);
    const fs::path real = bench::real_replays_dir();
    for (int i = 0; i < kFiles; ++i) {
      const fs::path to = folder_ / ("ref" + std::to_string(i) + ".wotreplay");
      // Throws when a source is absent: main checks only that the folder exists, not these three
      // files.
      fs::copy_file(real / kComplete[i % 3], to);
      files_.push_back(to);
    }
    app::install_services(services_);
  }

  // Declared first because the constructor builds the other paths from it; it is also destroyed
  // last.
  bench::ScratchDir dir_{"reference"};
  fs::path folder_;
  std::vector<fs::path> files_;
  app::AppServices services_;
};

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The baseline: reading from disk counts as well as parsing, while the key is converted once,
// before the clock starts.
void BM_ParseOnly(benchmark::State& state) {
  auto& fx = Fixture::get();
  const replay::ReplayKey key = replay::replay_key_from_setting(std::string(bench::kRealReplayKeyHex));
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const fs::path& file : fx.files()) {
      auto parsed = replay::parse_replay_file(bench::read_all(file), key);
      // Two layers to check: the call can fail, or succeed without holding a replay. Either ends
      // the benchmark, since a partial pass would make the baseline too short.
      if (!parsed.ok() || !parsed->has_value()) {
        state.SkipWithError("a copy does not parse");
        return;
      }
      benchmark::DoNotOptimize(parsed);
    }
    const double ms = ms_since(start);
    // SetIterationTime takes seconds, hence the division.
    state.SetIterationTime(ms / 1000);
  }
  // The rate multiplies the 200 files by the iterations and divides by the total manual time: 2
  // iterations in 4 s give 100 files a second.
  state.counters["files_per_s"] = benchmark::Counter(kFiles, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FirstRun(benchmark::State& state) {
  auto& fx = Fixture::get();
  for (auto _ : state) {
    // Needed in every iteration, or the files would already be known and be skipped. It runs
    // before the clock starts, so manual time leaves it out.
    fx.fresh_database();
    const auto start = std::chrono::steady_clock::now();
    auto answer = import::import_reference_replays(fx.db_path(), fx.folder(), fx.services().insert_bench_rows);
    const double ms = ms_since(start);
    state.SetIterationTime(ms / 1000);
    if (!answer.ok() || answer->added != kFiles) {
      state.SkipWithError(answer.ok() ? "not every file was added" : answer.error().to_string().c_str());
      return;
    }
  }
  state.counters["files_per_s"] = benchmark::Counter(kFiles, benchmark::Counter::kIsIterationInvariantRate);
}

// Depends on the database that the last iteration of BM_FirstRun leaves behind, so it must be
// registered and run after it. Skipping leaves the files known, so its own iterations can repeat
// without a reset.
void BM_SecondRun(benchmark::State& state) {
  auto& fx = Fixture::get();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto answer = import::import_reference_replays(fx.db_path(), fx.folder(), fx.services().insert_bench_rows);
    const double ms = ms_since(start);
    state.SetIterationTime(ms / 1000);
    if (!answer.ok() || answer->skipped != kFiles) {
      state.SkipWithError(answer.ok() ? "not every file was skipped" : answer.error().to_string().c_str());
      return;
    }
  }
  state.counters["files_per_s"] = benchmark::Counter(kFiles, benchmark::Counter::kIsIterationInvariantRate);
}

// Registration order is run order here, which BM_SecondRun relies on. The iteration counts are
// fixed, with more for the much shorter second run.
BENCHMARK(BM_ParseOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FirstRun)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SecondRun)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The two figures against their targets (manual time per iteration; medians of repetitions).
void summarize(const bench::RunTimes& t) {
  const double parse = t.ms("BM_ParseOnly"), first = t.ms("BM_FirstRun"), second = t.ms("BM_SecondRun");
  // Prints nothing unless all three have a time, which also keeps both divisions away from zero.
  if (parse > 0 && first > 0 && second > 0) {
    std::printf("first run / parse only: %.3f (target at most 1.3)\n", first / parse);
    // Milliseconds for one pass over 200 files become files a second: 100 ms gives exactly the
    // target of 2000.
    std::printf("second run: %.0f files/s (target at least 2000)\n", kFiles / (second / 1000));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before any benchmark runs, so the fixture is not built and the user gets a plain
  // message and exit code 1.
  if (!fs::exists(bench::real_replays_dir())) {
    std::fprintf(stderr, "the real replays are not at %s\n", bench::real_replays_dir().c_str());
    return 1;
  }
  return bench::run_benchmarks(argc, argv, summarize);
}
