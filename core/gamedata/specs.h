// Vehicle specifications: the per-vehicle digest of the game's vehicle definitions (hit points,
// speeds, view range, engine power, gun figures, damage per minute, shells) written as
// specs.json, followed by the equipment document as equipment.json.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/gamedata/game_xml.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::gamedata {

// The first number of the named child's value (first word after trimming), or none when the
// node or the child is missing or the word is no number.
std::optional<double> child_number(const XmlNode* node, std::string_view name);
// The first child of that name among the turret gun's children, else among its shared
// definition's; the gun's own element always wins.
const XmlNode* gun_child(const XmlNode& gun, const XmlNode* shared, std::string_view name);
// The top node of a nation's component file ("guns", "shells" or "engines"); none when it
// cannot be read or parsed.
std::optional<XmlNode> load_component_file(const std::filesystem::path& game_folder, std::string_view nation,
                                           std::string_view kind);

// The specification object of one vehicle from the top node of its definition and the nation's
// component files (engines may be missing); none when it has no turret or no gun on the turret.
std::optional<Json> vehicle_spec(const XmlNode& definition, const XmlNode& guns, const XmlNode& shells,
                                 const XmlNode* engines);

// The whole document: tank id (decimal text) to specification, for every nation.
Json build_vehicle_specs(const std::filesystem::path& game_folder);

// Writes specs.json (when any vehicle was read; the output folder is created) and then
// equipment.json (when the equipment document has items; no folder is created). Missing or
// malformed game files only leave vehicles out; the errors are the system's, unchanged.
Status write_vehicle_specs(const std::filesystem::path& game_folder, const std::filesystem::path& output_folder);

}  // namespace vantrel::gamedata
