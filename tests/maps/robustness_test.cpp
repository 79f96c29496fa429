// Damaged game files: space.bin and model files cut at many lengths or with a flipped byte give
// a geometry or an error, never a crash (this program also runs under the sanitizers).
#include "core/maps/geometry.h"
#include "core/maps/space_file.h"
#include "tests/support/space_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>

#include <random>

namespace vantrel::maps {
namespace {

using namespace vantrel::testing;

// 64 lengths spread over the whole file, its first and last bytes included.
std::vector<std::size_t> cut_lengths(std::size_t size) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < 64; ++i) out.push_back(size * i / 64);
  out.push_back(size - 1);
  return out;
}

std::vector<std::string> damaged_copies(const std::string& whole) {
  std::vector<std::string> out;
  for (std::size_t n : cut_lengths(whole.size())) out.push_back(whole.substr(0, n));
  std::mt19937 random(31);
  for (int i = 0; i < 200; ++i) {
    std::string flipped = whole;
    const std::size_t at = random() % whole.size();
    flipped[at] = static_cast<char>(flipped[at] ^ (1u << (random() % 8)) ^ (i % 3 == 0 ? 0xFF : 0));
    out.push_back(std::move(flipped));
  }
  return out;
}

TEST(Robustness, DamagedSpaceFiles) {
  SpaceSpec spec = scenery_space();
  spec.bsmo_version = spec.bsmi_version = 3;
  spec.pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 2}, {1, 3}, {2, 1}, {0, 9}};
  std::size_t parsed = 0, failed = 0;
  for (const std::string& bytes : damaged_copies(build_space_bin(spec))) {
    auto space = parse_space_bin(bytes);
    if (!space.ok()) {
      EXPECT_FALSE(space.error().message().empty());
      ++failed;
      continue;
    }
    ++parsed;
    // Whatever parsed must also assemble, with any model names it now holds.
    const MapGeometry g = assemble_map_geometry(
        *space, [](std::string_view) { return std::optional<GeometryMesh>(); }, std::nullopt, kNoTriangleBudget);
    EXPECT_TRUE(g.meshes.empty());
  }
  EXPECT_GT(failed, 60u);  // every cut fails somewhere
  EXPECT_GT(parsed, 0u);
}

TEST(Robustness, DamagedModelFiles) {
  TempDir dir;
  const auto package = dir / "models.pkg";
  gamedata::PrimitivesIndex index;
  index.packages.push_back(package);
  std::vector<ZipEntry> entries;
  const std::string whole = box_model(4, 5, 6);
  const auto copies = damaged_copies(whole);
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const std::string name = "m/" + std::to_string(i) + ".primitives_processed";
    entries.push_back({name, copies[i], i % 2 == 0});
    index.entries[name] = {0, name};
  }
  write_zip(package, entries);
  std::size_t meshes = 0;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    auto mesh = load_model_mesh(index, "m/" + std::to_string(i) + ".primitives");
    if (!mesh) continue;
    ++meshes;
    for (std::uint32_t v : mesh->indices) ASSERT_LT(v, mesh->vertex_count()) << i;
  }
  EXPECT_GT(meshes, 0u);
  EXPECT_LT(meshes, copies.size());
}

}  // namespace
}  // namespace vantrel::maps
