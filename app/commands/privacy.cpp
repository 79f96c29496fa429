// `privacy_report`, `privacy_find` and `privacy_cleanup`: the Privacy page's report, its search
// for a name in all local data and its clean-up, each on the main connection under its lock (the
// search holds it through its file scans too). The clean-up empties the view cache after it
// succeeds, once the connection's lock is released.
#include "app/commands/commands.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "core/mod/status.h"
#include "core/platform/folders.h"
#include "core/status/privacy.h"

namespace vantrel::app {

void register_privacy_commands(CommandTable& table) {
  table.set("privacy_report", [](Call& call) -> CommandResult {
    VT_TRY(AppState * state, call.state());
    // The status file is read before the lock is taken.
    auto inbox = platform::inbox_dir();
    const Json recorder = inbox.ok() ? mod::read_mod_status(*inbox) : Json(nullptr);
    std::lock_guard lock(state->main_db.lock);
    VT_TRY(Json report, status::build_privacy_report(*state->main_db.conn, recorder));
    return CommandValue(std::move(report));
  });
  table.set("privacy_find", [](Call& call) -> CommandResult {
    VT_TRY(AppState * state, call.state());
    VT_TRY(std::string name, call.args().text("name"));
    const std::string replay_dir = read_setting(*state, "replay_dir");
    std::optional<std::filesystem::path> replays;
    if (!replay_dir.empty()) replays = std::filesystem::path(replay_dir);
    auto data = platform::data_dir();
    const std::filesystem::path data_dir = data.ok() ? *data : std::filesystem::path();
    std::lock_guard lock(state->main_db.lock);
    VT_TRY(Json answer, status::search_personal_data(*state->main_db.conn, name, replays, data_dir));
    return CommandValue(std::move(answer));
  });
  table.set("privacy_cleanup", [](Call& call) -> CommandResult {
    VT_TRY(AppState * state, call.state());
    VT_TRY(std::string what, call.args().text("what"));
    std::uint64_t removed = 0;
    {
      std::lock_guard lock(state->main_db.lock);
      VT_TRY(removed, status::privacy_cleanup(*state->main_db.conn, what));
    }
    reset_view_cache(*state);
    return CommandValue(Json{{"removed", removed}});
  });
}

}  // namespace vantrel::app
