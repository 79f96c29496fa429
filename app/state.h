// The one shared application state (`AppState`) that every command and background worker
// reaches, its lookup in the shell's state store, and `read_setting`.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/battle_snapshot.h"
#include "app/view_cache.h"
#include "core/db/connection.h"
#include "core/online/http_client.h"
#include "core/online/tomato_job.h"

namespace vantrel::app {

class App;

// A database connection behind its own lock.
struct SharedConnection {
  std::mutex lock;
  std::unique_ptr<db::Connection> conn;
};

// True while an import pass runs; shared by the `scan_now` command and the auto-import poller.
struct ImportGuard {
  std::mutex lock;
  bool running = false;
};
using ImportGuardHandle = std::shared_ptr<ImportGuard>;

struct AppState {
  explicit AppState(std::shared_ptr<Clock> clock) : view_cache(std::move(clock)) {}
  std::vector<std::unique_ptr<SharedConnection>> readers;  // 0 to 2, in the order they opened
  std::filesystem::path db_path;
  online::HttpClientHandle http_client;
  ImportGuardHandle import_guard;
  online::TomatoJobHandle tomato_job;
  SharedConnection main_db;
  SharedViewCache view_cache;
  BattleSnapshotSlot battle_snapshot;
};

// The registered state, or nullptr before start-up registered it.
AppState* lookup_app_state(App& app);

// A setting read through the main connection under its lock; empty text when the key is absent
// or cannot be read.
std::string read_setting(AppState& state, std::string_view key);

// Closes the connections and lets go of the shared handles (used for a refused second state).
void release_app_state(std::unique_ptr<AppState> state);

inline constexpr std::chrono::milliseconds kCloseWait{250};

// The end of a normal close, called only right before the process exits. When no import pass runs
// and no call holds the main connection longer than kCloseWait, the write-ahead log is checkpointed
// into "vantrel.db" and the connections are closed, so that the file alone holds every row.
// Otherwise nothing is written: the log keeps the data safe for the next start. The locks it took
// stay held, so that nothing reaches a closed connection before the exit. True when the checkpoint
// copied the whole log.
bool close_database_for_exit(App& app);

}  // namespace vantrel::app
