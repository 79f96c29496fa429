// The economy page: figures of wins against the other results, per tank, per play day and per
// hour of play, with the gross credits read beside the battles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/pages/economy.h"
#include "tests/pages/battle_rows.h"

namespace vantrel::pages {
namespace {

using testing::MoneyBattle;
using testing::StatsDb;

// Tests store battles with put() and read the page with page(). Tanks 9003 and 9100 are not added
// to the list, so tests can use a tank it does not know.
class Economy : public testing::PageTest {
 protected:
  void SetUp() override {
    // Play days follow local time, so the zone is pinned for the whole process; the 1 overwrites a
    // TZ already set, and tzset() makes the C library take it up.
    setenv("TZ", "UTC", 1);
    tzset();
    store.tank(9001, "Alpha", 8, "heavyTank");
    store.tank(9002, "Beta", 6, "lightTank");
  }
  // Taken by value because blanks are filled in here: an empty arena id becomes "700", "701" and
  // so on, and a time still at its default moves on by 1000 per position. The count starts at 0 on
  // each call, so a second call without ids of its own would repeat 700.
  void put(std::vector<MoneyBattle> battles) {
    int n = 0;
    for (auto& b : battles) {
      if (b.arena_id.empty()) b.arena_id = std::to_string(700 + n);
      if (b.ts == MoneyBattle{}.ts) b.ts += 1000 * n;
      ++n;
      testing::store_money_battle(store, b);
    }
  }
  Json page(const db::Filter& filter = {}) {
    // A failure is recorded with EXPECT, since ASSERT cannot stand in a function that returns a
    // value; the caller then gets a null document.
    auto p = compute_economy(store.conn(), filter);
    EXPECT_TRUE(p.ok()) << p.error().to_string();
    return p.ok() ? *p : Json();
  }
};

// Gross is set 10,000 above net, so the costs come out as 10,000 whatever the net is.
MoneyBattle paid(std::string result, std::int64_t net, std::int64_t tank = 9001) {
  MoneyBattle b;
  b.result = std::move(result);
  b.credits_net = net;
  b.credits_gross = net + 10000;
  b.tank_id = tank;
  return b;
}

TEST_F(Economy, EmptyIsAllZero) {
  const Json p = page();
  for (const char* part : {"overall", "win", "loss"}) {
    EXPECT_EQ(p[part]["battles"], 0) << part;
    EXPECT_EQ(p[part]["net_total"], 0.0) << part;
    EXPECT_EQ(p[part]["net_per_hour"], 0.0) << part;
  }
  EXPECT_EQ(p["tanks"], Json::array());
  EXPECT_EQ(p["days"], Json::array());
}

TEST_F(Economy, Cases) {
  struct Case {
    const char* name;
    std::vector<MoneyBattle> battles;
    void (*check)(const Json& page);
  };
  const std::vector<Case> cases = {
      {"only wins: nothing lost",
       {paid("win", 5000), paid("win", 3000)},
       [](const Json& p) {
         EXPECT_EQ(p["loss"]["battles"], 0);
         EXPECT_EQ(p["loss"]["net_total"], 0.0);
         // With wins alone, the whole win object equals the overall one. Gross 15000 and 13000
         // average 14000, net 5000 and 3000 average 4000, and the costs are the difference.
         EXPECT_EQ(p["overall"], p["win"]);
         EXPECT_EQ(p["overall"]["net"], 4000.0);
         EXPECT_EQ(p["overall"]["gross"], 14000.0);
         EXPECT_EQ(p["overall"]["costs"], 10000.0);
       }},
      {"a draw and a left battle count with the losses",
       {paid("win", 5000), paid("draw", 100), paid("unknown", -200), paid("loss", -300)},
       [](const Json& p) {
         EXPECT_EQ(p["win"]["battles"], 1);
         EXPECT_EQ(p["loss"]["battles"], 3);
         EXPECT_EQ(p["loss"]["net_total"], -400.0);
         EXPECT_EQ(p["overall"]["battles"], 4);
       }},
      {"net 0 does not lose money, -1 does",
       {paid("loss", 0), paid("loss", -1), paid("win", 0), paid("win", 10)},
       [](const Json& p) {
         // Only the battle at -1 is below 0: one of four overall, one of two among the losses.
         EXPECT_EQ(p["overall"]["losing_share"], 25.0);
         EXPECT_EQ(p["loss"]["losing_share"], 50.0);
         EXPECT_EQ(p["win"]["losing_share"], 0.0);
       }},
      {"tanks: most battles first, equal counts by tank id",
       {paid("win", 1, 9002), paid("win", 1, 9001), paid("win", 1, 9003), paid("win", 1, 9003)},
       [](const Json& p) {
         // 9003 is stored last and still comes first with two battles; 9002 is stored before 9001,
         // so storage order cannot pass for the order by id.
         ASSERT_EQ(p["tanks"].size(), 3u);
         EXPECT_EQ(p["tanks"][0]["tank_id"], 9003);
         EXPECT_EQ(p["tanks"][1]["tank_id"], 9001);
         EXPECT_EQ(p["tanks"][2]["tank_id"], 9002);
         EXPECT_EQ(p["tanks"][1]["tank"], "Alpha");
         EXPECT_EQ(p["tanks"][1]["tier"], 8);
         EXPECT_EQ(p["tanks"][0]["battles"], 2);
       }},
      {"a zero-second battle of +1,500 counts a minute and a half",
       [] {
         MoneyBattle b = paid("win", 1500);
         b.duration = 0;
         b.xp = 300;
         return std::vector<MoneyBattle>{b};
       }(),
       [](const Json& p) {
         // An hour holds 40 spans of 90 seconds: 1500 * 40 = 60000 and 300 * 40 = 12000.
         EXPECT_DOUBLE_EQ(p["overall"]["net_per_hour"].get<double>(), 60000.0);
         EXPECT_DOUBLE_EQ(p["overall"]["xp_per_hour"].get<double>(), 12000.0);
       }},
      {"no gross credits: the costs are the net credits turned round",
       [] {
         MoneyBattle b = paid("loss", -2500);
         b.credits_gross.reset();
         return std::vector<MoneyBattle>{b};
       }(),
       [](const Json& p) {
         EXPECT_EQ(p["overall"]["gross"], 0.0);
         EXPECT_EQ(p["overall"]["costs"], 2500.0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // put() numbers from 700 again for the next case, so the earlier rows must go first; the tanks
    // from SetUp stay.
    store.sql("DELETE FROM battles");
    put(c.battles);
    c.check(page());
  }
}

// A tank the tanks list does not know is named from its newest battle's tag.
TEST_F(Economy, TankNameFromTheNewestBattle) {
  MoneyBattle old = paid("win", 1, 9100);
  old.tank_tag = "usa:A01_Old_Name";
  old.ts = 1700000000;
  MoneyBattle recent = old;
  recent.arena_id = "2";
  recent.tank_tag = "usa:A01_New_Name";
  recent.ts = 1700003600;
  old.arena_id = "1";
  put({old, recent});
  const Json p = page();
  // Both battles fall under one tank although their tags differ.
  ASSERT_EQ(p["tanks"].size(), 1u);
  EXPECT_EQ(p["tanks"][0]["tank"], "New Name");
}

// Play days: a battle after midnight close to the evening's last one belongs to that evening.
TEST_F(Economy, DaysFollowThePlayDay) {
  MoneyBattle evening = paid("win", 1000);
  evening.ts = testing::local_time(2024, 3, 1, 23, 0);
  evening.xp = 10;
  MoneyBattle night = paid("loss", -300);
  night.ts = testing::local_time(2024, 3, 2, 0, 30);
  night.xp = 20;
  MoneyBattle morning = paid("win", 700);
  morning.ts = testing::local_time(2024, 3, 2, 9, 0);
  morning.xp = 40;
  put({evening, night, morning});
  const Json p = page();
  // 23:00 and 00:30 share the first day: 1000 - 300 = 700 net and 10 + 20 = 30 xp. The battle at
  // 9:00 opens the next one.
  EXPECT_EQ(p["days"], Json::parse(R"([{"battles":2,"date":"2024-03-01","net":700,"xp":30},
                                       {"battles":1,"date":"2024-03-02","net":700,"xp":40}])"));
  EXPECT_EQ(p["overall"]["net_total"], 1400.0);
}

// The filter narrows the battles, never the gross credits read beside them.
TEST_F(Economy, FilterAndCommand) {
  put({paid("win", 5000, 9001), paid("loss", -700, 9002)});
  db::Filter f;
  f.tank_id = 9002;
  const Json one = page(f);
  EXPECT_EQ(one["overall"]["battles"], 1);
  // -700 + 10000 = 9300, the gross of tank 9002's battle alone; the other battle's 15000 must not
  // enter.
  EXPECT_EQ(one["overall"]["gross"], 9300.0);
  const Json answer = invoke("economy", R"({"filter":{"tank_id":9002}})");
  EXPECT_EQ(answer, one);
  EXPECT_EQ(invoke("economy", "{}")["error"],
            "invalid args `filter` for command `economy`: command economy missing required key filter");
}

// Gross credits that cannot be read fail the page: no answer leaves them out as if they were 0.
TEST_F(Economy, GrossReadFailureIsAnError) {
  put({paid("win", 5000)});
  store.sql("ALTER TABLE battles DROP COLUMN credits_gross");
  // Called directly, because page() would count the expected error as a test failure.
  auto p = compute_economy(store.conn(), db::Filter{});
  ASSERT_FALSE(p.ok());
  EXPECT_NE(p.error().message().find("credits_gross"), std::string::npos) << p.error().message();
  EXPECT_TRUE(invoke("economy", R"({"filter":{}})").contains("error"));
}

}  // namespace
}  // namespace vantrel::pages
