// `sources_info`: what each data source has delivered, computed at each call on the main
// connection under its lock. `build_info`: the program's version and edition, the system it runs
// on (read once, at the first call, before the lock is taken, which only the two queries need),
// the newest battle's client and the battle count.
#include "app/commands/commands.h"
#include "app/context.h"
#include "app/state.h"
#include "core/status/build_info.h"
#include "core/status/sources.h"

namespace vantrel::app {

void register_status_commands(CommandTable& table) {
  table.set("sources_info", [](Call& call) -> CommandResult {
    VT_TRY(AppState * state, call.state());
    std::lock_guard lock(state->main_db.lock);
    VT_TRY(Json answer, status::sources_info(*state->main_db.conn));
    return CommandValue(std::move(answer));
  });
  table.set("build_info", [](Call& call) -> CommandResult {
    VT_TRY(AppState * state, call.state());
    // The system cannot change under a running program: it is read at the first call.
    static const std::string windows = status::join_windows_version(status::read_windows_value("ProductName"),
                                                                    status::read_windows_value("DisplayVersion"),
                                                                    status::read_windows_value("CurrentBuild"));
    std::lock_guard lock(state->main_db.lock);
    return CommandValue(status::build_info(*state->main_db.conn, make_context().version, kEdition, windows));
  });
}

}  // namespace vantrel::app
