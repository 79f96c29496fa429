#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/pages/loadouts.h"
#include "tests/support/stats_fixture.h"

namespace vantrel::pages {
namespace {

using testing::StatsDb;
using testing::StoredBattle;

class Loadouts : public ::testing::Test {
 protected:
  void battle(const std::string& id, std::int64_t tank, const std::string& result = "win", std::int64_t damage = 1000) {
    StoredBattle b;
    b.arena_id = id;
    b.ts = 1700000000 + static_cast<std::int64_t>(++count) * 1000;
    b.tank_id = tank;
    b.result = result;
    b.damage = damage;
    store.battle(b);
  }
  void loadout(const std::string& id, const std::optional<std::string>& data) {
    ASSERT_TRUE(store.conn().execute("INSERT INTO battle_loadouts(arena_id,data) VALUES(?1,?2)", {id, data}).ok());
  }
  Json page(db::Filter filter = {}) {
    auto r = compute_loadouts(store.conn(), std::move(filter));
    EXPECT_TRUE(r.ok()) << r.error().to_string();
    return r.ok() ? r.value() : Json();
  }

  StatsDb store;
  int count = 0;
};

std::string doc(std::int64_t tank, const std::vector<std::string>& names) {
  Json equipment = Json::array();
  for (const auto& n : names) equipment.push_back(Json{{"name", n}});
  return Json::array({Json{{"tank_id", tank}, {"equipment", equipment}}}).dump();
}

TEST_F(Loadouts, GroupsByTankAndEquipmentSet) {
  store.tank(1, "T-34", 5, "mediumTank");
  store.tank(2, "MS-1", 1, "lightTank");
  store.setting("garage_loadouts", R"({"1":["Rammer"]})");
  battle("a", 2, "win", 1000);
  loadout("a", doc(2, {"Vents", "Rammer"}));
  battle("b", 2, "loss", 3000);
  loadout("b", doc(2, {"Rammer", "Vents"}));
  battle("c", 2);
  loadout("c", doc(2, {"Optics"}));
  // Another tank's entry first, then the battle's own, then a second entry of the own tank.
  battle("d", 1);
  loadout("d", Json::array({Json{{"tank_id", 2}, {"equipment", Json::array({Json{{"name", "X"}}})}},
                            Json{{"tank_id", 1}, {"equipment", Json::array({1, Json{{"name", 5}}, Json::object()})}},
                            Json{{"tank_id", 1}, {"equipment", Json::array({Json{{"name", "Y"}}})}}})
                   .dump());
  battle("e", 1);
  loadout("e", R"([{"tank_id":1}])");
  // No loadout row; an entry with the id as a float or text; not an array; an empty array; not JSON.
  battle("f", 1);
  battle("g", 1);
  loadout("g", R"([{"tank_id":1.0,"equipment":[{"name":"Z"}]},{"tank_id":"1"}])");
  battle("h", 1);
  loadout("h", R"({"tank_id":1})");
  battle("i", 1);
  loadout("i", "[]");
  battle("j", 1);
  loadout("j", "[{");
  // A loadout of a battle that is not stored.
  loadout("zz", doc(1, {"W"}));

  const Json p = page();
  EXPECT_EQ(p["garage"], (Json{{"1", Json{"Rammer"}}}));
  ASSERT_EQ(p["setups"].size(), 3u) << p["setups"];
  // Tank 1 first; its one group has no equipment text.
  EXPECT_EQ(p["setups"][0], (Json{{"assist", 0.0},
                                  {"battles", 2},
                                  {"damage", 1000.0},
                                  {"equipment", ""},
                                  {"tank", "T-34"},
                                  {"tank_id", 1},
                                  {"winrate", 100.0},
                                  {"wn8", nullptr}}));
  EXPECT_EQ(p["setups"][1]["equipment"], "Optics");
  EXPECT_EQ(p["setups"][2]["equipment"], "Rammer \u00b7 Vents");
  EXPECT_EQ(p["setups"][2]["tank"], "MS-1");
  EXPECT_EQ(p["setups"][2]["battles"], 2);
  EXPECT_EQ(p["setups"][2]["winrate"], 50.0);
  EXPECT_EQ(p["setups"][2]["damage"], 2000.0);

  // Nothing matches the filter: no setups, the garage still read.
  db::Filter none;
  none.tank_id = 77;
  const Json empty = page(none);
  EXPECT_EQ(empty["setups"], Json::array());
  EXPECT_EQ(empty["garage"], p["garage"]);
}

// Thousands of loadouts are read side by side: each battle keeps its own document's equipment.
TEST_F(Loadouts, ManyDocumentsEachCountForItsOwnBattle) {
  for (std::int64_t t = 1; t <= 3; ++t) store.tank(t, "T" + std::to_string(t), 5, "mediumTank");
  std::map<std::pair<std::int64_t, std::string>, std::int64_t> expected;
  store.sql("BEGIN");
  for (int i = 0; i < 7000; ++i) {
    const std::string id = "m" + std::to_string(i);
    const std::int64_t tank = 1 + i % 3;
    const std::string name = "E" + std::to_string(i % 4);
    battle(id, tank);
    if (i % 7 == 0) {
      loadout(id, "[{");
    } else {
      loadout(id, doc(tank, {name}));
      ++expected[{tank, name}];
    }
  }
  store.sql("COMMIT");
  const Json p = page();
  std::map<std::pair<std::int64_t, std::string>, std::int64_t> seen;
  for (const Json& setup : p["setups"]) {
    seen[{setup["tank_id"].get<std::int64_t>(), setup["equipment"].get<std::string>()}] =
        setup["battles"].get<std::int64_t>();
  }
  EXPECT_EQ(seen, expected);
}

TEST(LoadoutEquipment, ReadsTheFirstEntryOfTheTank) {
  const std::string d = R"([{"tank_id":3,"equipment":[{"name":"b"},{"name":"B"},{"name":"b"},{"name":""}]}])";
  EXPECT_EQ(loadout_equipment(d, 3), std::string(" \u00b7 B \u00b7 b \u00b7 b"));
  struct Case {
    const char* document;
    std::int64_t tank;
    std::optional<std::string> equipment;
  };
  const Case cases[] = {
      {d.c_str(), 4, std::nullopt},
      {R"([{"tank_id":18446744073709551615}])", -1, std::nullopt},
      {R"([{"tank_id":-1,"equipment":{"name":"A"}}])", -1, ""},
      {R"([{"equipment":[{"name":"A"}],"tank_id":5}])", 5, "A"},
      // Not arrays, not JSON, or JSON that breaks after the entry.
      {R"({"tank_id":5,"equipment":[{"name":"A"}]})", 5, std::nullopt},
      {R"(5)", 5, std::nullopt},
      {R"([{"tank_id":5,"equipment":[{"name":"A"}]}, {)", 5, std::nullopt},
      {R"([])", 5, std::nullopt},
      // The id as a text, a float, inside a list, or only in a nested object.
      {R"([{"tank_id":"5"},{"tank_id":5.0},{"tank_id":[5]},{"x":{"tank_id":5}},[{"tank_id":5}]])", 5, std::nullopt},
      // A key given twice counts with its last value.
      {R"([{"tank_id":5,"tank_id":6,"equipment":[{"name":"A"}]},{"tank_id":6,"tank_id":5,"equipment":[{"name":"B"}]}])",
       5, "B"},
      {R"([{"tank_id":5,"equipment":[{"name":"A"}],"equipment":[{"name":"C"},{"name":"D","name":7},{"name":7,"name":"E"}]}])",
       5, "C \u00b7 E"},
      {R"([{"tank_id":5,"equipment":[{"name":"A"}],"equipment":null}])", 5, ""},
      // Items that are no objects, names that are no texts, names deeper down.
      {R"([{"tank_id":5,"equipment":["A",["B"],{"name":["C"]},{"name":{"name":"D"}},{"x":{"name":"F"}},{"name":"G"}]}])",
       5, "G"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    EXPECT_EQ(loadout_equipment(c.document, c.tank), c.equipment);
  }
}

TEST_F(Loadouts, GarageMissingOrNotJson) {
  EXPECT_TRUE(page()["garage"].is_null());
  store.setting("garage_loadouts", "{not json");
  EXPECT_TRUE(page()["garage"].is_null());
  store.setting("garage_loadouts", "[1,2]");
  EXPECT_EQ(page()["garage"], (Json{1, 2}));
}

TEST_F(Loadouts, UnreadableLoadoutRowIsADatabaseError) {
  battle("a", 1);
  loadout("a", std::nullopt);
  EXPECT_FALSE(compute_loadouts(store.conn(), {}).ok());
  ASSERT_TRUE(store.conn().exec_batch("DROP TABLE battle_loadouts").ok());
  EXPECT_FALSE(compute_loadouts(store.conn(), {}).ok());
}

}  // namespace
}  // namespace vantrel::pages
