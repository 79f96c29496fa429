/*
 * Calls the tanks and maps commands on an App with a bare registered state, without running
 * start-up. SetUp stores three battles and one tank's specs, then registers the state on the same
 * database file. The tests compare the answers with the page functions run directly on that
 * database, narrow them by filter, and check that bad arguments and failing queries come back as
 * errors.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/app.h"
#include "core/pages/maps.h"
#include "core/pages/tanks.h"
#include "tests/app/helpers.h"
#include "tests/support/stats_fixture.h"

namespace vantrel::app {
namespace {

class TankMapCommands : public ::testing::Test {
 protected:
  // Tank 1 gets one battle on one map, tank 2 two on another, so a filter on either gives a
  // distinct result. The specs are keyed by tank id and cover tank 2 alone.
  void SetUp() override {
    ::setenv("APPDATA", data_.str().c_str(), 1);
    testing::write_file(data_.path() / "Vantrel" / "game" / "specs.json", R"({"2":{"dpm":900}})");
    for (std::int64_t tank : {1, 2, 2}) {
      testing::StoredBattle b;
      b.arena_id = std::to_string(100 + next_++);
      b.tank_id = tank;
      b.map_name = tank == 1 ? "01_karelia" : "02_malinovka";
      store_.battle(b);
    }
    testing::register_bare_state(app_, store_.path(), 1);
  }
  // The variable belongs to the process and would otherwise still name the deleted folder in later
  // tests.
  void TearDown() override { ::unsetenv("APPDATA"); }

  testing::TempDir data_;
  testing::StatsDb store_;
  // Declared after the folder and the store, so it is destroyed before them, while its database
  // file still exists.
  App app_;
  int next_ = 0;
};

TEST_F(TankMapCommands, AnswerThePagesOfTheirFilter) {
  auto tanks = testing::call_json(app_, "tanks", R"({"filter":{}})");
  ASSERT_FALSE(tanks.is_error()) << tanks.error;
  // Both sides use the same function, so this checks the command's path to the page, not the
  // numbers; those are checked below.
  EXPECT_EQ(Json::parse(tanks.json), pages::compute_tank_stats(store_.conn(), db::Filter{}).value());
  auto maps = testing::call_json(app_, "maps", R"({"filter":{}})");
  ASSERT_FALSE(maps.is_error()) << maps.error;
  EXPECT_EQ(Json::parse(maps.json), pages::compute_map_stats(store_.conn(), db::Filter{}).value());

  auto narrowed = testing::call_json(app_, "tanks", R"({"filter":{"tank_id":2}})");
  ASSERT_FALSE(narrowed.is_error()) << narrowed.error;
  Json page = Json::parse(narrowed.json);
  ASSERT_EQ(page["tanks"].size(), 1u);
  EXPECT_EQ(page["tanks"][0]["stats"]["battles"], 2);
  EXPECT_EQ(page["tanks"][0]["spec"], Json::parse(R"({"dpm":900})"));
  auto one_map = testing::call_json(app_, "maps", R"({"filter":{"map":"01_karelia"}})");
  ASSERT_FALSE(one_map.is_error()) << one_map.error;
  ASSERT_EQ(Json::parse(one_map.json)["maps"].size(), 1u);
  EXPECT_EQ(Json::parse(one_map.json)["maps"][0]["map_name"], "01_karelia");
}

TEST_F(TankMapCommands, ArgumentErrors) {
  for (const char* command : {"tanks", "maps"}) {
    auto missing = testing::call_json(app_, command, "{}");
    ASSERT_TRUE(missing.is_error()) << command;
    EXPECT_EQ(missing.error, std::string("invalid args `filter` for command `") + command + "`: command " + command +
                                 " missing required key filter");
    auto wrong = testing::call_json(app_, command, R"({"filter":{"tank_id":"x"}})");
    ASSERT_TRUE(wrong.is_error()) << command;
    // rfind from position 0 is a test for the beginning: the text after the prefix is left open.
    EXPECT_EQ(wrong.error.rfind(std::string("invalid args `filter` for command `") + command + "`: ", 0), 0u)
        << wrong.error;
  }
}

TEST_F(TankMapCommands, DatabaseErrorsAreAnswersNotPages) {
  // Both pages need this table, so dropping it makes each command's query fail after its arguments
  // were accepted.
  ASSERT_TRUE(store_.conn().execute("DROP TABLE battle_tanks").ok());
  for (const char* command : {"tanks", "maps"}) {
    auto reply = testing::call_json(app_, command, R"({"filter":{}})");
    EXPECT_TRUE(reply.is_error()) << command << " " << reply.json;
  }
}

}  // namespace
}  // namespace vantrel::app
