// The background workers: the game-list refresher and the replay auto-import poller (threads),
// the companion-mod check, and the account-sync task on the runtime. They poll on fixed timers
// read from the App's clock, log every failure (core/platform/log.h) and try again at the next cycle.
#pragma once

#include <chrono>
#include <filesystem>

#include "app/app.h"
#include "app/state.h"

namespace vantrel::app {

inline constexpr std::chrono::seconds kGameListsInterval{300};
inline constexpr std::chrono::seconds kAutoImportInterval{30};
inline constexpr std::chrono::seconds kAccountSyncFirstWait{8};
inline constexpr std::chrono::seconds kAccountSyncInterval{600};
inline constexpr std::int64_t kCareerSyncMaxAge = 10800;  // seconds

// The topics of the workers' log lines.
inline constexpr const char* kAutoImportTopic = "auto-import";
inline constexpr const char* kGameListsTopic = "game-list refresh";
inline constexpr const char* kModUpdateTopic = "mod update";
inline constexpr const char* kAccountSyncTopic = "account sync";
inline constexpr const char* kTomatoDownloadTopic = "Tomato download";

// Thread bodies; they return only when the App's clock is shut down (or, for the refresher,
// when its own connection cannot be opened).
void game_lists_refresher(App& app, std::filesystem::path db_path);
void auto_import_poller(App& app, std::filesystem::path db_path, ImportGuardHandle guard);

// One check of the companion mod: may install it only when setting `mod_auto` is exactly "1".
void auto_update_mod(App& app);

// Starts the account-sync task: after 8 s, then every 600 s.
void auto_sync_task(App& app);
// One cycle of the account sync (what the task runs after each wait).
void account_sync_cycle(App& app);

// Sends "career-synced" with the report.
Status emit_career_synced(App& app, const Json& report);

}  // namespace vantrel::app
