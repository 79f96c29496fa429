// The model diagnostics archive a user sends in when a tank's armour model or look cannot be read
// from their game: the report text (what is expected for the tank, what the game's definition
// names, how both model builders fare, the terrain state, the packages and the entries that
// mention the tank), a few files of one sample map's space folder, and copies of the tank's own
// game files, written as one ZIP into the Downloads folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::armour {

// A package entry whose lower-cased name holds the tank's search name: the name exactly as the
// central directory stores it, and the package's full path.
struct PackageMention {
  std::string name;
  std::filesystem::path package;
};

struct ModelReport {
  std::string text;
  std::vector<PackageMention> mentions;  // by name byte for byte, then by package path
};

// At most this many mentions are listed in the report (all are counted).
inline constexpr std::size_t kMaxMentionLines = 400;
// At most this many space-folder files are tried, each read up to kMaxSpaceFileBytes.
inline constexpr std::size_t kMaxSpaceFiles = 12;
inline constexpr std::size_t kMaxSpaceFileBytes = 12'000'000;
// At most this many of the tank's game files are copied.
inline constexpr std::size_t kMaxCopiedFiles = 30;

// The report text and the sorted mentions. `terrain_text` is the "Terrain:" section, placed
// unchanged between the look and the packages. Never fails: every problem becomes a line.
ModelReport build_model_report_text(const std::filesystem::path& game_folder, std::int64_t tank_id,
                                    std::string_view terrain_text);

// One line of the look section for a look part: its name, vertex count, bounding box, turn and
// texture list ("  \"hull\": 4 vertices, bbox [...], turn null, textures Some([String(\"a.dds\")])").
std::string look_part_line(const Json& part);
// A 32-bit float as the report writes it: the shortest text that reads back as the same value,
// "2.0" and "-0.125", in exponent form ("3.4028235e38", "1e-5") from 1e16 up and below 1e-4.
std::string report_float(float value);

// True when a mention is one of the tank's own files worth copying: the vehicle XML below
// scripts/item_defs/vehicles/, or a collision or lod0 model, visual or primitives file.
bool is_copied_mention(std::string_view name);
// The archive entry for a stored package name below `folder` ("space" or "files"): "/" and "\"
// become "__", ":" becomes "_"; none when the flat name comes out empty, "." or "..".
std::optional<std::string> archive_entry_name(std::string_view folder, std::string_view stored_name);
// "vantrel-model-diagnostics-{id}.zip"
std::string diagnostics_file_name(std::int64_t tank_id);

// A map of the space index as the sample needs it: its key (the folder below "spaces/" in ASCII
// lower case) and the package of its first terrain chunk (empty when it has none).
struct SpaceMap {
  std::string key;
  std::filesystem::path first_package;
};

// The sample map's space files other than its terrain chunks, in the package's central-directory
// order: the first of 05_prohorovka, 02_malinovka and 01_karelia among the maps, else the first
// key in byte order; the package of the map's first chunk; at most 12 names tried, each read up
// to 12,000,000 bytes. Anything that fails gives fewer files, never an error.
std::vector<std::pair<std::string, std::string>> sample_space_files(const std::vector<SpaceMap>& maps);

// Builds the report and writes the archive into `downloads` (created when missing) under a
// temporary name, renamed to diagnostics_file_name() when finished; the path is the answer. On
// failure the temporary file is removed and an archive written earlier stays as it was.
Result<std::filesystem::path> model_diagnostics_report(const std::filesystem::path& game_folder, std::int64_t tank_id,
                                                       const std::filesystem::path& downloads,
                                                       std::string_view terrain_text,
                                                       const std::vector<SpaceMap>& maps);

}  // namespace vantrel::armour
