/*
 * Runs the app's recurring upkeep: game lists, replay import, the mod check and the account sync.
 * Two thread bodies loop on the clock's sleep, while the account sync books its own next run on
 * the runtime. Their work goes through `guarded`, so an exception ends one cycle and not the loop.
 * Settings are read again in each cycle, so a changed one counts from the next. Where the main
 * connection is read directly, its lock covers just those reads and is released before the slow
 * service calls.
 */
#include "app/workers.h"

#include <fmt/format.h>

#include <exception>
#include <system_error>

#include "app/commands/import.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/platform/folders.h"
#include "core/platform/log.h"
#include "core/util/text.h"

namespace vantrel::app {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// False means the clock was shut down, and it ends the calling loop.
bool sleep(App& app, std::chrono::seconds s) { return app.clock().sleep_for(duration_cast<milliseconds>(s)); }

// A failure inside a cycle is logged under `topic`; the next cycle tries again.
template <typename F>
void guarded(std::string_view topic, F&& cycle) {
  // An exception leaving a thread body would end the process through std::terminate, so values not
  // derived from std::exception are caught too.
  try {
    cycle();
  } catch (const std::exception& e) {
    platform::log_warning(topic, e.what());
  } catch (...) {
    platform::log_warning(topic, "unexpected failure");
  }
}

// A replays folder that is set but cannot be read is a failure of the cycle (the pass itself
// finds no files there and still merges the inbox).
void check_replays_folder(const std::string& replay_dir) {
  if (replay_dir.empty()) return;
  std::error_code ec;
  // With `ec` the test does not throw; `ec` stays clear when the path exists but is something
  // else, such as a file, hence the separate text.
  if (std::filesystem::is_directory(replay_dir, ec)) return;
  const std::string why = ec ? ec.message() : std::string("not a folder");
  platform::log_warning(kAutoImportTopic, fmt::format("the replays folder {} cannot be read: {}", replay_dir, why));
}

}  // namespace

void game_lists_refresher(App& app, std::filesystem::path db_path) {
  auto opened = db::open_database(db_path.string());
  if (!opened.ok()) {
    platform::log_warning(kGameListsTopic, opened.error().context("open database").to_string());
    return;
  }
  std::unique_ptr<db::Connection> conn = std::move(opened).value();
  // The first pass runs at once, before any wait, unlike the poller, which sleeps first.
  do {
    guarded(kGameListsTopic, [&] {
      auto replay_dir = db::get_setting(*conn, "replay_dir");
      if (replay_dir && !replay_dir->empty()) {
        if (auto game_dir = platform::game_folder_of_replays(*replay_dir)) {
          auto extracted = app.services().extract_game_lists(*game_dir, *conn, false);
          if (!extracted.ok()) {
            platform::log_warning(kGameListsTopic, extracted.error().to_string());
          } else if (extracted.value()) {
            // Reached only when the extraction handed back lists; an empty success skips it
            // quietly. A failed refresh is logged and the lists are still sent.
            if (auto st = app.services().refresh_reference_data(*conn); !st.ok()) {
              platform::log_warning(kGameListsTopic, st.error().context("reference data").to_string());
            }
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
    guarded(kAutoImportTopic, [&] {
      std::optional<std::string> replay_dir, auto_import;
      {
        // `auto_update_mod` takes this lock again later in the same cycle, so it has to be
        // released with this block.
        std::lock_guard lock(state->main_db.lock);
        replay_dir = db::get_setting(*state->main_db.conn, "replay_dir");
        auto_import = db::get_setting(*state->main_db.conn, "auto_import");
      }
      // A missing setting counts as on; only exactly "0" skips the import.
      if (auto_import.value_or("1") != "0") {
        check_replays_folder(replay_dir.value_or(""));
        auto imported = app.services().run_import(app, db_path, replay_dir.value_or(""), guard);
        // A pass the user started is running: not a failure, the next cycle imports.
        if (!imported.ok() && imported.error().message() != kImportRunning) {
          platform::log_warning(kAutoImportTopic, imported.error().to_string());
          // The pass may have ended part-way: its progress ends with the error, which the page's
          // bar shows in place of the last count.
          if (!replay_dir.value_or("").empty()) {
            (void)app.emit("scan-progress", Json{{"error", imported.error().message()}});
          }
        }
      }
      // Outside the condition, so the mod is checked even with auto-import off or after an import
      // that returned an error.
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
  // Unlike `auto_import`, a missing setting counts as off. The check still runs then, with false
  // passed on.
  const bool install_allowed = mod_auto && *mod_auto == "1";
  // Guarded under its own topic; after an exception `written` stays empty and no event goes out.
  guarded(kModUpdateTopic, [&] { written = app.services().update_recorder(*replay_dir, install_allowed); });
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
  // A missing or unreadable stamp becomes 0, which makes the sync due.
  std::int64_t last = synced ? parse_whole_number(*synced).value_or(0) : 0;
  std::string wg_app_id = read_setting(*state, "wg_app_id");
  std::string tomato_key = read_setting(*state, "tomato_key");
  bool keyed = !wg_app_id.empty() || !tomato_key.empty();
  // Compared without overflow: a stored time far in the past or future still orders correctly.
  std::int64_t now = app.clock().unix_now();
  // Adding to a negative `last` cannot overflow, whereas subtracting a hugely negative one from
  // `now` could. With now = 1700000000 the limit is 1699989200: a stamp of 1699989000 is stale,
  // 1699990000 is not, and an age of exactly 10800 s is not yet stale.
  bool stale = last < 0 ? now > kCareerSyncMaxAge + last : now - kCareerSyncMaxAge > last;
  if (stale && keyed) {
    auto report = app.services().run_career_sync(*state, wg_app_id, tomato_key);
    if (report.ok()) {
      (void)emit_career_synced(app, report.value());
    } else {
      platform::log_warning(kAccountSyncTopic, report.error().to_string(), {wg_app_id, tomato_key});
    }
  }
  bool archive_started = false;
  {
    std::lock_guard lock(state->main_db.lock);
    // Presence alone counts, whatever the value. Until the setting exists, each cycle with a
    // Tomato key tries the start again, even when the career data is fresh.
    archive_started = db::get_setting(*state->main_db.conn, "tomato_archive").has_value();
  }
  if (!archive_started && !tomato_key.empty()) {
    if (auto st = app.services().start_tomato_archive(app, false); !st.ok()) {
      platform::log_warning(kAccountSyncTopic, st.error().context("Tomato archive").to_string(),
                            {wg_app_id, tomato_key});
    }
  }
}

void auto_sync_task(App& app) {
  // Each wait occupies a thread of the blocking pool; each cycle runs on a worker.
  struct Loop {
    // The next wait is booked after the cycle ends, so cycles of this chain do not overlap: one
    // that takes 20 s puts the starts 620 s apart. `app` is captured by reference and must outlive
    // the chain.
    static void next(App& app, std::chrono::seconds wait) {
      app.runtime().sleep_blocking(duration_cast<milliseconds>(wait), [&app] {
        guarded(kAccountSyncTopic, [&] { account_sync_cycle(app); });
        next(app, kAccountSyncInterval);
      });
    }
  };
  Loop::next(app, kAccountSyncFirstWait);
}

}  // namespace vantrel::app
