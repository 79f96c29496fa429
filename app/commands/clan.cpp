// The clan commands: `clan_sync` (the user's own clan), `clan_scout` (the clans met in
// skirmishes) and `import_clan_replays` (clan mates' skirmish replays and Maneuvers packs). The
// first two wait on the network and the third reads files, so all run on the blocking pool.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/commands/commands.h"
#include "app/state.h"
#include "core/career/account.h"
#include "core/db/settings.h"
#include "core/import/clan_import.h"
#include "core/online/clan.h"

namespace vantrel::app {
namespace {

// One element that is not text fails the whole list: ["A", 5] is refused, not shortened to ["A"].
// An empty array passes and gives an empty list.
Result<std::vector<std::string>> read_texts(const Json& value) {
  if (!value.is_array()) return Error("expected a list of texts");
  std::vector<std::string> out;
  for (const Json& v : value) {
    if (!v.is_string()) return Error("expected a list of texts");
    out.push_back(v.get<std::string>());
  }
  return out;
}

// The setting is read up front and the rest happens in the deferred closure, whose Error or value
// is the outcome of the sync. The null returned at the end only says that the work was handed
// over.
CommandResult clan_sync(Call& call) {
  VT_TRY(AppState * state, call.state());
  const std::string app_id = read_setting(*state, db::kSettingWgAppId);
  // The closure takes its own copy of app_id and a plain pointer to the state, because this
  // function's locals are gone by the time it runs; the state must outlive the deferred work.
  call.defer_blocking([state, app_id]() -> CommandResult {
    std::optional<career::OwnAccount> account;
    {
      // This scope must end before the sync below. sync_own_clan is given the same mutex, and a
      // std::mutex locked twice by one thread does not work, so the guard covers just the account
      // lookup.
      std::lock_guard<std::mutex> guard(state->main_db.lock);
      account = career::resolve_own_account(*state->main_db.conn);
    }
    // Without a known account there is no id to sync by, so the command ends here, before the HTTP
    // client is used.
    if (!account) return Error(online::kNoAccountYet);
    auto answer =
        online::sync_own_clan(*state->http_client, state->main_db.lock, *state->main_db.conn, app_id, account->id);
    if (!answer.ok()) return Error(answer.error().message());
    return CommandValue(std::move(answer).value());
  });
  return CommandValue(Json(nullptr));
}

CommandResult clan_scout(Call& call) {
  VT_TRY(AppState * state, call.state());
  VT_TRY(std::vector<std::string> tags, call.args().required<std::vector<std::string>>("tags", read_texts));
  const std::string app_id = read_setting(*state, db::kSettingWgAppId);
  call.defer_blocking([state, app_id, tags = std::move(tags)]() -> CommandResult {
    // The mutex is handed over unlocked, as in clan_sync, so that the callee decides when the
    // connection is guarded.
    auto answer = online::scout_clans(*state->http_client, state->main_db.lock, *state->main_db.conn, app_id, tags);
    if (!answer.ok()) return Error(answer.error().message());
    return CommandValue(std::move(answer).value());
  });
  return CommandValue(Json(nullptr));
}

CommandResult import_clan_replays(Call& call) {
  VT_TRY(AppState * state, call.state());
  VT_TRY(std::vector<std::string> paths, call.args().required<std::vector<std::string>>("paths", read_texts));
  call.defer_blocking([state, paths = std::move(paths)]() -> CommandResult {
    // Unlike the two network commands, this one holds the lock for the whole import, so other
    // users of the main connection wait until it ends.
    std::lock_guard<std::mutex> guard(state->main_db.lock);
    auto summary = import::import_clan_replays(*state->main_db.conn, paths);
    if (!summary.ok()) return Error(summary.error().message());
    // The summary is already serialized, so it travels as JsonText and is not turned into a Json
    // value first.
    return CommandValue(
        JsonText{std::make_shared<const std::string>(import::serialize_import_summary(std::move(summary).value()))});
  });
  return CommandValue(Json(nullptr));
}

}  // namespace

void register_clan_commands(CommandTable& table) {
  table.set("clan_sync", clan_sync);
  table.set("clan_scout", clan_scout);
  table.set("import_clan_replays", import_clan_replays);
}

}  // namespace vantrel::app
