// Game files: indexing a folder of 300 generated packages holding 50,000 entries in all, and
// reading 1,000 files through the index. The index build reads only central directories, so its
// time grows with the entries, not with the package bytes: the run prints the ratio of the build
// time with every payload doubled to the build time with the baseline payloads (target: under 1.1).
#include <benchmark/benchmark.h>
#include <zip.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/game_packages.h"
#include "bench/report.h"
#include "core/gamedata/package_index.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;
using bench::entry_name;
using bench::game_folder;
using bench::kEntries;

fs::path empty_folder() {
  const fs::path folder = fs::temp_directory_path() / "vantrel-bench-game-files-empty";
  fs::create_directories(folder / "res" / "packages");
  return folder;
}

void BM_IndexBuild(benchmark::State& state) {
  const fs::path folder = game_folder(static_cast<int>(state.range(0)));
  const fs::path other = empty_folder();
  std::size_t keys = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)gamedata::load_package_index(other);  // moves the slot away, so the next call builds
    state.ResumeTiming();
    auto index = gamedata::load_package_index(folder);
    if (!index) state.SkipWithError(index.error().message().c_str());
    else keys = (*index)->size();
  }
  state.counters["entries"] = static_cast<double>(keys);
}
BENCHMARK(BM_IndexBuild)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(4)->Repetitions(5);

std::vector<std::string> sample_paths() {
  std::mt19937 rng(7);
  std::vector<std::string> paths;
  for (int i = 0; i < 1000; ++i) paths.push_back(entry_name(static_cast<int>(rng() % kEntries)));
  return paths;
}

std::size_t read_all(const fs::path& folder, const std::vector<std::string>& paths) {
  std::size_t bytes = 0;
  for (const auto& p : paths) {
    auto data = gamedata::read_game_file(folder, p);
    if (data) bytes += data->size();
  }
  return bytes;
}

// Cold: the archive cache starts empty, so the reads also open the packages they touch.
void BM_Read1000FilesCold(benchmark::State& state) {
  const fs::path folder = game_folder(1);
  const fs::path other = empty_folder();
  const auto paths = sample_paths();
  for (auto _ : state) {
    state.PauseTiming();
    (void)gamedata::load_package_index(other);  // closes every cached archive
    (void)gamedata::load_package_index(folder);
    state.ResumeTiming();
    benchmark::DoNotOptimize(read_all(folder, paths));
  }
}
BENCHMARK(BM_Read1000FilesCold)->Unit(benchmark::kMillisecond)->Iterations(5);

// Warm: every package already open.
void BM_Read1000FilesWarm(benchmark::State& state) {
  const fs::path folder = game_folder(1);
  const auto paths = sample_paths();
  (void)read_all(folder, paths);
  for (auto _ : state) benchmark::DoNotOptimize(read_all(folder, paths));
}
BENCHMARK(BM_Read1000FilesWarm)->Unit(benchmark::kMillisecond);

// The payload ratio of the index build (medians of CPU time).
void summarize(const bench::RunTimes& t) {
  const double one = t.ms("BM_IndexBuild/1"), two = t.ms("BM_IndexBuild/2");
  if (one > 0 && two > 0) {
    std::printf("index build (median CPU time), payload x2 / payload x1: %.3f (target under 1.10)\n", two / one);
  }
}

}  // namespace

int main(int argc, char** argv) {
  return vantrel::bench::run_benchmarks(argc, argv, summarize, vantrel::bench::TimeOf::Cpu);
}
