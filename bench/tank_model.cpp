// tank_model on the fixture tank with 50,000 triangles in each of its four collision models.
// Figures: one JSON parse of its models4 file (the baseline), a warm answer (the cache file read,
// parsed and checked) and a cold one (no cache file: the model built from the game's packages and
// stored), with the cold answer's two pieces apart (the build alone, its JSON text alone; the
// rest of a cold answer is writing the file and flushing it to the disk). The run prints
// warm / parse (target: at most 2) and cold / warm (target: at most 3).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "bench/report.h"
#include "core/armour/armour_model.h"
#include "core/armour/model_cache.h"
#include "core/util/file.h"
#include "core/util/json.h"
#include "core/util/json_text.h"
#include "tests/support/tank_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;

constexpr std::uint32_t kTriangles = 50000;

fs::path bench_folder() { return fs::temp_directory_path() / "vantrel-bench-tank-model"; }
fs::path game_folder() { return bench_folder() / "game"; }
fs::path cache_folder() { return bench_folder() / "models4"; }
fs::path cache_file() { return armour::model_file(cache_folder(), testing::kFixtureTankId); }

// The game folder, made once and kept for later runs; the cache file written by one build.
bool make_game() {
  const fs::path folder = bench_folder();
  if (!fs::exists(folder / "complete")) {
    fs::remove_all(folder);
    testing::GameInstall game(game_folder());
    testing::add_fixture_tank(game, {.triangles = kTriangles});
    game.write();
    std::FILE* done = std::fopen((folder / "complete").c_str(), "w");
    if (done) std::fclose(done);
  }
  if (!fs::exists(cache_file()))
    return armour::tank_model_job(game_folder(), testing::kFixtureTankId, cache_folder()).ok();
  return true;
}

void BM_ParseCacheFile(benchmark::State& state) {
  if (!make_game()) return state.SkipWithError("the first build failed");
  auto text = read_whole_file(cache_file());
  if (!text) return state.SkipWithError(text.error().message().c_str());
  for (auto _ : state) {
    auto parsed = parse_json(*text);
    benchmark::DoNotOptimize(parsed);
  }
  state.counters["file_bytes"] = static_cast<double>(text->size());
}
BENCHMARK(BM_ParseCacheFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)->Repetitions(3);

void BM_Warm(benchmark::State& state) {
  if (!make_game()) return state.SkipWithError("the first build failed");
  for (auto _ : state) {
    auto answer = armour::read_cached_model(cache_file());
    if (!answer) return state.SkipWithError("the cache file was refused");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_Warm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)->Repetitions(3);

void BM_Cold(benchmark::State& state) {
  if (!make_game()) return state.SkipWithError("the first build failed");
  std::size_t indices = 0;  // the answer's length
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(cache_file());
    state.ResumeTiming();
    if (armour::read_cached_model(cache_file())) return state.SkipWithError("the cache file is still there");
    auto model = armour::tank_model_job(game_folder(), testing::kFixtureTankId, cache_folder());
    if (!model) return state.SkipWithError(model.error().message().c_str());
    indices = model->size();
  }
  state.counters["answer_bytes"] = static_cast<double>(indices);
}
BENCHMARK(BM_Cold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);

void BM_BuildOnly(benchmark::State& state) {
  if (!make_game()) return state.SkipWithError("the first build failed");
  for (auto _ : state) {
    auto model = armour::build_armour_model(game_folder(), testing::kFixtureTankId);
    benchmark::DoNotOptimize(model);
  }
}
BENCHMARK(BM_BuildOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);
void BM_DumpOnly(benchmark::State& state) {
  if (!make_game()) return state.SkipWithError("the first build failed");
  auto model = armour::build_armour_model(game_folder(), testing::kFixtureTankId);
  for (auto _ : state) {
    auto t = to_compact_reserved(*model);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_DumpOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);

// The two ratios (medians of real time).
void summarize(const bench::RunTimes& t) {
  const double parse = t.ms("BM_ParseCacheFile"), warm = t.ms("BM_Warm"), cold = t.ms("BM_Cold");
  if (parse > 0 && warm > 0) {
    std::printf("warm / one parse of the models4 file: %.3f (target at most 2)\n", warm / parse);
    std::printf("cold / warm: %.3f (target at most 3)\n", cold / warm);
  }
}

}  // namespace

int main(int argc, char** argv) { return vantrel::bench::run_benchmarks(argc, argv, summarize); }
