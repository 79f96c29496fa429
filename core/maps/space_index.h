// The space index: every map's terrain chunk files (".cdata_processed" below "spaces/{map}/") in
// the game folder's packages, and the package that holds each. Built once per game folder and
// kept in one process-wide slot behind its own lock; concurrent callers wait for one build.
#pragma once

#include "core/util/error.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantrel::maps {

// One terrain chunk file: its entry name exactly as the package stores it (the key to open it
// by) and the package's path.
struct ChunkRef {
  std::string name;
  std::filesystem::path package;
};

// Map key (the map's folder below "spaces/" in ASCII lower case) to its chunk files: packages in
// path order, within one package in central-directory order. Every list holds one chunk or more.
using SpaceIndex = std::unordered_map<std::string, std::vector<ChunkRef>>;

// The map key of a normalised entry name (see gamedata::game_path_key) that names a terrain
// chunk: the text between "spaces/" and the next "/" (possibly empty); none for other entries.
std::optional<std::string> chunk_map_key(std::string_view normalised_name);

// The index of the game folder: the slot's when it holds the same folder (compared component by
// component), else one built from the direct ".pkg" entries of res/packages (extension exactly
// "pkg"), read in path order; a package that cannot be opened or is no readable archive is
// passed over. The answer is a snapshot: later builds never change it. A packages folder that
// cannot be listed fails with the system's text alone, and the slot keeps what it held.
Result<std::shared_ptr<const SpaceIndex>> load_space_index(const std::filesystem::path& game_folder);

}  // namespace vantrel::maps
