// The minimap stage of the game-data extraction: an index of every map's minimap texture in the
// game packages (HD preferred), and each map's minimap written as PNG into the maps folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::gamedata {

// The maps folder: "maps" in the program's data folder (beside the game data folder).
Result<std::filesystem::path> maps_cache_dir();

// The counters of one extraction stage: files written, items passed over because their file was
// present, and every error line in the order it arose.
struct StageCounts {
  std::uint64_t added = 0;
  std::uint64_t already = 0;
  std::vector<std::string> errors;

  // {added, already, errors (the first 10 lines), error_count}.
  Json to_json() const;
};

// Where a map's minimap lies: the package, the entry's name as stored, and whether it is HD.
struct MinimapSource {
  std::filesystem::path package;
  std::string entry;
  bool hd = false;
};
// Lower-case map name to its minimap, in ascending byte order of the names.
using MinimapIndex = std::map<std::string, MinimapSource>;

// Reads the central directories of res/packages/*.pkg (in path order); an entry
// "spaces/{map}/mmap_hd.dds" (any letter case) wins over "spaces/{map}/mmap.dds", else the first
// found stays. Packages that cannot be read are passed over; the error is the system's message
// when the packages folder cannot be listed.
// A package that cannot be opened as an archive adds the line "{package file name}: {reason}"
// to `unreadable` when it is given.
Result<MinimapIndex> build_minimap_index(const std::filesystem::path& game_folder,
                                         std::vector<std::string>* unreadable = nullptr);

// Reads one minimap entry, converts it to PNG and writes "{map}.png" into the maps folder.
Status extract_minimap(const std::filesystem::path& package, std::string_view entry,
                       const std::filesystem::path& maps_folder, std::string_view map_name);

// Receives one "game-data-progress" payload.
using ProgressSink = std::function<void(const Json& payload)>;

// Creates the maps folder, then for each map of the index emits its progress event and extracts
// it unless an image of it (png, webp, jpg, jpeg) is present and overwrite is off.
Result<StageCounts> run_minimap_stage(const MinimapIndex& index, const std::filesystem::path& maps_folder,
                                      bool overwrite, const ProgressSink& progress);

}  // namespace vantrel::gamedata
