// The game lists: every vehicle of the installed game into table tanks, every map's bounds,
// bases, spawns and control points into arenas.json, the maps' display names into
// map_names.json, and (through write_vehicle_specs) specs.json and equipment.json. The game
// signature in setting game_lists keeps an unchanged game from being read again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/db/connection.h"
#include "core/db/tanks.h"
#include "core/gamedata/game_files.h"
#include "core/gamedata/game_xml.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::gamedata {

struct GameListsOutcome {
  bool extracted = false;     // false: Unchanged (nothing was re-extracted)
  std::uint64_t vehicles = 0;  // rows in table tanks after the store
  std::uint64_t maps = 0;      // arenas this run wrote into arenas.json
};

// The largest version.xml read (the game's is a few hundred bytes).
inline constexpr std::size_t kMaxVersionXmlBytes = std::size_t{1} << 20;

// The game folder's text, ":" and the byte length of its version.xml plus the sum of its bytes
// (0 when the file cannot be read, is no regular file or is larger than the limit).
std::string game_signature(const std::filesystem::path& game_folder);

// Two numbers x, y from a text such as "1,5 2,5" or "x 3 y 4" (decimal commas read as points,
// words that are no number passed over); none with fewer than two numbers.
std::optional<std::pair<double, double>> parse_xy(std::string_view text);

// One vehicle of a nation's list (its element); none without a readable id.
std::optional<db::TankInfo> vehicle_from_list(const XmlNode& element, std::size_t nation, TextCatalogues& texts);

// One arena definition (the top node of the file): the entry for arenas.json, which is none
// without usable bounds, and the display name, which may resolve either way.
struct ArenaDefinition {
  std::optional<Json> entry;
  std::optional<std::string> display_name;
};
ArenaDefinition arena_from_definition(const XmlNode& top, TextCatalogues& texts);
// The map identifier of an arena definition path: its file name less every trailing ".xml";
// none for a name beginning with "_".
std::optional<std::string> map_identifier(std::string_view game_path);

// Extracts the lists into the game data folder. Unforced, an unchanged game signature only
// repairs specs.json and equipment.json when they look incomplete. Runs one at a time in the
// process; every file is written under a temporary name and renamed into place.
Result<GameListsOutcome> extract_game_lists(const std::filesystem::path& game_folder, db::Connection& conn, bool force);
// The same with an explicit game data folder.
Result<GameListsOutcome> extract_game_lists_into(const std::filesystem::path& game_folder, db::Connection& conn,
                                                 bool force, const std::filesystem::path& data_dir);

}  // namespace vantrel::gamedata
