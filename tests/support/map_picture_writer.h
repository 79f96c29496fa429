// Test fixtures: a game folder for the map picture ("m1": its minimap in m1.pkg, the scenery
// space and models of write_scenery_game, terrain chunks over -500..500).
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/game_install_writer.h"

namespace vantrel::testing {

struct MapPictureGame {
  std::string minimap;      // the DDS bytes of spaces/m1/mmap.dds (none when empty)
  bool terrain = true;      // chunks of m1 over -500..500, gentle hills
  std::string version_xml;  // version.xml (none when empty)
};

// Writes the game folder under `root` (res/packages: m1.pkg, models_a.pkg, models_b.pkg,
// terrain.pkg).
void write_map_picture_game(const std::filesystem::path& root, const MapPictureGame& spec);
// The same packages added to a game being built.
void add_map_picture_packages(GameInstall& game, const MapPictureGame& spec);

}  // namespace vantrel::testing
