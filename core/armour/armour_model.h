// A tank's armour model: the collision meshes of chassis, hull, turret and gun placed in the
// hull's frame by the vehicle definition, each material group matched to an armour thickness.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::armour {

// The ArmourModel {errors, gun, parts, tag, tank_id, turret, warnings}; a part that cannot be
// loaded is one entry of errors, armour that no group matches one of warnings. Errors "tank {}
// could not be found in the game's vehicle list", "could not load any part ({} tried): {}".
// Keeps no state; may run on several blocking workers at once.
Result<Json> build_armour_model(const std::filesystem::path& game_folder, std::uint64_t tank_id);

}  // namespace vantrel::armour
