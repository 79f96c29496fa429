// The insights page over battles stored with the battle writer: the buckets and keys of every
// breakdown, the damage rank in the team, the hit-point timing, local weekday and hour, and the
// command's answer and argument error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/coaching/insights.h"
#include "core/db/filter.h"
#include "core/db/writer.h"
#include "tests/support/battle_builder.h"
#include "tests/support/invoke.h"
#include "tests/support/sql_battles.h"
#include "tests/support/stats_fixture.h"

namespace vantrel::coaching {
namespace {

using testing::StatsDb;

constexpr std::int64_t kMe = 1;
constexpr std::int64_t kMyVehicle = 10;
constexpr std::int64_t kNoon = 1765368000;  // 2025-12-10 12:00 UTC
constexpr std::int64_t kDay = 86400;

struct Spec {
  std::string arena;
  std::int64_t damage = 1000;
  std::string result = "win";
  std::int64_t duration = 420;
  std::int64_t tank = 5;
  std::int64_t ts = kNoon;
  int better_mates = 0;                              // teammates with more damage than the user
  std::vector<std::pair<float, std::int64_t>> hits;  // seconds from the start, hit points lost
};

class InsightsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    store.tank(5, "T-34", 5, "mediumTank");
    store.tank(10, "IS-7", 10, "heavyTank");
    store.tank(20, "Odd", 0, "AT-SPG");
    store.tank(30, "Nameless", 5, "");
  }

  void save(const Spec& s) {
    db::ParsedReplay parsed = testing::plausible_battle(s.arena);
    auto& b = parsed.battle;
    b.account_id = kMe;
    b.damage = s.damage;
    b.result = s.result;
    b.duration = s.duration;
    b.tank_id = s.tank;
    b.ts = s.ts;
    b.players.push_back(testing::plausible_player(kMe, kMyVehicle, 1, s.damage));
    for (int i = 0; i < s.better_mates; ++i) {
      b.players.push_back(testing::plausible_player(100 + i, 100 + i, 1, s.damage + 1 + i));
    }
    // A teammate with the same damage and an enemy with more never push the user down.
    b.players.push_back(testing::plausible_player(50, 50, 1, s.damage));
    b.players.push_back(testing::plausible_player(60, 60, 2, s.damage + 5000));
    if (!s.hits.empty()) {
      db::Telemetry t;
      t.battle_start = 12.0f;
      for (const auto& [at, hp] : s.hits)
        t.health_drops.push_back(db::HealthDrop{kMyVehicle, 2000, 2000 - hp, 12 + at});
      // Hits on another vehicle are not the user's.
      t.health_drops.push_back(db::HealthDrop{50, 1000, 400, 15.0f});
      parsed.telemetry = std::move(t);
      parsed.packet_error.reset();
    }
    auto saved = db::save_battle(store.conn(), parsed, "/replays/" + s.arena + ".wotreplay");
    ASSERT_TRUE(saved.ok()) << saved.error().to_string();
  }

  Json insights(const std::string& filter = "{}") {
    auto f = db::read_filter(Json::parse(filter));
    EXPECT_TRUE(f.ok());
    auto page = build_insights(store.conn(), *f);
    EXPECT_TRUE(page.ok()) << page.error().to_string();
    return page.ok() ? *page : Json();
  }

  void save_five() {
    save({"1", 499, "win", 119, 5, kNoon, 14, {{29.9f, 100}, {30.0f, 200}, {900.0f, 50}}});
    save({"2", 500, "loss", 120, 10, kNoon + 600, 19, {{10.0f, 300}}});
    save({"3", 8000, "draw", 839, 20, kNoon + kDay, 0, {}});
    save({"4", 12000, "win", 840, 30, kNoon + 2 * kDay, 0, {}});
    save({"5", 2000, "loss", 2000, 10, kNoon + 2 * kDay + 3000, 2, {}});
  }

  static std::vector<std::string> keys_of(const Json& rows) {
    std::vector<std::string> keys;
    for (const auto& r : rows) keys.push_back(r["key"].get<std::string>());
    return keys;
  }

  StatsDb store;
};

TEST_F(InsightsPage, NoBattlesGiveEveryListEmpty) {
  const Json page = insights();
  std::vector<std::string> keys;
  for (auto it = page.begin(); it != page.end(); ++it) {
    keys.push_back(it.key());
    if (it.key() != "hp_battles") {
      EXPECT_EQ(*it, Json::array()) << it.key();
    }
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"by_length", "by_tier", "by_type", "calendar", "damage_hist", "hp_battles",
                                            "hp_timing", "team_rank", "week_hour"}));
  EXPECT_EQ(page["hp_battles"], 0);
}

TEST_F(InsightsPage, BucketsAndKeys) {
  save_five();
  const Json page = insights();

  EXPECT_EQ(page["damage_hist"], Json::parse(R"([{"from":0,"losses":0,"wins":1},{"from":500,"losses":1,"wins":0},
      {"from":2000,"losses":1,"wins":0},{"from":8000,"losses":1,"wins":1}])"));

  EXPECT_EQ(keys_of(page["by_length"]), (std::vector<std::string>{"00", "02", "12", "14"}));
  EXPECT_EQ(page["by_length"][3]["battles"], 2);  // 840 s and 2000 s

  // Tier 0 is missing only here; "05" sorts before "10".
  EXPECT_EQ(keys_of(page["by_tier"]), (std::vector<std::string>{"05", "10"}));
  EXPECT_EQ(page["by_tier"][0]["battles"], 2);
  EXPECT_EQ(page["by_tier"][1]["battles"], 2);
  // The empty type is missing only here.
  EXPECT_EQ(keys_of(page["by_type"]), (std::vector<std::string>{"AT-SPG", "heavyTank", "mediumTank"}));

  // A group row's figures are its battles' statistics.
  const Json& heavy = page["by_type"][1];
  EXPECT_EQ(heavy["battles"], 2);
  EXPECT_DOUBLE_EQ(heavy["winrate"].get<double>(), 0.0);
  EXPECT_DOUBLE_EQ(heavy["damage"].get<double>(), 1250.0);
  EXPECT_DOUBLE_EQ(heavy["survival"].get<double>(), 100.0);
  EXPECT_EQ(heavy["wn8"], nullptr);  // no expected values stored
  EXPECT_LT(heavy["winrate_lo"].get<double>(), heavy["winrate_hi"].get<double>());
  EXPECT_DOUBLE_EQ(page["by_length"][0]["winrate"].get<double>(), 100.0);

  // Ranks 15 and 20 both count under 15; the tie and the enemy leave the others at 1 and 3.
  EXPECT_EQ(page["team_rank"], Json::parse(R"([{"battles":2,"rank":1,"winrate":50.0},
      {"battles":1,"rank":3,"winrate":0.0},{"battles":2,"rank":15,"winrate":50.0}])"));

  // Hits of the user's vehicle in two battles: 29.9 s in 0, 30 s in 30, 900 s in 840, each sum
  // averaged over those two battles; the other vehicle's hit is not counted.
  EXPECT_EQ(page["hp_battles"], 2);
  EXPECT_EQ(page["hp_timing"], Json::parse(R"([{"hp":200.0,"t":0},{"hp":100.0,"t":30},{"hp":25.0,"t":840}])"));

  EXPECT_EQ(page["calendar"], Json::parse(R"([["2025-12-10",2,50.0],["2025-12-11",1,0.0],["2025-12-12",2,50.0]])"));
}

TEST_F(InsightsPage, BattlesWithoutAStoredRankAreCountedFromThePlayerRows) {
  save_five();
  const Json stored = insights()["team_rank"];
  store.sql("UPDATE battles SET dmg_rank=NULL WHERE arena_id='2'");
  EXPECT_EQ(insights()["team_rank"], stored);
  EXPECT_EQ(insights(R"({"tank_id":10})")["team_rank"],
            Json::parse(R"([{"battles":1,"rank":3,"winrate":0.0},{"battles":1,"rank":15,"winrate":0.0}])"));
  // The count reads every stored battle: a result it cannot read fails the page.
  store.sql("UPDATE battles SET result=NULL WHERE arena_id='3'");
  auto f = db::read_filter(Json::parse(R"({"tank_id":10})"));
  ASSERT_TRUE(f.ok());
  EXPECT_FALSE(build_insights(store.conn(), *f).ok());
}

TEST_F(InsightsPage, TheFilterNarrowsTheWholeTableQueries) {
  save_five();
  const Json heavy = insights(R"({"tank_id":10})");
  EXPECT_EQ(heavy["hp_battles"], 1);
  EXPECT_EQ(heavy["hp_timing"], Json::parse(R"([{"hp":300.0,"t":0}])"));
  EXPECT_EQ(heavy["team_rank"],
            Json::parse(R"([{"battles":1,"rank":3,"winrate":0.0},{"battles":1,"rank":15,"winrate":0.0}])"));
  EXPECT_EQ(keys_of(heavy["by_tier"]), (std::vector<std::string>{"10"}));

  const Json none = insights(R"({"tank_id":999})");
  EXPECT_EQ(none["team_rank"], Json::array());
  EXPECT_EQ(none["hp_timing"], Json::array());
  EXPECT_EQ(none["hp_battles"], 0);
}

TEST_F(InsightsPage, LocalWeekdayAndHour) {
  testing::ScopedTz tz("XXT-2");  // two hours ahead of UTC all year
  // Sunday 2025-12-14 23:30 UTC is Monday 01:30 here; Sunday 18:30 UTC is Sunday 20:30 here.
  save({"1", 1000, "win", 300, 5, 1765755000, 0, {}});
  save({"2", 1000, "loss", 300, 5, 1765755000 - 5 * 3600, 0, {}});
  save({"3", 1000, "win", 300, 5, 1765755000 - 5 * 3600 + 900, 0, {}});
  EXPECT_EQ(insights()["week_hour"], Json::parse(R"([[1,0,1,100.0],[20,6,2,50.0]])"));
}

TEST_F(InsightsPage, AnUnreadableColumnFailsTheCall) {
  save_five();
  store.sql("UPDATE events SET amount=NULL WHERE t > 800");
  auto f = db::read_filter(Json::object());
  ASSERT_TRUE(f.ok());
  auto page = build_insights(store.conn(), *f);
  ASSERT_FALSE(page.ok());
  EXPECT_NE(page.error().message().find("Invalid column type"), std::string::npos) << page.error().to_string();
  // Another battle's broken hit row fails the page for any filter, as the read covers every battle.
  auto narrowed = db::read_filter(Json::parse(R"({"tank_id":10})"));
  EXPECT_FALSE(build_insights(store.conn(), *narrowed).ok());
}

// Only the own vehicle's hit rows must be readable; an arena id that is not UTF-8 fails the read
// whichever vehicle its row names.
TEST_F(InsightsPage, OnlyTheOwnVehiclesHitRowsMustBeReadable) {
  save_five();
  const std::string before = insights().dump();
  const auto page = [&] { return build_insights(store.conn(), *db::read_filter(Json::object())); };
  const struct {
    const char* broken;
    const char* mended;
    bool fails;
  } cases[] = {
      {"UPDATE events SET amount=NULL WHERE vehicle_id=50", "UPDATE events SET amount=600 WHERE vehicle_id=50", false},
      {"UPDATE events SET t='soon' WHERE vehicle_id=50", "UPDATE events SET t=15 WHERE vehicle_id=50", false},
      {"UPDATE events SET t='soon' WHERE arena_id='2' AND vehicle_id<>50",
       "UPDATE events SET t=22 WHERE arena_id='2' AND vehicle_id<>50", true},
      {"INSERT INTO events(arena_id,vehicle_id,kind,t,amount) VALUES(CAST(X'FF' AS TEXT),1,'hit',1,1)",
       "DELETE FROM events WHERE arena_id=CAST(X'FF' AS TEXT)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.broken);
    store.sql(c.broken);
    const auto answer = page();
    EXPECT_EQ(answer.ok(), !c.fails);
    if (answer.ok()) {
      EXPECT_EQ(answer->dump(), before);
    }
    store.sql(c.mended);
    EXPECT_EQ(insights().dump(), before);
  }
}

TEST(InsightsCommand, FreshHomeAnswersEveryListEmptyAndRefusesANullFilter) {
  testing::TempDir home, io;
  const std::vector<std::string> env = {"HOME=" + home.str()};
  testing::Outcome r = testing::run_invoke({"insights", R"({"filter":{}})"}, env, io);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out), Json::parse(R"({"by_length":[],"by_tier":[],"by_type":[],"calendar":[],
      "damage_hist":[],"hp_battles":0,"hp_timing":[],"team_rank":[],"week_hour":[]})"));
  r = testing::run_invoke({"insights", R"({"filter":null})"}, env, io);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(testing::error_line(r).rfind("invalid args `filter` for command `insights`: ", 0), 0u) << r.err;
}

}  // namespace
}  // namespace vantrel::coaching
