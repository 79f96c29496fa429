// The commands of the mode progress, platoons, tank history and loadouts pages: their arguments
// and one answer each through the view cache.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/stats_fixture.h"

namespace vantrel::pages {
namespace {

using testing::StatsDb;
using testing::StoredBattle;
using testing::StoredPlayer;

class PageCommands : public testing::PageTest {};

TEST_F(PageCommands, ModeProgress) {
  StoredBattle b;
  b.arena_id = "1";
  b.event = "Mirny";
  b.difficulty = "Hard";
  b.phase_reached = 2;
  b.phases_total = 3;
  store.battle(b);
  Json page = invoke("mode_progress", R"({"filter":{}})");
  ASSERT_FALSE(page.contains("error")) << page;
  EXPECT_EQ(page["events"][0]["attempts"], 1);
  // A filter on a tank the stored battle was not fought in leaves an empty events array, not a
  // missing key or an error.
  EXPECT_EQ(invoke("mode_progress", R"({"filter":{"tank_id":9}})")["events"], Json::array());
  // The filter is required even when it filters nothing: an empty object is accepted above, while
  // its absence is an error that names the argument and the command.
  EXPECT_EQ(invoke("mode_progress", "{}")["error"],
            "invalid args `filter` for command `mode_progress`: command mode_progress missing required key filter");
}

TEST_F(PageCommands, Platoons) {
  StoredBattle b;
  b.arena_id = "1";
  b.platoon_id = 7;
  b.platoon_size = 2;
  store.battle(b);
  StoredPlayer mate;
  mate.arena_id = "1";
  mate.account_id = 600;
  // The mate shares the arena and carries as prebattle_id the same 7 as the battle's platoon_id,
  // which links the row to the user's platoon.
  mate.prebattle_id = 7;
  store.player(mate);
  Json page = invoke("platoons", R"({"filter":{}})");
  ASSERT_FALSE(page.contains("error")) << page;
  EXPECT_EQ(page["mates"][0]["account_id"], 600);
  EXPECT_EQ(page["lineups"][0]["ids"], (Json{600}));
  // The stored battle has a platoon of two, so the solo filter drops it and takes its mate along.
  EXPECT_EQ(invoke("platoons", R"({"filter":{"platoon":"solo"}})")["mates"], Json::array());
  EXPECT_TRUE(invoke("platoons", R"({"filter":7})").contains("error"));
}

TEST_F(PageCommands, TankHistory) {
  StoredBattle b;
  b.arena_id = "1";
  b.tank_id = 3;
  store.battle(b);
  // The filter names tank 1 and tankId names 3, yet the answer is for tank 3 with its one battle:
  // tankId overrules the filter's own tank.
  Json page = invoke("tank_history", R"({"filter":{"tank_id":1},"tankId":3})");
  ASSERT_FALSE(page.contains("error")) << page;
  EXPECT_EQ(page["tank_id"], 3);
  EXPECT_EQ(page["series"].size(), 1u);
  // Another tank is another answer, not the cached one.
  EXPECT_EQ(invoke("tank_history", R"({"filter":{},"tankId":4})")["series"], Json::array());
  EXPECT_EQ(invoke("tank_history", R"({"filter":{}})")["error"],
            "invalid args `tankId` for command `tank_history`: command tank_history missing required key tankId");
  // No conversion is tried: a number in quotes and a null are both refused, each with its own
  // wording.
  EXPECT_EQ(invoke("tank_history", R"({"filter":{},"tankId":"3"})")["error"],
            "invalid args `tankId` for command `tank_history`: invalid type: string \"3\", expected i64");
  EXPECT_EQ(invoke("tank_history", R"({"filter":{},"tankId":null})")["error"],
            "invalid args `tankId` for command `tank_history`: invalid type: null, expected i64");
}

TEST_F(PageCommands, Loadouts) {
  StoredBattle b;
  b.arena_id = "1";
  store.battle(b);
  store.sql(
      "INSERT INTO battle_loadouts(arena_id,data) "
      "VALUES('1','[{\"tank_id\":1,\"equipment\":[{\"name\":\"Rammer\"}]}]')");
  store.setting("garage_loadouts", "[]");
  Json page = invoke("loadouts", R"({"filter":{}})");
  ASSERT_FALSE(page.contains("error")) << page;
  EXPECT_EQ(page["garage"], Json::array());
  EXPECT_EQ(page["setups"][0]["equipment"], "Rammer");
  // A stored loadout that cannot be read is an error answer, and is not kept.
  store.sql("INSERT INTO battle_loadouts(arena_id,data) VALUES('2',NULL)");
  // The same arguments are asked before and after the bad row is deleted, so an error kept in the
  // cache would come back at the second call and fail the test.
  EXPECT_TRUE(invoke("loadouts", R"({"filter":{"days":3650000}})").contains("error"));
  store.sql("DELETE FROM battle_loadouts WHERE arena_id='2'");
  EXPECT_FALSE(invoke("loadouts", R"({"filter":{"days":3650000}})").contains("error"));
}

}  // namespace
}  // namespace vantrel::pages
