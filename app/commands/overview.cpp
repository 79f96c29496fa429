// The overview page command: `overview` {filter}.
#include "app/commands/commands.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "core/analytics/overview.h"

namespace vantrel::app {
namespace {

CommandResult overview(Call& call) {
  VT_TRY(db::Filter filter, call.args().required<db::Filter>("filter", Args::read_filter));
  VT_TRY(AppState * state, call.state());
  VT_TRY(JsonText page, cached_page(*state, call.name(), db::filter_to_json(filter), [&](db::Connection& conn) {
           return analytics::compute_overview(conn, filter);
         }));
  return CommandValue(std::move(page));
}

}  // namespace

void register_overview_commands(CommandTable& table) { table.set("overview", overview); }

}  // namespace vantrel::app
