// The game's package index and the reading of any game file by its game path: one process-wide
// index per game folder (the packaged entries the program reads, each mapped to the package that
// holds it) and a cache of opened package archives, both behind their own locks.
#pragma once

#include "core/util/error.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantrel::gamedata {

// Lookup keys (see game_path_key) of the packaged entries of one game folder, each mapped to the
// package that holds it; a key present in several packages stays with the first in path order.
// Immutable once built; callers share it, so a held copy stays valid when the cache moves on.
class PackageIndex {
 public:
  // The package file holding the key, or null.
  const std::filesystem::path* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Every key with its package's number in packages(), in no particular order.
  const std::unordered_map<std::string, std::uint32_t>& entries() const { return entries_; }
  // The package files that were indexed, in path order.
  const std::vector<std::filesystem::path>& packages() const { return packages_; }
  std::size_t size() const { return entries_.size(); }

 private:
  friend class PackageIndexBuilder;
  std::vector<std::filesystem::path> packages_;
  std::unordered_map<std::string, std::uint32_t> entries_;
};

// True for the keys the index keeps: vehicle and arena definitions, equipment and component
// groups, text catalogues (text/*.mo), and under vehicles/ the textures, collision models and the
// .model, .visual(_processed) and .primitives(_processed) files.
bool keep_in_package_index(std::string_view key);

// The shared index of a game folder: built on first use from the packages found in
// res/packages and two folder levels below it (extension "pkg" in any case), then kept until
// another game folder is asked for, which also closes every cached archive. Concurrent callers
// wait for one build. Error "no packages folder at {}" when a folder of the walk cannot be listed.
Result<std::shared_ptr<const PackageIndex>> load_package_index(const std::filesystem::path& game_folder);

// The bytes of one game file. The game path may use "/" or "\" and any letter case. A loose file
// under the game's res folder is read first; then the packages through the index. A path that is
// missing there falls back to a file of the same name under the same three leading folders
// (collision models first, then the shortest path); otherwise the error reads
// "{path} not found in the game packages" with a hint of what the game has under those folders.
// Paths that could leave the game folder fail with "bad game path {path}". Package reads run one
// at a time process-wide; a package's directory is read once and kept open with its file.
Result<std::string> read_game_file(const std::filesystem::path& game_folder, std::string_view game_path);

// Orders texts by their bytes, a text before every longer one that begins with it.
void sort_names_by_bytes(std::vector<std::string>& names);

}  // namespace vantrel::gamedata
