/*
 * Checks the JSON that sources_info and build_info give for a database, and the text helpers that
 * build the system version. The database tests put rows in a FixtureDb of their own, call the
 * function and compare its answer with literal JSON, so defaults and null values are pinned as
 * firmly as counts. The region is not passed to sources_info: online::set_region puts it in force
 * beforehand, and a test that checks it has to set it first. The version helpers take their inputs
 * as arguments, including the paths of the files to read, so those tests need no particular
 * system.
 */
#include "core/status/sources.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "core/db/schema.h"
#include "core/online/region.h"
#include "core/status/build_info.h"
#include "tests/support/sql_battles.h"

namespace vantrel::status {
namespace {

using testing::FixtureDb;
using testing::TempDir;

// Uses EXPECT rather than ASSERT because ASSERT can only return from a void function. On failure
// the caller gets a default Json, so its own comparison reports as well.
Json info(FixtureDb& f) {
  auto r = sources_info(f.conn());
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return r.ok() ? *r : Json();
}

TEST(SourcesInfo, EmptyDatabaseGivesTheEmptyValues) {
  FixtureDb f;
  // Another test may have left a region in force. The empty one is reported as "eu".
  online::set_region("");
  const Json expected = Json::parse(R"({
    "account":null,"region":"eu",
    "replays":{"battles":0,"first":null,"folder":null,"last":null,"maps":0,"random":0,"recorder":0,
               "tanks":0,"with_positions":0},
    "tomato":{"archived":false,"available":false,"battles":null,"maps":null,"synced":null},
    "wargaming":{"available":false,"battles":null,"created":null,"first_snapshot":null,"synced":null,"tanks":0}})");
  EXPECT_EQ(info(f), expected) << info(f).dump();
}

TEST(SourcesInfo, CountsTheStoredBattlesAndRecorderFiles) {
  FixtureDb f;
  f.battle({.arena_id = "a", .ts = 100, .map_name = "m1", .tank_id = 1});
  f.battle({.arena_id = "b", .ts = 300, .map_name = "m2", .bonus_type = 13, .tank_id = 1});
  // Only x/1.json counts as a recorder file: x/2.wotreplay has another extension and x/3.json has
  // the status 'error'. Telemetry is set on battle a alone, which gives with_positions 1.
  f.exec(
      "UPDATE battles SET has_telemetry=1 WHERE arena_id='a';"
      "INSERT INTO files(path, mtime, status) VALUES('x/1.json', 1, 'ok'), ('x/2.wotreplay', 1, 'ok'),"
      " ('x/3.json', 1, 'error');"
      "INSERT INTO settings(key, value) VALUES('replay_dir', '/games/replays');");
  const Json r = info(f)["replays"];
  // Battle b has bonus_type 13 and is not counted as random, so random is 1 beside 2 battles. Both
  // battles use tank 1, hence tanks is 1 while maps is 2.
  EXPECT_EQ(r, Json::parse(R"({"battles":2,"first":100,"folder":"/games/replays","last":300,"maps":2,"random":1,
                                "recorder":1,"tanks":1,"with_positions":1})"))
      << r.dump();

  // Nothing is cached: a battle stored between two calls shows in the second.
  f.battle({.arena_id = "c", .ts = 400, .tank_id = 2});
  EXPECT_EQ(info(f)["replays"]["battles"], 3);
  EXPECT_EQ(info(f)["replays"]["last"], 400);
}

struct StoredCase {
  const char* name;
  const char* sql;
  const char* key;       // top-level key of the answer
  const char* expected;  // its value
};

TEST(SourcesInfo, StoredAnswersAndSettings) {
  // Each row pins one rule. The tanks case gives 2: tank 1 has two snapshots but counts once, tank
  // 2 has 0 battles and drops out, tank 3 counts. created_at must be a JSON integer within the
  // signed 64-bit range; 9223372036854775808 is one past its maximum and gives null, as a text or
  // a fraction does. A tomato entry that parses makes available true even when its number is
  // unusable, while broken JSON counts as no entry at all.
  const StoredCase cases[] = {
      {"account id without a name", "INSERT INTO settings(key, value) VALUES('account_id', '42')", "account",
       R"({"id":42,"name":""})"},
      {"newest snapshot with NULL battles", "INSERT INTO account_snapshots(ts, battles) VALUES(100, 5), (200, NULL)",
       "wargaming",
       R"({"available":false,"battles":null,"created":null,"first_snapshot":100,"synced":null,"tanks":0})"},
      {"snapshots and tanks",
       "INSERT INTO account_snapshots(ts, battles) VALUES(100, 5), (200, 9);"
       "INSERT INTO tank_snapshots(ts, tank_id, battles) VALUES(150, 1, 3), (250, 1, 4), (250, 2, 0), (250, 3, 1);"
       "INSERT INTO remote_raw(key, ts, value) VALUES('wg:account', 90, '{\"created_at\":1300000000}')",
       "wargaming",
       R"({"available":true,"battles":9,"created":1300000000,"first_snapshot":100,"synced":200,"tanks":2})"},
      {"created_at as a text",
       "INSERT INTO remote_raw(key, ts, value) VALUES('wg:account', 90, '{\"created_at\":\"1300000000\"}')",
       "wargaming",
       R"({"available":false,"battles":null,"created":null,"first_snapshot":null,"synced":null,"tanks":0})"},
      {"created_at as a fraction",
       "INSERT INTO remote_raw(key, ts, value) VALUES('wg:account', 90, '{\"created_at\":1.5}')", "wargaming",
       R"({"available":false,"battles":null,"created":null,"first_snapshot":null,"synced":null,"tanks":0})"},
      {"created_at past the signed range",
       "INSERT INTO remote_raw(key, ts, value) VALUES('wg:account', 90, '{\"created_at\":9223372036854775808}')",
       "wargaming",
       R"({"available":false,"battles":null,"created":null,"first_snapshot":null,"synced":null,"tanks":0})"},
      {"battles as a percent text",
       "INSERT INTO remote_raw(key, ts, value) VALUES('tomato:overall', 70, '{\"Battles\":\"5123%\"}')", "tomato",
       R"({"archived":false,"available":true,"battles":5123.0,"maps":null,"synced":70})"},
      {"battles that are no number",
       "INSERT INTO remote_raw(key, ts, value) VALUES('tomato:overall', 70, '{\"battles\":\"many\"}')", "tomato",
       R"({"archived":false,"available":true,"battles":null,"maps":null,"synced":70})"},
      {"maps as an object", "INSERT INTO remote_raw(key, ts, value) VALUES('tomato:maps', 60, '{\"a\":1}')", "tomato",
       R"({"archived":false,"available":true,"battles":null,"maps":null,"synced":60})"},
      {"maps as a list beside overall",
       "INSERT INTO remote_raw(key, ts, value) VALUES('tomato:maps', 60, '[1,2,3]'), ('tomato:overall', 70, '{}')",
       "tomato", R"({"archived":false,"available":true,"battles":null,"maps":3,"synced":70})"},
      {"stored text that is not JSON", "INSERT INTO remote_raw(key, ts, value) VALUES('tomato:overall', 70, '{broken')",
       "tomato", R"({"archived":false,"available":false,"battles":null,"maps":null,"synced":null})"},
      {"empty archive setting", "INSERT INTO settings(key, value) VALUES('tomato_archive', '')", "tomato",
       R"({"archived":true,"available":false,"battles":null,"maps":null,"synced":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database for each case, since several cases insert the same key, such as 'wg:account',
    // and must not see each other's rows.
    FixtureDb f;
    // Runs before the case's own SQL, which inserts into the snapshot tables. A failure here ends
    // the whole test, not just this case.
    ASSERT_TRUE(f.conn().exec_batch(db::kCareerTablesSql).ok());
    f.exec(c.sql);
    const Json r = info(f);
    EXPECT_EQ(r[c.key], Json::parse(c.expected)) << r[c.key].dump();
  }
}

TEST(SourcesInfo, TheRegionInForce) {
  FixtureDb f;
  // The region is stored in upper case here and must come back in lower case.
  online::set_region("NA");
  EXPECT_EQ(info(f)["region"], "na");
  online::set_region("eu");
  EXPECT_EQ(info(f)["region"], "eu");
}

TEST(SourcesInfo, CareerTablesThatCannotBeMadeFailWithTheEnginesMessage) {
  FixtureDb f;
  // With this table gone, sources_info has to create it again, which needs the write lock.
  f.exec("DROP TABLE account_snapshots");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(f.path().c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, without writing anything, and keeps it until the
  // ROLLBACK below.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // The lock is released only after the call returns, so waiting cannot help; 50 ms keeps the test
  // short.
  sqlite3_busy_timeout(f.conn().raw(), 50);
  auto r = sources_info(f.conn());
  // Rolled back and closed before the ASSERT, which would otherwise leave the test with the second
  // connection still open.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("database is locked"), std::string::npos) << r.error().message();
}

TEST(BuildInfo, JoinsAndRenamesTheSystemVersion) {
  struct Case {
    const char* product;
    const char* display;
    const char* build;
    const char* expected;
  };
  // "Windows 10" becomes "Windows 11" from build 22000 on, so 21999 keeps its name. The build has
  // to be a whole number that fits 32 unsigned bits: 4294967295 passes, 4294967296 does not, nor
  // do "22000a", "-22000" or an empty text, though a leading plus is accepted. The build is
  // printed as given either way. An empty display leaves two spaces in the middle, but an empty
  // product leaves none at the start.
  const Case cases[] = {
      {"Windows 10 Pro", "23H2", "22631", "Windows 11 Pro 23H2 (build 22631)"},
      {"Windows 10 Pro", "23H2", "21999", "Windows 10 Pro 23H2 (build 21999)"},
      {"Windows 10 Pro", "23H2", "+22000", "Windows 11 Pro 23H2 (build +22000)"},
      {"Windows 10 Pro", "23H2", "22000a", "Windows 10 Pro 23H2 (build 22000a)"},
      {"Windows 10 Pro", "23H2", "-22000", "Windows 10 Pro 23H2 (build -22000)"},
      {"Windows 10 Pro", "23H2", "", "Windows 10 Pro 23H2 (build )"},
      {"Windows 10 Pro", "23H2", "4294967296", "Windows 10 Pro 23H2 (build 4294967296)"},
      {"Windows 10 Pro", "23H2", "4294967295", "Windows 11 Pro 23H2 (build 4294967295)"},
      {"Windows 10 and Windows 10", "", "22000", "Windows 11 and Windows 11  (build 22000)"},
      {"", "12", "6.1.0-amd64", "12 (build 6.1.0-amd64)"},
      {"", "", "", "(build )"},
      {"Debian GNU/Linux", "12", "6.1.0-28-amd64", "Debian GNU/Linux 12 (build 6.1.0-28-amd64)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join_windows_version(c.product, c.display, c.build), c.expected)
        << c.product << "|" << c.display << "|" << c.build;
  }
  // Takes no build number, so the renaming here is unconditional.
  EXPECT_EQ(name_windows_version("Windows 10 Home"), "Windows 11 Home");
  // The replacement works on plain text without a word boundary: the "Windows 10" inside "Windows
  // 100" changes and the last 0 stays.
  EXPECT_EQ(name_windows_version("Windows 100"), "Windows 110");
}

TEST(BuildInfo, ReadsTheSystemDescriptionFromOsRelease) {
  TempDir dir;
  const auto good = dir.path() / "good";
  testing::write_file(good,
                      "# comment\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                      "VERSION_ID=\"12\"\nID=debian\n");
  const auto plain = dir.path() / "plain";
  testing::write_file(plain, "NAME=Fedora\nVERSION_ID=40\n");
  const auto garbled = dir.path() / "garbled";
  testing::write_file(garbled, std::string("NAME=\"open quote\nVERSION_ID=\xff\xfe\x01\n\0\0", 40));
  const auto missing = dir.path() / "missing";

  // ProductName is answered from NAME, not from PRETTY_NAME, although that line comes first; the
  // quotes are removed.
  EXPECT_EQ(read_windows_value_from("ProductName", {good}, "k"), "Debian GNU/Linux");
  EXPECT_EQ(read_windows_value_from("DisplayVersion", {good}, "k"), "12");
  // CurrentBuild comes from the third argument instead of the file, with the surrounding white
  // space trimmed.
  EXPECT_EQ(read_windows_value_from("CurrentBuild", {good}, " 6.1.0-28-amd64\n"), "6.1.0-28-amd64");
  // A path that does not exist is passed over and the next one is read; with no other path left
  // the answer is empty.
  EXPECT_EQ(read_windows_value_from("ProductName", {missing, plain}, "k"), "Fedora");
  EXPECT_EQ(read_windows_value_from("DisplayVersion", {plain}, "k"), "40");
  EXPECT_EQ(read_windows_value_from("ProductName", {missing}, "k"), "");
  // A quote that is never closed gives an empty value rather than the rest of the line.
  EXPECT_EQ(read_windows_value_from("ProductName", {garbled}, "k"), "");
  const std::string v = read_windows_value_from("DisplayVersion", {garbled}, "k");
  EXPECT_TRUE(Json(v).dump().size() > 0);  // never text the JSON writer refuses
  // A name outside the three above gives an empty text, even with a readable file.
  EXPECT_EQ(read_windows_value_from("EditionID", {good}, "k"), "");
}

TEST(BuildInfo, TheRecordOfTheStoredBattles) {
  FixtureDb f;
  EXPECT_EQ(build_info(f.conn(), "0.53.0", "public", "X"),
            Json::parse(R"({"battles":0,"edition":"public","game_client":"","recent_errors":[],"version":"0.53.0",
                            "windows":"X"})"));
  f.battle({.arena_id = "a", .ts = 100});
  f.battle({.arena_id = "b", .ts = 300});
  f.exec(
      "UPDATE battles SET client_version='1.24.1.0' WHERE arena_id='b';"
      "UPDATE battles SET client_version='1.9.0' WHERE arena_id='a'");
  const Json r = build_info(f.conn(), "0.53.0", "public", "X");
  EXPECT_EQ(r["battles"], 2);
  EXPECT_EQ(r["game_client"], "1.24.1.0");
  // Without a version on the latest battle the answer is empty; it does not fall back to the
  // "1.9.0" of battle a.
  f.exec("UPDATE battles SET client_version=NULL WHERE arena_id='b'");
  EXPECT_EQ(build_info(f.conn(), "0.53.0", "public", "X")["game_client"], "");
}

}  // namespace
}  // namespace vantrel::status
