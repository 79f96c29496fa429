// The phase statistics page command: `phase_stats` {filter}.
#include "app/commands/commands.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "core/analytics/phase_stats.h"

namespace vantrel::app {
namespace {

CommandResult phase_stats(Call& call) {
  VT_TRY(db::Filter filter, call.args().required<db::Filter>("filter", Args::read_filter));
  VT_TRY(AppState * state, call.state());
  VT_TRY(JsonText page, cached_page(*state, call.name(), db::filter_to_json(filter), [&](db::Connection& conn) {
           return analytics::compute_phase_stats(conn, filter);
         }));
  return CommandValue(std::move(page));
}

}  // namespace

void register_phase_stats_commands(CommandTable& table) { table.set("phase_stats", phase_stats); }

}  // namespace vantrel::app
