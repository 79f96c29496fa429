// The map picture command: map_image {map} answers the map's picture as a data URL (the composed
// image, else the plain minimap), or null when none can be had; the work runs on the blocking pool.
#include "app/app.h"
#include "app/commands/commands.h"
#include "app/state.h"
#include "core/analytics/map_meta.h"
#include "core/gamedata/minimaps.h"
#include "core/maps/map_image.h"

namespace vantrel::app {
namespace {

CommandResult map_image(Call& call) {
  VT_TRY(std::string map, call.args().text("map"));
  VT_TRY(AppState * state, call.state());
  maps::MapImageSources sources;
  if (std::string replay_dir = read_setting(*state, "replay_dir"); !replay_dir.empty()) {
    sources.replay_folder = std::filesystem::path(replay_dir);
  }
  if (auto cache = gamedata::maps_cache_dir()) sources.cache_folder = std::move(*cache);
  call.defer_blocking([map = std::move(map), sources = std::move(sources)]() mutable -> CommandResult {
    // The arena record of the map, its name compared exactly.
    const auto arenas = analytics::arena_bounds_table();
    if (auto it = arenas->find(map); it != arenas->end()) sources.bounds = maps::arena_record_bounds(it->second);
    std::optional<std::string> url = maps::export_map_image(map, sources);
    return CommandValue(url ? Json(std::move(*url)) : Json(nullptr));
  });
  return CommandValue(Json(nullptr));
}

}  // namespace

void register_map_image_commands(CommandTable& table) { table.set("map_image", map_image); }

}  // namespace vantrel::app
