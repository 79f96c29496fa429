// `data_health`: the data-health report, answered through the view cache (key "data_health:null").
#include "app/commands/commands.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "core/status/health.h"

namespace vantrel::app {

void register_data_health(CommandTable& table) {
  table.set("data_health", [](Call& call) -> CommandResult {
    VT_TRY(AppState * state, call.state());
    VT_TRY(JsonText answer, cached_page(*state, call.name(), "null", [](db::Connection& conn) -> Result<Json> {
             return status::data_health_report(conn);
           }));
    return CommandValue(std::move(answer));
  });
}

}  // namespace vantrel::app
