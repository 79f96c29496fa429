// A tank's vehicle definition as the armour model and the tank look use it: the nation's vehicle
// list and the tank's own file condensed into one JSON object (tag; hull, chassis, turret and gun
// with their model lists, armour values and mounting positions), and each part's model files.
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
#include "core/util/json.h"

namespace vantrel::armour {

// Part name ("hull", "chassis", "turret", "gun") to its model files in the order to try them;
// a part without models has no entry.
using PartModelPaths = std::map<std::string, std::vector<std::string>>;

// The definition of a tank id (nation in bits 4-7, the number within the nation from bit 8):
//   {tag: "nation:name", hull: {model, armor, turret_pos}, chassis: {model, armor, hull_pos},
//    turret: {model, armor, gun_pos, name}, gun: {model, armor, name}}
// armor maps each armour element to [thickness or null, 0 when its vehicleDamageFactor is 0
// else 1]. None when the nation is unknown, the tank is not in its list or a file cannot be read.
std::optional<Json> read_vehicle_definition(const std::filesystem::path& game_folder, std::int64_t tank_id);

// The model files of the four parts of the tank named by the tag ("nation:name"), the turret and
// gun chosen by name (else the first of each). Empty when anything fails.
PartModelPaths collect_part_models(const std::filesystem::path& game_folder, std::string_view tag,
                                   const std::optional<std::string>& turret, const std::optional<std::string>& gun);

// A member of a definition's object (null when absent or when the value is no object), and a
// member that is a text (none otherwise).
const Json& definition_member(const Json& object, const char* key);
std::optional<std::string> definition_text(const Json& object, const char* key);

// The vehicle element of a tank's file (the root of "{name}.xml"): the root's child named
// "{name}.xml", else its first child when that holds a "hull", else the root itself.
const gamedata::XmlNode& vehicle_element(const gamedata::XmlNode& root, std::string_view name);

// The model paths under a part element, in document order: collision models first, then the
// undamaged model, then the destroyed and exploded ones.
std::vector<std::string> model_paths_of(const gamedata::XmlNode& part);

// Three floats from a JSON array's first three elements (missing or non-numeric: 0); anything
// that is not an array gives 0, 0, 0.
std::array<float, 3> vec3_from_json(const Json& value);

}  // namespace vantrel::armour
