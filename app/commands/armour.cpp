// The armour view's commands: tank_model {tankId} answers a tank's armour model, from the models4
// cache of the game data folder when a clean copy is there, else built from the game's files
// (found from the replays folder) on the blocking pool and stored when it is clean; tank_skin
// {tankId} answers its textured look the same way from skins2.
#include <memory>

#include "app/app.h"
#include "app/commands/commands.h"
#include "app/state.h"
#include "core/armour/model_cache.h"
#include "core/armour/skin_cache.h"
#include "core/gamedata/game_folder.h"
#include "core/platform/folders.h"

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

}  // namespace

void register_armour_commands(CommandTable& table) {
  table.set("tank_model", tank_model);
  table.set("tank_skin", tank_skin);
}

}  // namespace vantrel::app
