// Map scenery: a map of 20,000 placements over 1,000 models spread over 300 packages. Figures:
// the primitives index build, an uncached geometry build (space read and parsed, every model read
// and rated), its gzip encoding, and a cached answer. The baseline is reading and inflating the
// same 1,000 model files through the index alone; the run prints build / baseline (target: at
// most 1.5).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/report.h"
#include "core/maps/geometry_cache.h"
#include "core/maps/primitives_index.h"
#include "tests/support/primitives_writer.h"
#include "tests/support/space_writer.h"
#include "tests/support/zip_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;

// The bench folder's name carries none of these counts and a finished folder is reused as it
// stands, so a changed count takes effect only once that folder is deleted.
constexpr int kPackages = 300;
constexpr int kModels = 1000;
constexpr int kPlacements = 20000;
constexpr const char* kMap = "bench_map";

// The house number keeps each name unique while the district only spreads the names over 17
// folders: model 20 becomes district3/house20.
std::string model_name(int i) {
  return "content/Buildings/district" + std::to_string(i % 17) + "/house" + std::to_string(i) + ".primitives";
}
// The space file lists models by name while the packages store them by this path, so both must
// come from the same model_name.
std::string model_file(int i) { return maps::model_file_path(model_name(i)); }

// A model of a few hundred triangles: a grid of w x w quads over a box of the model's size.
std::string model_bytes(int i, std::mt19937& rng) {
  // With w from 8 to 15 a model has 81 to 256 vertices and 128 to 450 triangles; its sides measure
  // 3 to 42 and its heights 0 to 9.9.
  const int w = 8 + static_cast<int>(rng() % 8);
  const float size = 3.0f + static_cast<float>(rng() % 40);
  std::vector<std::array<float, 3>> v;
  for (int a = 0; a <= w; ++a) {
    for (int b = 0; b <= w; ++b) {
      v.push_back({size * a / w, static_cast<float>((rng() % 100) / 10.0), size * b / w});
    }
  }
  std::vector<std::uint32_t> idx;
  for (int a = 0; a < w; ++a) {
    for (int b = 0; b < w; ++b) {
      // Vertices were pushed row by row, w + 1 to a row, so p is the quad's first corner and q the
      // one a row further on. With w = 8, a = 1 and b = 2, p is 11 and q is 20, giving triangles
      // 11, 20, 12 and 12, 20, 21.
      const std::uint32_t p = static_cast<std::uint32_t>(a * (w + 1) + b);
      const std::uint32_t q = p + static_cast<std::uint32_t>(w + 1);
      idx.insert(idx.end(), {p, q, p + 1, p + 1, q, q + 1});
    }
  }
  (void)i;
  return testing::build_primitives(
      {{"vertices", testing::vertex_section("xyznuvtb", static_cast<std::uint32_t>(v.size()), v, 32)},
       {"indices", testing::index_section("list", idx)}});
}

fs::path bench_folder() { return fs::temp_directory_path() / "vantrel-bench-map-geometry"; }
fs::path game_folder() { return bench_folder() / "game"; }
// A game folder without packages; loading its index pushes the real one out of memory.
fs::path empty_game() { return bench_folder() / "empty"; }
// Lies inside the bench folder, so remaking the game also drops the answers cached from it.
fs::path cache_folder() { return bench_folder() / "mapgeo"; }

// The game folder, made once and kept for later runs.
void make_game() {
  const fs::path folder = bench_folder();
  // The marker is written last, so a folder left by an interrupted run lacks it and is remade from
  // nothing.
  if (fs::exists(folder / "complete")) return;
  fs::remove_all(folder);
  fs::create_directories(game_folder() / "res" / "packages");
  fs::create_directories(empty_game() / "res" / "packages");
  std::mt19937 rng(31);
  int next = 0;
  for (int p = 0; p < kPackages; ++p) {
    std::vector<testing::ZipEntry> entries;
    // Multiplying before dividing spreads the remainder: the first packages end at models 3, 6 and
    // 10, so each holds three or four, and the last ends at exactly 1,000.
    const int end = (p + 1) * kModels / kPackages;
    for (; next < end; ++next) entries.push_back({model_file(next), model_bytes(next, rng), true});
    // Packages also hold other files, as the game's do.
    for (int k = 0; k < 20; ++k) {
      entries.push_back(
          {"content/misc/p" + std::to_string(p) + "/file" + std::to_string(k) + ".dds", std::string(256, 'd')});
    }
    testing::write_zip(game_folder() / "res" / "packages" / ("models" + std::to_string(p) + ".pkg"), entries);
  }
  testing::SpaceSpec spec;
  spec.kind_words = {0x0183};
  for (int m = 0; m < kModels; ++m) {
    // The key ties a model's entry to its name in the string list, so both pushes must use the
    // same one; keys start at 1.
    const std::uint32_t key = static_cast<std::uint32_t>(m + 1);
    spec.strings.push_back({key, model_name(m)});
    spec.models.push_back({{0, 0, 0, 1, 1, 1}, key, 0, 1});
  }
  // About 20 placements fall on each model, at whole coordinates from -500 to 499, with a last
  // argument from 1.0 to 1.9.
  for (int i = 0; i < kPlacements; ++i) {
    spec.instances.push_back(testing::placed(static_cast<std::uint32_t>(rng() % kModels),
                                             static_cast<float>(rng() % 1000) - 500.0f, 0,
                                             static_cast<float>(rng() % 1000) - 500.0f, 1.0f + (rng() % 10) / 10.0f));
  }
  testing::write_zip(game_folder() / "res" / "packages" / (std::string(kMap) + ".pkg"),
                     {{std::string("spaces/") + kMap + "/space.bin", testing::build_space_bin(spec), true}});
  // Must stay after the last package is written, since its presence alone makes later runs trust
  // the folder.
  std::FILE* done = std::fopen((folder / "complete").c_str(), "w");
  if (done) std::fclose(done);
}

void BM_IndexBuild(benchmark::State& state) {
  make_game();
  std::size_t entries = 0;
  for (auto _ : state) {
    // Loading the empty game is only preparation, so the clock stops for it.
    state.PauseTiming();
    (void)maps::load_primitives_index(empty_game());  // moves the slot away, so the next call builds
    state.ResumeTiming();
    auto index = maps::load_primitives_index(game_folder());
    if (!index)
      state.SkipWithError(index.error().message().c_str());
    else
      entries = (*index)->entries.size();
  }
  state.counters["entries"] = static_cast<double>(entries);
}
// The repetitions give the library a median to report beside the single runs.
BENCHMARK(BM_IndexBuild)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);

// The baseline: the same model files read and inflated through the index alone.
void BM_ReadModelsThroughIndex(benchmark::State& state) {
  make_game();
  // Loaded before the loop, so the baseline holds no index build.
  auto index = maps::load_primitives_index(game_folder());
  if (!index) {
    state.SkipWithError(index.error().message().c_str());
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter shows the bytes of one pass and not the sum of five.
    bytes = 0;
    for (int m = 0; m < kModels; ++m) {
      auto data = gamedata::read_space_file(**index, model_file(m));
      // A model that can't be read is passed over, which shows only as a smaller byte counter.
      if (data) bytes += data->size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReadModelsThroughIndex)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);

// The index is loaded ahead of the loop to keep its build out of this figure. The build call takes
// no cache folder, so each pass does the work again.
void BM_BuildUncached(benchmark::State& state) {
  make_game();
  (void)maps::load_primitives_index(game_folder());
  std::size_t meshes = 0, instances = 0;
  for (auto _ : state) {
    auto g = maps::build_map_geometry(game_folder(), kMap, std::nullopt, maps::kCommandTriangleBudget);
    if (!g) {
      state.SkipWithError(g.error().to_string().c_str());
      // SkipWithError does not leave a range-for loop by itself, and g holds no geometry to count
      // here.
      break;
    }
    meshes = g->meshes.size();
    instances = g->instances.size();
  }
  state.counters["meshes"] = static_cast<double>(meshes);
  state.counters["instances"] = static_cast<double>(instances);
}
BENCHMARK(BM_BuildUncached)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);

void BM_Encode(benchmark::State& state) {
  make_game();
  // Built once outside the timing, with the same arguments as in BM_BuildUncached, so the encoding
  // measured is that of the same geometry.
  auto g = maps::build_map_geometry(game_folder(), kMap, std::nullopt, maps::kCommandTriangleBudget);
  if (!g) {
    state.SkipWithError(g.error().to_string().c_str());
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto blob = maps::encode_map_geometry(*g);
    // A failed encoding shows as a gzip_bytes of 0 and does not stop the run.
    bytes = blob ? blob->size() : 0;
  }
  state.counters["gzip_bytes"] = static_cast<double>(bytes);
  // Made after the loop, so it costs no measured time; it gives a size to hold against gzip_bytes.
  state.counters["blob_bytes"] = static_cast<double>(maps::vrg1_blob(*g).size());
}
BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);

void BM_CachedAnswer(benchmark::State& state) {
  make_game();
  // This untimed call fills the cache when it is empty, so the loop's identical calls find an
  // answer there.
  if (!maps::load_map_geometry_blob(cache_folder(), game_folder(), kMap, std::nullopt)) {
    state.SkipWithError("the first build failed");
    return;
  }
  for (auto _ : state) {
    auto blob = maps::load_map_geometry_blob(cache_folder(), game_folder(), kMap, std::nullopt);
    benchmark::DoNotOptimize(blob);
  }
}
// No iteration count is fixed here, so the library picks one long enough to time so short a call.
BENCHMARK(BM_CachedAnswer)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(3);

// The build's ratio to the baseline (medians of real time).
void summarize(const bench::RunTimes& t) {
  // The names must match the benchmark functions' own, so renaming one means changing it here too.
  const double build = t.ms("BM_BuildUncached"), base = t.ms("BM_ReadModelsThroughIndex");
  // Without both figures no ratio is printed, which also rules out a division by zero. A build of
  // 300 ms over a baseline of 200 ms prints 1.500.
  if (build > 0 && base > 0) {
    std::printf("uncached build / reading the models through the index: %.3f (target at most 1.5)\n", build / base);
  }
}

}  // namespace

int main(int argc, char** argv) { return vantrel::bench::run_benchmarks(argc, argv, summarize); }
