/*
 * Checks how settings, credentials, cached values and meta entries are stored and read back, and
 * how a text of tier numbers is parsed. Each database test opens a new file, writes through the
 * setters or with plain SQL, then compares what the getters return with what the rows hold.
 * Opening the database is itself under test, since it also converts credentials stored as plain
 * text.
 */
#include "core/db/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <ctime>
#include <string>

#include "core/db/database.h"
#include "tests/support/temp_dir.h"

namespace vantrel::db {
namespace {

using vantrel::testing::TempDir;

class SettingsTest : public ::testing::Test {
 protected:
  // The variable must be set before the database opens: the key file goes to vantrel/secret.key
  // below it, so a later call could touch the user's real configuration.
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    auto conn = open_database((dir_ / "vantrel.db").string());
    ASSERT_TRUE(conn.ok()) << conn.error().to_string();
    conn_ = std::move(*conn);
  }
  void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }
  std::string raw_row(const std::string& key) {
    auto row = conn_->query_row("SELECT value FROM settings WHERE key=?1", {key});
    return row.ok() && row->has_value() ? (**row)[0].as_text() : "<none>";
  }
  TempDir dir_;
  // Declared after dir_ so that it is destroyed first: the database closes before its folder
  // object goes.
  std::unique_ptr<Connection> conn_;
};

TEST_F(SettingsTest, MissingEmptyAndReplacedValues) {
  EXPECT_EQ(get_setting(*conn_, "region"), std::nullopt);
  ASSERT_TRUE(set_setting(*conn_, "region", "").ok());
  EXPECT_EQ(get_setting(*conn_, "region"), "");
  ASSERT_TRUE(set_setting(*conn_, "region", "na").ok());
  EXPECT_EQ(get_setting(*conn_, "region"), "na");
  // A value of another kind than text reads as missing.
  ASSERT_TRUE(conn_->execute("INSERT OR REPLACE INTO settings(key,value) VALUES('n',X'35')").ok());
  EXPECT_EQ(get_setting(*conn_, "n"), std::nullopt);
  // Outside text stays data.
  ASSERT_TRUE(set_setting(*conn_, "x'); DROP TABLE settings; --", "v").ok());
  EXPECT_EQ(get_setting(*conn_, "x'); DROP TABLE settings; --"), "v");
}

TEST_F(SettingsTest, CredentialsAreStoredEnciphered) {
  ASSERT_TRUE(set_setting(*conn_, "wg_app_id", "0123456789abcdef").ok());
  ASSERT_TRUE(set_setting(*conn_, "tomato_key", "tomato-secret").ok());
  EXPECT_EQ(get_setting(*conn_, "wg_app_id"), "0123456789abcdef");
  EXPECT_EQ(get_setting(*conn_, "tomato_key"), "tomato-secret");
  EXPECT_EQ(raw_row("wg_app_id").find("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(raw_row("tomato_key").find("tomato-secret"), std::string::npos);
  EXPECT_TRUE(is_protected_value(raw_row("wg_app_id")));

  // The database file alone does not reveal them (checkpoint so the bytes sit in the main file).
  ASSERT_TRUE(conn_->exec_batch("PRAGMA wal_checkpoint(TRUNCATE);").ok());
  const std::string bytes = vantrel::testing::read_file(dir_ / "vantrel.db");
  EXPECT_EQ(bytes.find("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(bytes.find("tomato-secret"), std::string::npos);

  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "config" / "vantrel" / "secret.key").c_str(), &st), 0);
  // st_mode also carries the file type, so the mask keeps just the permission bits; 0600 is read
  // and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);

  // A value moved to the other credential's row does not open there.
  ASSERT_TRUE(conn_->execute("UPDATE settings SET value=?1 WHERE key='tomato_key'", {raw_row("wg_app_id")}).ok());
  // A value that does not open reads as missing; the enciphered text is not handed out.
  EXPECT_EQ(get_setting(*conn_, "tomato_key"), std::nullopt);
  // Clearing stores the empty text.
  ASSERT_TRUE(set_setting(*conn_, "wg_app_id", "").ok());
  EXPECT_EQ(get_setting(*conn_, "wg_app_id"), "");
}

TEST_F(SettingsTest, PlainCredentialsOfAnOlderVersionAreEncipheredAtTheNextOpen) {
  ASSERT_TRUE(conn_->execute("INSERT OR REPLACE INTO settings(key,value) VALUES('wg_app_id','plainid')").ok());
  // Text without protection is returned as it stands, so the credential works even before it is
  // converted.
  EXPECT_EQ(get_setting(*conn_, "wg_app_id"), "plainid");
  // Closes the first connection so that the file is opened anew; no setter runs afterwards, so the
  // open alone must do the conversion.
  conn_.reset();
  auto conn = open_database((dir_ / "vantrel.db").string());
  ASSERT_TRUE(conn.ok());
  conn_ = std::move(*conn);
  EXPECT_TRUE(is_protected_value(raw_row("wg_app_id")));
  EXPECT_EQ(get_setting(*conn_, "wg_app_id"), "plainid");
}

TEST_F(SettingsTest, CacheAgeBoundaryCountsAsFresh) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  // Writes the time directly, which cache_put does not take. A failed ASSERT leaves only this
  // lambda, not the test.
  auto put_at = [&](const std::string& key, std::int64_t ts) {
    ASSERT_TRUE(conn_->execute("INSERT OR REPLACE INTO cache(key,ts,value) VALUES(?1,?2,'v')", {key, ts}).ok());
  };
  put_at("fresh", now - 600);
  put_at("stale", now - 601);
  put_at("future", now + 1000);
  // The age, now minus the smallest 64-bit number, does not fit in 64 bits; the row must read as
  // missing even without an age limit.
  put_at("ancient", std::numeric_limits<std::int64_t>::min());
  // The clock may tick between storing and reading; allow for one second.
  EXPECT_EQ(cache_get(*conn_, "fresh", 601), "v");
  EXPECT_EQ(cache_get(*conn_, "stale", 600), std::nullopt);
  EXPECT_EQ(cache_get(*conn_, "future", 0), "v");
  EXPECT_EQ(cache_get(*conn_, "ancient", kCacheNoAgeLimit), std::nullopt);
  EXPECT_EQ(cache_get(*conn_, "missing", kCacheNoAgeLimit), std::nullopt);
  ASSERT_TRUE(cache_put(*conn_, "profile:1", "{\"a\":1}").ok());
  EXPECT_EQ(cache_get(*conn_, "profile:1", 600), "{\"a\":1}");
}

TEST_F(SettingsTest, MetaIsWrittenOnlyWhenItDiffers) {
  const int before = sqlite3_total_changes(conn_->raw());
  ASSERT_TRUE(set_meta(*conn_, "schema", "2").ok());
  // SQLite counts a row even when an update leaves its value the same, so an equal total means no
  // write ran. This relies on a new database already holding schema "2".
  EXPECT_EQ(sqlite3_total_changes(conn_->raw()), before);
  ASSERT_TRUE(set_meta(*conn_, "schema", "3").ok());
  EXPECT_EQ(get_meta(*conn_, "schema"), "3");
}

TEST(ManeuversTiers, AcceptsIntegerObjectsOnly) {
  auto ok = parse_maneuvers_tiers(" {\"s1\": 8, \"s2\": -1, \"s1\": 9}\n");
  ASSERT_TRUE(ok.ok()) << ok.error().to_string();
  // Space around the object is allowed, and the last of two equal keys wins: s1 is 8, then 9.
  EXPECT_EQ(*ok, (ManeuversTiers{{"s1", 9}, {"s2", -1}}));
  auto one = parse_maneuvers_tiers("{\"s\":8}");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->at("s"), 8);
  EXPECT_TRUE(parse_maneuvers_tiers("{}").ok());
  EXPECT_TRUE(parse_maneuvers_tiers("{\"s\":9223372036854775807}").ok());
  // 8.0 and 8e0 are whole in value but refused for their written form; 9223372036854775808 is one
  // above the largest 64-bit integer, accepted above.
  for (const char* bad : {"{\"s\":8.0}", "{\"s\":\"8\"}", "[8]", "{\"s\":8}x", "{\"s\":8", "", "  ",
                          "{\"s\":9223372036854775808}", "{\"s\":8e0}", "{\"s\":null}", "8"}) {
    EXPECT_FALSE(parse_maneuvers_tiers(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace vantrel::db
