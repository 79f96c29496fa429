// Career commands: `sync_career` (the account sync on demand), run on the blocking pool so no
// command worker waits on the network; it sends "career-synced" with its report. `career`: the
// career view, answered through the view cache (key "career:null").
#include "app/app.h"
#include "app/commands/commands.h"
#include "app/services.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "app/workers.h"
#include "core/career/view.h"
#include "core/db/settings.h"

namespace vantrel::app {
namespace {

CommandResult sync_career(Call& call) {
  VT_TRY(AppState * state, call.state());
  const std::string wg_app_id = read_setting(*state, db::kSettingWgAppId);
  const std::string tomato_key = read_setting(*state, "tomato_key");
  App* app = &call.app();
  call.defer_blocking([state, app, wg_app_id, tomato_key]() -> CommandResult {
    auto report = app->services().run_career_sync(*state, wg_app_id, tomato_key);
    if (!report.ok()) return Error(report.error().message());
    (void)emit_career_synced(*app, *report);
    return CommandValue(std::move(report).value());
  });
  return CommandValue(Json(nullptr));
}

CommandResult career(Call& call) {
  VT_TRY(AppState * state, call.state());
  VT_TRY(JsonText answer, cached_page(*state, call.name(), "null", [](db::Connection& conn) -> Result<Json> {
           VT_TRY(career::CareerView view, career::compute_career(conn));
           return career::career_view_json(std::move(view));
         }));
  return CommandValue(std::move(answer));
}

}  // namespace

void register_career_commands(CommandTable& table) {
  table.set("sync_career", sync_career);
  table.set("career", career);
}

}  // namespace vantrel::app
