// The loadouts page command: `loadouts` {filter}.
#include "app/commands/commands.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "core/analytics/loadouts.h"

namespace vantrel::app {
namespace {

CommandResult loadouts(Call& call) {
  VT_TRY(db::Filter filter, call.args().required<db::Filter>("filter", Args::read_filter));
  VT_TRY(AppState * state, call.state());
  VT_TRY(JsonText page, cached_page(*state, call.name(), db::filter_to_json(filter), [&](db::Connection& conn) {
           return analytics::compute_loadouts(conn, filter);
         }));
  return CommandValue(std::move(page));
}

}  // namespace

void register_loadouts_commands(CommandTable& table) { table.set("loadouts", loadouts); }

}  // namespace vantrel::app
