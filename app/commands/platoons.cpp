// The platoons page command: `platoons` {filter}.
#include "app/commands/commands.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "core/analytics/platoons.h"

namespace vantrel::app {
namespace {

CommandResult platoons(Call& call) {
  VT_TRY(db::Filter filter, call.args().required<db::Filter>("filter", Args::read_filter));
  VT_TRY(AppState * state, call.state());
  VT_TRY(JsonText page, cached_page(*state, call.name(), db::filter_to_json(filter), [&](db::Connection& conn) {
           return analytics::compute_platoons(conn, filter);
         }));
  return CommandValue(std::move(page));
}

}  // namespace

void register_platoons_commands(CommandTable& table) { table.set("platoons", platoons); }

}  // namespace vantrel::app
