// Online commands: `refresh_reference` (the WN8 expected values and the vehicle list from their
// online sources), run on the blocking pool so no command worker waits on the network, and
// `all_sources` {filter} (the own battles with the Tomato archive's, a cached page view).
#include "app/app.h"
#include "app/commands/commands.h"
#include "app/commands/filter_page.h"
#include "app/state.h"
#include "core/db/settings.h"
#include "core/online/all_sources.h"
#include "core/online/reference.h"

namespace vantrel::app {
namespace {

CommandResult refresh_reference(Call& call) {
  VT_TRY(AppState * state, call.state());
  const std::string app_id = read_setting(*state, db::kSettingWgAppId);
  App* app = &call.app();
  call.defer_blocking([state, app, app_id]() -> CommandResult {
    auto answer = online::refresh_reference(*state->http_client, state->main_db.lock, *state->main_db.conn, app_id,
                                            app->clock().unix_now());
    if (!answer.ok()) return Error(answer.error().message());
    return CommandValue(std::move(answer).value());
  });
  return CommandValue(Json(nullptr));
}

Result<Json> all_sources(db::Connection& conn, db::Filter filter) {
  return online::compare_all_sources(conn, std::move(filter));
}

}  // namespace

void register_online_commands(CommandTable& table) {
  table.set("refresh_reference", refresh_reference);
  table.set("all_sources", [](Call& call) { return filter_page_command(call, all_sources); });
}

}  // namespace vantrel::app
