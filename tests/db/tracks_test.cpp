/*
 * Pins the VRT1 byte format of vehicle tracks and the loading of tracks from the database. The
 * format tests run encode_track and decode_track on literal bytes, random points and damaged
 * blobs. The row tests put blobs into a small tracks table and read them through load_track,
 * load_tracks and visit_tracks, including the legacy form, gzipped JSON, which is converted on
 * reading and written back where the connection can write. That write-back changes the stored row,
 * so tests that compare both kinds of connection must read through the read connection first.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <map>
#include <mutex>
#include <random>

#include "core/db/connection.h"
#include "core/db/database.h"
#include "core/db/tracks.h"
#include "tests/support/temp_dir.h"

namespace vantrel::db {
namespace {

using TrackPoints = std::vector<TrackPoint>;

// Turns spaced hex text into bytes. Whatever is not a hex digit is skipped, so spaces are free,
// and a last digit without a partner is dropped.
Blob hex(std::string_view text) {
  Blob out;
  std::string digits;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

Blob gzip(std::string_view text) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own.
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives room for the whole result, so a single deflate call with Z_FINISH can
  // complete the stream.
  Blob out(deflateBound(&zs, text.size()) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Vehicle 5 appears on both sides of vehicle 7, so decoding has to remember the last point of each
// vehicle and not just the previous point.
const TrackPoints kThree = {{5, 0, -10, 20}, {7, 0, 1000, -3000}, {5, 20, -12, 20}};

TEST(TrackFormat, WorkedExamplesByteForByte) {
  struct Case {
    TrackPoints points;
    const char* bytes;
  };
  // After the magic comes the count, then id, time, x and z for each point as zigzag varints, low
  // seven bits first. The id is a delta from the previous point; the others are deltas from the
  // same vehicle's last point, or from zero at its first. In kThree, 1000 becomes zigzag 2000,
  // bytes d0 0f. The third point stores id 5 - 7 = -2 as 03, time 20 as 28, and x -12 - (-10) = -2
  // as 03.
  const Case cases[] = {
      {{}, "56 52 54 31 00"},
      {{{5, 0, -10, 20}}, "56 52 54 31 01 0a 00 13 28"},
      {kThree, "56 52 54 31 03 0a 00 13 28 04 00 d0 0f ef 2e 03 28 03 00"},
      // A delta of 64 is zigzag 128, two bytes; the smallest delta takes five.
      {{{0, 64, 0, 0}}, "56 52 54 31 01 00 80 01 00 00"},
      {{{0, 0, INT_MIN, 0}}, "56 52 54 31 01 00 00 ff ff ff ff 0f 00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_track(c.points), hex(c.bytes)) << c.bytes;
    auto back = decode_track(hex(c.bytes));
    ASSERT_TRUE(back.has_value()) << c.bytes;
    EXPECT_EQ(*back, c.points) << c.bytes;
  }
}

TEST(TrackFormat, RandomTracksRoundTripIncludingExtremes) {
  // The fixed seed gives the same tracks on each run, so a failure can be repeated.
  std::mt19937 rng(20261215);
  std::uniform_int_distribution<std::int32_t> any(INT_MIN, INT_MAX);
  std::uniform_int_distribution<int> pick(0, 3);
  for (int round = 0; round < 200; ++round) {
    TrackPoints points;
    const int n = round % 50;
    for (int i = 0; i < n; ++i) {
      const int kind = pick(rng);
      // Most ids come from the four values 1, 1001, 2001 and 3001, so vehicles recur within a
      // track and their deltas are put to use.
      std::int32_t id = kind == 0 ? any(rng) : static_cast<std::int32_t>(pick(rng) * 1000 + 1);
      points.push_back({id, any(rng), kind == 1 ? INT_MAX : any(rng), kind == 2 ? INT_MIN : any(rng)});
    }
    // Largest swings of one vehicle: INT_MAX to INT_MIN and back.
    points.push_back({9, INT_MIN, INT_MAX, INT_MIN});
    // From INT_MIN to INT_MAX is 4294967295, too large for a signed 32-bit delta. The round trip
    // holds because deltas wrap modulo 2^32 on both sides.
    points.push_back({9, INT_MAX, INT_MIN, INT_MAX});
    points.push_back({INT_MIN, 0, INT_MAX, 0});
    const Blob blob = encode_track(points);
    // Nine bytes are the magic and a count of at most five bytes; twenty are four fields of at
    // most five bytes each.
    EXPECT_LE(blob.size(), 9 + 20 * points.size());
    auto back = decode_track(blob);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, points);
  }
}

TEST(TrackFormat, MalformedBlobsFailWhole) {
  const Blob valid = encode_track(kThree);
  // A bad blob must give no points at all, even when its first points could be read. The last two
  // cases announce far more points than the bytes hold: 80 80 80 02 reads as 2 * 2^21 = 4194304
  // points, followed by the bytes of a single one.
  std::vector<std::pair<std::string, Blob>> cases = {
      {"empty", {}},
      {"magic alone", hex("56 52 54 31")},
      {"wrong magic", hex("56 52 54 32 00")},
      {"count three, two points", hex("56 52 54 31 03 0a 00 13 28 04 00 d0 0f ef 2e")},
      {"count runs past the end", hex("56 52 54 31 80 80")},
      {"fifth byte of the count continues", hex("56 52 54 31 80 80 80 80 80 00")},
      {"fifth byte of a delta continues", hex("56 52 54 31 01 ff ff ff ff 8f 00 00 00")},
      {"count of four billion, four bytes of points", hex("56 52 54 31 ff ff ff ff 0f 00 00 00 00")},
      {"count near the reserve limit", hex("56 52 54 31 80 80 80 02 00 00 00 00")},
  };
  // Five bytes are the magic and the count, so these cuts fall after the header, from no point
  // bytes at all to one byte missing.
  for (std::size_t len = 5; len < valid.size(); ++len) {
    cases.emplace_back("cut at " + std::to_string(len), Blob(valid.begin(), valid.begin() + len));
  }
  for (const auto& [name, blob] : cases) {
    EXPECT_FALSE(decode_track(blob).has_value()) << name;
  }
}

TEST(TrackFormat, TrailingBytesAndHighBitsOfAFifthByteAreIgnored) {
  Blob blob = encode_track(kThree);
  blob.insert(blob.end(), {0xff, 0xff, 0x00, 'x'});
  EXPECT_EQ(decode_track(blob), kThree);

  // Only the low four bits of a fifth byte count: 7f reads as 0f.
  EXPECT_EQ(decode_track(hex("56 52 54 31 01 ff ff ff ff 7f 00 00 00")),
            decode_track(hex("56 52 54 31 01 ff ff ff ff 0f 00 00 00")));
  EXPECT_EQ(decode_track(hex("56 52 54 31 01 ff ff ff ff 0f 00 00 00")), (TrackPoints{{INT_MIN, 0, 0, 0}}));
}

// Point three is coded as id 7 - 2, so decoding must follow the id of the skipped vehicle 7 to
// arrive at 5 again. The answer for vehicle 5 is remembered, which is why asked holds 5 once
// although it has two points.
TEST(TrackFormat, KeepIsAskedOncePerVehicleAndSkippedVehiclesStillAdvance) {
  std::vector<std::int32_t> asked;
  auto out = decode_track(encode_track(kThree), [&](std::int32_t id) {
    asked.push_back(id);
    return id != 7;
  });
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(asked, (std::vector<std::int32_t>{5, 7}));
  EXPECT_EQ(*out, (TrackPoints{{5, 0, -10, 20}, {5, 20, -12, 20}}));

  auto none = decode_track(encode_track(kThree), [](std::int32_t) { return false; });
  // Keeping no vehicle is a success with an empty list, unlike a malformed blob, which gives no
  // value.
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

// Uses a bare tracks table in place of the full battle schema. conn_ is the writing connection,
// and reader opens a second, read-only one on the same file. WAL mode lets that reader work while
// the writer stays open.
class TrackRows : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = Connection::open_raw((dir_ / "t.db").string());
    ASSERT_TRUE(c.ok());
    conn_ = std::move(*c);
    ASSERT_TRUE(
        conn_->exec_batch("PRAGMA journal_mode=WAL; CREATE TABLE tracks(arena_id TEXT PRIMARY KEY, data BLOB);").ok());
  }
  // Replaces an existing row, so a test can reuse one id. Taking a Value lets it also store text
  // and null where a blob is expected.
  void put(const std::string& arena_id, const Value& data) {
    ASSERT_TRUE(conn_->execute("INSERT OR REPLACE INTO tracks(arena_id,data) VALUES(?1,?2)", {arena_id, data}).ok());
  }
  // Reads the column directly, without the conversion done by load_track, so it shows what is
  // really stored. A missing row gives a default Value, the same one the tests put as null data.
  Value stored(const std::string& arena_id) {
    auto row = conn_->query_row("SELECT data FROM tracks WHERE arena_id=?1", {arena_id});
    return row.ok() && row->has_value() ? (**row)[0] : Value();
  }
  std::unique_ptr<Connection> reader() {
    auto c = open_read_connection((dir_ / "t.db").string());
    EXPECT_TRUE(c.ok());
    return std::move(*c);
  }

  testing::TempDir dir_;
  std::unique_ptr<Connection> conn_;
};

TEST_F(TrackRows, LoadTrackReadsVrt1AndMissingRows) {
  put("1", encode_track(kThree));
  auto got = load_track(*conn_, "1");
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  EXPECT_EQ(*got, kThree);

  auto missing = load_track(*conn_, "2");
  ASSERT_TRUE(missing.ok());
  // A battle without a row is an empty track and not an error.
  EXPECT_TRUE(missing->empty());
}

TEST_F(TrackRows, LegacyRowIsConvertedAndWrittenBackOnAWriteConnection) {
  // The legacy form is a flat array of id, time, x, z. Space around the array is accepted, and the
  // trailing 9, which does not fill a group of four, is dropped.
  put("1", gzip(" [1,0,10,20,1,20,11,21,9] \n"));
  auto got = load_track(*conn_, "1");
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  const TrackPoints want = {{1, 0, 10, 20}, {1, 20, 11, 21}};
  EXPECT_EQ(*got, want);
  // The row now holds the new form, without the leftover number.
  EXPECT_EQ(stored("1"), Value(encode_track(want)));
}

TEST_F(TrackRows, LegacyRowIsConvertedInMemoryOnlyThroughAReadConnection) {
  const Blob legacy = gzip("[1,0,10,20,1,20,11,21]");
  put("1", legacy);
  auto rd = reader();
  // can_write is the distinction that matters here: the points are returned either way, but the
  // row stays gzipped when the connection cannot write.
  EXPECT_FALSE(can_write(*rd));
  EXPECT_TRUE(can_write(*conn_));
  auto got = load_track(*rd, "1");
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  EXPECT_EQ(got->size(), 2u);
  EXPECT_EQ(stored("1"), Value(legacy));

  WantedTracks wanted{{"1", std::nullopt}};
  auto many = load_tracks(*rd, wanted);
  ASSERT_EQ(many.count("1"), 1u);
  EXPECT_EQ(many["1"].size(), 2u);
  EXPECT_EQ(stored("1"), Value(legacy));
}

TEST_F(TrackRows, UnreadableRowsGiveErrorsAndStayUnchanged) {
  struct Case {
    const char* name;
    Value data;
    const char* message;  // empty: only that it fails
  };
  const Blob whole = gzip("[1,0,10,20]");
  // Each case replaces row "9" and must leave it untouched after the failure, so unreadable data
  // is never overwritten by a partial conversion. The integers are one step outside the 32-bit
  // range, and the cut gzip keeps its ten-byte header and only four bytes after it.
  const Case cases[] = {
      {"integer above 32 bits", gzip("[1,0,10,2147483648]"), ""},
      {"below 32 bits", gzip("[1,0,10,-2147483649]"), ""},
      {"fraction", gzip("[1,0,10.5,20]"), ""},
      {"text after the array", gzip("[1,0,10,20] x"), ""},
      {"not an array", gzip("{\"a\":1}"), ""},
      {"not UTF-8", gzip("[1,0,\xff,20]"), "stream did not contain valid UTF-8"},
      {"truncated gzip", Blob(whole.begin(), whole.begin() + 14), ""},
      {"inflates past 64 MiB", gzip(std::string((64u << 20) + 1, ' ')), "gzip: the track inflates past 67108864 bytes"},
      {"corrupt VRT1", hex("56 52 54 31 03 0a 00"), ""},
      {"null", Value(), ""},
      {"text", Value("[1,0,10,20]"), ""},
  };
  for (const auto& c : cases) {
    put("9", c.data);
    auto got = load_track(*conn_, "9");
    EXPECT_FALSE(got.ok()) << c.name;
    if (!got.ok() && *c.message) {
      EXPECT_EQ(got.error().to_string(), c.message) << c.name;
    }
    EXPECT_EQ(stored("9"), c.data) << c.name;
  }
}

TEST_F(TrackRows, LoadTracksNarrowsConvertsAndLeavesOutWhatCannotBeRead) {
  EXPECT_TRUE(load_tracks(*conn_, {}).empty());

  put("full", encode_track(kThree));
  put("only7", encode_track(kThree));
  put("none", encode_track(kThree));
  put("magic", hex("56 52 54 31"));
  put("legacy", gzip("[3,0,1,2,4,10,5,6]"));
  put("broken", gzip("[3,0,1.5,2]"));
  put("nulldata", Value());
  // nullopt asks for the whole track and a set narrows it to those vehicles. An empty set is not
  // the same as nullopt: the battle is in the result, with no points.
  WantedTracks wanted{{"full", std::nullopt},
                      {"only7", std::unordered_set<std::int32_t>{7}},
                      {"none", std::unordered_set<std::int32_t>{}},
                      {"magic", std::nullopt},
                      {"legacy", std::unordered_set<std::int32_t>{4}},
                      {"broken", std::nullopt},
                      {"nulldata", std::nullopt},
                      {"missing", std::nullopt}};
  auto got = load_tracks(*conn_, wanted);
  // Checked before the lookups below, because operator[] on the result would add an entry for an
  // id that is absent.
  EXPECT_EQ(got.size(), 4u);
  EXPECT_EQ(got["full"], kThree);
  EXPECT_EQ(got["only7"], (TrackPoints{{7, 0, 1000, -3000}}));
  ASSERT_EQ(got.count("none"), 1u);
  EXPECT_TRUE(got["none"].empty());
  EXPECT_EQ(got["legacy"], (TrackPoints{{4, 10, 5, 6}}));
  // The caller asked for vehicle 4 alone, but the write-back must hold vehicle 3 as well, or
  // narrowing a read would lose stored points.
  EXPECT_EQ(stored("legacy"), Value(encode_track({{3, 0, 1, 2}, {4, 10, 5, 6}})));
  for (const char* absent : {"magic", "broken", "nulldata", "missing"}) EXPECT_EQ(got.count(absent), 0u) << absent;
}

TEST_F(TrackRows, LoadTracksDecodesManyBattlesAcrossWorkers) {
  WantedTracks wanted;
  std::map<std::string, TrackPoints> want;
  for (int b = 0; b < 41; ++b) {
    TrackPoints pts;
    // x depends on the battle number, so a track handed out under another battle's id would not
    // compare equal.
    for (int i = 0; i < 100; ++i) pts.push_back({i % 7, i * 20, b * 10 + i, -i});
    const std::string id = std::to_string(1000 + b);
    put(id, encode_track(pts));
    wanted[id] = std::nullopt;
    want[id] = pts;
  }
  auto got = load_tracks(*conn_, wanted);
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [id, pts] : want) EXPECT_EQ(got[id], pts) << id;
}

// Enough battles for the spread reading, among them the rows the reader cannot take from a helper
// (the old form, broken, empty, missing), read both ways through a read connection and through the
// writing one, whose conversion of the old rows is written back either way.
TEST_F(TrackRows, SpreadReadingGivesWhatTheCallersReadingGives) {
  WantedTracks wanted;
  for (int b = 0; b < 150; ++b) {
    TrackPoints pts;
    for (int i = 0; i < 40 + b; ++i) pts.push_back({i % 5, i * 20, b * 10 + i, -i});
    const std::string id = std::to_string(5000 + b);
    put(id, encode_track(pts));
    if (b % 3 == 0) {
      wanted[id] = std::nullopt;
    } else {
      // Ids run from 0 to 4 in each track, so b % 5 names a vehicle that is present.
      wanted[id] = std::unordered_set<std::int32_t>{b % 5};
    }
  }
  put("legacy", gzip("[3,0,1,2,4,10,5,6]"));
  put("broken", hex("56 52 54 31 03 0a 00"));
  put("nulldata", Value());
  wanted["legacy"] = std::unordered_set<std::int32_t>{4};
  wanted["broken"] = std::nullopt;
  wanted["nulldata"] = std::nullopt;
  wanted["missing"] = std::nullopt;
  // Below this number the spread reading would not be put to the test, so adding or removing
  // battles must keep the count above it.
  ASSERT_GE(wanted.size(), kSpreadTracksAtLeast);
  const Value legacy = stored("legacy");

  auto rd = reader();
  // Goes first through the read connection, while the legacy row is still gzipped. Of the 154
  // wanted ids, 150 plain ones and "legacy" can be read, which gives 151; "broken", "nulldata" and
  // "missing" are left out.
  const TrackMap by_caller = load_tracks(*rd, wanted);
  ASSERT_EQ(by_caller.size(), 151u);
  EXPECT_EQ(by_caller.at("legacy"), (TrackPoints{{4, 10, 5, 6}}));
  EXPECT_EQ(load_tracks(*rd, wanted, TrackReading::kSpread), by_caller);
  EXPECT_EQ(stored("legacy"), legacy);

  // This call converts the legacy row for good, so the check that the row is unchanged has to come
  // before it.
  EXPECT_EQ(load_tracks(*conn_, wanted, TrackReading::kSpread), by_caller);
  EXPECT_EQ(stored("legacy"), Value(encode_track({{3, 0, 1, 2}, {4, 10, 5, 6}})));

  // Each battle is handed over once, on a worker below the limit.
  std::mutex lock;
  std::map<std::string, std::size_t> visits;
  visit_tracks(
      *rd, wanted,
      [&](std::size_t worker, const std::string& arena_id, TrackPoints&&) {
        EXPECT_LT(worker, kTrackThreadsAtMost);
        EXPECT_TRUE(wanted.contains(arena_id));
        // The visitor may run on several workers at once, so the shared map needs the lock.
        std::lock_guard hold(lock);
        ++visits[arena_id];
      },
      TrackReading::kSpread);
  // Ids that cannot be read are not visited, so the count matches the map from load_tracks.
  EXPECT_EQ(visits.size(), by_caller.size());
  for (const auto& [id, n] : visits) EXPECT_EQ(n, 1u) << id;
}

// Rows written in a transaction still open are read through that connection, as without the
// spread; a database without a file is read the same way.
TEST_F(TrackRows, SpreadReadingSeesTheCallersOpenWriteAndNeedsNoFile) {
  // The rows below stay uncommitted until after the load. SQLite hides them from other
  // connections, so only a read through conn_ itself can find them.
  auto tx = Transaction::begin(*conn_);
  ASSERT_TRUE(tx.ok());
  WantedTracks wanted;
  for (int b = 0; b < 80; ++b) {
    put(std::to_string(b), encode_track(kThree));
    wanted[std::to_string(b)] = std::nullopt;
  }
  const TrackMap got = load_tracks(*conn_, wanted, TrackReading::kSpread);
  EXPECT_EQ(got.size(), 80u);
  ASSERT_TRUE(tx->commit().ok());

  // An in-memory database belongs to its one connection; a helper opening the same name would get
  // a separate, empty one.
  auto memory = Connection::open_raw(":memory:");
  ASSERT_TRUE(memory.ok());
  ASSERT_TRUE((*memory)->exec_batch("CREATE TABLE tracks(arena_id TEXT PRIMARY KEY, data BLOB);").ok());
  for (int b = 0; b < 80; ++b) {
    ASSERT_TRUE((*memory)
                    ->execute("INSERT INTO tracks(arena_id,data) VALUES(?1,?2)",
                              {std::to_string(b), Value(encode_track(kThree))})
                    .ok());
  }
  EXPECT_EQ(load_tracks(**memory, wanted, TrackReading::kSpread), got);
}

TEST(TrackFormat, ChunkingOfTheDecodingWorkers) {
  struct Case {
    std::size_t pairs;
    unsigned processors;
    std::size_t threads, chunk, workers;
  };
  // Threads are the processors capped at 8, with 4 assumed when the number is unknown (0). The
  // chunk is pairs divided by threads, rounded up and at least 1, and workers are the chunks
  // needed: 20 pairs on 8 threads give chunks of 3 and 7 workers, and 5 pairs with 0 processors
  // give 4 threads, chunks of 2 and 3 workers. No pairs need no workers.
  const Case cases[] = {
      {0, 8, 8, 1, 0}, {1, 8, 8, 1, 1}, {20, 8, 8, 3, 7}, {20, 16, 8, 3, 7},
      {5, 0, 4, 2, 3}, {8, 2, 2, 4, 2}, {64, 8, 8, 8, 8},
  };
  for (const auto& c : cases) {
    auto plan = track_chunking(c.pairs, c.processors);
    EXPECT_EQ(plan.threads, c.threads) << c.pairs << "/" << c.processors;
    EXPECT_EQ(plan.chunk, c.chunk) << c.pairs << "/" << c.processors;
    EXPECT_EQ(plan.workers, c.workers) << c.pairs << "/" << c.processors;
  }
}

}  // namespace
}  // namespace vantrel::db
