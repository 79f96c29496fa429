// Reference replays: other players' .wotreplay files in the reference folder, read into the
// benchmark rows (never among the user's battles). Writes table `files` ("ref:" rows) and, through
// the bench writer it is handed, table `bench`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/db/connection.h"
#include "core/db/context.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::import {

// The largest reference file that is read; a larger one gets an "error" row without being read.
inline constexpr std::size_t kMaxReferenceBytes = std::size_t{64} << 20;
inline constexpr std::string_view kReferencePrefix = "ref:";
inline constexpr std::string_view kReferenceTooLarge = "file too large";

// One player of a reference battle, as the bench writer takes it.
struct ReferencePlayer {
  std::int64_t vehicle_id = 0;
  std::int64_t account_id = 0;
  std::int64_t team = 0;
  std::int64_t tank_id = 0;
  double damage = 0;
  std::int64_t life_time = 0;  // seconds
  bool survived = false;
  bool win = false;
};

// One position: seconds from the battle start (negative before it), metres.
struct ReferencePoint {
  double t = 0;
  double x = 0;
  double z = 0;
  bool operator==(const ReferencePoint&) const = default;
};

// Every recorded position of a battle by vehicle id, in recorded order.
using ReferenceTracks = std::unordered_map<std::int64_t, std::vector<ReferencePoint>>;

struct ReferenceBattle {
  std::string arena_id;
  std::string map_name;
  std::string gameplay;
  std::int64_t team = 0;                 // the recording player's
  std::vector<ReferencePlayer> players;  // both teams, in the battle record's order
  ReferenceTracks tracks;
};

// Writes one reference battle's bench rows (the benchmarks' insert_bench_rows, with no user
// account, no mates and reference set); gives the number of rows.
using InsertBenchRows =
    std::function<Result<std::int64_t>(const db::StatsContext&, db::Connection&, const ReferenceBattle&)>;

struct ReferenceImport {
  std::int32_t added = 0;
  std::int32_t failed = 0;
  std::int32_t skipped = 0;
  std::int32_t total = 0;  // reference battles in `bench` after the run
  std::string dir;
};

// {"added","dir","failed","skipped","total"}.
Json reference_import_json(const ReferenceImport& answer);

// The next entry of the listing whose extension is "wotreplay" in any letter case, as a full
// path; nothing once the listing is exhausted (or fails). The entry's kind is not tested.
std::optional<std::filesystem::path> next_replay_file(std::filesystem::directory_iterator& listing);

// A copy of the vehicle's positions; empty when the map has none for it.
std::vector<ReferencePoint> track_points_of(const ReferenceTracks& tracks, std::int64_t vehicle_id);

// Reads the reference files directly inside `folder` on a connection of its own opened on
// db_path. One run at a time (in the process and, through a lock file beside the database,
// across processes): a second run waits for the first. Unchanged files are skipped; a file that
// cannot be read or parsed gets an "error" row, one without result or telemetry a
// "reference-unusable" row; a replay of the user's own stored battle is skipped unrecorded.
Result<ReferenceImport> import_reference_replays(const std::string& db_path, const std::filesystem::path& folder,
                                                 const InsertBenchRows& insert_bench_rows);

}  // namespace vantrel::import
