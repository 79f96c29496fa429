// The armour view's commands: tank_model {tankId} answers a tank's armour model, from the models4
// cache of the game data folder when a clean copy is there, else built from the game's files
// (found from the replays folder) on the blocking pool and stored when it is clean; tank_skin
// {tankId} answers its textured look the same way from skins2; model_diagnostics {tankId?} saves
// the model diagnostics archive of a tank (the most played one when none is given) into Downloads
// and answers its path.
#include <memory>

#include "app/app.h"
#include "app/commands/commands.h"
#include "app/state.h"
#include "core/armour/model_cache.h"
#include "core/armour/model_diagnostics.h"
#include "core/armour/skin_cache.h"
#include "core/gamedata/game_folder.h"
#include "core/maps/space_index.h"
#include "core/maps/terrain.h"
#include "core/platform/folders.h"
#include "core/util/utf8.h"

namespace vantrel::app {
namespace {

CommandResult tank_model(Call& call) {
  VT_TRY(AppState * state, call.state());
  VT_TRY(std::uint64_t tank_id, call.args().required<std::uint64_t>("tankId", Args::read_u64));
  VT_TRY(auto data_dir, platform::game_data_dir());
  const auto folder = armour::models_folder(data_dir);
  if (auto cached = armour::read_cached_model(armour::model_file(folder, tank_id)))
    return CommandValue(JsonText{std::make_shared<const std::string>(std::move(*cached))});
  VT_TRY(auto game_folder, gamedata::game_folder_from_replay_dir(read_setting(*state, "replay_dir")));
  call.defer_blocking([game_folder = std::move(game_folder), tank_id, folder]() -> CommandResult {
    VT_TRY(std::string model, armour::tank_model_job(game_folder, tank_id, folder));
    return CommandValue(JsonText{std::make_shared<const std::string>(std::move(model))});
  });
  return CommandValue(Json(nullptr));
}

CommandResult tank_skin(Call& call) {
  VT_TRY(AppState * state, call.state());
  VT_TRY(std::int64_t tank_id, call.args().required<std::int64_t>("tankId", Args::read_i64));
  VT_TRY(auto data_dir, platform::game_data_dir());
  const auto folder = armour::skins_folder(data_dir);
  if (auto cached = armour::read_cached_skin(armour::skin_file(folder, tank_id)))
    return CommandValue(JsonText{std::make_shared<const std::string>(std::move(*cached))});
  VT_TRY(auto game_folder, gamedata::game_folder_from_replay_dir(read_setting(*state, "replay_dir")));
  call.defer_blocking([game_folder = std::move(game_folder), tank_id, folder]() -> CommandResult {
    VT_TRY(std::string look, armour::tank_skin_job(game_folder, tank_id, folder));
    return CommandValue(JsonText{std::make_shared<const std::string>(std::move(look))});
  });
  return CommandValue(Json(nullptr));
}

// The tank with the most stored battles; "Query returned no rows" when none is stored.
Result<std::int64_t> most_played_tank(AppState& state) {
  std::lock_guard lock(state.main_db.lock);
  if (!state.main_db.conn) return Error("the database is not open");
  VT_TRY(auto stmt,
         state.main_db.conn->prepare("SELECT tank_id FROM battles GROUP BY tank_id ORDER BY count(*) DESC LIMIT 1"));
  VT_TRY(bool row, stmt->step());
  if (!row) return Error("Query returned no rows");
  return stmt->column_i64(0);
}

CommandResult model_diagnostics(Call& call) {
  VT_TRY(AppState * state, call.state());
  VT_TRY(std::optional<std::int64_t> given, call.args().optional<std::int64_t>("tankId", Args::read_i64));
  VT_TRY(auto game_folder, gamedata::game_folder_from_replay_dir(read_setting(*state, "replay_dir")));
  std::int64_t tank_id = 0;
  if (given) {
    tank_id = *given;
  } else {
    VT_TRY(tank_id, most_played_tank(*state));
  }
  VT_TRY(auto downloads, platform::downloads_dir());
  call.defer_blocking([game_folder = std::move(game_folder), tank_id, downloads]() -> CommandResult {
    // The terrain section and the sample map come from the map side's space index.
    const std::string terrain = maps::terrain_diagnostics(game_folder);
    std::vector<armour::SpaceMap> space;
    if (auto index = maps::load_space_index(game_folder); index.ok()) {
      for (const auto& [key, chunks] : *index.value()) {
        space.push_back({key, chunks.empty() ? std::filesystem::path() : chunks.front().package});
      }
    }
    auto path = armour::model_diagnostics_report(game_folder, tank_id, downloads, terrain, space);
    if (!path.ok()) return Error(path.error().message());
    return CommandValue(Json(utf8_lossy(path.value().string())));
  });
  return CommandValue(Json(nullptr));
}

}  // namespace

void register_armour_commands(CommandTable& table) {
  table.set("tank_model", tank_model);
  table.set("tank_skin", tank_skin);
  table.set("model_diagnostics", model_diagnostics);
}

}  // namespace vantrel::app
