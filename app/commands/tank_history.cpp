// The tank history page command: `tank_history` {filter, tankId}.
#include <fmt/format.h>

#include "app/commands/commands.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "core/pages/tank_history.h"

namespace vantrel::app {
namespace {

CommandResult tank_history(Call& call) {
  const Args args = call.args();
  VT_TRY(db::Filter filter, args.required<db::Filter>("filter", Args::read_filter));
  VT_TRY(std::int64_t tank_id, args.i64("tankId"));
  VT_TRY(AppState * state, call.state());
  // The key is a JSON array put together as text, the filter first and the tank id last; for tank
  // 42 it ends in ",42]". Both must be in it, because the page is computed from both.
  std::string key = "[";
  db::write_filter_json(key, filter);
  key += fmt::format(",{}]", tank_id);
  // The lambda refers to the local filter and id, so it may run only during this call.
  VT_TRY(JsonText page, cached_page(*state, call.name(), key, [&](db::Connection& conn) {
           return pages::compute_tank_history(conn, filter, tank_id);
         }));
  return CommandValue(std::move(page));
}

}  // namespace

void register_tank_history_commands(CommandTable& table) { table.set("tank_history", tank_history); }

}  // namespace vantrel::app
