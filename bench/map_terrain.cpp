// Map terrain: a 768 x 768 grid over a generated map of 400 chunks (20 x 20, 37 x 37 pixels each,
// in four packages). Figures: a cold build (no cache file; the space index in memory), the space
// index build, a warm answer from the cache file, and their baselines measured in the same run:
// reading and decoding every chunk plus writing a grid of that size as JSON, and one JSON parse
// of the cache file. The run prints cold / baseline and warm / parse (targets: at most 2 each).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/report.h"
#include "core/maps/space_index.h"
#include "core/maps/terrain.h"
#include "core/maps/terrain_cache.h"
#include "core/util/zip.h"
#include "tests/support/chunk_writer.h"
#include "tests/support/zip_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;

constexpr int kSide = 20;  // chunks a side
constexpr unsigned kPixels = 37;
constexpr std::uint32_t kGrid = 768;
constexpr const char* kMap = "bench_map";
const maps::TerrainRequest kRequest{kMap, {-1000, -1000, 2000}, kGrid};

fs::path bench_folder() { return fs::temp_directory_path() / "vantrel-bench-map-terrain"; }
fs::path game_folder() { return bench_folder() / "game"; }
fs::path empty_game() { return bench_folder() / "empty"; }
fs::path cache_folder() { return bench_folder() / "terrain"; }
fs::path cache_file() { return cache_folder() / maps::terrain_cache_file_name(kMap, kGrid); }

// The game folder, made once and kept for later runs.
void make_game() {
  const fs::path folder = bench_folder();
  if (fs::exists(folder / "complete")) return;
  fs::remove_all(folder);
  fs::create_directories(empty_game() / "res" / "packages");
  testing::GameInstall game(game_folder());
  for (int p = 0; p < 4; ++p) {
    const int lo = -kSide / 2 + p * kSide / 4, hi = lo + kSide / 4;
    for (int cz = lo; cz < hi; ++cz) {
      for (int cx = -kSide / 2; cx < kSide / 2; ++cx) {
        const std::string png = testing::heights_png(kPixels, [&](unsigned r, unsigned c) {
          return static_cast<std::int32_t>(20000 + 97 * ((cx * 37 + c) % 101) + 53 * ((cz * 37 + r) % 89));
        });
        game.packaged(testing::chunk_entry(kMap, cx, cz), testing::chunk_file(png),
                      "terrain" + std::to_string(p) + ".pkg");
      }
    }
    // Packages hold far more than terrain, as the game's do.
    for (int k = 0; k < 2000; ++k) {
      game.packaged("content/misc/p" + std::to_string(p) + "/file" + std::to_string(k) + ".dds", std::string(64, 'd'),
                    "terrain" + std::to_string(p) + ".pkg");
    }
  }
  game.write();
  std::FILE* done = std::fopen((folder / "complete").c_str(), "w");
  if (done) std::fclose(done);
}

void reset_index() { (void)maps::load_space_index(empty_game()); }

// The baseline of a cold build: every chunk read and decoded, and a grid of the same size written
// as JSON.
void BM_ReadChunksAndWriteGrid(benchmark::State& state) {
  make_game();
  auto index = maps::load_space_index(game_folder());
  if (!index || !(*index)->count(kMap)) {
    state.SkipWithError("no index");
    return;
  }
  const auto& refs = (*index)->at(kMap);
  maps::TerrainGrid grid;
  grid.map = kMap;
  grid.area = kRequest.area;
  grid.n = kGrid;
  grid.heights.assign(std::size_t{kGrid} * kGrid, 0.0f);
  for (std::size_t i = 0; i < grid.heights.size(); ++i) grid.heights[i] = 20.0f + static_cast<float>(i % 977) / 10.0f;
  std::size_t read = 0, bytes = 0;
  for (auto _ : state) {
    read = 0;
    std::map<fs::path, std::vector<const maps::ChunkRef*>> groups;
    for (const auto& ref : refs) groups[ref.package].push_back(&ref);
    for (const auto& [package, group] : groups) {
      auto archive = ZipArchive::open(package);
      if (!archive) continue;
      for (const auto* ref : group) {
        auto data = archive->read(*archive->find(ref->name));
        if (data && maps::read_chunk_heights(std::move(*data))) ++read;
      }
    }
    bytes = maps::terrain_grid_json(grid).dump().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["chunks"] = static_cast<double>(read);
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReadChunksAndWriteGrid)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);

void BM_ColdBuild(benchmark::State& state) {
  make_game();
  (void)maps::load_space_index(game_folder());
  std::size_t chunks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(cache_file());
    state.ResumeTiming();
    auto terrain = maps::load_map_terrain(cache_folder(), game_folder(), kRequest);
    if (!terrain) {
      state.SkipWithError(terrain.error().to_string().c_str());
      break;
    }
    chunks = (*terrain)["chunks"].get<std::size_t>();
  }
  state.counters["chunks"] = static_cast<double>(chunks);
}
BENCHMARK(BM_ColdBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);

void BM_SpaceIndexBuild(benchmark::State& state) {
  make_game();
  for (auto _ : state) {
    state.PauseTiming();
    reset_index();
    state.ResumeTiming();
    auto index = maps::load_space_index(game_folder());
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK(BM_SpaceIndexBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);

// The baseline of a warm answer: one parse of the cache file's text.
void BM_ParseCacheFile(benchmark::State& state) {
  make_game();
  if (!maps::load_map_terrain(cache_folder(), game_folder(), kRequest)) {
    state.SkipWithError("the build failed");
    return;
  }
  std::ifstream in(cache_file(), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto _ : state) {
    Json parsed = Json::parse(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.counters["file_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseCacheFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);

void BM_WarmAnswer(benchmark::State& state) {
  make_game();
  if (!maps::load_map_terrain(cache_folder(), game_folder(), kRequest)) {
    state.SkipWithError("the build failed");
    return;
  }
  for (auto _ : state) {
    auto terrain = maps::load_map_terrain(cache_folder(), game_folder(), kRequest);
    benchmark::DoNotOptimize(terrain);
  }
}
BENCHMARK(BM_WarmAnswer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);

// The ratios to the baselines (medians of real time).
void summarize(const bench::RunTimes& t) {
  const auto ratio = [&t](const char* a, const char* b, const char* what) {
    const double x = t.ms(a), y = t.ms(b);
    if (x > 0 && y > 0) std::printf("%s: %.3f (target at most 2)\n", what, x / y);
  };
  ratio("BM_ColdBuild", "BM_ReadChunksAndWriteGrid", "cold build / reading the chunks and writing the grid");
  ratio("BM_WarmAnswer", "BM_ParseCacheFile", "warm answer / one parse of the cache file");
}

}  // namespace

int main(int argc, char** argv) { return vantrel::bench::run_benchmarks(argc, argv, summarize); }
