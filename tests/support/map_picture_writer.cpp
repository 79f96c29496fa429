/*
 * Fills a GameInstall with the packages of one small map: its space, an optional minimap, two
 * models and optional terrain. Nothing reaches the disk until the GameInstall's write() runs.
 */
#include "tests/support/map_picture_writer.h"

#include <cmath>

#include "tests/support/chunk_writer.h"
#include "tests/support/space_writer.h"

namespace vantrel::testing {

void add_map_picture_packages(GameInstall& game, const MapPictureGame& spec) {
  game.packaged("Spaces\\M1\\Space.bin", build_space_bin(scenery_space()), "m1.pkg");
  if (!spec.minimap.empty()) game.packaged("spaces/m1/mmap.dds", spec.minimap, "m1.pkg");
  game.packaged("content/Buildings/house.primitives_processed", box_model(10, 6, 8), "models_a.pkg");
  game.packaged("Content\\Walls\\Wall.primitives_processed", box_model(20, 3, 1), "models_b.pkg");
  if (spec.terrain) {
    add_terrain_chunks(game, "m1", -5, 5, 16, [](double x, double z) {
      // At x = 0 the value is 40000; the wave moves it by at most 15000, and the slope adds 4000
      // at x = 500.
      return static_cast<std::int32_t>(40000 + 15000 * std::sin(x / 130.0) * std::cos(z / 170.0) + 8 * x);
    });
  }
}

void write_map_picture_game(const std::filesystem::path& root, const MapPictureGame& spec) {
  GameInstall game(root);
  if (!spec.version_xml.empty()) game.version(spec.version_xml);
  add_map_picture_packages(game, spec);
  game.write();
}

}  // namespace vantrel::testing
