/*
 * Resolves the game folder from the replays setting and reads the client version from version.xml;
 * a folder problem returns a message for the user, a version problem just an empty optional.
 */
#include "core/gamedata/game_folder.h"

#include "core/gamedata/game_xml.h"
#include "core/platform/folders.h"
#include "core/util/file.h"
#include "core/util/text.h"

#include <string>

namespace vantrel::gamedata {

Result<std::filesystem::path> game_folder_from_replay_dir(std::string_view replay_dir) {
  if (replay_dir.empty()) return Error("Set your replays folder in Settings first (the game folder is found from it).");
  auto folder = platform::game_folder_of_replays(std::filesystem::path(std::string(replay_dir)));
  if (!folder) return Error("Couldn't find res/packages next to your replays folder.");
  return *folder;
}

std::optional<std::string> read_client_version(const std::filesystem::path& game_dir) {
  auto bytes = read_whole_file(game_dir / "version.xml");
  if (!bytes.ok()) return std::nullopt;
  auto root = parse_game_xml(*bytes);
  if (!root.ok()) return std::nullopt;
  const XmlNode* node = root->child("version");
  if (!node) return std::nullopt;
  std::string_view text = trim(node->value);
  if (text.substr(0, 2) == "v.") text.remove_prefix(2);
  // Without a blank or "#" the search gives npos and substr keeps the whole text. A value such as
  // "v.#12" is cut to nothing, which the next check turns into no version.
  text = text.substr(0, text.find_first_of(" \t\r\n#"));
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace vantrel::gamedata
