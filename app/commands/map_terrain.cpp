// The map terrain command: map_terrain {map} answers the map's height grid for the 3D map,
// cached per terrain name and grid size in the game data folder's "terrain".
#include "app/app.h"
#include "app/commands/commands.h"
#include "app/state.h"
#include "core/analytics/map_meta.h"
#include "core/gamedata/game_folder.h"
#include "core/maps/terrain_cache.h"
#include "core/platform/folders.h"

namespace vantrel::app {
namespace {

CommandResult map_terrain(Call& call) {
  VT_TRY(std::string map, call.args().text("map"));
  VT_TRY(AppState * state, call.state());
  Json meta;
  {
    std::lock_guard lock(state->main_db.lock);
    if (state->main_db.conn) meta = analytics::map_meta(*state->main_db.conn, map);
  }
  maps::TerrainRequest request = maps::terrain_request(meta, map);
  VT_TRY(auto game_folder, gamedata::game_folder_from_replay_dir(read_setting(*state, "replay_dir")));
  call.defer_blocking([game_folder = std::move(game_folder), request = std::move(request)]() -> CommandResult {
    VT_TRY(auto data_dir, platform::game_data_dir());
    VT_TRY(Json terrain, maps::load_map_terrain(data_dir / "terrain", game_folder, request));
    return CommandValue(std::move(terrain));
  });
  return CommandValue(Json(nullptr));
}

}  // namespace

void register_map_terrain_commands(CommandTable& table) { table.set("map_terrain", map_terrain); }

}  // namespace vantrel::app
