// The import pass as the shell runs it (under the import guard, events through the App), and
// the commands scan_now and open_replay_in_game.
#pragma once

#include <filesystem>
#include <string>

#include "app/app.h"
#include "app/state.h"
#include "core/import/import.h"

namespace vantrel::app {

inline constexpr const char* kImportRunning = "An import is already running";

// The lock file beside the database that one import pass at a time holds across processes.
std::filesystem::path import_lock_path(const std::filesystem::path& db_path);

// One pass over the replays folder and the inbox; fails at once with "An import is already
// running" while another pass holds the guard or, in another process, the lock file.
Result<import::ImportSummary> run_import(App& app, const std::filesystem::path& db_path, const std::string& replay_dir,
                                         const ImportGuardHandle& guard);

}  // namespace vantrel::app
