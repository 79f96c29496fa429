// Map display names: the table in "map_names.json" of the game data folder, kept in a process-wide
// cache that is read again only when the file's modification time changes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vantrel::db {

// Map identifier -> display name. Never changed once handed out.
using MapNames = std::unordered_map<std::string, std::string>;

// The current table (empty when the file is missing or not one JSON object of texts). Never fails.
std::shared_ptr<const MapNames> load_map_names();

// The display name of a map identifier; failing an exact match, the longest prefix of at least
// two "_"-separated parts that the table holds.
std::optional<std::string> map_display_name(std::string_view map_id);

}  // namespace vantrel::db
