#include "app/workers.h"

#include "core/util/text.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/platform/folders.h"

namespace vantrel::app {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

bool sleep(App& app, std::chrono::seconds s) { return app.clock().sleep_for(duration_cast<milliseconds>(s)); }

// A failure inside a cycle is dropped; the next cycle tries again.
template <typename F>
void guarded(F&& cycle) {
  try {
    cycle();
  } catch (...) {
  }
}

}  // namespace

void game_lists_refresher(App& app, std::filesystem::path db_path) {
  auto opened = db::open_database(db_path.string());
  if (!opened.ok()) return;
  std::unique_ptr<db::Connection> conn = std::move(opened).value();
  do {
    guarded([&] {
    auto replay_dir = db::get_setting(*conn, "replay_dir");
    if (replay_dir && !replay_dir->empty()) {
      if (auto game_dir = platform::game_folder_of_replays(*replay_dir)) {
        auto extracted = app.services().extract_game_lists(*game_dir, *conn, false);
        if (extracted.ok() && extracted.value()) {
          (void)app.services().refresh_reference_data(*conn);
          const GameLists& lists = *extracted.value();
          (void)app.emit("game-lists", Json{{"maps", lists.maps}, {"vehicles", lists.vehicles}});
        }
      }
    }
    });
  } while (sleep(app, kGameListsInterval));
}

void auto_import_poller(App& app, std::filesystem::path db_path, ImportGuardHandle guard) {
  while (sleep(app, kAutoImportInterval)) {
    AppState* state = lookup_app_state(app);
    if (!state) return;
    guarded([&] {
    std::optional<std::string> replay_dir, auto_import;
    {
      std::lock_guard lock(state->main_db.lock);
      replay_dir = db::get_setting(*state->main_db.conn, "replay_dir");
      auto_import = db::get_setting(*state->main_db.conn, "auto_import");
    }
    if (auto_import.value_or("1") != "0") {
      (void)app.services().run_import(app, db_path, replay_dir.value_or(""), guard);
    }
    auto_update_mod(app);
    });
  }
}

void auto_update_mod(App& app) {
  AppState* state = lookup_app_state(app);
  if (!state) return;
  std::optional<std::string> replay_dir, mod_auto;
  {
    std::lock_guard lock(state->main_db.lock);
    replay_dir = db::get_setting(*state->main_db.conn, "replay_dir");
    mod_auto = db::get_setting(*state->main_db.conn, "mod_auto");
  }
  if (!replay_dir || replay_dir->empty()) return;
  std::optional<std::filesystem::path> written;
  guarded([&] { written = app.services().update_recorder(*replay_dir, mod_auto && *mod_auto == "1"); });
  if (written) (void)app.emit("mod-updated", Json(written->string()));
}

Status emit_career_synced(App& app, const Json& report) { return app.emit("career-synced", report); }

void account_sync_cycle(App& app) {
  AppState* state = lookup_app_state(app);
  if (!state) return;
  std::optional<std::string> synced;
  {
    std::lock_guard lock(state->main_db.lock);
    synced = db::get_setting(*state->main_db.conn, "career_synced");
  }
  std::int64_t last = synced ? parse_whole_number(*synced).value_or(0) : 0;
  std::string wg_app_id = read_setting(*state, "wg_app_id");
  std::string tomato_key = read_setting(*state, "tomato_key");
  bool keyed = !wg_app_id.empty() || !tomato_key.empty();
  // Compared without overflow: a stored time far in the past or future still orders correctly.
  std::int64_t now = app.clock().unix_now();
  bool stale = last < 0 ? now > kCareerSyncMaxAge + last : now - kCareerSyncMaxAge > last;
  if (stale && keyed) {
    auto report = app.services().run_career_sync(*state, wg_app_id, tomato_key);
    if (report.ok()) (void)emit_career_synced(app, report.value());
  }
  bool archive_started = false;
  {
    std::lock_guard lock(state->main_db.lock);
    archive_started = db::get_setting(*state->main_db.conn, "tomato_archive").has_value();
  }
  if (!archive_started && !tomato_key.empty()) (void)app.services().start_tomato_archive(app, false);
}

void auto_sync_task(App& app) {
  // Each wait occupies a thread of the blocking pool; each cycle runs on a worker.
  struct Loop {
    static void next(App& app, std::chrono::seconds wait) {
      app.runtime().sleep_blocking(duration_cast<milliseconds>(wait), [&app] {
        guarded([&] { account_sync_cycle(app); });
        next(app, kAccountSyncInterval);
      });
    }
  };
  Loop::next(app, kAccountSyncFirstWait);
}

}  // namespace vantrel::app
