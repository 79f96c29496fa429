// The contribution commands: `battle_contribution` {arenaId} (one battle's win-probability curve
// and moments, null for a battle the model cannot read) and `contribution` {filter}.
#include "app/commands/commands.h"
#include "app/commands/filter_page.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "core/coaching/contribution.h"
#include "core/coaching/win_model.h"

namespace vantrel::app {
namespace {

// The model is fitted inside the closure given to the cache, so a page answered from the cache
// costs no fitting. The key is the arena id as a one-element JSON array.
CommandResult battle_contribution(Call& call) {
  VT_TRY(std::string arena_id, call.args().text("arenaId"));
  VT_TRY(AppState * state, call.state());
  VT_TRY(
      JsonText page,
      cached_page(*state, call.name(), to_compact(Json::array({arena_id})), [&](db::Connection& conn) -> Result<Json> {
        VT_TRY(coaching::WinModel model, coaching::fit_win_model(conn));
        VT_TRY(std::optional<Json> contribution, coaching::battle_contribution_of(conn, arena_id, model));
        // A battle without a contribution is a valid answer, so it becomes a JSON null page and
        // not an error.
        return contribution ? std::move(*contribution) : Json(nullptr);
      }));
  return CommandValue(std::move(page));
}

// Has exactly the FilterPage signature, which a function needs to convert to that pointer type and
// select the Json overload of filter_page_command.
Result<Json> contribution_page(db::Connection& conn, db::Filter filter) {
  return coaching::contribution_over(conn, filter);
}

CommandResult contribution(Call& call) { return filter_page_command(call, contribution_page); }

}  // namespace

void register_contribution_commands(CommandTable& table) {
  table.set("battle_contribution", battle_contribution);
  table.set("contribution", contribution);
}

}  // namespace vantrel::app
