// Housekeeping that writes files for the user: `backup_db` (a copy of the database beside it,
// made under the main connection's lock) and the two saves into Downloads, `save_download`
// {name, dataB64} for a small file sent as Base64 and `save_download_raw` (the file as the raw
// body, its percent-encoded name in header "x-name"), which take no lock.
#include <ctime>

#include "app/commands/commands.h"
#include "app/state.h"
#include "core/status/backup.h"
#include "core/status/downloads.h"

namespace vantrel::app {

void register_housekeeping_commands(CommandTable& table) {
  table.set("backup_db", [](Call& call) -> CommandResult {
    VT_TRY(AppState * state, call.state());
    const std::filesystem::path target = state->db_path.parent_path() / status::backup_file_name(std::time(nullptr));
    std::lock_guard lock(state->main_db.lock);
    VT_TRY_STATUS(status::backup_database(*state->main_db.conn, target));
    return CommandValue(Json(target.string()));
  });
  table.set("save_download", [](Call& call) -> CommandResult {
    const Args args = call.args();
    VT_TRY(std::string name, args.text("name"));
    VT_TRY(std::string data, args.text("dataB64"));
    VT_TRY(std::string path, status::save_download_base64(name, data));
    return CommandValue(Json(std::move(path)));
  });
  table.set("save_download_raw", [](Call& call) -> CommandResult {
    const Bytes* body = call.invocation().raw_body();
    if (!body) return Error("expected raw bytes");
    const std::string name = status::download_name_from_header(call.invocation().header("x-name"));
    VT_TRY(std::string path, status::save_to_downloads(name, *body));
    return CommandValue(Json(std::move(path)));
  });
}

}  // namespace vantrel::app
