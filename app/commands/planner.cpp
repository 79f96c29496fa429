// The battle planner's commands: `planner_data` (no argument: the maps, tanks and clan members it
// offers), `planner_meta` {map, gameplay?} (the chosen map and mode's description) and
// `planner_strength` {names} (each named player's damage against expected), all cached views.
#include <optional>
#include <string>
#include <vector>

#include "app/commands/commands.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "core/analytics/map_meta.h"
#include "core/coaching/planner.h"

namespace vantrel::app {
namespace {

CommandResult planner_data(Call& call) {
  // Whatever the request carries, the answer is the same: one key.
  VT_TRY(AppState * state, call.state());
  VT_TRY(JsonText page, cached_page(*state, call.name(), "null",
                                    [](db::Connection& conn) { return coaching::build_planner_data(conn); }));
  return CommandValue(std::move(page));
}

CommandResult planner_meta(Call& call) {
  VT_TRY(std::string map, call.args().text("map"));
  VT_TRY(std::optional<std::string> gameplay, call.args().opt_text("gameplay"));
  VT_TRY(AppState * state, call.state());
  const Json key = Json::array({map, gameplay ? Json(*gameplay) : Json(nullptr)});
  VT_TRY(JsonText page, cached_page(*state, call.name(), to_compact(key), [&](db::Connection& conn) -> Result<Json> {
           return analytics::map_meta(conn, map, gameplay);
         }));
  return CommandValue(std::move(page));
}

CommandResult planner_strength(Call& call) {
  VT_TRY(std::vector<std::string> names, call.args().text_list("names"));
  VT_TRY(AppState * state, call.state());
  const Json key = Json::array({Json(names)});
  VT_TRY(JsonText page, cached_page(*state, call.name(), to_compact(key),
                                    [&](db::Connection& conn) { return coaching::planner_strength_of(conn, names); }));
  return CommandValue(std::move(page));
}

}  // namespace

void register_planner_commands(CommandTable& table) {
  table.set("planner_data", planner_data);
  table.set("planner_meta", planner_meta);
  table.set("planner_strength", planner_strength);
}

}  // namespace vantrel::app
