// Career commands: `sync_career` (the account sync on demand), run on the blocking pool so no
// command worker waits on the network; it sends "career-synced" with its report.
#include "app/app.h"
#include "app/commands/commands.h"
#include "app/services.h"
#include "app/state.h"
#include "app/workers.h"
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

}  // namespace

void register_career_commands(CommandTable& table) { table.set("sync_career", sync_career); }

}  // namespace vantrel::app
