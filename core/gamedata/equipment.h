// The equipment document (equipment.json): display names of the game's abilities and reserves
// by id, of the anomalies (buffs) by name, and the buff each dynamic component group stands for.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/gamedata/game_files.h"
#include "core/gamedata/game_xml.h"
#include "core/util/json.h"

namespace vantrel::gamedata {

// A display label for an identifier: leading "LS_", then "hw", then "buff" removed (each as often
// as it repeats); "_" becomes a space; a leading small ASCII letter is capitalised; every later
// capital letter starts a new word (ASCII capitals written small).
std::string humanize_name(std::string_view identifier);

// The trimmed value of the first element named "buffKey" at or below the node (depth first).
std::optional<std::string> find_buff_key(const XmlNode& node);

// Adds the abilities and reserves of one equipment definition file (its top node) to `items`.
void add_equipment_items(const XmlNode& top, TextCatalogues& texts, Json& items);
// Adds the groups of one dyn_components_groups.xml top node to `groups`.
void add_anomaly_groups(const XmlNode& top, Json& groups);
// Adds the buff names of one *_buffs.mo catalogue to `anomalies`.
void add_anomalies(const TextCatalogue& catalogue, Json& anomalies);

// The document {anomalies, anomaly_groups, items} from the installed game; never fails.
Json build_equipment_list(const std::filesystem::path& game_folder);

}  // namespace vantrel::gamedata
