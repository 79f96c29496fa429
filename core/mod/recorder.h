// The companion mod's package in the game's mods folders: the built-in package (a ZIP of stored
// entries holding meta.xml), finding the installed copies, installing, keeping it current and
// removing it, and its preferences file "recorder.json" in the data folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/error.h"

namespace vantrel::mod {

inline constexpr std::string_view kRecorderId = "vantrel.recorder";
inline constexpr std::string_view kRecorderVersion = "1.3.0";

// "vantrel.recorder_1.3.0.wotmod"
std::string recorder_package_name();
// The built-in package's bytes, the same in every build.
const std::string& recorder_package();

// True for "vantrel.recorder_" ... ".wotmod" in any letter case.
bool is_recorder_package_name(std::string_view file_name);

// The package files (links as themselves, never a folder) directly in the mods folder of the
// game (the replays folder's parent) and in each of its subfolders, sorted.
std::vector<std::filesystem::path> find_installed_recorders(const std::filesystem::path& replay_dir);

// The folder of the current client version in the game's "mods" folder: named after the version
// in version.xml when it is dot-separated digits (whether or not the folder exists), else the
// highest numbered such subfolder of "mods". Nothing when the replays folder has no parent or
// neither applies. Never fails.
std::optional<std::filesystem::path> mods_version_dir(const std::filesystem::path& replay_dir);

// True when `path` is a regular file named and holding exactly the built-in package.
bool is_current_recorder(const std::filesystem::path& path);
// True when exactly one package is installed and it is the built-in one in mods_version_dir.
bool recorder_is_current(const std::filesystem::path& replay_dir);

// Writes the built-in package into mods_version_dir (through a temporary name, then renamed),
// deletes the other installed packages and answers the written file's path. Errors: "Can't find
// the game folder from the replays path", no version folder, a folder or the file not written.
Result<std::filesystem::path> install_recorder(const std::filesystem::path& replay_dir);

// The check the workers run: with no package installed and installing not allowed, or with the
// current package already in place, nothing is written; otherwise install_recorder. Answers the
// path written, nothing on no write or a failure.
std::optional<std::filesystem::path> update_recorder(const std::filesystem::path& replay_dir, bool install_allowed);

// Deletes every installed package; a failed deletion is an error naming the file.
Status remove_recorders(const std::filesystem::path& replay_dir);

// Writes "recorder.json" ({"notify":true|false}) in `data_dir` through a temporary name.
Status write_recorder_prefs(const std::filesystem::path& data_dir, bool notify);

}  // namespace vantrel::mod
