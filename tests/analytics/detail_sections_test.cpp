// The battle detail's building blocks: player, event and shot lists, the life-to-tank
// assignment, the equipment list and the loadout with its anomaly choices.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/analytics/detail_sections.h"
#include "core/analytics/loadout.h"
#include "core/db/context.h"
#include "tests/support/stats_fixture.h"

namespace vantrel {
namespace {

using analytics::assign_lives_to_tanks;
using testing::StatsDb;
using testing::StoredBattle;
using testing::StoredPlayer;
using testing::TempDir;

// The game folder's equipment.json is the test's own.
class DataFolder : public testing::ScopedAppData {
 public:
  // A test that does not call this has no equipment.json, which is the missing-file case of
  // EquipmentList.
  void equipment(const std::string& text) { testing::write_file(data() / "game" / "equipment.json", text); }
};

// GoogleTest builds a new fixture object, and with it a new store, for each test. SetUp adds
// battle "1" only, so the tests use id "2" for a battle that does not exist.
class Sections : public ::testing::Test {
 protected:
  void SetUp() override {
    StoredBattle b;
    b.arena_id = "1";
    store.battle(b);
  }
  // Reads the store at the time of the call, so a test calls it after storing its tanks and
  // expected values.
  db::StatsContext context() {
    auto c = db::load_stats_context(store.conn());
    // ASSERT_TRUE would not compile here: it returns without a value, which only a void function
    // allows.
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }
  StatsDb store;
};

// One list covers the order, the defaults for NULL columns and the three outcomes of WN8: a
// number, null when the expected damage is 0, and no key at all when the tank has no expected
// values.
TEST_F(Sections, PlayersInTeamOrderWithTheirTanksAndWn8) {
  store.tank(1, "T-34", 5, "mediumTank");
  store.expected(1, 1, 1, 1, 1000, 50);  // def, frag, spot, damage, win rate
  store.expected(2, 1, 1, 1, 0, 50);     // expected damage 0
  // An ally and an enemy exactly at the expected values, in a battle the user won.
  StoredPlayer ally{.arena_id = "1", .account_id = 10, .vehicle_id = 3, .team = 1, .tank_id = 1, .damage = 1000,
                    .kills = 1, .spotted = 1, .dropped_cap = 1};
  // Copied so that both players have the same figures and only the side differs: the WN8 gap of
  // 1681 - 1420 = 261 is then the win part alone, 145 * 1.8.
  StoredPlayer enemy = ally;
  enemy.account_id = 11;
  enemy.vehicle_id = 4;
  enemy.team = 2;
  enemy.damage = 1000;
  StoredPlayer me{.arena_id = "1", .account_id = 500, .vehicle_id = 1, .team = 1, .tank_id = 2, .damage = 2000,
                  .deaths = std::nullopt, .tanks_used = std::nullopt};
  StoredPlayer unknown_tank{.arena_id = "1", .account_id = 12, .vehicle_id = 5, .team = 2, .tank_id = 99,
                            .tank_tag = "germany:G04_PzVI_Tiger_I", .damage = 3000};
  StoredPlayer no_clan{.arena_id = "1", .account_id = 13, .vehicle_id = 6, .clan = std::nullopt};
  for (const auto& p : {ally, enemy, me, unknown_tank, no_clan}) store.player(p);

  // The user's team and result decide who won: with team 1 and "win", the ally's win counts and
  // the enemy's does not.
  auto list = analytics::load_player_list(store.conn(), "1", context(), 1, "win");
  ASSERT_TRUE(list.ok()) << list.error().to_string();
  ASSERT_EQ(list->size(), 4u);  // the row with NULL clan is left out
  std::vector<std::int64_t> order;
  for (const Json& p : *list) order.push_back(p["account_id"].get<std::int64_t>());
  // Team 1 comes before team 2, and within a team the higher damage comes first: 2000, 1000, then
  // 3000, 1000.
  EXPECT_EQ(order, (std::vector<std::int64_t>{500, 10, 12, 11}));

  const Json& mine = (*list)[0];
  // A NULL death count reads as 0, but a NULL count of tanks used reads as 1.
  EXPECT_EQ(mine["deaths"], 0);
  EXPECT_EQ(mine["tanks_used"], 1);
  EXPECT_TRUE(mine["wn8"].is_null());  // expected damage 0
  EXPECT_EQ(mine["tank_name"], "T-34");  // the tag's name: tank 2 is not in the tanks table
  EXPECT_EQ(mine["tier"], 0);
  EXPECT_EQ(mine["tank_type"], "");
  EXPECT_FALSE(mine.contains("tank_tag"));
  const Json& a = (*list)[1];
  EXPECT_EQ(a["tank_name"], "T-34");
  EXPECT_EQ(a["tier"], 5);
  EXPECT_EQ(a["tank_type"], "mediumTank");
  EXPECT_TRUE(a["survived"].get<bool>());
  // rWIN = 1 / 0.5 = 2, capped at 1.8 after the shift: 980 + 210 + 155 + 75 + 145 * 1.8.
  EXPECT_NEAR(a["wn8"].get<double>(), 1681.0, 1e-9);
  EXPECT_NEAR((*list)[3]["wn8"].get<double>(), 1420.0, 1e-9);  // the enemy: no win
  EXPECT_FALSE((*list)[2].contains("wn8"));                      // no expected values
  // The name is made from the tag: the nation and the "G04_" prefix go, and the other underscores
  // become spaces.
  EXPECT_EQ((*list)[2]["tank_name"], "PzVI Tiger I");
}

// A NULL amount drops an event, while an amount of 0 stays and a NULL coordinate is passed on as
// null.
TEST_F(Sections, EventsAndShots) {
  store.event("1", 7, "hit", 12.5, 300, 10.0, nullptr);
  store.event("1", 7, "hit", 5, nullptr);  // NULL amount: left out
  store.event("1", 7, "death", 40.0, 0, 1.5, -2.5);
  store.shot("1", 3.25, 7, 8, 120);
  store.sql("INSERT INTO shots(arena_id,t,attacker,target) VALUES('1',4.0,7,8)");  // NULLs: left out
  auto events = analytics::load_event_list(store.conn(), "1");
  ASSERT_TRUE(events.ok());
  // The text is compared whole, so it also fixes the alphabetical key order and the form of the
  // numbers: 10.0 stays a real, 300 an integer.
  EXPECT_EQ(to_compact(*events),
            R"([{"amount":300,"kind":"hit","t":12.5,"vehicle_id":7,"x":10.0,"z":null},)"
            R"({"amount":0,"kind":"death","t":40.0,"vehicle_id":7,"x":1.5,"z":-2.5}])");
  auto shots = analytics::load_shot_list(store.conn(), "1");
  ASSERT_TRUE(shots.ok());
  EXPECT_EQ(to_compact(*shots),
            R"([{"attacker":7,"caliber":85.0,"component":1,"damage":120,"effect":2,"end":[40,50,60],"shell":3,)"
            R"("start":[10,20,30],"t":3.25,"target":8}])");
  // A battle without shots gives an empty list, not an error.
  EXPECT_TRUE(analytics::load_shot_list(store.conn(), "2")->empty());
}

// The choice goes by the sum of the differences between life length and tank life_time over a
// whole assignment, not by the best match of each life in turn.
TEST(LifeAssignment, SmallestTotalDifferenceFirstPermutationOnTies) {
  auto life = [](int from, int to) { return Json{{"from", from}, {"to", to}}; };
  auto tanks = [](std::vector<std::int64_t> times) {
    std::vector<db::BattleTankRow> out;
    for (auto t : times) out.push_back(db::BattleTankRow{.life_time = t});
    return out;
  };
  using V = std::vector<std::size_t>;
  // The figures fit when ten units of a life count as one of life_time: lives of 120 and 300 pair
  // with 130 and 290 for a total of 20, against 340 the other way. Without the scaling both totals
  // would be 3780, and the tie would give {0, 1}.
  EXPECT_EQ(assign_lives_to_tanks({life(0, 1200), life(1200, 4200)}, tanks({290, 130})), (V{1, 0}));
  EXPECT_EQ(assign_lives_to_tanks({life(0, 1000), life(0, 1000)}, tanks({100, 100})), (V{0, 1}));
  // Scaled, the lives are 10, 30 and 20, so this assignment has a total of 0.
  EXPECT_EQ(assign_lives_to_tanks({life(0, 100), life(0, 300), life(0, 200)}, tanks({10, 20, 30})), (V{0, 2, 1}));
  // A life without "from" and "to" is accepted and still gets the only tank.
  EXPECT_EQ(assign_lives_to_tanks({Json::object()}, tanks({0})), (V{0}));
  EXPECT_TRUE(assign_lives_to_tanks({}, {}).empty());
}

// Text that does not parse gives the same default as no file, but valid JSON is returned even when
// it is not an object, so callers cannot count on "items" being there. Every call here sees the
// file as last written.
TEST(EquipmentList, DefaultWhenMissingAndAnyJsonOtherwise) {
  DataFolder data;
  EXPECT_EQ(to_compact(analytics::load_equipment_list()), R"({"anomalies":{},"items":{}})");
  data.equipment("not json");
  EXPECT_EQ(to_compact(analytics::load_equipment_list()), R"({"anomalies":{},"items":{}})");
  data.equipment(" [] ");
  EXPECT_EQ(to_compact(analytics::load_equipment_list()), "[]");
}

class Loadout : public Sections {
 protected:
  // Sets both columns at once, with nullptr for NULL, so one battle row can serve several cases in
  // a test without values left from the case before.
  void columns(db::Value equipment, db::Value anomalies) {
    store.sql("UPDATE battles SET equipment=?1, anomalies=?2 WHERE arena_id='1'", {equipment, anomalies});
  }
  Json loadout() { return analytics::load_battle_loadout(store.conn(), "1"); }
  DataFolder data;
};

// Entries with equal name and kind become one, at the place of the first, with the highest level.
// An object as kind is compared by its content, so c0 and c1 merge, and the missing level of c0
// gives way to 1. Entry d shows the fallbacks: no name gives "", and a level of 1.5 is not an
// integer and gives null.
TEST_F(Loadout, ItemsMergedByNameAndKind) {
  data.equipment(R"({"items": {
      "a2": {"name": "Rammer", "kind": "device", "level": 2},
      "a3": {"name": "Rammer", "kind": "device", "level": 3},
      "b": {"name": "Rammer", "kind": "other"},
      "c0": {"name": "Vents", "kind": {"k": 1}},
      "c1": {"name": "Vents", "kind": {"k": 1}, "level": 1},
      "d": {"kind": null, "level": 1.5},
      " a2": {"name": "Spaced", "kind": "x"}}, "anomalies": {}})");
  // The empty parts between commas and the ids without an entry are skipped.
  columns(",a2,,a3,b,c0,c1,d,missing, a2x,", nullptr);
  EXPECT_EQ(to_compact(loadout()["items"]),
            R"([{"kind":"device","level":3,"name":"Rammer"},{"kind":"other","level":null,"name":"Rammer"},)"
            R"({"kind":{"k":1},"level":1,"name":"Vents"},{"kind":null,"level":null,"name":""}])");
  // With the higher level first the result is still 3, so it is the maximum and not the last one
  // read.
  columns("a3,a2", nullptr);
  EXPECT_EQ(loadout()["items"][0]["level"], 3);

  columns(nullptr, nullptr);
  EXPECT_EQ(to_compact(loadout()), R"({"anomalies":[],"items":[]})");
  // No such battle gives null, unlike a battle with NULL columns, which gives an object with two
  // empty lists.
  EXPECT_TRUE(analytics::load_battle_loadout(store.conn(), "2").is_null());
}

// An offer's pick comes from an effect in its time window whose group is one of the offered names.
// Failing that, it is found by elimination between two names.
TEST_F(Loadout, AnomalyChoices) {
  data.equipment(R"({"items": {}, "anomalies": {"g1": "First Gift"},
                     "anomaly_groups": {"e1": "g1", "e2": "g2", "e5": "g5", "e7": 7}})");
  // The effect at 12 falls between the offers at 10 and 70 and leads through e1 to g1; the one at
  // 75 leads through e2 to g2. The malformed effects at the end are skipped.
  columns(nullptr, R"({"offers": [{"t": 10, "names": ["g1", "g3"]}, {"t": 70, "names": ["g4", "g2", 5]},
                                 {"t": 100, "names": ["g5", "g6"]}, {"names": ["g5", "g2"]}, 3,
                                 {"t": 200, "names": ["g6", "g8", "g9"]}],
                      "effects": [[12, "e1"], [75.0, "e2"], [100, "nothing"], "bad", [1], ["x", "e1"]]})");
  const Json offers = loadout()["anomalies"];
  // Each element of "offers" gives one entry, even the bare 3, so positions match the stored list.
  ASSERT_EQ(offers.size(), 6u);
  EXPECT_EQ(to_compact(offers[0]), R"({"offered":["First Gift","G3"],"picked":"First Gift","t":10.0})");
  EXPECT_EQ(offers[1]["picked"], "G2");
  // The number 5 among the names is dropped, and a name without a display text is shown
  // capitalised.
  EXPECT_EQ(offers[1]["offered"], (Json{"G4", "G2"}));
  EXPECT_EQ(offers[2]["picked"], "G6");       // of two, the one the groups do not list
  // The effect at 75 also leads to g2 but is not taken for this offer, whose missing time reads as
  // 0.
  EXPECT_TRUE(offers[3]["picked"].is_null());  // both listed
  EXPECT_EQ(offers[3]["t"], 0.0);
  EXPECT_TRUE(offers[4]["picked"].is_null());  // not an object: no names
  EXPECT_TRUE(offers[5]["picked"].is_null());  // three names

  // An effect exactly at the next offer's time belongs to the next offer.
  columns(nullptr, R"({"offers": [{"t": 10, "names": ["g1", "g2"]}, {"t": 20, "names": ["g1", "g2"]}],
                      "effects": [[20, "e2"]]})");
  const Json two = loadout()["anomalies"];
  EXPECT_TRUE(two[0]["picked"].is_null());  // nothing in its window, and both names are listed
  EXPECT_EQ(two[1]["picked"], "G2");
}

}  // namespace
}  // namespace vantrel
