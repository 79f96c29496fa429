// Test fixtures: a tank in a generated game installation, as the armour model reads it. The
// poland vehicle list and the tank's definition (packed XML), and per part (chassis, hull, turret,
// gun) a collision model and an undamaged model, each .model -> .visual_processed ->
// .primitives_processed, with material groups that the hull, turret and gun armour match. With
// `look`, the undamaged models are those of the textured look: 24-byte vertices with texture
// coordinates, the turret placed by a node hierarchy, the gun's vertices behind "BPVT", the hull
// modelled a quarter turn off its collision box, the chassis without a collision model, and DDS
// diffuse textures.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "tests/support/game_install_writer.h"

namespace vantrel::testing {

// The tank of the 2024 real replay: nation 9 (poland), number 20 within it.
inline constexpr std::uint64_t kFixtureTankId = 5265;
inline constexpr const char* kFixtureTankTag = "poland:Pl21_CS_63";
inline constexpr const char* kFixtureTurret = "Turret_1_Pl21_CS_63";
inline constexpr const char* kFixtureGun = "_100mm_Gun";

// The look's diffuse textures: the hull's, named with ".tga" and read as "hull_AM.dds" (a
// 2048 x 1024 BC1), and the turret's (a 512 x 512 BC3), which the turret's second group shares
// with the hull.
inline constexpr const char* kHullTexture = "vehicles/poland/Pl21_CS_63/textures/hull_AM.tga";
inline constexpr const char* kTurretTexture = "vehicles/poland/Pl21_CS_63/textures/turret_AM.dds";

struct FixtureTankOptions {
  std::uint32_t triangles = 6;  // triangles of each collision model
  bool failing_turret = false;  // no turret model files at all
  bool unmatched_hull = false;  // hull and chassis groups that no armour element matches
  bool look = false;            // the textured look's undamaged models (see above)
  bool no_gun_visual = false;   // with look: the gun's visual and primitives left out
  bool no_hull_model = false;   // with look: the hull's .model left out (its visual is still there)
  // With look: the texture path of each part's first group (chassis, hull, turret, gun; empty for
  // none), and the DDS files written (game path to bytes; empty for the two default textures).
  std::array<std::string, 4> look_textures = {"", kHullTexture, kTurretTexture, ""};
  std::map<std::string, std::string> texture_files = {};
};

// Adds the vehicle list, the definition and the model files to the installation (written by
// GameInstall::write) in the package "vehicles.pkg".
void add_fixture_tank(GameInstall& game, const FixtureTankOptions& options = {});

// The mounting positions the definition gives (hull_pos of the chassis, turret_pos of the hull,
// gun_pos of the turret).
inline constexpr float kHullPos[3] = {0.1f, 0.5f, 0.2f};
inline constexpr float kTurretPos[3] = {0.0f, 1.25f, -0.5f};
inline constexpr float kGunPos[3] = {0.0f, 0.25f, 1.5f};

}  // namespace vantrel::testing
