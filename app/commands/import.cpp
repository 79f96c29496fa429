// scan_now and open_replay_in_game, and the import pass behind the auto-import worker's seam.
#include "app/commands/import.h"

#include <sys/stat.h>

#include "app/battle_snapshot.h"
#include "app/commands/commands.h"
#include "core/gamedata/game_folder.h"
#include "core/platform/folders.h"
#include "core/platform/process.h"
#include "core/util/file.h"

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;

// Both commands check settings and stored data first and then hand the work on: scan_now queues an
// import on the blocking pool, while open_replay_in_game starts the game client with one stored
// replay path. scan_now and the service installed for other callers meet in run_import, which
// admits one pass at a time and connects the pass to the App's events, clock, bench rebuild and
// job pool. The summary goes back as serialized text for the command and as parsed JSON for the
// service.
constexpr const char* kNoReplayFolder = "Choose your World of Tanks replays folder in Settings first.";
constexpr const char* kNoReplayFile = "There's no replay file for this battle.";
constexpr const char* kNoExecutable = "Couldn't find WorldOfTanks.exe in the game folder.";

// Clears the guard's flag on every way out of a pass.
class GuardHold {
 public:
  // Construct it only after this pass has set the flag itself: the destructor clears the flag
  // without asking who set it.
  explicit GuardHold(ImportGuard& guard) : guard_(guard) {}
  ~GuardHold() {
    std::lock_guard lock(guard_.lock);
    guard_.running = false;
  }
  // A copy would clear the flag a second time, perhaps while a later pass is running.
  GuardHold(const GuardHold&) = delete;
  GuardHold& operator=(const GuardHold&) = delete;

 private:
  ImportGuard& guard_;
};

CommandResult scan_now(Call& call) {
  VT_TRY(AppState * state, call.state());
  std::string folder = read_setting(*state, "replay_dir");
  if (folder.empty()) return Error(kNoReplayFolder);
  std::error_code ec;
  if (!fs::is_directory(fs::path(folder), ec)) return make_error("The replays folder {} does not exist", folder);
  App& app = call.app();
  // The job holds its own copies of the paths and the guard handle because it may run after this
  // handler's locals are gone; the App is held by reference and must outlive it.
  call.defer_blocking([&app, db_path = state->db_path, folder, guard = state->import_guard]() -> CommandResult {
    auto summary = run_import(app, db_path, folder, guard);
    if (!summary.ok()) return Error(summary.error().message());
    return CommandValue(
        JsonText{std::make_shared<const std::string>(import::serialize_import_summary(std::move(*summary)))});
  });
  return CommandValue(Json(nullptr));
}

bool metadata_readable(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

CommandResult open_replay_in_game(Call& call) {
  VT_TRY(AppState * state, call.state());
  VT_TRY(std::string arena_id, call.args().text("arenaId"));
  std::optional<std::string> replay;
  {
    // The lock covers the query alone, so the setting is read and the game started without it. A
    // closed connection, a failed query and a missing row all leave the replay empty and end in
    // the same message.
    std::lock_guard lock(state->main_db.lock);
    if (state->main_db.conn) {
      auto row = state->main_db.conn->query_row(
          "SELECT path FROM files WHERE arena_id=?1 AND path NOT LIKE 'mod:%' AND path LIKE '%.wotreplay' LIMIT 1",
          {arena_id});
      if (row.ok() && row.value()) replay = (*row.value()).opt_text(0);
    }
  }
  if (!replay) return Error(kNoReplayFile);
  VT_TRY(fs::path game, gamedata::game_folder_from_replay_dir(read_setting(*state, "replay_dir")));
  fs::path exe = game / "WorldOfTanks.exe";
  // The game's root folder is tried first, then win64: for /g that is /g/WorldOfTanks.exe, then
  // /g/win64/WorldOfTanks.exe. The client is given the root as its last argument in both cases.
  if (!metadata_readable(exe)) exe = game / "win64" / "WorldOfTanks.exe";
  if (!metadata_readable(exe)) return Error(kNoExecutable);
  VT_TRY_STATUS(platform::start_game_client(exe, *replay, game));
  return CommandValue(Json(nullptr));
}

}  // namespace

fs::path import_lock_path(const fs::path& db_path) {
  // += appends to the file name without a separator, where / would make a child path: /data/a.db
  // gives /data/a.db.import-lock.
  fs::path lock = db_path;
  lock += ".import-lock";
  return lock;
}

Result<import::ImportSummary> run_import(App& app, const fs::path& db_path, const std::string& replay_dir,
                                         const ImportGuardHandle& guard) {
  if (!guard) return Error("the import guard is missing");
  {
    // Testing and setting the flag under one lock keeps two callers from both seeing it clear. The
    // lock is dropped before the pass starts, so a second caller is refused at once and does not
    // wait.
    std::lock_guard lock(guard->lock);
    if (guard->running) return Error(kImportRunning);
    guard->running = true;
  }
  // Declared before the file lock, so it is destroyed after it: by the time the flag is clear, the
  // file is free for the next pass in this process.
  GuardHold hold(*guard);
  // The guard holds one process; the lock file beside the database holds the others (the window
  // and vantrel-invoke on one home).
  VT_TRY(auto lock, FileLock::try_acquire(import_lock_path(db_path)));
  if (!lock) return Error(kImportRunning);
  vantrel::import::ImportHooks hooks;
  hooks.emit = [&app](std::string_view event, const Json& payload) {
    (void)app.emit(event, payload);
    // The pass wrote its last row: the pages' battles are read again now, before the next page asks.
    if (event == "data-changed") prepare_battle_snapshot(app);
  };
  hooks.now = [&app] { return app.clock().steady_now(); };
  // The inbox is optional: when its folder cannot be determined, the hook stays unset and the pass
  // still runs.
  if (auto inbox = platform::inbox_dir(); inbox.ok()) hooks.inbox = *inbox;
  hooks.rebuild_bench = [&app](db::Connection& conn) { return app.services().rebuild_bench(conn); };
  // New files are read and parsed on the blocking pool, one job a file, as many at once as cores.
  hooks.spawn = [&app](std::function<void()> job) { app.runtime().spawn_blocking(std::move(job)); };
  return import::run_import_pass(db_path.string(), replay_dir, hooks);
}

// Unlike scan_now, this runs the pass on the calling thread and returns when it is done. The
// summary is serialized and parsed again so that the service gives the same JSON shape as the
// command.
void install_import_service(AppServices& services) {
  services.run_import = [](App& app, const fs::path& db_path, const std::string& replay_dir,
                           const ImportGuardHandle& guard) -> Result<Json> {
    VT_TRY(auto summary, run_import(app, db_path, replay_dir, guard));
    return parse_json(import::serialize_import_summary(std::move(summary)));
  };
}

void register_import_commands(CommandTable& table) {
  table.set("scan_now", scan_now);
  table.set("open_replay_in_game", open_replay_in_game);
}

}  // namespace vantrel::app
