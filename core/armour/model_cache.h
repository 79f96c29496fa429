// The models4 cache of armour models: one compact JSON file per tank ("{tank id}.json") in the
// game data folder's "models4", holding only models with neither errors nor warnings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::armour {

// The cache folder in a game data folder, and a tank's file in it.
std::filesystem::path models_folder(const std::filesystem::path& data_dir);
std::filesystem::path model_file(const std::filesystem::path& folder, std::uint64_t tank_id);

// True when a model (or any JSON value) has no non-empty errors or warnings array.
bool is_clean_model(const Json& model);

// The text of a cache file that reads, parses and is clean; none otherwise.
std::optional<std::string> read_cached_model(const std::filesystem::path& file);

// Builds the model and, when it is clean, writes it whole (under a temporary name first) to the
// cache folder; folder and write failures are passed over. The result is the model's compact
// JSON text (the answer, written once for the file and the reply), or the build's error.
Result<std::string> tank_model_job(const std::filesystem::path& game_folder, std::uint64_t tank_id,
                                   const std::filesystem::path& cache_folder);

}  // namespace vantrel::armour
