#include "core/gamedata/game_folder.h"

#include <optional>

namespace vantrel::gamedata {
namespace {

namespace fs = std::filesystem;

// The replays folder's parent when res/packages inside it is a folder (links followed).
std::optional<fs::path> parent_with_packages(const fs::path& replays) {
  fs::path folder = replays;
  while (!folder.empty() && !folder.has_filename() && folder != folder.root_path()) folder = folder.parent_path();
  if (!folder.has_filename()) return std::nullopt;
  fs::path parent = folder.parent_path();
  if (parent.empty()) return std::nullopt;
  std::error_code ec;
  if (!fs::is_directory(parent / "res" / "packages", ec)) return std::nullopt;
  return parent;
}

}  // namespace

Result<fs::path> game_folder_from_replay_dir(std::string_view replay_dir) {
  if (replay_dir.empty()) return Error("Set your replays folder in Settings first (the game folder is found from it).");
  auto folder = parent_with_packages(fs::path(std::string(replay_dir)));
  if (!folder) return Error("Couldn't find res/packages next to your replays folder.");
  return *folder;
}

}  // namespace vantrel::gamedata
