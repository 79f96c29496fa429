// The skins2 cache of tank looks: one compact JSON file per tank ("{tank id}.json", a negative id
// with its minus sign) in the game data folder's "skins2", holding only looks without errors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/util/error.h"

namespace vantrel::armour {

std::filesystem::path skins_folder(const std::filesystem::path& data_dir);
std::filesystem::path skin_file(const std::filesystem::path& folder, std::int64_t tank_id);

// The text of a cache file that reads and parses as JSON (any value); none otherwise.
std::optional<std::string> read_cached_skin(const std::filesystem::path& file);

// Builds the look and, when its errors are none, writes it whole to the cache folder; folder and
// write failures are passed over. The result is the look's compact JSON text, or the build's error.
Result<std::string> tank_skin_job(const std::filesystem::path& game_folder, std::int64_t tank_id,
                                  const std::filesystem::path& cache_folder);

}  // namespace vantrel::armour
