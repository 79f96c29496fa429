// The battle detail page command: `battle_detail` {arenaId}.
#include "app/commands/commands.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "core/pages/detail.h"

namespace vantrel::app {
namespace {

CommandResult battle_detail(Call& call) {
  VT_TRY(std::string arena_id, call.args().text("arenaId"));
  VT_TRY(AppState * state, call.state());
  // The cache key is the argument list as JSON, so arena id 123 gives ["123"]. An argument that
  // changes the page must be part of the key, or two different calls would share one answer.
  VT_TRY(JsonText page, cached_page(*state, call.name(), to_compact(Json::array({arena_id})),
                                    [&](db::Connection& conn) { return pages::load_battle_detail(conn, arena_id); }));
  return CommandValue(std::move(page));
}

}  // namespace

void register_battle_detail_commands(CommandTable& table) { table.set("battle_detail", battle_detail); }

}  // namespace vantrel::app
