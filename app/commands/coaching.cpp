// The coaching page commands, each reading its arguments and answering through the view cache on
// a read connection: `insights` {filter}, `coach` {filter} (its period trend dated by the App's
// clock).
#include "app/app.h"
#include "app/args.h"
#include "app/commands/commands.h"
#include "app/commands/filter_page.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "core/coaching/coach.h"
#include "core/coaching/insights.h"

namespace vantrel::app {
namespace {

CommandResult coach(Call& call) {
  VT_TRY(db::Filter filter, call.args().required<db::Filter>("filter", Args::read_filter));
  VT_TRY(AppState * state, call.state());
  const std::int64_t now = call.app().clock().unix_now();
  VT_TRY(JsonText page, cached_page(*state, call.name(), db::filter_to_json(filter), [&](db::Connection& conn) {
           return coaching::build_coach_report(conn, filter, now);
         }));
  return CommandValue(std::move(page));
}

}  // namespace

void register_coaching_commands(CommandTable& table) {
  table.set("insights", [](Call& call) { return filter_page_command(call, coaching::build_insights); });
  table.set("coach", coach);
}

}  // namespace vantrel::app
