// The battle points command: `battle_points` {arenaId}, the key points of one battle.
#include "app/commands/commands.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "core/pages/battle_points.h"

namespace vantrel::app {
namespace {

CommandResult battle_points(Call& call) {
  VT_TRY(std::string arena_id, call.args().text("arenaId"));
  VT_TRY(AppState * state, call.state());
  VT_TRY(JsonText page,
         cached_page(*state, call.name(), to_compact(Json::array({arena_id})),
                     [&](db::Connection& conn) { return pages::compute_battle_points(conn, arena_id); }));
  return CommandValue(std::move(page));
}

}  // namespace

void register_battle_points_commands(CommandTable& table) { table.set("battle_points", battle_points); }

}  // namespace vantrel::app
