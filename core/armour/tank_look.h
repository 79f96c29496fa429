// A tank's textured look for the 3D armour view: for chassis, hull, turret and gun the undamaged
// visual as one mesh with texture coordinates and draw groups, every diffuse texture embedded
// once as a JPEG data URL, each part turned a quarter turn where that fits its collision model
// better, and placed relative to the hull.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/gamedata/game_xml.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::armour {

// The TankLook {errors, parts, tank_id, textures}: each part {groups, indices, offset, part,
// positions, turn, uvs}, each group {count, path, start, tex}, keys sorted. A part that fails is
// one entry of errors. Errors "tank {} could not be found in the game's vehicle list", "could not
// read the tank's look: {first part error}". Keeps no state; may run on several workers at once.
Result<Json> build_tank_look(const std::filesystem::path& game_folder, std::int64_t tank_id);

// The first non-empty "undamaged" text under the element, depth first in document order, never
// looking inside a "guns" element.
std::optional<std::string> find_undamaged_model(const gamedata::XmlNode& element);

// Part name to its undamaged model path, as the vehicle XML of the tag ("nation:name") names
// them; the turret and gun chosen by name, else the first of each. Empty when the tag has no ":"
// or the file cannot be read or parsed.
std::map<std::string, std::string> look_part_models(const std::filesystem::path& game_folder, std::string_view tag,
                                                    const std::optional<std::string>& turret,
                                                    const std::optional<std::string>& gun);

// The positions turned by k quarter turns about the vertical axis: 1 gives (z, y, -x), 2 gives
// (-x, y, -z), 3 gives (-z, y, x).
std::vector<float> turn_positions(const std::vector<float>& positions, int k);

// The quarter turn that fits the positions' bounding box to the collision positions' box: the
// turn with the least sum of bound differences, a later turn only when better by more than
// 0.001, and none (0) unless its score is at most 0.8 of the unturned one's.
int best_turn(const std::vector<float>& positions, const std::vector<float>& collision);

}  // namespace vantrel::armour
