// Hostile Maneuvers packs, built in code: entries that inflate past what they declare or declare
// far too much, JSON nested without end, a track that inflates without end, packs cut short or
// with bytes flipped, and names that are SQL text. Each gives an error or a harmless import, and
// the user's own battles never change.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/db/database.h"
#include "core/db/tracks.h"
#include "core/import/maneuvers_pack.h"
#include "core/import/pack_format.h"
#include "tests/support/pack_fixture.h"
#include "tests/support/temp_dir.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

// Stores v at the offset with the lowest byte first, as zip headers keep their numbers. It
// overwrites in place, so the four bytes must already exist.
void put_u32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Reads from the highest byte down, so each shift makes room for the next lower one. The cast to
// unsigned char keeps a byte of 0x80 or more from being sign-extended into the bits above it.
std::uint32_t get_u32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}
std::uint16_t get_u16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// Makes the entry of that name declare another uncompressed size, in its central and local header.
std::string with_declared_size(std::string bytes, const std::string& name, std::uint32_t size) {
  // Walks the central directory records by their signature. In such a record the uncompressed size
  // is at 24, the name length at 28, the offset of the local header at 42 and the name itself at
  // 46.
  for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
    const std::uint16_t length = get_u16(bytes, at + 28);
    // Compares exactly as many bytes as the record gives its name, so an entry whose name merely
    // begins with the wanted one does not match.
    if (bytes.compare(at + 46, length, name) != 0) continue;
    put_u32(bytes, at + 24, size);
    // The local header holds its own copy of the uncompressed size at 22. Both copies get the same
    // value, so the headers still agree with each other and differ just from the data.
    put_u32(bytes, get_u32(bytes, at + 42) + 22, size);
  }
  return bytes;
}

// Makes the entry of that name declare this size the zip64 way: 0xFFFFFFFF in its headers and the
// real size in a zip64 extra field of its central record (the archive's directory grows to hold it).
std::string with_zip64_size(std::string bytes, const std::string& name, std::uint64_t size) {
  // The end-of-directory record follows the central directory, so its offset bounds the search for
  // records.
  const std::size_t end = bytes.rfind("PK\x05\x06");
  for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos && at < end;
       at = bytes.find("PK\x01\x02", at + 4)) {
    const std::uint16_t length = get_u16(bytes, at + 28);
    if (bytes.compare(at + 46, length, name) != 0) continue;
    put_u32(bytes, at + 24, 0xFFFFFFFFu);
    put_u32(bytes, get_u32(bytes, at + 42) + 22, 0xFFFFFFFFu);
    // An extra field is a two-byte id (1 for zip64), a two-byte length (8) and then the data, here
    // the eight-byte uncompressed size.
    std::string extra = std::string("\x01\x00\x08\x00", 4) + std::string(8, '\0');
    // The lowest byte goes first: 10 GiB is 0x280000000 and becomes 00 00 00 80 02 00 00 00.
    for (int i = 0; i < 8; ++i) extra[4 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    const std::uint16_t extra_length = get_u16(bytes, at + 30);
    // The field goes after the record's name and the extra fields it already has. Local headers
    // lie before the directory, so the offsets pointing at them stay right.
    bytes.insert(at + 46 + length + extra_length, extra);
    const auto grown = static_cast<std::uint16_t>(extra_length + extra.size());
    bytes[at + 30] = static_cast<char>(grown & 0xFF);
    bytes[at + 31] = static_cast<char>(grown >> 8);
    // The insertion moved the end record by 12 bytes, so it is looked up again. Its directory
    // size, at 12, grows by the same 12; the directory's start did not move and its offset needs
    // no change.
    const std::size_t eocd = bytes.rfind("PK\x05\x06");
    put_u32(bytes, eocd + 12, get_u32(bytes, eocd + 12) + static_cast<std::uint32_t>(extra.size()));
    // Returning at the first match matters: after the insertion the search bound taken above is
    // out of date.
    return bytes;
  }
  ADD_FAILURE() << "no entry " << name;
  return bytes;
}

// A battle with a row in four of the tables, stored with plain SQL.
void store_battle(db::Connection& conn, const std::string& id, int players) {
  // The assertion leaves just this lambda, so after a failed insert the test is marked failed but
  // the later inserts still run.
  auto run = [&](const std::string& sql, const db::Params& params) {
    auto r = conn.execute(sql, params);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
  };
  run("INSERT INTO battles(arena_id, ts, bonus_type, result, damage) VALUES(?1, 1762948800, 20, 'win', 900)", {id});
  for (int i = 0; i < players; ++i) {
    // Accounts count from 1000 and vehicles from 1, so three players get accounts 1000 to 1002 and
    // vehicles 1 to 3. Vehicle 1 is the one the event and the track below refer to.
    run("INSERT INTO battle_players(arena_id, account_id, vehicle_id, name, clan) VALUES(?1, ?2, ?3, ?4, 'OWN')",
        {id, 1000 + i, i + 1, "Player" + std::to_string(i)});
  }
  run("INSERT INTO events(arena_id, vehicle_id, kind, t, amount) VALUES(?1, 1, 'hit', 1.5, 100)", {id});
  run("INSERT INTO tracks(arena_id, data) VALUES(?1, ?2)", {id, db::encode_track({{1, 0, 10, 20}, {1, 5, 11, 21}})});
}

// Returns null on failure, because a fatal assertion cannot be used in a function that returns a
// value. Callers assert on the pointer before using it.
std::unique_ptr<db::Connection> open_db(const fs::path& path) {
  auto opened = db::open_database(path.string());
  EXPECT_TRUE(opened.ok()) << opened.error().to_string();
  return opened.ok() ? std::move(opened).value() : nullptr;
}

// Each test starts with two battles of the user's own, dumped right after they are stored.
// TearDown dumps them again and compares, so a test that imports anything also checks that these
// two stayed as they were.
class HostilePacks : public ::testing::Test {
 protected:
  void SetUp() override {
    b = open_db(dir.path() / "b" / "vantrel.db");
    ASSERT_TRUE(b);
    for (const char* id : {"1001", "1002"}) {
      store_battle(*b, id, 3);
      own.push_back(battle_dump(*b, id));
    }
  }
  void TearDown() override {
    // The ids must stand in the order SetUp stored them, as dumps are matched by position. The
    // loop runs over the dumps taken, so if the database did not open there are none and b is not
    // touched.
    const char* ids[] = {"1001", "1002"};
    for (std::size_t i = 0; i < own.size(); ++i) EXPECT_EQ(battle_dump(*b, ids[i]), own[i]) << ids[i];
  }
  Result<vantrel::import::PackImportResult> import_bytes(const std::string& bytes) {
    const fs::path path = dir.path() / "hostile.zip";
    write_file(path, bytes);
    return vantrel::import::import_maneuvers_pack(*b, path);
  }
  // Gives the refusal's message. If the pack was accepted the check here fails and the text is
  // empty, so a caller's search for a part of the message fails too.
  std::string error_of(const std::string& bytes) {
    auto r = import_bytes(bytes);
    EXPECT_FALSE(r.ok());
    return r.ok() ? std::string() : r.error().message();
  }

  // Declared before the connection and so destroyed after it: the database is closed before its
  // folder's owner goes.
  TempDir dir;
  std::unique_ptr<db::Connection> b;
  std::vector<std::string> own;
};

TEST_F(HostilePacks, EntriesPastTheirSizesAndLimitsAreRefused) {
  const std::string manifest = pack_manifest().dump(2);
  // 32 MiB is over the manifest's limit of 1048576 bytes but under the dump's 268435456. The dump
  // that declares 1 KiB can therefore be refused for inflating past its declaration, not for its
  // limit.
  const std::string zeros(32u << 20, '0');
  const std::string big_manifest = build_zip({{"manifest.json", zeros, true}, {"battles.json", "{}", true}});
  const std::string big_dump = build_zip({{"manifest.json", manifest, true}, {"battles.json", zeros, true}});
  // Each case names a part of the message it expects, so a refusal for another reason fails the
  // test. The 4 GiB cases use 0xFFFFFFFE because 0xFFFFFFFF would mark a zip64 size.
  struct Case {
    const char* what;
    std::string bytes;
    const char* part;
  } cases[] = {
      {"manifest declaring 1 KiB", with_declared_size(big_manifest, "manifest.json", 1024), "past the declared"},
      {"dump declaring 1 KiB", with_declared_size(big_dump, "battles.json", 1024), "past the declared"},
      {"manifest over 1 MiB", big_manifest, "1048576"},
      {"manifest declaring 4 GiB", with_declared_size(big_manifest, "manifest.json", 0xFFFFFFFEu), "1048576"},
      {"dump declaring 4 GiB", with_declared_size(big_dump, "battles.json", 0xFFFFFFFEu), "268435456"},
      {"manifest declaring 10 GiB", with_zip64_size(big_manifest, "manifest.json", 10ull << 30), "1048576"},
      {"dump declaring 10 GiB", with_zip64_size(big_dump, "battles.json", 10ull << 30), "268435456"},
      {"manifest nested 100000 deep", build_zip({{"manifest.json", std::string(100000, '['), true}}), "64 levels"},
      {"dump nested 100000 deep",
       build_zip({{"manifest.json", manifest, true},
                  {"battles.json", "{\"battles\":" + std::string(100000, '[') + std::string(100000, ']') + "}", true}}),
       "64 levels"},
  };
  for (const Case& c : cases) {
    const std::string error = error_of(c.bytes);
    EXPECT_NE(error.find(c.part), std::string::npos) << c.what << ": " << error;
  }
  EXPECT_EQ(count_rows(*b, "SELECT count(*) FROM battles"), 2);
}

TEST_F(HostilePacks, ATrackThatInflatesWithoutEndIsRefusedWhenRead) {
  // 80 MiB of spaces is 83886080 bytes, above the 67108864 that reading a track allows, and packs
  // into a small blob.
  auto gz = vantrel::import::gzip_pack_text(std::string(80u << 20, ' '));
  ASSERT_TRUE(gz.has_value());
  db::Blob blob(gz->begin(), gz->end());
  std::string cell;
  // The blob is written as the pack's own JSON cell and parsed back below, so the dump carries it
  // in the form an exported pack would.
  vantrel::import::append_pack_cell(cell, db::Value(blob), false);
  const Json dump = {{"battles", pack_table({"arena_id"}, Json::array({{"9001"}}))},
                     {"tracks", pack_table({"arena_id", "data"}, Json::array({{"9001", Json::parse(cell)}}))}};
  auto r = vantrel::import::import_maneuvers_pack(*b, write_pack(dir.path() / "t.zip", dump));
  // The import accepts the track; the size limit takes effect when the track is loaded.
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  auto track = db::load_track(*b, "9001");
  ASSERT_FALSE(track.ok());
  EXPECT_NE(track.error().message().find("67108864"), std::string::npos) << track.error().message();
}

TEST_F(HostilePacks, CutAndFlippedPacksNeverHarmTheUsersBattles) {
  auto a = open_db(dir.path() / "a" / "vantrel.db");
  ASSERT_TRUE(a);
  // Battle 1001 also exists in the receiving database, where it is the user's own, so the import
  // has to skip it and take the other two.
  for (const char* id : {"2001", "2002", "1001"}) store_battle(*a, id, 14);
  const std::string bytes = pack_of(*a, {"2001", "2002", "1001"});
  // With more than 64 bytes the cuts below all differ, and even the longest, 63/64, loses at least
  // one byte.
  ASSERT_GT(bytes.size(), 64u);
  // The whole pack goes in first, so the damaged copies arrive at a database that already holds
  // its battles.
  auto whole = import_bytes(bytes);
  ASSERT_TRUE(whole.ok()) << whole.error().to_string();
  EXPECT_EQ(whole->skipped_own, 1u);
  for (std::size_t i = 0; i < 64; ++i) {
    const auto r = import_bytes(bytes.substr(0, bytes.size() * i / 64));
    EXPECT_FALSE(r.ok()) << "cut at " << i << "/64";
  }
  // The fixed seed repeats the same changes on each run. Flip values start at 1 because XOR with 0
  // would leave the byte as it was. A changed pack may be accepted or refused, so its result is
  // not checked.
  std::mt19937 random(81);
  std::uniform_int_distribution<std::size_t> at(0, bytes.size() - 1);
  std::uniform_int_distribution<int> flip(1, 255);
  for (int i = 0; i < 1000; ++i) {
    std::string changed = bytes;
    changed[at(random)] ^= static_cast<char>(flip(random));
    (void)import_bytes(changed);
  }
  // The pack brings two battles that are not the user's own, 2001 and 2002, so damaged copies may
  // not leave more than two imported ones.
  EXPECT_LE(count_rows(*b, "SELECT count(*) FROM battles WHERE clan_import=1"), 2);
}

TEST_F(HostilePacks, NamesThatAreSqlTextReachNoStatement) {
  // The column really exists, with a quote inside its name that SQL writes doubled. An import that
  // just dropped odd names would lose its value.
  ASSERT_TRUE(b->execute("ALTER TABLE battle_tanks ADD COLUMN \"we\"\"ird); DROP TABLE battles; --\" TEXT").ok());
  const std::string weird = "we\"ird); DROP TABLE battles; --";
  // The dump mixes unknown columns and an unknown table, which have to be left out, with the real
  // odd column, which has to be kept.
  const Json dump = {
      {"battles", pack_table({"arena_id", "ts); DROP TABLE battles; --", "ts"}, Json::array({{"3001", 1, 2}}))},
      {"battle_tanks", pack_table({"arena_id", weird, "idx"}, Json::array({{"3001", "kept", 0}}))},
      {"battles; DROP TABLE battles", pack_table({"arena_id"}, Json::array({{"3001"}}))},
      {"events", pack_table({"arena_id", "\"", "kind"}, Json::array({{"3001", 1, "hit"}}))},
  };
  auto r = vantrel::import::import_maneuvers_pack(*b, write_pack(dir.path() / "sql.zip", dump));
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  // The unknown column before ts holds 1 and ts holds 2, so reading 2 shows that leaving a column
  // out does not shift the values after it.
  EXPECT_EQ(count_rows(*b, "SELECT ts FROM battles WHERE arena_id='3001'"), 2);
  EXPECT_EQ(count_rows(*b, "SELECT count(*) FROM battle_tanks WHERE \"we\"\"ird); DROP TABLE battles; --\"='kept'"), 1);
  EXPECT_EQ(count_rows(*b, "SELECT count(*) FROM events WHERE arena_id='3001'"), 1);
}

}  // namespace
}  // namespace vantrel::testing
