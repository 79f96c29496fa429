// Battle tracks: the compact VRT1 blob of position samples (encode/decode), reading a battle's
// track from table `tracks` (converting rows still in the old gzip-JSON form) and loading many.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/db/connection.h"
#include "core/db/records.h"
#include "core/util/error.h"

namespace vantrel::db {

// The VRT1 bytes of the points, in the given order.
Blob encode_track(const std::vector<TrackPoint>& points);

// The points of a VRT1 blob whose vehicle `keep` accepts (asked once per vehicle, when it first
// occurs), in stored order; nothing when the blob is not well formed. Bytes after the last point
// are ignored.
std::optional<std::vector<TrackPoint>> decode_track(std::span<const std::uint8_t> blob,
                                                    const std::function<bool(std::int32_t)>& keep);
// Every point of the blob.
std::optional<std::vector<TrackPoint>> decode_track(std::span<const std::uint8_t> blob);

// Every point of one battle's track; an empty list when the battle has no row. A row in the old
// gzip-JSON form is converted; the converted VRT1 blob is written back only when `conn` can write
// (never through a read connection), and a failed write-back is ignored.
Result<std::vector<TrackPoint>> load_track(Connection& conn, std::string_view arena_id);

// Arena id to the vehicles wanted from that battle: no set means every vehicle.
using WantedTracks = std::unordered_map<std::string, std::optional<std::unordered_set<std::int32_t>>>;
using TrackMap = std::unordered_map<std::string, std::vector<TrackPoint>>;

// Where load_tracks and visit_tracks read the blobs. kCaller: on the calling thread with `conn`,
// in its transaction. kSpread: on the decoding threads as well, each through a helper connection
// of its own onto the same file, which reads what is committed (a battle removed since `conn`'s
// read transaction began is absent), for a page that reads the tracks of many battles at once.
// kSpread reads on `conn` after all when the wanted battles are few, the database has no file,
// `conn` holds a write transaction (whose rows the others do not see) or a helper cannot be opened
// (that thread's battles).
enum class TrackReading { kCaller, kSpread };

// The tracks of the wanted battles, each narrowed to its wanted vehicles. Never fails: a battle
// without a row or whose track cannot be read is absent. Decoding is spread over at most 8 worker
// threads.
TrackMap load_tracks(Connection& conn, const WantedTracks& wanted, TrackReading reading = TrackReading::kCaller);

// The most decoding threads load_tracks and visit_tracks start.
inline constexpr std::size_t kTrackThreadsAtMost = 8;
// The fewest wanted battles kSpread reads on helper connections.
inline constexpr std::size_t kSpreadTracksAtLeast = 64;

// The tracks of the wanted battles as load_tracks reads them, each handed over as soon as it is
// decoded (and not kept together): on the decoding thread numbered `worker` (below
// kTrackThreadsAtMost), one battle after another on each thread, with the arena id as it stands
// in `wanted`.
using TrackVisitor =
    std::function<void(std::size_t worker, const std::string& arena_id, std::vector<TrackPoint>&& points)>;
void visit_tracks(Connection& conn, const WantedTracks& wanted, const TrackVisitor& visit,
                  TrackReading reading = TrackReading::kCaller);

// The number of decoding threads and the chunk size `load_tracks` uses for `pairs` battles on a
// machine with `processors` logical processors (0 when unknown).
struct TrackChunking {
  std::size_t threads;
  std::size_t chunk;
  std::size_t workers;  // threads actually started
};
TrackChunking track_chunking(std::size_t pairs, unsigned processors);

// True when writes may go through the connection (not opened read-only, not query-only).
bool can_write(Connection& conn);

}  // namespace vantrel::db
