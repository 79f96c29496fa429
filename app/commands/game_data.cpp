// The game-data commands: extract_game_data (the lists, minimaps and armour models read from the
// installed game, with "game-data-progress" events) and game_data_info (what of it is held).
#include <sqlite3.h>

#include <vector>

#include "app/app.h"
#include "app/commands/commands.h"
#include "app/state.h"
#include "core/armour/armour_model.h"
#include "core/db/settings.h"
#include "core/gamedata/extract.h"
#include "core/gamedata/game_folder.h"
#include "core/gamedata/minimaps.h"
#include "core/platform/folders.h"

namespace vantrel::app {
namespace {

Result<std::filesystem::path> game_folder_from_replays(AppState& state) {
  return gamedata::game_folder_from_replay_dir(read_setting(state, "replay_dir"));
}

// The tank of every stored battle, the one with the most battles first.
Result<std::vector<std::int64_t>> tanks_by_battles(AppState& state) {
  // Held until the function returns, because the statement steps through the shared connection.
  std::lock_guard lock(state.main_db.lock);
  if (!state.main_db.conn) return Error("the database is not open");
  VT_TRY(auto stmt, state.main_db.conn->prepare("SELECT tank_id FROM battles GROUP BY tank_id ORDER BY count(*) DESC"));
  std::vector<std::int64_t> ids;
  while (true) {
    auto more = stmt->step();
    if (!more.ok() || !*more) break;  // a failing step ends the list with what was read
    // Rows whose tank_id is not stored as an integer, NULL among them, are passed over.
    if (stmt->column_type(0) == SQLITE_INTEGER) ids.push_back(stmt->column_i64(0));
  }
  return ids;
}

// Everything that can fail early, such as the arguments, the game folder and the tank list, is
// settled here and reported at once. The job then owns all its inputs and runs in the deferred
// closure, whose result is the summary or the error.
CommandResult extract_game_data(Call& call) {
  VT_TRY(AppState * state, call.state());
  VT_TRY(auto overwrite, call.args().optional<bool>("overwrite", Args::read_bool));
  VT_TRY(auto game_folder, game_folder_from_replays(*state));
  VT_TRY(auto tank_ids, tanks_by_battles(*state));

  gamedata::GameDataJob job;
  // The job gets the path of the database, not the shared connection, and this command does not
  // hold the main lock while the job runs.
  job.db_path = state->db_path;
  job.game_folder = std::move(game_folder);
  job.tank_ids = std::move(tank_ids);
  // An absent overwrite means false.
  job.overwrite = overwrite.value_or(false);
  VT_TRY(job.maps_folder, gamedata::maps_cache_dir());
  VT_TRY(job.data_dir, platform::game_data_dir());
  job.build_model = [](const std::filesystem::path& folder, std::int64_t id) {
    return armour::build_armour_model(folder, static_cast<std::uint64_t>(id));
  };
  // The closure runs after this function has returned, so it keeps a pointer to the App and not
  // the Call reference. The App must outlive the job.
  App* app = &call.app();
  call.defer_blocking([app, job = std::move(job)]() -> CommandResult {
    // The result of emit is dropped on purpose of the cast: a progress event that could not be
    // sent does not stop the extraction.
    auto summary = gamedata::extract_game_data_job(
        job, [app](const Json& payload) { (void)app->emit("game-data-progress", payload); });
    if (!summary.ok()) return Error(summary.error().message());
    return CommandValue(summary->to_json());
  });
  return CommandValue(Json(nullptr));
}

// Each entry is worked out by itself, so a failing folder lookup gives null, 0 or false for its
// own entry while the others are still answered.
CommandResult game_data_info(Call& call) {
  VT_TRY(AppState * state, call.state());
  Json info = Json::object();
  auto game_dir = game_folder_from_replays(*state);
  info["game_dir"] = game_dir.ok() ? Json(game_dir->string()) : Json(nullptr);
  const auto maps = gamedata::maps_cache_dir();
  info["minimaps"] = maps.ok() ? gamedata::count_files_by_extension(*maps, {"png", "webp", "jpg"}) : 0;
  const auto data_dir = platform::game_data_dir();
  info["models"] = data_dir.ok() ? gamedata::count_files_by_extension(*data_dir / "models4", {"json"}) : 0;
  bool arenas = false;
  if (data_dir.ok()) {
    std::error_code ec;
    // symlink_status looks at the entry itself and does not follow a link, so a link counts as
    // present even if its target is gone. Both an error and not_found count as absent.
    const auto st = std::filesystem::symlink_status(*data_dir / "arenas.json", ec);
    arenas = !ec && st.type() != std::filesystem::file_type::not_found;
  }
  info["arenas_from_game"] = arenas;
  // Stays null when the connection is not open or the setting was never stored; otherwise it
  // carries the stored text as it is, without parsing it.
  Json vehicles = nullptr;
  {
    std::lock_guard lock(state->main_db.lock);
    if (state->main_db.conn) {
      auto value = db::get_setting(*state->main_db.conn, "game_export:game_vehicles.json");
      if (value) vehicles = *value;
    }
  }
  info["vehicles_from_game"] = std::move(vehicles);
  return CommandValue(std::move(info));
}

}  // namespace

void register_game_data_commands(CommandTable& table) {
  table.set("extract_game_data", extract_game_data);
  table.set("game_data_info", game_data_info);
}

}  // namespace vantrel::app
