// tank_skin on the fixture tank's look with four 2048 x 2048 BC7 diffuse textures, one a part
// (blocks generated here). Figures: the texture step of a look (the four textures read, decoded,
// scaled to 1024 x 1024 and embedded) against its baseline measured apart in the same run (the
// same files read and decoded, and images of the final size JPEG-encoded); a cold answer (no
// cache file: the look built and stored); a warm one (the skins2 file read and checked) against
// one JSON parse of that file. The run prints texture step / baseline (target: at most 1.5) and
// warm / parse (target: at most 2).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/report.h"
#include "core/armour/look_textures.h"
#include "core/armour/skin_cache.h"
#include "core/gamedata/dds.h"
#include "core/gamedata/image.h"
#include "core/gamedata/package_index.h"
#include "core/util/file.h"
#include "core/util/json.h"
#include "tests/support/dds_writer.h"
#include "tests/support/tank_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;

constexpr std::uint32_t kSide = 2048;
constexpr std::uint32_t kDxgiBc7 = 98;

fs::path bench_folder() { return fs::temp_directory_path() / "vantrel-bench-tank-skin"; }
fs::path game_folder() { return bench_folder() / "game"; }
fs::path cache_folder() { return bench_folder() / "skins2"; }
fs::path cache_file() { return armour::skin_file(cache_folder(), testing::kFixtureTankId); }

std::vector<std::string> texture_paths() {
  std::vector<std::string> out;
  for (const char* part : {"chassis", "hull", "turret", "gun"})
    out.push_back(std::string("vehicles/poland/Pl21_CS_63/textures/") + part + "_AM.dds");
  return out;
}

// Mode 6 blocks (the mode most colour textures use) with random endpoints and indices.
std::string bc7_texture(std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string payload(std::size_t{kSide / 4} * (kSide / 4) * 16, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(random() & 0xff);
  for (std::size_t b = 0; b < payload.size(); b += 16) payload[b] = static_cast<char>(0x40 | (payload[b] & 0x80));
  return testing::dds_dx10(kSide, kSide, kDxgiBc7, payload);
}

// The game folder, made once and kept for later runs; the cache file written by one build.
bool make_game() {
  const fs::path folder = bench_folder();
  if (!fs::exists(folder / "complete")) {
    fs::remove_all(folder);
    testing::GameInstall game(game_folder());
    testing::FixtureTankOptions options{.look = true};
    const auto paths = texture_paths();
    for (std::size_t i = 0; i < 4; ++i) {
      options.look_textures[i] = paths[i];
      options.texture_files[paths[i]] = bc7_texture(static_cast<std::uint32_t>(i + 1));
    }
    testing::add_fixture_tank(game, options);
    game.write();
    std::FILE* done = std::fopen((folder / "complete").c_str(), "w");
    if (done) std::fclose(done);
  }
  if (!fs::exists(cache_file()))
    return armour::tank_skin_job(game_folder(), testing::kFixtureTankId, cache_folder()).ok();
  return true;
}

void BM_TextureStep(benchmark::State& state) {
  if (!make_game()) return state.SkipWithError("the first build failed");
  for (auto _ : state) {
    armour::TextureTable table;
    for (const auto& path : texture_paths()) {
      if (!armour::embed_texture(game_folder(), path, table)) return state.SkipWithError("a texture gave no image");
    }
    benchmark::DoNotOptimize(table);
  }
}
BENCHMARK(BM_TextureStep)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

// The baseline: the same files read and decoded, and the four images at their final size
// (scaled once, outside the timing) JPEG-encoded.
void BM_DecodeAndEncode(benchmark::State& state) {
  if (!make_game()) return state.SkipWithError("the first build failed");
  std::vector<gamedata::RgbaBitmap> final_images;
  for (const auto& path : texture_paths()) {
    auto bytes = gamedata::read_game_file(game_folder(), path);
    auto bitmap = bytes.ok() ? gamedata::decode_dds(*bytes) : Result<gamedata::RgbaBitmap>(Error("unread"));
    if (!bitmap.ok()) return state.SkipWithError("a texture does not decode");
    final_images.push_back(armour::scale_triangle(*bitmap, 1024, 1024));
  }
  for (auto _ : state) {
    for (const auto& path : texture_paths()) {
      auto bytes = gamedata::read_game_file(game_folder(), path);
      auto bitmap = gamedata::decode_dds(*bytes);
      benchmark::DoNotOptimize(bitmap);
    }
    for (const auto& image : final_images) {
      auto jpeg = gamedata::encode_jpeg(image, armour::kLookJpegQuality);
      benchmark::DoNotOptimize(jpeg);
    }
  }
}
BENCHMARK(BM_DecodeAndEncode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

void BM_Cold(benchmark::State& state) {
  if (!make_game()) return state.SkipWithError("the first build failed");
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(cache_file());
    state.ResumeTiming();
    if (armour::read_cached_skin(cache_file())) return state.SkipWithError("the cache file is still there");
    auto look = armour::tank_skin_job(game_folder(), testing::kFixtureTankId, cache_folder());
    if (!look) return state.SkipWithError(look.error().message().c_str());
    bytes = look->size();
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Cold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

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
BENCHMARK(BM_ParseCacheFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20)->Repetitions(3);

void BM_Warm(benchmark::State& state) {
  if (!make_game()) return state.SkipWithError("the first build failed");
  for (auto _ : state) {
    auto answer = armour::read_cached_skin(cache_file());
    if (!answer) return state.SkipWithError("the cache file was refused");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_Warm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20)->Repetitions(3);

// The two ratios (medians of real time).
void summarize(const bench::RunTimes& t) {
  const double step = t.ms("BM_TextureStep"), base = t.ms("BM_DecodeAndEncode");
  const double parse = t.ms("BM_ParseCacheFile"), warm = t.ms("BM_Warm");
  if (step > 0 && base > 0) std::printf("texture step / decode and encode: %.3f (target at most 1.5)\n", step / base);
  if (parse > 0 && warm > 0)
    std::printf("warm / one parse of the skins2 file: %.3f (target at most 2)\n", warm / parse);
}

}  // namespace

int main(int argc, char** argv) { return vantrel::bench::run_benchmarks(argc, argv, summarize); }
