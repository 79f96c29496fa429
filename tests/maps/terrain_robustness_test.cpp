// Damaged terrain: chunk archives and their height images cut short or with flipped bytes, a PNG
// that declares an enormous size, and damaged packages give an error or a count in `failed`,
// never a crash (this program also runs under the sanitizers).
#include "core/gamedata/image.h"
#include "core/maps/terrain.h"
#include "tests/support/chunk_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>

#include <random>

namespace vantrel::maps {
namespace {

namespace fs = std::filesystem;
using namespace vantrel::testing;

std::vector<std::string> damaged_terrain_copies(const std::string& whole, unsigned seed) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < 48; ++i) out.push_back(whole.substr(0, whole.size() * i / 48));
  out.push_back(whole.substr(0, whole.size() - 1));
  std::mt19937 random(seed);
  for (int i = 0; i < 150; ++i) {
    std::string flipped = whole;
    const std::size_t at = random() % whole.size();
    flipped[at] = static_cast<char>(flipped[at] ^ (1u << (random() % 8)) ^ (i % 3 == 0 ? 0xFF : 0));
    out.push_back(std::move(flipped));
  }
  return out;
}

std::string ramp_png(unsigned k) {
  return heights_png(k, [](unsigned r, unsigned c) { return static_cast<std::int32_t>(r * 1000 + c); });
}

// A PNG whose header declares w x h pixels (its CRC mended), with the image data of a small one.
std::string png_declaring(std::uint32_t w, std::uint32_t h) {
  std::string png = ramp_png(8);
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put(16, w);
  put(20, h);
  put(29, crc32_of(png.substr(12, 17)));
  return png;
}

TEST(TerrainRobustness, DamagedChunksAndHeightImages) {
  const std::string png = ramp_png(16);
  const std::string stored = chunk_file(png);
  const std::string deflated = build_zip({{"terrain2/heights", std::string(11, 'j') + png, true}});
  std::size_t read = 0, failed = 0;
  for (const std::string* whole : {&stored, &deflated}) {
    for (const std::string& bytes : damaged_terrain_copies(*whole, 32)) {
      auto r = read_chunk_heights(bytes);
      if (r.ok()) {
        ++read;
        EXPECT_EQ(r->heights.size(), std::size_t{r->side} * r->side);
      } else {
        ++failed;
        EXPECT_FALSE(r.error().message().empty());
      }
    }
  }
  EXPECT_GT(failed, 100u);
  // The PNG alone, damaged inside an intact archive.
  for (const std::string& image : damaged_terrain_copies(png, 33)) {
    auto r = read_chunk_heights(chunk_file(image));
    if (!r.ok()) {
      EXPECT_FALSE(r.error().message().empty());
    }
  }
}

TEST(TerrainRobustness, HugeDeclaredImagesAreRefusedFromTheirHeader) {
  auto huge = gamedata::decode_png(png_declaring(100000, 100000), kMaxHeightsSide);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().message(), "PNG decoding failed: 100000x100000 pixels is more than 4096 a side");
  auto in_chunk = read_chunk_heights(chunk_file(png_declaring(100000, 100000)));
  ASSERT_FALSE(in_chunk.ok());
  EXPECT_EQ(in_chunk.error().message(), huge.error().message());
  // Within the limit but larger than its data: the data ends early.
  auto short_data = gamedata::decode_png(png_declaring(4000, 4000), kMaxHeightsSide);
  ASSERT_FALSE(short_data.ok());
  EXPECT_NE(short_data.error().message().find("PNG decoding failed: "), std::string::npos);
}

TEST(TerrainRobustness, DamagedPackages) {
  TempDir dir;
  GameInstall game(dir.path() / "game");
  add_terrain_chunks(
      game, "m1", 0, 2, 16, [](double x, double z) { return static_cast<std::int32_t>(x + z); }, "m1.pkg");
  game.write();
  const fs::path package = game.root() / "res/packages/m1.pkg";
  const std::string whole = read_file(package);
  ASSERT_TRUE(build_terrain_grid(game.root(), "m1", {0, 0, 200}, 8).ok());  // the index holds m1.pkg

  // The index stays as built; each damaged package either reads (some chunks counted as failed)
  // or ends the call with the reader's error.
  std::size_t errors = 0;
  for (const std::string& bytes : damaged_terrain_copies(whole, 34)) {
    write_file(package, bytes);
    auto grid = build_terrain_grid(game.root(), "m1", {0, 0, 200}, 8);
    if (grid.ok()) {
      EXPECT_LE(grid->chunks + grid->failed, 4u);
      EXPECT_EQ(grid->heights.size(), 64u);
    } else {
      ++errors;
      EXPECT_FALSE(grid.error().message().empty());
    }
  }
  EXPECT_GT(errors, 0u);
}

}  // namespace
}  // namespace vantrel::maps
