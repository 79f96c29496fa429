// The player lookup commands: `player_search` (an account search by name) and `player_profile`
// (another player's public profile with the user's battles with them). Both wait on the network,
// so they run on the blocking pool.
#include "app/app.h"
#include "app/commands/commands.h"
#include "app/state.h"
#include "core/db/settings.h"
#include "core/online/player.h"

namespace vantrel::app {
namespace {

CommandResult player_search(Call& call) {
  VT_TRY(AppState * state, call.state());
  VT_TRY(std::string name, call.args().text("name"));
  const std::string app_id = read_setting(*state, db::kSettingWgAppId);
  call.defer_blocking([state, app_id, name = std::move(name)]() -> CommandResult {
    auto answer = online::player_search(*state->http_client, app_id, name);
    if (!answer.ok()) return Error(answer.error().message());
    return CommandValue(std::move(answer).value());
  });
  return CommandValue(Json(nullptr));
}

CommandResult player_profile(Call& call) {
  VT_TRY(AppState * state, call.state());
  VT_TRY(std::int64_t account_id, call.args().i64("accountId"));
  const std::string app_id = read_setting(*state, db::kSettingWgAppId);
  const std::string tomato_key = read_setting(*state, db::kSettingTomatoKey);
  call.defer_blocking([state, app_id, tomato_key, account_id]() -> CommandResult {
    auto answer = online::player_profile(*state->http_client, state->main_db.lock, *state->main_db.conn, app_id,
                                         tomato_key, account_id);
    if (!answer.ok()) return Error(answer.error().message());
    return CommandValue(std::move(answer).value());
  });
  return CommandValue(Json(nullptr));
}

}  // namespace

void register_player_commands(CommandTable& table) {
  table.set("player_search", player_search);
  table.set("player_profile", player_profile);
}

}  // namespace vantrel::app
