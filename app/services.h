// The seams through which the shell's workers and commands reach subsystems that later work
// fills in: the reference data, the import pass, the game lists, the companion mod, the career sync and the Tomato
// archive. Each defaults to a stand-in that reports it is not built yet (or finds nothing).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/state.h"
#include "core/db/connection.h"
#include "core/import/reference.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::app {

class App;

struct GameLists {
  std::uint64_t vehicles = 0;
  std::uint64_t maps = 0;
};

struct AppServices {
  // Seeds or refreshes the reference tables (WN8 expected values, map display names).
  std::function<Status(db::Connection& conn)> refresh_reference_data;
  // One import pass (it takes the guard itself); gives the pass's summary.
  std::function<Result<Json>(App&, const std::filesystem::path& db_path, const std::string& replay_dir,
                             const ImportGuardHandle& guard)>
      run_import;
  // Refreshes the benchmark rows after an import pass imported anything.
  std::function<Status(db::Connection&)> rebuild_bench;
  // Writes a reference replay's benchmark rows (the reference import runs below the benchmarks).
  vantrel::import::InsertBenchRows insert_bench_rows;
  // Extracts the game's lists when its packages changed: nothing when unchanged, else the counts.
  std::function<Result<std::optional<GameLists>>(const std::filesystem::path& game_dir, db::Connection& conn,
                                                 bool force)>
      extract_game_lists;
  // Keeps the companion mod current; gives the path of a package it wrote.
  std::function<std::optional<std::filesystem::path>(const std::string& replay_dir, bool install_allowed)>
      update_recorder;
  // The mods folder of the game's current client version, derived from the replays folder.
  std::function<std::optional<std::filesystem::path>(const std::string& replay_dir)> mods_version_dir;
  // The companion mod's status document in the inbox folder, or null.
  std::function<Json(const std::filesystem::path& inbox_dir)> read_mod_status;
  // Syncs the account; gives the report sent with "career-synced".
  std::function<Result<Json>(AppState&, const std::string& wg_app_id, const std::string& tomato_key)> run_career_sync;
  // Starts the Tomato archive download (refuses while one runs or without a key).
  std::function<Status(App&, bool again)> start_tomato_archive;
};

// The stand-ins, then every subsystem's own functions as they exist.
void install_services(AppServices& services);
// The import pass behind `run_import`.
void install_import_service(AppServices& services);

}  // namespace vantrel::app
