/*
 * Checks the answer of compute_tank_history against battles stored one by one in a fixture
 * database. The fixture derives time, marks and moving average from a running count, so the order
 * of the battle() calls fixes the expected series. The tests then read the page for one tank and
 * compare its totals, series and per-map rows. Other cases cover a tank without battles, a time
 * limit in the filter and a failing database.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pages/tank_history.h"
#include "tests/support/stats_fixture.h"

namespace vantrel::pages {
namespace {

using testing::StatsDb;
using testing::StoredBattle;

class TankHistory : public ::testing::Test {
 protected:
  // Times rise by 1000 seconds per call: the first battle gets 1700001000, one mark and an average
  // of 1001.
  void battle(const std::string& id, std::int64_t tank, const std::string& map_display, std::int64_t damage,
              const std::string& result) {
    StoredBattle b;
    b.arena_id = id;
    b.ts = 1700000000 + static_cast<std::int64_t>(++count) * 1000;
    b.tank_id = tank;
    b.map_display = map_display;
    b.damage = damage;
    b.assist = damage / 10;
    b.result = result;
    b.marks_on_gun = count % 4;
    b.moving_avg_damage = 1000 + count;
    store.battle(b);
  }
  // For answers expected to succeed; a failure is recorded and gives a null Json.
  Json page(std::int64_t tank, db::Filter filter = {}) {
    auto r = compute_tank_history(store.conn(), std::move(filter), tank);
    EXPECT_TRUE(r.ok()) << r.error().to_string();
    return r.ok() ? r.value() : Json();
  }

  StatsDb store;
  // GoogleTest builds a new fixture for each test, so this restarts at 0.
  int count = 0;
};

TEST_F(TankHistory, SeriesMapsAndRecord) {
  store.tank(1, "T-34", 5, "mediumTank");
  store.tank(2, "MS-1", 1, "lightTank");
  store.expected(1, 1, 1, 1, 800, 50);
  battle("1", 1, "abbey", 1000, "win");
  battle("2", 1, "Abbey", 2000, "loss");
  battle("3", 2, "Abbey", 5000, "win");
  battle("4", 1, "", 600, "win");
  battle("5", 1, "Abbey Road", 400, "draw");
  battle("6", 1, "Abbey", 3000, "win");

  // The page filter names tank 2: the argument wins.
  db::Filter other;
  other.tank_id = 2;
  const Json p = page(1, other);
  EXPECT_EQ(p["tank_id"], 1);
  EXPECT_EQ(p["name"], "T-34");
  EXPECT_EQ(p["exp_damage"], 800.0);
  // Battles 1, 2, 4, 5 and 6; battle 3 belongs to tank 2.
  EXPECT_EQ(p["stats"]["battles"], 5);
  EXPECT_EQ(p["stats"]["wins"], 3);

  ASSERT_EQ(p["series"].size(), 5u);
  // WN8 is copied from the answer, so this compares the other keys; the next check covers its
  // type.
  EXPECT_EQ(p["series"][0], (Json{{"assist", 100},
                                  {"damage", 1000},
                                  {"map", "abbey"},
                                  {"marks", 1},
                                  {"moe_avg", 1001},
                                  {"ts", 1700001000},
                                  {"win", true},
                                  {"wn8", p["series"][0]["wn8"]}}));
  EXPECT_TRUE(p["series"][0]["wn8"].is_number());
  EXPECT_EQ(p["series"][4]["ts"], 1700006000);
  // Index 3 is battle 5, a draw, which does not count as a win.
  EXPECT_EQ(p["series"][3]["win"], false);

  // Byte order: the empty name, capitals before small letters, a name before its extensions.
  std::vector<std::string> maps;
  for (const auto& m : p["maps"]) maps.push_back(m["map"].get<std::string>());
  EXPECT_EQ(maps, (std::vector<std::string>{"", "Abbey", "Abbey Road", "abbey"}));
  // Damage is the mean of 2000 and 3000, with one win in two.
  EXPECT_EQ(p["maps"][1], (Json{{"battles", 2}, {"damage", 2500.0}, {"map", "Abbey"}, {"winrate", 50.0}}));

  // A tank without expected values: no WN8 in its series.
  const Json light = page(2);
  EXPECT_EQ(light["name"], "MS-1");
  EXPECT_TRUE(light["exp_damage"].is_null());
  EXPECT_TRUE(light["series"][0]["wn8"].is_null());
}

TEST_F(TankHistory, TankWithoutBattles) {
  store.expected(5, 1, 1, 1, 1234.5, 50);
  battle("1", 1, "Abbey", 1000, "win");
  // Tank 5 has expected values but no battles, tank 6 has neither.
  for (std::int64_t tank : {5, 6}) {
    const Json p = page(tank);
    EXPECT_EQ(p["tank_id"], tank);
    EXPECT_TRUE(p["name"].is_null());
    EXPECT_EQ(p["series"], Json::array());
    EXPECT_EQ(p["maps"], Json::array());
    EXPECT_EQ(p["stats"]["battles"], 0);
    EXPECT_TRUE(p["stats"]["wn8"].is_null());
    EXPECT_EQ(p["exp_damage"], tank == 5 ? Json(1234.5) : Json(nullptr));
  }
}

TEST_F(TankHistory, OtherFilterConditionsStay) {
  battle("1", 1, "Abbey", 1000, "win");
  battle("2", 1, "Abbey", 1000, "win");
  db::Filter recent;
  // Exactly the second battle's time: the limit is inclusive, and the first, at 1700001000, drops
  // out.
  recent.since = 1700002000;
  EXPECT_EQ(page(1, recent)["stats"]["battles"], 1);
}

TEST_F(TankHistory, DatabaseErrorPassesThrough) {
  // Without the table the page's query fails. The page is called directly because page() expects
  // success.
  ASSERT_TRUE(store.conn().exec_batch("DROP TABLE battles").ok());
  EXPECT_FALSE(compute_tank_history(store.conn(), {}, 1).ok());
}

}  // namespace
}  // namespace vantrel::pages
