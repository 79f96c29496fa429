// The installed game's folder, found from the replays folder the user set: the replays folder's
// parent when it holds res/packages.
#pragma once

#include "core/util/error.h"

#include <filesystem>
#include <string_view>

namespace vantrel::gamedata {

// The game folder for the value of setting replay_dir (used as it stands, untrimmed). Errors:
// "Set your replays folder in Settings first (the game folder is found from it)." for an empty
// value, "Couldn't find res/packages next to your replays folder." when the parent has none.
Result<std::filesystem::path> game_folder_from_replay_dir(std::string_view replay_dir);

}  // namespace vantrel::gamedata
