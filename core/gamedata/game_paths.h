// Game paths: the paths relative to the game's res folder that game files name and packages
// store. Their lookup keys, the check that refuses paths reaching outside the game folder, and
// the small naming rules the package readers share.
#pragma once

#include "core/util/error.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::gamedata {

// The lookup key of a game path or entry name: ASCII capitals lowered, every "\" made "/".
std::string game_path_key(std::string_view path);

// Refuses a game path that could reach outside the game folder: an absolute path (leading "/"
// or "\", or a drive such as "C:") or one with a ".." component. Error "bad game path {}".
Status check_game_path(std::string_view path);
// A map name that becomes part of a file name must be one plain name: not empty, not "." or
// "..", without "/", "\" or ":". Error "bad map name {}".
Status check_map_name(std::string_view name);
// True for a map name that check_map_name accepts.
bool is_plain_map_name(std::string_view name);

// The extension of a file or entry name: the text after its last "."; a name whose only "." is
// its first character has none (empty). Used by the package listings.
std::string_view file_extension(std::string_view file_name);

// The largest loose game file read (the game's own files are far smaller).
inline constexpr std::size_t kMaxLooseGameFileBytes = std::size_t{256} << 20;

// The loose copy of a game file: the game folder, "res", then the game path ("\" read as "/").
// Answers none when no regular file (links followed) is there, the file's bytes when there is,
// and the system's error text when it cannot be read. The caller checks the path first.
Result<std::optional<std::string>> read_loose_game_file(const std::filesystem::path& game_folder,
                                                        std::string_view game_path);

// A path written in double quotes with "\", '"' and control characters escaped by a backslash,
// as error messages quote package paths.
std::string quoted_path(const std::filesystem::path& path);

// True when two folder paths name the same folder by their components (separator style and a
// trailing separator do not matter).
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace vantrel::gamedata
