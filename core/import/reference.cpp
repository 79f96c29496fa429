/*
 * Brings the benchmark rows up to date with a folder of replay files. import_reference_replays
 * takes the two locks, lists the folder, then passes each path to one Run, which checks size and
 * time, parses the file, converts it with reference_battle and calls the bench writer it was
 * given. The outcome of a file goes into the `files` table and the shared counters. A bad replay
 * is only counted and recorded, while a failing database step ends the whole run.
 */
#include "core/import/reference.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/db/database.h"
#include "core/db/schema.h"
#include "core/db/settings.h"
#include "core/db/writer.h"
#include "core/import/import.h"
#include "core/replay/container.h"
#include "core/replay/packet_stream.h"
#include "core/util/file.h"
#include "core/util/text.h"

namespace vantrel::import {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A battle has a bench row for more than one player, hence the DISTINCT.
constexpr std::string_view kReferenceTotal = "SELECT count(DISTINCT arena_id) FROM bench WHERE reference=1";
constexpr std::string_view kDropArena = "DELETE FROM bench WHERE arena_id=?1";

// One run at a time: two runs that overlap would each delete and then write an arena's rows,
// leaving them twice.
std::mutex& run_mutex() {
  static std::mutex m;
  return m;
}

// The same across processes (the window and vantrel-invoke on one home): waits for the holder.
Result<FileLock> wait_for_lock(const fs::path& path) {
  // Polls without a time limit, but an error from the attempt itself is returned at once. The lock
  // lasts as long as the caller keeps the returned object.
  for (;;) {
    VT_TRY(auto lock, FileLock::try_acquire(path));
    if (lock) return std::move(*lock);
    std::this_thread::sleep_for(50ms);
  }
}

struct Meta {
  std::int64_t size = 0;
  std::int64_t mtime = 0;
};

// stat follows links, so a dangling one fails here. Times before 1970 become 0, which keeps both
// values of a file that can be examined from ever equalling the -1 recorded for one that cannot.
Result<Meta> file_meta(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return make_error("{}: {}", path_text(path), std::strerror(errno));
  return Meta{static_cast<std::int64_t>(st.st_size),
              st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec)};
}

// The telemetry must be present, since it is dereferenced untested; Run::file checks it first.
ReferenceBattle reference_battle(db::ParsedReplay&& parsed) {
  ReferenceBattle out;
  db::BattleRecord& b = parsed.battle;
  out.arena_id = b.arena_id;
  out.map_name = b.map_name;
  out.gameplay = b.gameplay;
  out.team = b.team;
  out.players.reserve(b.players.size());
  for (const db::BattlePlayerRow& p : b.players) {
    ReferencePlayer r;
    r.vehicle_id = p.vehicle_id;
    r.account_id = p.account_id;
    r.team = p.team;
    r.tank_id = p.tank_id;
    r.damage = static_cast<double>(p.damage);
    r.life_time = p.life_time;
    r.survived = p.survived;
    // The result is told from the recording player's side. With that player on team 1 and a result
    // that is neither "win" nor "draw", team 1 gets win=false and team 2 win=true; a draw gives
    // false to both.
    if (p.team == b.team) {
      r.win = b.result == "win";
    } else {
      r.win = !(b.result == "win" || b.result == "draw");
    }
    out.players.push_back(r);
  }
  const db::Telemetry& telemetry = *parsed.telemetry;
  const double start = telemetry.battle_start;
  // Times are moved to the battle start: with a start of 30, a sample at 95 is stored as 65 and
  // one at 28 as -2.
  for (const db::PositionSample& s : telemetry.positions) {
    out.tracks[s.vehicle_id].push_back(
        ReferencePoint{static_cast<double>(s.t) - start, static_cast<double>(s.x), static_cast<double>(s.z)});
  }
  return out;
}

// Keeps references to the connection and the bench writer, so both must outlive it. The replay key
// is read once, in the constructor, and serves every file of the run.
class Run {
 public:
  Run(db::Connection& conn, db::StatsContext context, const InsertBenchRows& insert)
      : conn_(conn), context_(std::move(context)), insert_(insert) {
    key_ = replay::replay_key_from_setting(db::get_setting(conn, replay::kReplayKeySetting));
  }

  // Success here means the run may go on, not that the file was added; the counters tell which.
  Status file(const fs::path& path, ReferenceImport& counts) {
    const std::string key = std::string(kReferencePrefix) + path_text(path);
    auto found = file_meta(path);
    if (!found.ok()) {
      // A dangling link or a link loop: this file's error row, and the other files go on.
      ++counts.failed;
      return record_file(conn_, key, -1, -1, "error", std::nullopt, found.error().message());
    }
    const Meta meta = *found;
    if (file_unchanged(conn_, key, meta.size, meta.mtime)) {
      ++counts.skipped;
      return {};
    }
    // Another player's file: one far beyond any real replay is not read into memory.
    if (static_cast<std::uint64_t>(meta.size) > kMaxReferenceBytes) {
      ++counts.failed;
      return record_file(conn_, key, meta.size, meta.mtime, "error", std::nullopt, std::string(kReferenceTooLarge));
    }
    // The limit is given again because the file may have grown since its size was taken. A read
    // error is put into the parse result, so both kinds of failure share one branch below.
    auto bytes = read_whole_file(path, kMaxReferenceBytes);
    Result<std::optional<db::ParsedReplay>> parsed =
        bytes.ok() ? replay::parse_replay_file(*bytes, key_) : Result<std::optional<db::ParsedReplay>>(bytes.error());
    if (!parsed.ok()) {
      ++counts.failed;
      return record_file(conn_, key, meta.size, meta.mtime, "error", std::nullopt, parsed.error().message());
    }
    if (!parsed->has_value() || !(*parsed)->telemetry) {
      ++counts.failed;
      return record_file(conn_, key, meta.size, meta.mtime, "reference-unusable", std::nullopt, std::nullopt);
    }
    // Copied now because the parsed replay is handed over before the id is needed for the file's
    // row.
    const std::string arena_id = (*parsed)->battle.arena_id;
    // Clearing the arena first keeps its rows from doubling. When two files hold the same battle,
    // the later one replaces the earlier: both count as added, but the total grows by one.
    VT_TRY_STATUS(conn_.execute_cached(kDropArena, {arena_id}));
    if (db::battle_exists(conn_, arena_id)) {
      // One of the user's own battles: its rows come back with the next bench refresh.
      ++counts.skipped;
      return {};
    }
    const ReferenceBattle battle = reference_battle(std::move(**parsed));
    if (insert_) VT_TRY_STATUS(insert_(context_, conn_, battle));
    // Recorded only after the bench rows are written, so a failed insert never leaves the file
    // marked as imported.
    VT_TRY_STATUS(record_file(conn_, key, meta.size, meta.mtime, "reference", arena_id, std::nullopt));
    ++counts.added;
    return {};
  }

 private:
  db::Connection& conn_;
  db::StatsContext context_;
  const InsertBenchRows& insert_;
  replay::ReplayKey key_;
};

}  // namespace

Json reference_import_json(const ReferenceImport& a) {
  Json out = Json::object();
  out["added"] = a.added;
  out["dir"] = a.dir;
  out["failed"] = a.failed;
  out["skipped"] = a.skipped;
  out["total"] = a.total;
  return out;
}

// Each call leaves the listing past the entry it returns, so repeated calls walk the folder once.
// The path is copied before the increment, which replaces the current entry. "A.WotReplay"
// matches, but a file named just ".wotreplay" does not, as its leading dot starts no extension.
std::optional<fs::path> next_replay_file(fs::directory_iterator& listing) {
  const fs::directory_iterator end;
  while (listing != end) {
    fs::path path = listing->path();
    std::error_code ec;
    listing.increment(ec);
    if (ec) listing = end;  // a listing that fails ends here
    if (path.has_stem() && iequals_ascii(path.extension().string(), ".wotreplay")) return path;
  }
  return std::nullopt;
}

std::vector<ReferencePoint> track_points_of(const ReferenceTracks& tracks, std::int64_t vehicle_id) {
  auto it = tracks.find(vehicle_id);
  if (it == tracks.end()) return {};
  return it->second;
}

Result<ReferenceImport> import_reference_replays(const std::string& db_path, const fs::path& folder,
                                                 const InsertBenchRows& insert_bench_rows) {
  // Threads of this process queue on the mutex first, so only one of them at a time polls the lock
  // file. Both are held until the function returns.
  std::lock_guard one_run(run_mutex());
  VT_TRY(auto conn, db::open_database(db_path));
  VT_TRY(FileLock held, wait_for_lock(fs::path(db_path + ".reference-lock")));
  VT_TRY_STATUS(db::ensure_bench_table(*conn));
  VT_TRY(auto context, db::load_stats_context(*conn));

  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator listing(folder, ec);
  // A folder that cannot be opened counts as empty: the run still succeeds and reports the total.
  if (!ec) {
    while (auto path = next_replay_file(listing)) files.push_back(std::move(*path));
  }

  ReferenceImport answer;
  answer.dir = path_text(folder);
  Run run(*conn, std::move(context), insert_bench_rows);
  for (const fs::path& path : files) VT_TRY_STATUS(run.file(path, answer));

  // Counted after the loop, so it covers battles from earlier runs as well as this one.
  VT_TRY(auto total, conn->query_row(kReferenceTotal));
  if (total) answer.total = static_cast<std::int32_t>((*total).i64(0));
  return answer;
}

}  // namespace vantrel::import
