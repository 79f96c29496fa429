// The comparisons: tanks side by side under the page filter, and two periods with their most
// played tanks and the z-test on their win rates.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/state.h"
#include "core/pages/compare.h"
#include "tests/pages/battle_rows.h"

namespace vantrel::pages {
namespace {

using testing::MoneyBattle;

// The arena id is built from time and tank, so fought(1000, 9001) becomes "1000-9001". Two battles
// of one tank need different times, or they would share an id.
MoneyBattle fought(std::int64_t ts, std::int64_t tank, std::string result = "win") {
  MoneyBattle b;
  b.arena_id = std::to_string(ts) + "-" + std::to_string(tank);
  b.ts = ts;
  b.tank_id = tank;
  b.result = std::move(result);
  return b;
}

// Tank 9002 deliberately gets no expected values, which is what makes its exp_damage null in
// TankCases.
class Compare : public testing::PageTest {
 protected:
  void SetUp() override {
    store.tank(9001, "Alpha", 8, "heavyTank");
    store.tank(9002, "Beta", 6, "lightTank");
    store.expected(9001, 1.0, 1.0, 1.0, 1500, 50);
  }
  void put(const std::vector<MoneyBattle>& battles) {
    for (const auto& b : battles) testing::store_money_battle(store, b);
  }
  // A failed build is recorded as a test failure and turned into a null Json, so the value is
  // never read from an error result.
  Json tanks(const std::vector<std::int64_t>& ids, const db::Filter& filter = {}) {
    auto p = build_tank_comparison(store.conn(), filter, ids);
    EXPECT_TRUE(p.ok()) << p.error().to_string();
    return p.ok() ? (*p)["tanks"] : Json();
  }
  // Both periods are given as from and to pairs in the same time scale as MoneyBattle::ts.
  Json periods(std::int64_t a_from, std::int64_t a_to, std::int64_t b_from, std::int64_t b_to,
               const db::Filter& filter = {}) {
    auto p = build_period_comparison(store.conn(), filter, a_from, a_to, b_from, b_to);
    EXPECT_TRUE(p.ok()) << p.error().to_string();
    return p.ok() ? *p : Json();
  }
};

TEST_F(Compare, TankCases) {
  // The rating of 81 sits on the older battle only. A null pct for tank 9001 therefore shows that
  // the newest battle decides, with no search back for an earlier rating.
  MoneyBattle older = fought(1000, 9001, "loss");
  older.damage_rating = 81;
  older.credits_net = 4000;
  older.map_name = "a_map";
  older.map_display = "Twin Map";
  MoneyBattle newer = fought(2000, 9001);
  newer.credits_net = -1000;
  newer.marks_on_gun = 2;
  // A different map_name with the same display name: the maps section groups by what is displayed,
  // so one win and one loss become a single entry with 2 battles and 50.0.
  newer.map_name = "b_map";
  newer.map_display = "Twin Map";
  MoneyBattle other = fought(1500, 9002);
  other.credits_net = 2750;
  other.damage_rating = 55;
  put({older, newer, other});

  EXPECT_EQ(tanks({}), Json::array());
  EXPECT_EQ(tanks({4242}), Json::array());

  // The answer keeps the order of the request, not of the ids, and the unknown 4242 is left out
  // without an error. That is why Beta comes first.
  const Json both = tanks({9002, 4242, 9001});
  ASSERT_EQ(both.size(), 2u);
  const Json& beta = both[0];
  const Json& alpha = both[1];
  EXPECT_EQ(beta["tank_id"], 9002);
  EXPECT_EQ(beta["credits_net"], 2750.0);
  EXPECT_EQ(beta["pct"], 55);
  EXPECT_EQ(beta["exp_damage"], nullptr);
  EXPECT_EQ(beta["name"], "Beta");
  EXPECT_EQ(beta["type"], "lightTank");
  EXPECT_EQ(beta["tier"], 6);

  EXPECT_EQ(alpha["tank_id"], 9001);
  // The mean per battle: (4000 - 1000) / 2 = 1500.
  EXPECT_EQ(alpha["credits_net"], 1500.0);
  EXPECT_EQ(alpha["pct"], nullptr);  // the newest battle has none
  EXPECT_EQ(alpha["marks"], 2);
  EXPECT_EQ(alpha["exp_damage"], 1500.0);
  EXPECT_EQ(alpha["stats"]["battles"], 2);
  EXPECT_EQ(alpha["maps"], Json::parse(R"({"Twin Map":{"battles":2,"winrate":50.0}})"));

  // The page's own tank is replaced by each requested one; every other condition stays.
  db::Filter f;
  // If this condition were kept beside the requested id 9001, no battle could match both.
  f.tank_id = 9002;
  EXPECT_EQ(tanks({9001}, f), Json::array({alpha}));
  // Drops the battle at 1000 and keeps the one at 2000, so the filter's time bound still applies
  // to a requested tank.
  f.since = 1800;
  EXPECT_EQ(tanks({9001}, f)[0]["stats"]["battles"], 1);

  // Repeated ids are not merged: each request entry gets its own, equal row.
  const Json twice = tanks({9001, 9001});
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_EQ(twice[0], twice[1]);
}

TEST_F(Compare, TankCommandAndItsKey) {
  put({fought(1000, 1), fought(1100, 2)});
  const Json answer = invoke("compare_tanks", R"({"filter":{"_v":2},"ids":[1,2]})");
  ASSERT_TRUE(answer.contains("tanks")) << answer;
  EXPECT_EQ(answer["tanks"].size(), 2u);
  auto* state = app::lookup_app_state(*app);
  ASSERT_NE(state, nullptr);
  // The key is compared as exact text. It spells out each filter field, even the unset ones,
  // followed by the ids, while the "_v" sent by the caller does not appear. Adding, renaming or
  // reordering a filter field changes this string.
  EXPECT_EQ(state->view_cache.cache.entries.count(
                R"(compare_tanks:[{"days":null,"bonus_types":null,"tank_id":null,"map":null,"platoon":null,)"
                R"("tier":null,"mate":null,"since":null,"until":null,"difficulties":null,"clan":false,"family":null},)"
                R"([1,2]])"),
            1u);
  // Ids are not converted from text: the string "1" is refused, and the message names the argument
  // and the expected type.
  EXPECT_EQ(invoke("compare_tanks", R"({"filter":{},"ids":["1"]})")["error"],
            "invalid args `ids` for command `compare_tanks`: invalid type: string \"1\", expected i64");
  EXPECT_TRUE(invoke("compare_tanks", R"({"filter":{}})").contains("error"));
}

TEST_F(Compare, PeriodCases) {
  // A: 8 of 10 won in [1000, 2000); B: 2 of 10 in [3000, 4000).
  std::vector<MoneyBattle> battles;
  // Battles lie one second apart from 1000 to 1009, with the wins first. The bounds checked
  // further down rely on this layout.
  for (int i = 0; i < 10; ++i) battles.push_back(fought(1000 + i, 9001, i < 8 ? "win" : "loss"));
  for (int i = 0; i < 10; ++i) battles.push_back(fought(3000 + i, 9002, i < 2 ? "win" : "loss"));
  put(battles);

  const Json p = periods(1000, 2000, 3000, 4000);
  EXPECT_EQ(p["a"]["battles"], 10);
  EXPECT_EQ(p["b"]["battles"], 10);
  // p = 0.5, v = 0.25 × 0.2, z = 0.6 / sqrt(0.05)
  EXPECT_NEAR(p["z"].get<double>(), 0.6 / std::sqrt(0.05), 1e-12);
  // z is about 2.68 here, above the 1.96 at which the verdict changes.
  EXPECT_EQ(p["verdict"], "significant");
  // One row for ten battles: damage is the mean of the default 1000, and 8 wins of 10 give 80.0.
  EXPECT_EQ(p["a_tanks"], Json::parse(R"([{"battles":10,"damage":1000.0,"tank":"Alpha","winrate":80.0}])"));

  // Bounds: from inclusive, to exclusive.
  EXPECT_EQ(periods(1009, 1010, 1000, 1009)["a"]["battles"], 1);
  // The battle at 1009 falls only into the first period, which leaves the nine from 1000 to 1008
  // for the second. Adjacent periods sharing a bound thus never count a battle twice.
  EXPECT_EQ(periods(1009, 1010, 1000, 1009)["b"]["battles"], 9);
  // Overlapping periods count a battle in both.
  const Json overlap = periods(1000, 3005, 1005, 4000);
  // A holds all ten early battles and those from 3000 to 3004; B holds 1005 to 1009 and all ten
  // late ones.
  EXPECT_EQ(overlap["a"]["battles"], 15);
  EXPECT_EQ(overlap["b"]["battles"], 15);
  // An empty period.
  const Json empty = periods(0, 10, 1000, 2000);
  EXPECT_EQ(empty["a"]["battles"], 0);
  EXPECT_EQ(empty["a_tanks"], Json::array());
  // With no battles on one side there is no rate to compare, so z is a plain 0 and not the result
  // of a division by zero.
  EXPECT_EQ(empty["z"], 0.0);
  EXPECT_EQ(empty["verdict"], "within normal variance");
  // Only wins in both periods.
  const Json wins = periods(1000, 1008, 3000, 3002);
  // Eight wins of eight against two of two: the pooled rate is 1, so the variance is 0 and the
  // quotient would be undefined. The answer is 0 instead.
  EXPECT_EQ(wins["z"], 0.0);
  EXPECT_EQ(wins["verdict"], "within normal variance");
  // The page's days and own bounds never narrow a period.
  db::Filter f;
  f.days = 1;
  f.since = 5000;
  f.until = 6000;
  // The whole answer is compared, not only the counts. Bounds of 5000 to 6000 would have emptied
  // both periods had they been applied.
  EXPECT_EQ(periods(1000, 2000, 3000, 4000, f), p);
}

TEST_F(Compare, LeftBattlesLeaveTheTestUnchanged) {
  std::vector<MoneyBattle> battles;
  for (int i = 0; i < 6; ++i) battles.push_back(fought(1000 + i, 9001, i < 4 ? "win" : "loss"));
  // A draw counts as a battle that was not won, so this period has 1 win in 6, against 4 in 6 for
  // the first.
  for (int i = 0; i < 6; ++i) battles.push_back(fought(3000 + i, 9001, i < 1 ? "win" : "draw"));
  put(battles);
  const Json before = periods(1000, 2000, 3000, 4000);
  // These results raise the battle count but not the base of the win rate. The first period goes
  // from 6 to 8 battles, yet its rate stays 4 of 6; dividing by 8 would give 50% and move z as
  // well.
  put({fought(1500, 9001, "unknown"), fought(1501, 9001, "unknown"), fought(3500, 9001, "unknown")});
  const Json after = periods(1000, 2000, 3000, 4000);
  EXPECT_EQ(after["a"]["battles"], 8);
  EXPECT_EQ(after["z"], before["z"]);
  EXPECT_EQ(after["verdict"], before["verdict"]);
  EXPECT_EQ(after["a"]["winrate"], before["a"]["winrate"]);
}

TEST_F(Compare, SixMostPlayedTanksTiesByName) {
  // Seven names: "G" twice, the others once; two tanks share the name "Dup".
  const std::vector<std::pair<std::int64_t, std::string>> names = {
      {9101, "G"}, {9102, "F"}, {9103, "E"}, {9104, "Dup"}, {9105, "C"}, {9106, "B"}, {9107, "Dup"}, {9108, "A"}};
  std::vector<MoneyBattle> battles;
  std::int64_t ts = 1000;
  for (const auto& [id, name] : names) {
    store.tank(id, name, 5, "mediumTank");
    battles.push_back(fought(ts++, id));
  }
  battles.push_back(fought(ts++, 9101));
  put(battles);
  // The second period, from 0 to 1, is empty on purpose, as only the first list is read.
  const Json rows = periods(0, 5000, 0, 1)["a_tanks"];
  std::vector<std::string> listed;
  for (const auto& r : rows)
    listed.push_back(r["tank"].get<std::string>() + ":" + std::to_string(r["battles"].get<int>()));
  // Rows are grouped by tank name, so ids 9104 and 9107 with one battle each become "Dup:2" and
  // tie with G. Ties go by name, and F, seventh in that order, falls off the list.
  EXPECT_EQ(listed, (std::vector<std::string>{"Dup:2", "G:2", "A:1", "B:1", "C:1", "E:1"}));
}

// The limit itself counts as significant, and the sign of z plays no part. The verdicts are C
// strings, hence STREQ: comparing with EXPECT_EQ would compare pointers.
TEST(PeriodVerdict, SignificantFromTheQuantileOn) {
  EXPECT_STREQ(period_verdict(1.96), "significant");
  EXPECT_STREQ(period_verdict(-1.96), "significant");
  EXPECT_STREQ(period_verdict(1.9599), "within normal variance");
  EXPECT_STREQ(period_verdict(0), "within normal variance");
}

TEST_F(Compare, PeriodCommand) {
  put({fought(1000, 9001)});
  const Json answer = invoke("compare_periods", R"({"filter":{},"aFrom":0,"aTo":2000,"bFrom":2000,"bTo":3000})");
  EXPECT_EQ(answer["a"]["battles"], 1) << answer;
  // A missing bound is an error naming the key; no default is put in its place.
  EXPECT_EQ(invoke("compare_periods", R"({"filter":{},"aFrom":0,"aTo":2000,"bFrom":2000})")["error"],
            "invalid args `bTo` for command `compare_periods`: command compare_periods missing required key bTo");
  // Times must be whole numbers: 2000.5 is refused rather than rounded.
  EXPECT_TRUE(
      invoke("compare_periods", R"({"filter":{},"aFrom":0,"aTo":2000.5,"bFrom":2000,"bTo":1})").contains("error"));
}

}  // namespace
}  // namespace vantrel::pages
