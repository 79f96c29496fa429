#include "core/gamedata/game_folder.h"

#include "core/platform/folders.h"

#include <string>

namespace vantrel::gamedata {

Result<std::filesystem::path> game_folder_from_replay_dir(std::string_view replay_dir) {
  if (replay_dir.empty()) return Error("Set your replays folder in Settings first (the game folder is found from it).");
  auto folder = platform::game_folder_of_replays(std::filesystem::path(std::string(replay_dir)));
  if (!folder) return Error("Couldn't find res/packages next to your replays folder.");
  return *folder;
}

}  // namespace vantrel::gamedata
