// The installed game's folder, found from the replays folder the user set: the replays folder's
// parent when it holds res/packages; the client version its version.xml names.
#pragma once

#include "core/util/error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::gamedata {

// The game folder for the value of setting replay_dir (used as it stands, untrimmed). Errors:
// "Set your replays folder in Settings first (the game folder is found from it)." for an empty
// value, "Couldn't find res/packages next to your replays folder." when the parent has none.
Result<std::filesystem::path> game_folder_from_replay_dir(std::string_view replay_dir);

// The client version in the game folder's version.xml (packed or text): the element "version",
// trimmed, a leading "v." dropped, cut at the first blank or "#" ("1.24.1.0" from
// " v.1.24.1.0 #1234"). Nothing when the file is missing, does not parse or names no version.
std::optional<std::string> read_client_version(const std::filesystem::path& game_dir);

}  // namespace vantrel::gamedata
