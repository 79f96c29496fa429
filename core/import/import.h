// The import pass over the replays folder (its summary, progress throttle and the three branches
// for a parsed, failed and left-early replay) and the import ledger, table `files`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/db/connection.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::import {

// The largest replay file the pass reads; a larger one is an error line.
inline constexpr std::size_t kMaxReplayBytes = std::size_t{256} << 20;

struct ImportSummary {
  std::vector<std::string> errors;  // one line per failed file, then the inbox merge's lines
  std::vector<std::string> packs;   // always empty from an import pass
  std::uint64_t found = 0;
  std::uint64_t imported = 0;
  std::uint64_t new_battles = 0;
  std::uint64_t skipped = 0;
  std::uint64_t unfinished = 0;
  std::uint64_t failed = 0;
};

// One compact object: "found", "imported", "new_battles", "skipped", "unfinished", "failed",
// "errors", "packs", in that order. Consumes the summary.
std::string serialize_import_summary(ImportSummary summary);

// Appends the entries directly inside the folder whose extension is "wotreplay" in any ASCII
// letter case, in listing order. A folder that cannot be listed appends nothing and answers why.
std::error_code walk_replay_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out);

// True when the ledger holds this path with this size and mtime; a failing query reads as false.
bool file_unchanged(db::Connection& conn, std::string_view path, std::int64_t size, std::int64_t mtime);
// Writes (or replaces) the ledger row of a file.
Status record_file(db::Connection& conn, std::string_view path, std::int64_t size, std::int64_t mtime,
                   std::string_view status, const std::optional<std::string>& arena_id,
                   const std::optional<std::string>& error);

// The path as text, every sequence that is not valid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// What the pass reaches outside itself. Every member may be left empty.
struct ImportHooks {
  // Sends an event to the interface; failures are the sender's business.
  std::function<void(std::string_view event, const Json& payload)> emit;
  // The monotonic clock of the progress throttle (steady_clock when empty).
  std::function<std::chrono::steady_clock::time_point()> now;
  // The companion mod's inbox folder, merged on the pass's connection after the replays (nothing
  // is merged when empty).
  std::filesystem::path inbox;
  // Refreshes the benchmark rows: after a pass that imported anything, and after one that did
  // not when `bench_due` says rows wait (the tanks list or a map's grid frame came after the
  // battles). A failure is logged and kept for the data-health report.
  std::function<Status(db::Connection&)> rebuild_bench;
  std::function<bool(db::Connection&)> bench_due;
  // Runs a job on another thread (the program's blocking pool). When set, new files are read and
  // parsed by up to `parse_tasks` jobs at once, a bounded number ahead of the file being stored,
  // while the pass's own thread stores them in listing order; a job that no thread has started
  // when its file's turn comes is run by the pass itself. When empty, the pass reads and parses
  // each file itself.
  std::function<void(std::function<void()>)> spawn;
  // How many files are read and parsed at once when `spawn` is set (0: one per CPU the process may
  // use, see usable_cpus).
  unsigned parse_tasks = 0;
};

// The number of parse jobs a pass with these hooks runs at once (0 when it parses in place): the
// hooks' own count, else one a CPU the process may use, less one for the pass's thread beside
// more than two.
unsigned parse_task_count(const ImportHooks& hooks);

inline constexpr std::chrono::milliseconds kScanProgressInterval{250};

// The time of the last "scan-progress" event.
struct ScanProgressState {
  std::chrono::steady_clock::time_point last;
};
// Sends "scan-progress" {done, total} when done equals total or more than 250 ms have passed
// since the last one (a clock that went backwards counts as no time passed).
void emit_scan_progress(ScanProgressState& state, const ImportHooks& hooks, std::uint64_t done, std::uint64_t total);

// The `meta` key of the last benchmark refresh after a pass: its error, empty once one succeeds.
inline constexpr std::string_view kBenchRefreshErrorKey = "bench_refresh_error";
inline constexpr std::string_view kBenchRefreshTopic = "benchmark refresh";

// The failure of the last benchmark refresh after a pass, until one succeeds: as stored in the
// database, or as this process met it when even storing it failed (the database was locked).
std::optional<std::string> bench_refresh_failure(db::Connection& conn);

// One pass on a connection of its own opened on db_path: the replay files of the folder and of
// its direct subfolders (each stored in its own transaction, in listing order), then the inbox, then the benchmark
// refresh (see `rebuild_bench`) and "data-changed" when anything was imported. The caller holds the import guard. A
// failing write stops the pass.
Result<ImportSummary> run_import_pass(const std::string& db_path, const std::string& replay_dir,
                                      const ImportHooks& hooks);

}  // namespace vantrel::import
