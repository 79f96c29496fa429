// Test fixtures: a tank in a generated game installation, as the armour model reads it. The
// poland vehicle list and the tank's definition (packed XML), and per part (chassis, hull, turret,
// gun) a collision model and an undamaged model, each .model -> .visual_processed ->
// .primitives_processed, with material groups that the hull, turret and gun armour match.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/game_install_writer.h"

namespace vantrel::testing {

// The tank of the 2024 real replay: nation 9 (poland), number 20 within it.
inline constexpr std::uint64_t kFixtureTankId = 5265;
inline constexpr const char* kFixtureTankTag = "poland:Pl21_CS_63";
inline constexpr const char* kFixtureTurret = "Turret_1_Pl21_CS_63";
inline constexpr const char* kFixtureGun = "_100mm_Gun";

struct FixtureTankOptions {
  std::uint32_t triangles = 6;  // triangles of each collision model
  bool failing_turret = false;  // no turret model files at all
  bool unmatched_hull = false;  // hull and chassis groups that no armour element matches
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
