#include "app/setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/state.h"
#include "app/workers.h"
#include "core/db/database.h"
#include "core/db/own_battles.h"
#include "core/db/settings.h"
#include "core/online/hosts.h"
#include "core/online/http_client.h"
#include "core/online/region.h"
#include "core/online/tomato_job.h"
#include "core/platform/folders.h"
#include "core/platform/log.h"

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kParserVersion = "6";
constexpr int kReadConnectionAttempts = 2;

Result<fs::path> resolve_app_data_dir() {
  VT_TRY(fs::path dir, platform::database_dir());
  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (ec) return make_error("cannot create {}: {}", dir.string(), ec.message());
  // The program's own folder holds the database: private to the user, like the key's folder.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return make_error("cannot create {}: {}", dir.string(), std::strerror(errno));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return make_error("{} is not a folder", dir.string());
  if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) (void)::chmod(dir.c_str(), st.st_mode & 0700);
  return dir;
}

std::optional<fs::path> executable_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path() || !exe.has_filename()) return std::nullopt;
  return exe;
}

// A start-up step that failed and stops the program: logged, then returned with the step's name.
Error stop_step(Error cause, const char* step) {
  Error failed = std::move(cause).context(step);
  platform::log_warning(kStartUpTopic, failed.to_string());
  return failed;
}

// A start-up step that failed without stopping the program.
void note_step(const Error& cause, const char* step) {
  platform::log_warning(kStartUpTopic, cause.context(step).to_string());
}

}  // namespace

Status setup_app(App& app) {
  // 1-2. The application data folder and the main connection in it.
  auto data_dir = resolve_app_data_dir();
  if (!data_dir.ok()) return stop_step(std::move(data_dir).error(), "app data dir");
  fs::path db_path = data_dir.value() / "vantrel.db";
  auto main = db::open_database(db_path.string());
  if (!main.ok()) return stop_step(std::move(main).error(), "open database");
  std::unique_ptr<db::Connection> conn = std::move(main).value();

  // 3. Reference data.
  if (auto st = app.services().refresh_reference_data(*conn); !st.ok()) {
    return stop_step(std::move(st).error(), "reference data");
  }

  // 4. Replays parsed by an older reader are parsed again (left-early ones, and those it could
  // not read, too).
  if (db::get_setting(*conn, "parser_version").value_or("") != kParserVersion) {
    if (auto cleared = conn->execute(
            "DELETE FROM files WHERE status IN ('ok','error') OR (status='unfinished' AND path NOT LIKE 'mod:%')");
        !cleared.ok()) {
      note_step(cleared.error(), "parser version");
    }
    if (auto st = db::set_setting(*conn, "parser_version", kParserVersion); !st.ok()) {
      note_step(st.error(), "parser version");
    }
  }

  // 4b. Battles of other accounts marked over the stored ones (a database of an older build, or
  // one whose account changed outside the program).
  if (auto marked = db::mark_own_battles(*conn); !marked.ok()) note_step(marked.error(), "own battles");

  // 5. The replays folder, when none is set.
  if (db::get_setting(*conn, "replay_dir").value_or("").empty()) {
    auto found = platform::default_game_dirs();
    if (!found.empty()) {
      if (auto st = db::set_setting(*conn, "replay_dir", found.front().string()); !st.ok()) {
        note_step(st.error(), "replays folder");
      }
    }
  }

  // 6. The region, and the addresses of the online services.
  online::set_region(db::get_setting(*conn, "region").value_or("eu"));
  online::load_hosts(*conn);

  // 7-8. The import guard and up to two read connections.
  auto guard = std::make_shared<ImportGuard>();
  auto state = std::make_unique<AppState>(app.clock_handle());
  for (int i = 0; i < kReadConnectionAttempts; ++i) {
    auto reader = db::open_read_connection(db_path.string());
    if (!reader.ok()) {
      note_step(reader.error(), "read connection");
      continue;
    }
    auto shared = std::make_unique<SharedConnection>();
    shared->conn = std::move(reader).value();
    state->readers.push_back(std::move(shared));
  }

  // 9. The HTTP client.
  auto http = online::HttpClient::create();
  if (!http.ok()) return stop_step(std::move(http).error(), "http client");

  // 10-11. The Tomato job, then AppState itself.
  state->db_path = db_path;
  state->http_client = std::move(http).value();
  // Closing the program cuts short the requests of the background tasks it waits for.
  app.on_close([client = state->http_client] { client->close(); });
  state->import_guard = guard;
  state->tomato_job = std::make_shared<online::TomatoArchiveJob>();
  state->main_db.conn = std::move(conn);
  if (auto refused = app.manage(std::move(state))) release_app_state(std::move(refused));

  // 12. Leftover files of an earlier update: only the program's own, directly beside it.
  if (auto exe = executable_path()) {
    for (const std::string& failure : platform::remove_old_files(exe->parent_path(), exe->filename().string())) {
      platform::log_warning(kStartUpTopic, failure);
    }
  }

  // 13-15. The account sync, one mod check, then the two worker threads.
  auto_sync_task(app);
  auto_update_mod(app);
  if (auto st = app.start_thread([&app, db_path] { game_lists_refresher(app, db_path); }); !st.ok()) {
    return stop_step(std::move(st).error(), "failed to spawn thread");
  }
  if (auto st = app.start_thread([&app, db_path, guard] { auto_import_poller(app, db_path, guard); }); !st.ok()) {
    return stop_step(std::move(st).error(), "failed to spawn thread");
  }
  return {};
}

}  // namespace vantrel::app
