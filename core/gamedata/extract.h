// The game-data extraction job (the game lists again, every map's minimap as PNG, the armour
// model of every tank of the stored battles) with its "game-data-progress" events, and the
// counts that the game-data status reports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/gamedata/minimaps.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::gamedata {

struct GameDataSummary {
  StageCounts minimaps;
  StageCounts models;
  Json to_json() const;  // {minimaps, models}
};

// Builds one tank's armour model (a JSON object with tag, errors and warnings among its keys).
using ArmourModelBuilder = std::function<Result<Json>(const std::filesystem::path& game_folder, std::int64_t tank_id)>;

struct GameDataJob {
  std::filesystem::path db_path;
  std::filesystem::path game_folder;
  std::vector<std::int64_t> tank_ids;  // the tank with the most stored battles first
  bool overwrite = false;
  std::filesystem::path maps_folder;  // where the minimaps go
  std::filesystem::path data_dir;     // the game data folder (models4 inside it)
  // Empty while this build has no armour-model builder: the models stage then reports zeros.
  ArmourModelBuilder build_model;
};

// Runs the stages in order: lists (own connection, forced; failures ignored), the minimap index,
// the minimaps, the models, then the "done" event. Refused while another job runs.
Result<GameDataSummary> extract_game_data_job(const GameDataJob& job, const ProgressSink& progress);

// The models stage alone: a file models4/{id}.json present counts as already; a complete model
// (no errors, no warnings) is written; others give error lines.
Result<StageCounts> run_models_stage(const std::vector<std::int64_t>& tank_ids, const std::filesystem::path& game_folder,
                                     const std::filesystem::path& models_folder, const ArmourModelBuilder& build_model,
                                     const ProgressSink& progress);

// Entries of a folder whose extension (the text after the last ".", the name not starting with
// that dot) equals one of the given ones byte for byte; 0 when the folder cannot be listed.
std::uint64_t count_files_by_extension(const std::filesystem::path& folder, const std::vector<std::string>& extensions);

}  // namespace vantrel::gamedata
