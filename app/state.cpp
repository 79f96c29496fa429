#include "app/state.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>

#include "app/app.h"
#include "core/db/settings.h"
#include "core/platform/log.h"

namespace vantrel::app {

AppState* lookup_app_state(App& app) { return app.try_state<AppState>(); }

std::string read_setting(AppState& state, std::string_view key) {
  std::lock_guard lock(state.main_db.lock);
  if (!state.main_db.conn) return {};
  return db::get_setting(*state.main_db.conn, key).value_or("");
}

void release_app_state(std::unique_ptr<AppState> state) { state.reset(); }

namespace {

// Takes a lock that a short call may hold; false when it stays taken past the wait.
bool try_lock_briefly(std::mutex& lock, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

bool close_database_for_exit(App& app) {
  AppState* state = lookup_app_state(app);
  if (!state) return false;
  // Held until the process ends: no pass starts and no call reaches a closed connection.
  if (state->import_guard) {
    state->import_guard->lock.lock();
    if (state->import_guard->running) return false;
  }
  if (!try_lock_briefly(state->main_db.lock, kCloseWait)) return false;
  if (!state->main_db.conn) return false;
  for (auto& reader : state->readers) {
    if (try_lock_briefly(reader->lock, kCloseWait)) reader->conn.reset();
  }
  sqlite3* db = state->main_db.conn->raw();
  // No waiting on another connection's write: without the busy handler a checkpoint that would
  // wait copies what it can and reports busy.
  sqlite3_busy_timeout(db, 0);
  int log_frames = -1, copied = -1;
  const int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log_frames, &copied);
  // Busy: another connection kept the log from being emptied; what counts is that every frame was copied.
  const bool whole = (rc == SQLITE_OK || rc == SQLITE_BUSY) && log_frames >= 0 && log_frames == copied;
  if (!whole) {
    platform::log_warning("close", std::string("database checkpoint incomplete: ") + sqlite3_errmsg(db));
  }
  state->main_db.conn.reset();
  return whole;
}

}  // namespace vantrel::app
