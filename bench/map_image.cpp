// The map picture at px 4096 (bounds 2,048 m across) from a 1024 x 1024 minimap, a terrain grid
// of 1365 samples a side and 3,000 placed buildings, walls and rocks, all made in memory: each
// step of the work after the inputs are read (upscale, sharpen, shade, buildings, encode), the
// whole of it, its baseline (JPEG-encoding the finished picture alone) and a cached answer (one
// file read and its base64). Prints whole work / encoding alone (target: at most 10).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/gamedata/image.h"
#include "core/maps/map_image.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;

constexpr std::uint32_t kPx = 4096;
constexpr std::uint32_t kMinimap = 1024;
const maps::ImageBounds kBounds{-1024, -1024, 1024, 1024};

// A minimap with texture (fields, roads, noise), so that JPEG has real work.
maps::RgbImage make_minimap() {
  maps::RgbImage image;
  image.width = image.height = kMinimap;
  image.pixels.resize(std::size_t{kMinimap} * kMinimap * 3);
  std::uint32_t seed = 12345;
  for (std::uint32_t r = 0; r < kMinimap; ++r) {
    for (std::uint32_t c = 0; c < kMinimap; ++c) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>(seed >> 28) - 8;
      const bool road = (r % 97) < 3 || (c % 131) < 2;
      const int field = ((r / 64 + c / 48) % 3) * 25;
      std::uint8_t* p = image.pixels.data() + (std::size_t{r} * kMinimap + c) * 3;
      p[0] = static_cast<std::uint8_t>(std::clamp((road ? 170 : 80 + field) + noise, 0, 255));
      p[1] = static_cast<std::uint8_t>(std::clamp((road ? 160 : 110 + field / 2) + noise, 0, 255));
      p[2] = static_cast<std::uint8_t>(std::clamp((road ? 140 : 60) + noise, 0, 255));
    }
  }
  return image;
}

maps::MapImageInputs make_inputs() {
  maps::MapImageInputs in;
  in.minimap = make_minimap();
  in.n = maps::terrain_samples(2048);
  in.heights.resize(std::size_t{in.n} * in.n);
  for (std::uint32_t r = 0; r < in.n; ++r) {
    for (std::uint32_t c = 0; c < in.n; ++c) {
      in.heights[std::size_t{r} * in.n + c] = static_cast<float>(40 + 15 * std::sin(c / 90.0) * std::cos(r / 120.0));
    }
  }
  maps::MapGeometry g;
  // Three box models: a house, a tall block and a long wall.
  const float sizes[3][3] = {{10, 6, 8}, {14, 22, 14}, {30, 3, 1}};
  for (const auto& s : sizes) {
    maps::GeometryMesh mesh;
    mesh.vertices = {0, 0,    0, s[0], 0,    0, s[0], 0,    s[2], 0, 0,    s[2],
                     0, s[1], 0, s[0], s[1], 0, s[0], s[1], s[2], 0, s[1], s[2]};
    mesh.indices = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4, 3, 2, 6, 3, 6, 7};
    g.meshes.push_back(std::move(mesh));
  }
  for (int i = 0; i < 3000; ++i) {
    maps::GeometryInstance inst;
    const float x = static_cast<float>(-1000 + (i * 37) % 2000), z = static_cast<float>(-1000 + (i * 53) % 1990);
    inst.transform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, z, 1};
    inst.mesh = static_cast<std::uint32_t>(i % 3);
    g.instances.push_back(inst);
  }
  in.geometry = std::move(g);
  return in;
}

const maps::MapImageInputs& inputs() {
  static const maps::MapImageInputs in = make_inputs();
  return in;
}

const maps::RgbImage& upscaled() {
  static const maps::RgbImage image = maps::resize_lanczos3(inputs().minimap, kPx, kPx);
  return image;
}

const maps::RgbImage& finished() {
  static const maps::RgbImage image = maps::render_map_image(inputs(), kBounds, kPx);
  return image;
}

void BM_Upscale(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(maps::resize_lanczos3(inputs().minimap, kPx, kPx));
}
BENCHMARK(BM_Upscale)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

void BM_Sharpen(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(maps::sharpen(upscaled()));
}
BENCHMARK(BM_Sharpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

void BM_Shade(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    maps::RgbImage image = upscaled();
    state.ResumeTiming();
    maps::apply_hill_shade(image, maps::hill_shade(inputs().heights, inputs().n, 2048), inputs().n, kBounds);
    benchmark::DoNotOptimize(image.pixels.data());
  }
}
BENCHMARK(BM_Shade)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

void BM_Buildings(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    maps::RgbImage image = upscaled();
    state.ResumeTiming();
    maps::draw_geometry_layer(image, *inputs().geometry, kBounds);
    benchmark::DoNotOptimize(image.pixels.data());
  }
}
BENCHMARK(BM_Buildings)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

// The baseline: the finished picture encoded alone.
void BM_EncodeOnly(benchmark::State& state) {
  const maps::RgbImage& image = finished();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto jpeg = gamedata::encode_jpeg(image.pixels, image.width, image.height, 88);
    bytes = jpeg ? jpeg->size() : 0;
  }
  state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

// The whole work after the inputs are read.
void BM_RenderAndEncode(benchmark::State& state) {
  for (auto _ : state) {
    const maps::RgbImage image = maps::render_map_image(inputs(), kBounds, kPx);
    benchmark::DoNotOptimize(gamedata::encode_jpeg(image.pixels, image.width, image.height, 88));
  }
}
BENCHMARK(BM_RenderAndEncode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

// A cached answer: the composed file read and turned into a data URL.
void BM_CachedAnswer(benchmark::State& state) {
  const fs::path cache = fs::temp_directory_path() / "vantrel-bench-map-image";
  fs::create_directories(cache);
  {
    const maps::RgbImage& image = finished();
    auto jpeg = gamedata::encode_jpeg(image.pixels, image.width, image.height, 88);
    std::ofstream(cache / maps::composed_image_file_name("bench_map", kPx), std::ios::binary) << jpeg.value();
  }
  const maps::MapImageSources sources{cache, std::nullopt, kBounds};
  for (auto _ : state) benchmark::DoNotOptimize(maps::export_map_image("bench_map", sources));
  fs::remove_all(cache);
}
BENCHMARK(BM_CachedAnswer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)->Repetitions(3);

// Prints the usual table, then the ratio to the baseline (medians of real time).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        times_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto x = times_.find("BM_RenderAndEncode"), y = times_.find("BM_EncodeOnly");
    if (x != times_.end() && y != times_.end() && y->second > 0) {
      std::printf("upscale, sharpen, shade, buildings and encode / encoding alone: %.2f (target at most 10)\n",
                  x->second / y->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
