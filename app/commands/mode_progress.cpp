// The mode progress page command: `mode_progress` {filter}.
#include "app/commands/commands.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "core/analytics/mode_progress.h"

namespace vantrel::app {
namespace {

CommandResult mode_progress(Call& call) {
  VT_TRY(db::Filter filter, call.args().required<db::Filter>("filter", Args::read_filter));
  VT_TRY(AppState * state, call.state());
  VT_TRY(JsonText page, cached_page(*state, call.name(), db::filter_to_json(filter), [&](db::Connection& conn) {
           return analytics::compute_mode_progress(conn, filter);
         }));
  return CommandValue(std::move(page));
}

}  // namespace

void register_mode_progress_commands(CommandTable& table) { table.set("mode_progress", mode_progress); }

}  // namespace vantrel::app
