// The map scenery commands: map_geometry {map} (the gzip VRG1 blob of the map's buildings, walls
// and rocks, cached in the game data folder's "mapgeo") and map_geometry_diagnostics {map: text or
// null} (the geometry test of the settings page; null means the most played map).
#include <sqlite3.h>

#include "app/app.h"
#include "app/commands/commands.h"
#include "app/state.h"
#include "core/analytics/map_meta.h"
#include "core/gamedata/game_folder.h"
#include "core/maps/geometry_cache.h"
#include "core/platform/folders.h"

namespace vantrel::app {
namespace {

constexpr const char* kDefaultMap = "05_prohorovka";

Result<std::filesystem::path> game_folder_from_replays(AppState& state) {
  return gamedata::game_folder_from_replay_dir(read_setting(state, "replay_dir"));
}

struct GeometryTarget {
  std::string map;
  std::optional<maps::GeometryBounds> bounds;
};

// The geometry name and the playable area from the map description.
GeometryTarget geometry_target(AppState& state, const std::string& map) {
  GeometryTarget target{map, std::nullopt};
  Json meta;
  {
    std::lock_guard lock(state.main_db.lock);
    if (!state.main_db.conn) return target;
    meta = analytics::map_meta(*state.main_db.conn, map);
  }
  if (!meta.is_object()) return target;
  if (auto it = meta.find("geometry"); it != meta.end() && it->is_string()) target.map = it->get<std::string>();
  if (auto it = meta.find("arena_bounds"); it != meta.end() && it->is_array()) {
    std::vector<double> numbers;
    for (const Json& v : *it) {
      if (v.is_number()) numbers.push_back(v.get<double>());
    }
    if (numbers.size() == 4) target.bounds = maps::GeometryBounds{numbers[0], numbers[1], numbers[2], numbers[3]};
  }
  return target;
}

CommandResult map_geometry(Call& call) {
  VT_TRY(std::string map, call.args().text("map"));
  VT_TRY(AppState * state, call.state());
  GeometryTarget target = geometry_target(*state, map);
  VT_TRY(auto game_folder, game_folder_from_replays(*state));
  call.defer_blocking([game_folder = std::move(game_folder), target = std::move(target)]() -> CommandResult {
    VT_TRY(auto data_dir, platform::game_data_dir());
    VT_TRY(std::string blob, maps::load_map_geometry_blob(data_dir / "mapgeo", game_folder, target.map, target.bounds));
    return CommandValue(Bytes(blob.begin(), blob.end()));
  });
  return CommandValue(Json(nullptr));
}

// The map of the most stored battles, or the default map when there is none.
std::string most_played_map(AppState& state) {
  std::lock_guard lock(state.main_db.lock);
  if (!state.main_db.conn) return kDefaultMap;
  auto stmt =
      state.main_db.conn->prepare("SELECT map_name FROM battles GROUP BY map_name ORDER BY count(*) DESC LIMIT 1");
  if (!stmt) return kDefaultMap;
  auto row = (*stmt)->step();
  if (!row.ok() || !*row || (*stmt)->column_type(0) != SQLITE_TEXT) return kDefaultMap;
  return (*stmt)->column_text(0);
}

CommandResult map_geometry_diagnostics(Call& call) {
  VT_TRY(std::optional<std::string> map, call.args().opt_text("map"));
  VT_TRY(AppState * state, call.state());
  VT_TRY(auto game_folder, game_folder_from_replays(*state));
  std::string chosen = map ? std::move(*map) : most_played_map(*state);
  call.defer_blocking([game_folder = std::move(game_folder), chosen = std::move(chosen)]() -> CommandResult {
    return CommandValue(maps::map_geometry_report(game_folder, chosen));
  });
  return CommandValue(Json(nullptr));
}

}  // namespace

void register_map_geometry_commands(CommandTable& table) {
  table.set("map_geometry", map_geometry);
  table.set("map_geometry_diagnostics", map_geometry_diagnostics);
}

}  // namespace vantrel::app
