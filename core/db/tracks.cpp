/*
 * Packs position samples into a blob of differences, unpacks them, and reads such blobs from the
 * tracks table for one battle or many. load_track serves one battle and also accepts the gzip
 * form. For many, visit_tracks either copies the blobs on the calling thread and lets workers
 * decode separate slices, or has the workers fetch battles through their own connections and
 * leaves what they cannot read to the first way. load_tracks collects the visited results by
 * worker number, so it needs no lock. Encoder and decoder must update their running values in the
 * same way, or later points shift.
 */
#include "core/db/tracks.h"

#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "core/db/database.h"
#include "core/util/json.h"
#include "core/util/parallel.h"
#include "core/util/text.h"

namespace vantrel::db {

namespace {

// These bytes tell the two stored forms apart: gzip data starts with 0x1f 0x8b and so cannot
// match.
constexpr std::uint8_t kMagic[4] = {'V', 'R', 'T', '1'};
constexpr std::size_t kInitialVehicles = 64;
// Caps only the memory reserved ahead in decode_track; a longer track still grows past it.
constexpr std::size_t kMaxReserve = 4'194'304;

// Differences and sums wrap modulo 2^32.
std::int32_t wrap_sub(std::int32_t a, std::int32_t b) {
  // Unsigned arithmetic makes the wrap defined, and wrap_add undoes it exactly: 2147483647 - (-1)
  // wraps to -2147483648, and adding -1 wraps back to 2147483647.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
std::int32_t wrap_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// Maps 0, -1, 1, -2 to 0, 1, 2, 3, so small differences of either sign make short varints. Without
// it a difference of -1 would have its high bits set and take five bytes.
std::uint32_t zigzag(std::int32_t d) {
  return (static_cast<std::uint32_t>(d) << 1) ^ static_cast<std::uint32_t>(d >> 31);
}
// The low bit holds the sign: 3 shifts to 1, and flipping its bits gives -2.
std::int32_t unzigzag(std::uint32_t u) { return static_cast<std::int32_t>((u >> 1) ^ (0u - (u & 1u))); }

void put_varint(Blob& out, std::uint32_t v) {
  while (v >= 0x80) {
    // Seven bits go out at a time, lowest first, with the top bit set while more follow: 300
    // becomes 0xAC 0x02.
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

// Reads one LEB128 value of at most 5 bytes; false when the blob ends inside it or a fifth byte
// has its continuation bit set. Bits of a fifth byte beyond 32 bits are dropped.
bool get_varint(const std::uint8_t*& p, const std::uint8_t* end, std::uint32_t& out) {
  std::uint32_t v = 0;
  for (int i = 0; i < 5; ++i) {
    if (p == end) return false;
    const std::uint8_t b = *p++;
    // Four bytes have given 28 bits, so only the low four bits of this one still fit.
    if (i == 4) {
      if (b & 0x80) return false;
      out = v | (static_cast<std::uint32_t>(b & 0x0f) << 28);
      return true;
    }
    v |= static_cast<std::uint32_t>(b & 0x7f) << (7 * i);
    if (!(b & 0x80)) {
      out = v;
      return true;
    }
  }
  return false;
}

// The length is tested first, so a blob shorter than the magic is never read past its end.
bool has_magic(std::span<const std::uint8_t> blob) {
  return blob.size() >= 4 && std::memcmp(blob.data(), kMagic, 4) == 0;
}

// The most an older-form track may inflate to: far beyond any battle's points.
constexpr std::size_t kMaxTrackText = std::size_t{64} << 20;

Result<std::string> gunzip(const Blob& data) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own.
  // From here on each return must run inflateEnd, which frees the decompressor's memory.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return Error("gzip: cannot start the decompressor");
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      // inflate reports Z_BUF_ERROR when it can make no progress. That happens when the input
      // ended just as the last buffer was filled, so it is worded like the truncation below.
      std::string msg = zs.msg ? zs.msg : (rc == Z_BUF_ERROR ? "unexpected end of file" : zError(rc));
      inflateEnd(&zs);
      return Error(std::move(msg));
    }
    out.append(buf, sizeof buf - zs.avail_out);
    // Tested after each buffer, so the text passes the limit by at most 16384 bytes before the
    // work stops.
    if (out.size() > kMaxTrackText) {
      inflateEnd(&zs);
      return make_error("gzip: the track inflates past {} bytes", kMaxTrackText);
    }
    // No input left but room in the buffer means that nothing is still pending, so the stream was
    // cut short. With a full buffer more output may be waiting, and the loop goes round again.
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
      inflateEnd(&zs);
      return Error("unexpected end of file");
    }
  }
  inflateEnd(&zs);
  return out;
}

// The old form: gzip of a JSON array of 32-bit integers, four per point.
Result<std::vector<TrackPoint>> decode_legacy(const Blob& data) {
  VT_TRY(std::string text, gunzip(data));
  if (!is_valid_utf8(text)) return Error("stream did not contain valid UTF-8");
  VT_TRY(Json doc, parse_json(text, "track", kMaxTrackText));
  if (!doc.is_array()) return Error("track: expected an array of integers");
  std::vector<std::int32_t> values;
  values.reserve(doc.size());
  for (const auto& v : doc) {
    std::int64_t n = 0;
    // The parser keeps non-negative integers as unsigned. They are compared before the cast, since
    // a value beyond the signed 64-bit range would otherwise turn negative and could pass as
    // small.
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > 2147483647ull) return make_error("track: integer {} does not fit 32 bits", u);
      n = static_cast<std::int64_t>(u);
    } else if (v.is_number_integer()) {
      n = v.get<std::int64_t>();
      if (n < -2147483648ll || n > 2147483647ll) return make_error("track: integer {} does not fit 32 bits", n);
    } else {
      return make_error("track: expected an integer, found {}", v.dump());
    }
    values.push_back(static_cast<std::int32_t>(n));
  }
  std::vector<TrackPoint> points;
  points.reserve(values.size() / 4);
  // The order is vehicle, time, x, z. Values left over after the last full group of four are
  // dropped: ten values give two points.
  for (std::size_t i = 0; i + 4 <= values.size(); i += 4) {
    points.push_back(TrackPoint{values[i], values[i + 1], values[i + 2], values[i + 3]});
  }
  return points;
}

}  // namespace

// Vehicle and time are stored as differences from the point before, whichever vehicle that was,
// and x and z from the same vehicle's last point. After {7, 10, 100, 50}, the point {7, 30, 104,
// 49} is stored as 0, 20, 4, -1, which takes four bytes.
Blob encode_track(const std::vector<TrackPoint>& points) {
  Blob out(std::begin(kMagic), std::end(kMagic));
  out.reserve(3 * points.size() + 16);
  put_varint(out, static_cast<std::uint32_t>(points.size()));

  struct Last {
    std::int32_t id, x, z;
  };
  std::vector<Last> vehicles;
  vehicles.reserve(kInitialVehicles);
  std::int32_t prev_id = 0;
  std::int32_t prev_t = 0;
  for (const auto& p : points) {
    put_varint(out, zigzag(wrap_sub(p.vehicle_id, prev_id)));
    put_varint(out, zigzag(wrap_sub(p.t, prev_t)));
    auto it = std::find_if(vehicles.begin(), vehicles.end(), [&](const Last& l) { return l.id == p.vehicle_id; });
    // A new vehicle starts from 0, 0, so its first coordinates are stored whole. decode_track
    // starts its entries the same way.
    if (it == vehicles.end()) it = vehicles.insert(vehicles.end(), Last{p.vehicle_id, 0, 0});
    put_varint(out, zigzag(wrap_sub(p.x, it->x)));
    put_varint(out, zigzag(wrap_sub(p.z, it->z)));
    it->x = p.x;
    it->z = p.z;
    prev_id = p.vehicle_id;
    prev_t = p.t;
  }
  return out;
}

std::optional<std::vector<TrackPoint>> decode_track(std::span<const std::uint8_t> blob,
                                                    const std::function<bool(std::int32_t)>& keep) {
  // The shortest valid blob is the magic and a count of one byte.
  if (blob.size() < 5 || !has_magic(blob)) return std::nullopt;
  const std::uint8_t* p = blob.data() + 4;
  const std::uint8_t* end = blob.data() + blob.size();
  std::uint32_t n = 0;
  if (!get_varint(p, end, n)) return std::nullopt;
  std::vector<TrackPoint> out;
  if (n == 0) return out;
  // Every point takes at least four bytes: a count that the blob cannot hold is a lie, and is
  // refused before anything is reserved for it.
  const auto remaining = static_cast<std::size_t>(end - p);
  if (n > remaining / 4) return std::nullopt;

  struct Entry {
    std::int32_t id, x, z;
    bool keep;
  };
  std::vector<Entry> vehicles;
  vehicles.reserve(kInitialVehicles);
  std::int32_t prev_id = 0;
  std::int32_t prev_t = 0;
  bool reserved = false;
  std::size_t last = 0;  // the entry of the point before
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t d[4];
    for (auto& v : d) {
      // A blob that ends early yields nothing at all, not the points decoded so far.
      if (!get_varint(p, end, v)) return std::nullopt;
    }
    prev_id = wrap_add(prev_id, unzigzag(d[0]));
    // Points come vehicle after vehicle within a time, or vehicle by vehicle: the entry after the
    // one before, or that one again, is tried before the search.
    std::size_t at = last + 1 < vehicles.size() ? last + 1 : 0;
    if (at >= vehicles.size() || vehicles[at].id != prev_id) at = last;
    if (at >= vehicles.size() || vehicles[at].id != prev_id) {
      at = static_cast<std::size_t>(
          std::find_if(vehicles.begin(), vehicles.end(), [&](const Entry& e) { return e.id == prev_id; }) -
          vehicles.begin());
      if (at == vehicles.size()) vehicles.push_back(Entry{prev_id, 0, 0, keep(prev_id)});
    }
    last = at;
    Entry* it = &vehicles[at];
    it->x = wrap_add(it->x, unzigzag(d[2]));
    it->z = wrap_add(it->z, unzigzag(d[3]));
    // The time runs through the points of all vehicles, so it is summed for rejected ones too;
    // otherwise the times of kept points after them would be wrong.
    prev_t = wrap_add(prev_t, unzigzag(d[1]));
    if (it->keep) {
      // Reserving waits for the first kept point, so a track with no wanted vehicle allocates
      // nothing for its result.
      if (!reserved) {
        out.reserve(std::min<std::size_t>(n, kMaxReserve));
        reserved = true;
      }
      out.push_back(TrackPoint{prev_id, prev_t, it->x, it->z});
    }
  }
  return out;
}

std::optional<std::vector<TrackPoint>> decode_track(std::span<const std::uint8_t> blob) {
  return decode_track(blob, [](std::int32_t) { return true; });
}

bool can_write(Connection& conn) {
  if (sqlite3_db_readonly(conn.raw(), "main") == 1) return false;
  auto row = conn.query_row("PRAGMA query_only");
  return row.ok() && row->has_value() && (*row)->i64(0) == 0;
}

Result<std::vector<TrackPoint>> load_track(Connection& conn, std::string_view arena_id) {
  VT_TRY(auto row, conn.query_row("SELECT data FROM tracks WHERE arena_id=?1", {std::string(arena_id)}));
  if (!row) return std::vector<TrackPoint>{};
  if (!(*row)[0].is_blob()) return Error("track data is not a blob");
  const Blob& data = row->blob(0);
  if (auto points = decode_track(data)) return std::move(*points);

  // A blob with the magic that is not well formed also comes here, and fails as not being gzip.
  VT_TRY(auto points, decode_legacy(data));
  // Storing the new form spares later reads the inflating and JSON parsing.
  if (can_write(conn)) {
    (void)conn.execute("UPDATE tracks SET data=?2 WHERE arena_id=?1", {std::string(arena_id), encode_track(points)});
  }
  return points;
}

// Both divisions round up. Nine battles on eight processors give chunks of 2 and five workers, the
// last with one battle. For no battles the chunk stays 1, which keeps the last division from
// dividing by zero, and no worker is started.
TrackChunking track_chunking(std::size_t pairs, unsigned processors) {
  const std::size_t threads = processors == 0 ? 4 : std::min<std::size_t>(processors, kTrackThreadsAtMost);
  const std::size_t chunk = std::max<std::size_t>(1, (pairs + threads - 1) / threads);
  return TrackChunking{threads, chunk, (pairs + chunk - 1) / chunk};
}

namespace {

constexpr std::string_view kTrackSql = "SELECT data FROM tracks WHERE arena_id=?1";

// One wanted battle: the arena id and vehicles as they stand in the caller's map.
struct WantedBattle {
  // Both point into the caller's map, which must stay unchanged until the visit has ended.
  const std::string* arena_id;
  const std::optional<std::unordered_set<std::int32_t>>* vehicles;
};

std::optional<std::vector<TrackPoint>> decode_wanted(std::span<const std::uint8_t> blob, const WantedBattle& battle) {
  const auto& set = *battle.vehicles;
  // No set accepts every vehicle, while an empty set accepts none and gives an empty list, which
  // is still visited.
  return decode_track(blob, [&set](std::int32_t id) { return !set || set->contains(id); });
}

// One battle's row read with the statement of kTrackSql: its blob (valid until the statement is
// reset) when it has one.
enum class TrackRow { kFailed, kNoBlob, kBlob };
TrackRow step_track(Statement& st, const std::string& arena_id, std::span<const std::uint8_t>& blob) {
  if (!st.bind({arena_id}).ok()) return TrackRow::kFailed;
  auto more = st.step();
  if (!more.ok()) return TrackRow::kFailed;
  if (!*more || st.column_type(0) != SQLITE_BLOB) return TrackRow::kNoBlob;
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st.raw(), 0));
  // SQLite gives a null pointer for a blob of zero length, which becomes an empty span.
  blob = std::span<const std::uint8_t>(p, p ? static_cast<std::size_t>(sqlite3_column_bytes(st.raw(), 0)) : 0);
  return TrackRow::kBlob;
}

// The listed battles' blobs read on the calling thread with `conn`, then decoded on the threads.
void visit_read_here(Connection& conn, const std::vector<WantedBattle>& list, const TrackVisitor& visit) {
  auto stmt = conn.cached(kTrackSql);
  if (!stmt.ok()) return;

  struct Pair {
    WantedBattle battle;
    Blob blob;
  };
  std::vector<Pair> pairs;
  pairs.reserve(list.size());
  Statement* st = *stmt;
  for (const WantedBattle& battle : list) {
    std::span<const std::uint8_t> blob;
    if (step_track(*st, *battle.arena_id, blob) == TrackRow::kBlob) {
      // The bytes are copied because the reset below ends their validity, long before a worker
      // decodes them.
      pairs.push_back(Pair{battle, Blob(blob.begin(), blob.end())});
    }
    st->reset();
  }
  st->reset();

  // Old-form rows are converted here, before any worker starts, because load_track uses `conn` and
  // may write through it. If that fails, the blob stays as it is, decoding yields nothing and the
  // battle is not visited.
  for (auto& pair : pairs) {
    if (has_magic(pair.blob)) continue;
    if (auto points = load_track(conn, *pair.battle.arena_id); points.ok()) pair.blob = encode_track(*points);
  }
  if (pairs.empty()) return;

  const auto plan = track_chunking(pairs.size(), usable_cpus());
  // Declared after `pairs`, so on leaving the function the threads are joined before the blobs
  // they read are destroyed.
  std::vector<std::jthread> workers;
  workers.reserve(plan.workers);
  for (std::size_t w = 0; w < plan.workers; ++w) {
    const std::size_t begin = w * plan.chunk;
    const std::size_t end = std::min(pairs.size(), begin + plan.chunk);
    // The slices do not overlap, so each pair belongs to one worker and needs no lock.
    workers.emplace_back([&pairs, &visit, w, begin, end] {
      for (std::size_t i = begin; i < end; ++i) {
        auto points = decode_wanted(pairs[i].blob, pairs[i].battle);
        Blob().swap(pairs[i].blob);  // read once: its memory goes back while the others decode
        if (points) visit(w, *pairs[i].battle.arena_id, std::move(*points));
      }
    });
  }
}

// Whether kSpread may read through helper connections: the file, when it may.
std::optional<std::string> spread_file(Connection& conn, std::size_t wanted) {
  if (wanted < kSpreadTracksAtLeast) return std::nullopt;
  if (sqlite3_txn_state(conn.raw(), "main") == SQLITE_TXN_WRITE) return std::nullopt;
  const char* file = sqlite3_db_filename(conn.raw(), "main");
  if (file == nullptr || *file == '\0') return std::nullopt;
  return std::string(file);
}

// Each decoding thread reads the battles it takes through a helper connection of its own and
// decodes them from the engine's copy of the blob. The battles no helper could read (none opened,
// a failed step, a row in the old form) are read on `conn` after the threads.
void visit_spread(Connection& conn, const std::string& file, const std::vector<WantedBattle>& list,
                  const TrackVisitor& visit) {
  const std::size_t threads = track_chunking(list.size(), usable_cpus()).workers;
  std::atomic<std::size_t> next{0};
  // One list per worker, so noting a battle needs no lock. The lists are read after the block
  // below has joined the threads.
  std::vector<std::vector<std::size_t>> left(threads);
  {
    std::vector<std::jthread> workers;
    workers.reserve(threads);
    for (std::size_t w = 0; w < threads; ++w) {
      workers.emplace_back([&, w] {
        auto helper = open_helper_connection(file);
        // A thread that stops here has taken no battle yet, so its share goes to the others.
        if (!helper.ok()) return;
        auto stmt = (*helper)->cached(kTrackSql);
        if (!stmt.ok()) return;
        Statement* st = *stmt;
        // Each index is handed out once, and a thread done with a short track takes the next
        // battle at once instead of keeping to a fixed slice.
        for (std::size_t i = next.fetch_add(1); i < list.size(); i = next.fetch_add(1)) {
          const WantedBattle& battle = list[i];
          std::span<const std::uint8_t> blob;
          const TrackRow row = step_track(*st, *battle.arena_id, blob);
          // A battle without a row or blob matches neither branch and is simply absent. Old-form
          // rows go back to `conn`, where load_track converts them.
          if (row == TrackRow::kFailed || (row == TrackRow::kBlob && !has_magic(blob))) {
            left[w].push_back(i);
          } else if (row == TrackRow::kBlob) {
            auto points = decode_wanted(blob, battle);
            st->reset();  // the blob is decoded: the statement lets go of its row before the visit
            if (points) visit(w, *battle.arena_id, std::move(*points));
          }
          st->reset();
        }
      });
    }
  }
  std::vector<WantedBattle> rest;
  for (const auto& l : left) {
    for (std::size_t i : l) rest.push_back(list[i]);
  }
  // A worker leaves its loop only once the indexes have run out, so anything remains here only
  // when no worker reached the loop. With no helper at all, `next` is still 0 and the whole list
  // is read on `conn`.
  for (std::size_t i = next.load(); i < list.size(); ++i) rest.push_back(list[i]);
  // Worker numbers start from 0 again in this second pass. The first threads have ended by then,
  // so no two threads use the same number at once.
  if (!rest.empty()) visit_read_here(conn, rest, visit);
}

}  // namespace

void visit_tracks(Connection& conn, const WantedTracks& wanted, const TrackVisitor& visit, TrackReading reading) {
  std::vector<WantedBattle> list;
  list.reserve(wanted.size());
  for (const auto& [arena_id, vehicles] : wanted) list.push_back(WantedBattle{&arena_id, &vehicles});
  if (reading == TrackReading::kSpread) {
    if (auto file = spread_file(conn, list.size())) return visit_spread(conn, *file, list, visit);
  }
  visit_read_here(conn, list, visit);
}

TrackMap load_tracks(Connection& conn, const WantedTracks& wanted, TrackReading reading) {
  using Decoded = std::vector<std::pair<const std::string*, std::vector<TrackPoint>>>;
  // One slot for each possible worker number. A slot is filled by one thread at a time and read
  // only after visit_tracks has returned, with its threads joined.
  std::vector<Decoded> outputs(kTrackThreadsAtMost);
  visit_tracks(
      conn, wanted,
      [&outputs](std::size_t worker, const std::string& arena_id, std::vector<TrackPoint>&& points) {
        outputs[worker].emplace_back(&arena_id, std::move(points));
      },
      reading);
  TrackMap result;
  for (auto& out : outputs) {
    for (auto& [arena_id, points] : out) result.emplace(*arena_id, std::move(points));
  }
  return result;
}

}  // namespace vantrel::db
