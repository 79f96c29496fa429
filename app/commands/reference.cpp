// import_reference and reference_info: the reference replays folder of the Settings page.
#include <filesystem>
#include <system_error>

#include "app/app.h"
#include "app/commands/commands.h"
#include "app/state.h"
#include "core/db/settings.h"
#include "core/import/reference.h"
#include "core/platform/folders.h"
#include "core/util/utf8.h"

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kReferenceDirSetting = "reference_dir";

// The folder named by the setting when it is not empty, else the data folder's "reference".
Result<fs::path> reference_folder(const std::optional<std::string>& setting) {
  if (setting && !setting->empty()) return fs::path(*setting);
  return platform::default_reference_dir();
}

// A failed query and a missing row both count as 0, so one unreadable count does not cost
// reference_info its whole answer.
std::int64_t count_or_zero(db::Connection& conn, std::string_view sql) {
  auto row = conn.query_row(sql);
  if (!row.ok() || !*row) return 0;
  return (**row).i64(0);
}

CommandResult import_reference(Call& call) {
  VT_TRY(AppState * state, call.state());
  VT_TRY(fs::path folder, reference_folder(read_setting(*state, kReferenceDirSetting)));
  std::error_code ec;
  fs::create_directories(folder, ec);  // a folder that cannot be made lists as empty
  vantrel::import::InsertBenchRows insert = call.app().services().insert_bench_rows;
  // The task gets its own copies of the path, the folder and the insert function, so it does not
  // lean on this function's locals after the return. It is handed the database path and not the
  // main connection, whose lock is therefore not taken here for the import.
  call.defer_blocking([db_path = state->db_path, folder, insert = std::move(insert)]() -> CommandResult {
    auto answer = import::import_reference_replays(db_path.string(), folder, insert);
    if (!answer.ok()) return Error(answer.error().message());
    return CommandValue(import::reference_import_json(*answer));
  });
  return CommandValue(Json(nullptr));
}

CommandResult reference_info(Call& call) {
  VT_TRY(AppState * state, call.state());
  std::lock_guard lock(state->main_db.lock);
  if (!state->main_db.conn) return Error("the database is closed");
  db::Connection& conn = *state->main_db.conn;
  // The setting is read through the connection that is already locked here, and the lock is held
  // until the answer is built, so the folder and the counts come from one locked stretch.
  VT_TRY(fs::path folder, reference_folder(db::get_setting(conn, kReferenceDirSetting)));
  Json unfinished = Json::array();
  (void)conn.query_each("SELECT path, mtime FROM files WHERE status='unfinished' ORDER BY mtime DESC LIMIT 20", {},
                        [&](const db::Statement& st) {
                          // A row whose path is not text or whose mtime is not an integer is
                          // passed over and the reading goes on. The query's limit applies before
                          // this test, so 20 rows with one such row list 19 files.
                          if (st.column_type(0) != SQLITE_TEXT || st.column_type(1) != SQLITE_INTEGER) return true;
                          unfinished.push_back({{"mtime", st.column_i64(1)}, {"path", st.column_text(0)}});
                          return true;
                        });
  Json out = Json::object();
  // A file system path need not be valid Unicode, but JSON text must be.
  out["dir"] = utf8_lossy(folder.native());
  out["player_battles"] = count_or_zero(conn, "SELECT count(*) FROM bench WHERE mine>=0");
  // Rows of one battle share an arena_id and count once: 30 reference rows with the same arena_id
  // add 1.
  out["reference_battles"] = count_or_zero(conn, "SELECT count(DISTINCT arena_id) FROM bench WHERE reference=1");
  out["unfinished"] = std::move(unfinished);
  return CommandValue(std::move(out));
}

}  // namespace

void register_reference_commands(CommandTable& table) {
  table.set("import_reference", import_reference);
  table.set("reference_info", reference_info);
}

}  // namespace vantrel::app
