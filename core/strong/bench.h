// The benchmark rows: table `bench`, one row per usable player of the recording player's team in
// every stored battle with telemetry (a marker row for a battle without one), with the grid
// squares at 1:30, 2:30 and 4:00, a 16-square path and damage against the tank's expected damage.
// Writes only table `bench`.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/analytics/map_meta.h"
#include "core/db/connection.h"
#include "core/db/context.h"
#include "core/import/reference.h"
#include "core/util/error.h"

namespace vantrel::strong {

// One player of a battle, as `insert_bench_rows` is given it.
struct BenchPlayer {
  std::int64_t vehicle_id = 0;
  std::int64_t account_id = 0;
  std::int64_t team = 0;
  std::int64_t tank_id = 0;
  double damage = 0;
  std::int64_t life_time = 0;  // seconds from the battle start
  bool survived = false;
  bool win = false;
};

// One position of a vehicle: seconds from the battle start, metres.
struct TrackSample {
  double t = 0;
  double x = 0;
  double z = 0;
  bool operator==(const TrackSample&) const = default;
};

// A vehicle's positions in ascending time; empty for a vehicle without any.
using TrackLookup = std::function<std::span<const TrackSample>(std::int64_t vehicle_id)>;

// The grid frame of a map: x0 = min_x, z0 = min_z, side = size.
using GridFrame = analytics::MapBounds;

// The frame as stored in column `frame` ("x0,z0,side", each the shortest text that reads back
// as the same number); nothing for a map without a frame.
std::optional<std::string> frame_text(const std::optional<GridFrame>& frame);

// The square of the 10 x 10 grid over the frame where the player stood at t seconds ("A1" to
// "K0"), "dead" once it was destroyed, nothing when no position lies within 8 s of t or it is
// off the grid.
std::optional<std::string> grid_square_at(const BenchPlayer& player, std::span<const TrackSample> track,
                                          const GridFrame& frame, double t);

// Writes the rows of one battle's players of `team` whose tank is known, has expected damage
// above 0 and whose track has at least 5 points. `mine`: 1 for the user account, 2 for the mates,
// 0 for others (always 0 for a reference replay). Nothing is written for a map without a frame
// or with an empty tanks map. Gives the number of rows written; stops at the first failed insert.
Result<std::int64_t> insert_bench_rows(const db::StatsContext& context, db::Connection& conn, std::string_view arena_id,
                                       std::string_view map_name, std::string_view gameplay, std::int64_t team,
                                       std::int64_t user_account, const std::vector<std::int64_t>& mates,
                                       const std::vector<BenchPlayer>& players, const TrackLookup& tracks,
                                       bool reference);
// The same on a frame already looked up (nothing: the map has none).
Result<std::int64_t> insert_bench_rows(const db::StatsContext& context, db::Connection& conn,
                                       const std::optional<GridFrame>& frame, std::string_view arena_id,
                                       std::string_view map_name, std::string_view gameplay, std::int64_t team,
                                       std::int64_t user_account, const std::vector<std::int64_t>& mates,
                                       const std::vector<BenchPlayer>& players, const TrackLookup& tracks,
                                       bool reference);
// A reference battle's rows: no user in it, so no row is the user's or a mate's (the reference
// import's writer).
Result<std::int64_t> insert_reference_bench_rows(const db::StatsContext& context, db::Connection& conn,
                                                 const import::ReferenceBattle& battle);

struct RebuildOptions {
  // Battles per transaction; each battle is written whole or not at all.
  std::size_t batch_battles = 250;
  // A batch also ends once it has held the write lock this long.
  std::chrono::milliseconds batch_time{400};
  // Told how long each committed batch held the write lock (benchmarks report the longest).
  std::function<void(std::chrono::steady_clock::duration)> on_batch;
};

// Brings table `bench` up to date: rows (or a marker) for every battle with telemetry that has
// none, after dropping the rows of maps whose grid frame changed since they were written (the
// reference rows too, with their files' "ref:" ledger rows, so the next reference import reads
// those files again). One refresh at a time in the process; the battles are written in batches, each
// battle checked again inside its batch. While the tanks or the expected-values table is empty
// nothing is written. Gives the number of player rows written.
Result<std::int64_t> rebuild_bench(db::Connection& conn);
Result<std::int64_t> rebuild_bench(db::Connection& conn, const RebuildOptions& options);

// Whether a refresh would write anything: a battle waits for its rows or a map's frame moved,
// and the tanks and expected-values tables are filled. Only reads, so it runs on a read
// connection.
Result<bool> bench_refresh_due(db::Connection& conn);

// The refresh before a benchmark page is read. `conn` may be query-only (a read connection): the
// check runs on it, and only when the refresh is due is it run on a write connection opened for
// it on the same file, so no other connection's lock is held while it writes. A connection that
// is not on a file (an in-memory database) is refreshed itself.
Status refresh_bench_for_page(db::Connection& conn);

}  // namespace vantrel::strong
