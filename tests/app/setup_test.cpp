/*
 * Runs setup_app over databases prepared in advance and checks what start-up makes of them: the
 * import ledger, the region, the registered state and a failed opening. The usual order is
 * use_fresh_home, prepare, then start, because start-up reads the file that prepare leaves under
 * the new HOME. Cases in a table each get their own home, since a start-up writes settings that
 * would change the next one. The App runs on a manual clock that no test here advances.
 */
#include <gtest/gtest.h>

#include "app/setup.h"
#include "app/state.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/online/region.h"
#include "tests/app/helpers.h"
#include "tests/app/started_app.h"

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Where start-up looks for its database once use_fresh_home has set HOME and removed
// XDG_DATA_HOME.
fs::path db_file(const TempDir& home) { return home.path() / ".local/share/app.vantrel.desktop/vantrel.db"; }

// A database as an earlier run left it: some import ledger rows and the given settings.
void prepare(const TempDir& home, const std::vector<std::pair<std::string, std::string>>& settings) {
  auto conn = db::open_database(db_file(home).string());
  ASSERT_TRUE(conn.ok()) << conn.error().to_string();
  db::Connection& c = *conn.value();
  // Two ok rows, one error and two unfinished, one of these with the mod: prefix. The first test
  // counts on exactly this mix.
  ASSERT_TRUE(
      c.exec_batch("INSERT INTO files(path,size,mtime,status) VALUES('a',1,1,'ok'),('b',1,1,'ok'),('c',1,1,'error'),"
                   "('d',1,1,'unfinished'),('mod:e',1,1,'unfinished')")
          .ok());
  for (const auto& [k, v] : settings) ASSERT_TRUE(db::set_setting(c, k, v).ok());
}

// For queries that yield a row whatever the tables hold, such as count(*): the result is used
// without a check.
std::int64_t count(AppState& s, const char* sql) {
  std::lock_guard lock(s.main_db.lock);
  return s.main_db.conn->query_row(sql).value()->i64(0);
}

struct Started {
  std::unique_ptr<App> app;
  AppState* state = nullptr;
};

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
// start-up state may be null, so tests that use it check it first.
Started start() {
  Started s;
  s.app = std::make_unique<App>(std::make_shared<ManualClock>(), 2);
  auto st = setup_app(*s.app);
  EXPECT_TRUE(st.ok()) << st.error().to_string();
  s.state = lookup_app_state(*s.app);
  return s;
}

// The version is compared as exact text, so " 6" counts as another version, just like an absent
// one. ok_left also tells the two outcomes apart: 0 means the ledger was reset, 2 that it was
// kept.
TEST(StartUp, AParserVersionOtherThanTheCurrentOneMakesEveryReplayParseAgain) {
  const std::vector<std::pair<std::optional<std::string>, std::int64_t>> cases = {
      {std::nullopt, 0}, {"3", 0}, {"5", 0}, {" 6", 0}, {"6", 2}};
  for (const auto& [version, ok_left] : cases) {
    TempDir home;
    testing::use_fresh_home(home);
    std::vector<std::pair<std::string, std::string>> settings;
    if (version) settings.emplace_back("parser_version", *version);
    prepare(home, settings);
    Started s = start();
    ASSERT_NE(s.state, nullptr);
    // With "6" the ok, error and unfinished counts stay 2, 1 and 2. Otherwise they become 0, 0 and
    // 1, the last being mod:e.
    EXPECT_EQ(count(*s.state, "SELECT count(*) FROM files WHERE status='ok'"), ok_left) << version.value_or("-");
    // Files an older reader could not read are tried again too.
    EXPECT_EQ(count(*s.state, "SELECT count(*) FROM files WHERE status='error'"), ok_left == 0 ? 0 : 1);
    // Left-early replays are read again too; the mod's ledger rows stay.
    EXPECT_EQ(count(*s.state, "SELECT count(*) FROM files WHERE status='unfinished'"), ok_left == 0 ? 1 : 2);
    // Stored by the start-up itself, so the next one finds a matching version and does not parse
    // everything again.
    EXPECT_EQ(read_setting(*s.state, "parser_version"), "6");
  }
}

TEST(StartUp, TheStoredRegionSetsTheProcessWideRegion) {
  const std::vector<std::pair<std::optional<std::string>, online::Region>> cases = {
      {"NA", online::Region::NorthAmerica}, {"Na", online::Region::NorthAmerica},
      {"us", online::Region::Europe},       {std::nullopt, online::Region::Europe}};
  for (const auto& [region, expected] : cases) {
    TempDir home;
    testing::use_fresh_home(home);
    // The region outlives each App, so it is first set to the opposite of what is expected; a
    // start-up that ignored the setting would then fail.
    online::set_region(expected == online::Region::Europe ? "na" : "eu");
    std::vector<std::pair<std::string, std::string>> settings;
    if (region) settings.emplace_back("region", *region);
    prepare(home, settings);
    Started s = start();
    EXPECT_EQ(online::current_region(), expected) << region.value_or("(absent)");
  }
}

TEST(StartUp, StateIsRegisteredOnceWithReadConnectionsAndReadSettingReadsAbsentAsEmpty) {
  TempDir home;
  testing::use_fresh_home(home);
  prepare(home, {{"replay_dir", ""}, {"blank", ""}, {"theme", "dark"}});
  Started s = start();
  ASSERT_NE(s.state, nullptr);
  EXPECT_EQ(s.state->readers.size(), 2u);
  EXPECT_EQ(s.state->db_path, db_file(home));
  EXPECT_TRUE(s.state->http_client);
  EXPECT_FALSE(s.state->tomato_job->running);
  EXPECT_TRUE(s.state->tomato_job->progress().is_null());
  EXPECT_EQ(read_setting(*s.state, "theme"), "dark");
  EXPECT_EQ(read_setting(*s.state, "blank"), "");
  EXPECT_EQ(read_setting(*s.state, "absent"), "");
  // No candidate folder on this machine: the empty replays folder stays empty.
  EXPECT_EQ(read_setting(*s.state, "replay_dir"), "");
  // A second start-up keeps the first state.
  AppState* first = s.state;
  // s.state is a plain pointer into the first registration, so a second start-up must not replace
  // the object behind it.
  EXPECT_TRUE(setup_app(*s.app).ok());
  EXPECT_EQ(lookup_app_state(*s.app), first);
}

TEST(StartUp, ADatabaseThatCannotBeOpenedStopsTheStartUp) {
  TempDir home;
  testing::use_fresh_home(home);
  testing::write_file(db_file(home), std::string(4096, 'x'));  // not a database
  App a(std::make_shared<ManualClock>(), 1);
  auto st = setup_app(a);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "open database");
  // A failed start-up registers nothing, so a null lookup goes together with the error.
  EXPECT_EQ(lookup_app_state(a), nullptr);
}

}  // namespace
}  // namespace vantrel::app
