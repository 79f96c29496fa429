// The highlights of a recap over fixture battles with shots, deaths and ammo-rack details, one
// case a database: records against the best before the period, tank records, one highlight per
// moment, kill moments next to a death, battles without their own vehicle, and the cut to eight.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "core/recap/recap.h"
#include "tests/app/helpers.h"
#include "tests/support/local_time.h"
#include "tests/support/stats_fixture.h"

namespace vantrel::testing {
namespace {
namespace recap_highlights {

constexpr std::int64_t kMe = 1;  // the user's vehicle id in every battle

struct Shot {
  double t;
  std::int64_t target;
  std::int64_t damage;
};

struct Fight {
  bool before = false;  // on 1 March, before the recapped day (10 March)
  std::int64_t tank_id = 1;
  std::int64_t damage = 0;
  std::vector<Shot> shots = {};
  bool own_vehicle = true;
  // Enemies killed by the user through their ammo rack, with their death time (none: no event).
  std::vector<std::pair<std::int64_t, std::optional<double>>> ammo_racked = {};
};

struct Case {
  const char* name;
  std::vector<Fight> fights;
  std::vector<std::string> titles;  // of the highlights, best first
  std::int64_t damage_before = 0;
};

// Stores the fights, each its own battle a few minutes after the one before, and answers the
// recap of 10 March 2025 (TZ=UTC).
Json recap_of(const std::vector<Fight>& fights) {
  StatsDb store;
  store.tank(1, "T-34", 5, "mediumTank");
  store.tank(2, "IS-3", 8, "heavyTank");
  for (std::size_t i = 0; i < fights.size(); ++i) {
    const Fight& f = fights[i];
    StoredBattle b;
    b.arena_id = std::to_string(100 + i);
    b.ts = local_time(2025, 3, f.before ? 1 : 10, 18, 0) + static_cast<std::int64_t>(i) * 600;
    b.tank_id = f.tank_id;
    b.damage = f.damage;
    b.has_telemetry = 1;
    store.battle(b);
    if (f.own_vehicle) store.player({.arena_id = b.arena_id, .vehicle_id = kMe});
    for (std::int64_t enemy = 2; enemy <= 5; ++enemy) {
      store.player({.arena_id = b.arena_id,
                    .account_id = 600 + enemy,
                    .vehicle_id = enemy,
                    .name = "Enemy" + std::to_string(enemy),
                    .team = 2,
                    .tank_id = 40 + enemy});
    }
    for (const Shot& s : f.shots) store.shot(b.arena_id, s.t, kMe, s.target, s.damage);
    for (const auto& [victim, death] : f.ammo_racked) {
      store.sql("UPDATE battle_players SET survived=0, killer_id=?3 WHERE arena_id=?1 AND vehicle_id=?2",
                {b.arena_id, victim, kMe});
      store.sql("INSERT INTO battle_details(arena_id,vehicle_id,crits) VALUES(?1,?2,?3)",
                {b.arena_id, victim, std::int64_t{2} << 12});
      if (death) store.event(b.arena_id, victim, "death", *death, nullptr);
    }
  }
  app::App a;
  register_bare_state(a, store.path(), 1);
  auto reply = call_json(a, "recap", R"({"filter":{},"kind":"day","key":"2025-03-10"})");
  EXPECT_FALSE(reply.is_error()) << reply.error;
  return reply.is_error() ? Json() : Json::parse(reply.json);
}

// A year of many battles is read in runs side by side: the recap is the one of the single read
// (a transaction on the connection keeps it reading alone). Damage rises and falls, so records and
// tank records fall in several runs; ammo-rack kills tie on their score, so the highlights keep the
// battles' order.
TEST(RecapHighlights, ManyBattlesReadSideBySideGiveTheRecapOfOneRead) {
  StatsDb store;
  store.tank(1, "T-34", 5, "mediumTank");
  store.tank(2, "IS-3", 8, "heavyTank");
  store.sql("BEGIN");
  for (int i = 0; i < 1500; ++i) {
    StoredBattle b;
    b.arena_id = std::to_string(1000 + i);
    b.ts = local_time(2025, 1, 1, 0, 0) + static_cast<std::int64_t>(i) * 3600;
    b.tank_id = 1 + i % 2;
    b.damage = 500 + (i * 37) % 4000 + i;
    b.has_telemetry = 1;
    store.battle(b);
    if (i % 11 != 0) store.player({.arena_id = b.arena_id, .vehicle_id = kMe});
    for (std::int64_t enemy = 2; enemy <= 4; ++enemy) {
      store.player({.arena_id = b.arena_id, .account_id = 600 + enemy, .vehicle_id = enemy, .team = 2});
      store.shot(b.arena_id, 10.0 * static_cast<double>(enemy) + i % 7, kMe, enemy, 100 + (i * enemy) % 1500);
    }
    if (i % 97 == 0) {
      store.sql("UPDATE battle_players SET survived=0, killer_id=?2 WHERE arena_id=?1 AND vehicle_id=3",
                {b.arena_id, kMe});
      store.sql("INSERT INTO battle_details(arena_id,vehicle_id,crits) VALUES(?1,3,?2)",
                {b.arena_id, std::int64_t{2} << 12});
      store.event(b.arena_id, std::int64_t{3}, "death", 30.5 + i % 7, nullptr);
    }
  }
  store.sql("COMMIT");
  auto side_by_side = recap::build_recap(store.conn(), db::Filter{}, "year", "2025");
  ASSERT_TRUE(side_by_side.ok()) << side_by_side.error().to_string();
  store.sql("BEGIN");
  auto alone = recap::build_recap(store.conn(), db::Filter{}, "year", "2025");
  store.sql("COMMIT");
  ASSERT_TRUE(alone.ok()) << alone.error().to_string();
  EXPECT_EQ(*side_by_side, *alone);
  ASSERT_EQ((*side_by_side)["highlights"].size(), 8u);
  EXPECT_EQ((*side_by_side)["highlights"][0]["kind"], "ammo_rack");
}

TEST(RecapHighlights, OverFixtureBattles) {
  std::vector<Fight> nine;
  for (int i = 0; i < 9; ++i) nine.push_back({.damage = 5000 + 100 * (8 - i)});
  const std::vector<Case> cases = {
      {"two records over 2800",
       {{.before = true, .damage = 2800}, {.damage = 3000}, {.damage = 3500}},
       {"New damage record: 3,000", "New damage record: 3,500"},
       2800},
      {"a tank record, then a lesser battle",
       {{.before = true, .tank_id = 2, .damage = 9000},
        {.before = true, .damage = 2200},
        {.damage = 2500},
        {.damage = 2400}},
       {"Best ever in the T-34: 2,500"},
       9000},
      {"two tank records",
       {{.before = true, .tank_id = 2, .damage = 9000},
        {.before = true, .damage = 2200},
        {.damage = 2500},
        {.damage = 2600}},
       {"Best ever in the T-34: 2,500", "Best ever in the T-34: 2,600"},
       9000},
      {"below 2000 is no tank record",
       {{.before = true, .tank_id = 2, .damage = 9000}, {.before = true, .damage = 1500}, {.damage = 1900}},
       {},
       9000},
      {"a tank first played in the period",
       {{.before = true, .tank_id = 2, .damage = 9000}, {.damage = 2100}, {.damage = 2300}},
       {"Best ever in the T-34: 2,300"},
       9000},
      {"a record, a big game and a big hit at one moment keep the record",
       {{.before = true, .damage = 3000}, {.damage = 6000, .shots = {{10, 2, 1200}, {20, 3, 300}}}},
       {"New damage record: 6,000"},
       3000},
      {"the first period of the history makes no records",
       {{.damage = 6500, .shots = {{10, 2, 1250}}}, {.damage = 7000}},
       {"7,000 damage", "6,500 damage"},
       0},
      {"a missing own vehicle raises nothing",
       {{.before = true, .damage = 3000}, {.damage = 6000, .own_vehicle = false}, {.damage = 4000}},
       {"New damage record: 4,000"},
       3000},
      {"5200 damage without shots", {{.damage = 5200}}, {"5,200 damage"}, 0},
      {"nine highlights keep eight",
       nine,
       {"5,800 damage", "5,700 damage", "5,600 damage", "5,500 damage", "5,400 damage", "5,300 damage", "5,200 damage",
        "5,100 damage"},
       0},
      {"an ammo-rack kill by the biggest shot drops the big hit",
       {{.damage = 1500, .shots = {{30, 4, 1100}}, .ammo_racked = {{4, 30.2}}}},
       {"Ammo rack"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json recap = recap_of(c.fights);
    ASSERT_TRUE(recap.is_object());
    std::vector<std::string> titles;
    for (const Json& h : recap["highlights"]) titles.push_back(h["title"].get<std::string>());
    EXPECT_EQ(titles, c.titles);
    EXPECT_EQ(recap["records"]["damage_before"], c.damage_before);
  }
}

TEST(RecapHighlights, WhatAHighlightCarries) {
  // The record's moment is its biggest shot: its target, with the target's name and tank.
  Json recap = recap_of({{.before = true, .damage = 3000}, {.damage = 6000, .shots = {{10, 2, 1200}, {20, 3, 300}}}});
  ASSERT_EQ(recap["highlights"].size(), 1u);
  const Json& h = recap["highlights"][0];
  EXPECT_EQ(h["kind"], "record");
  EXPECT_EQ(h["t"], 10.0);
  EXPECT_EQ(h["target"], 2);
  EXPECT_EQ(h["target_name"], "Enemy2");
  EXPECT_EQ(h["target_tank"], 42);
  EXPECT_EQ(h["damage"], 1200);
  EXPECT_EQ(h["me"], kMe);
  EXPECT_EQ(h["arena_id"], "101");
  EXPECT_EQ(h["tank"], "T-34");
  EXPECT_EQ(h["map"], "02_malinovka");
  EXPECT_EQ(h["map_name"], "Malinovka");
  EXPECT_EQ(h["has_telemetry"], true);

  // Without shots: moment 0, no target (nothing to replay).
  recap = recap_of({{.damage = 5200}});
  ASSERT_EQ(recap["highlights"].size(), 1u);
  EXPECT_EQ(recap["highlights"][0]["kind"], "big_game");
  EXPECT_EQ(recap["highlights"][0]["t"], 0.0);
  EXPECT_EQ(recap["highlights"][0]["target"], 0);
  EXPECT_EQ(recap["highlights"][0]["target_name"], "");
  EXPECT_EQ(recap["highlights"][0]["damage"], 0);
}

TEST(RecapHighlights, KillMomentsNextToADeath) {
  // Vehicle 3 died at 50 s: the shot 0.4 s later still counts as the kill, so it is the moment.
  // Vehicle 4 died at 60 s: a shot 0.7 s later does not, so the shot at 59 s is. Two shots at one
  // moment are one volley.
  const Json recap = recap_of({{.damage = 1800,
                                .shots = {{49, 3, 300}, {50.4, 3, 200}, {50.4, 3, 50}, {59, 4, 400}, {60.7, 4, 250}},
                                .ammo_racked = {{3, 50.0}, {4, 60.0}}}});
  ASSERT_EQ(recap["highlights"].size(), 2u);
  EXPECT_EQ(recap["highlights"][0]["t"], 50.4);
  EXPECT_EQ(recap["highlights"][0]["target"], 3);
  EXPECT_EQ(recap["highlights"][0]["damage"], 250);
  EXPECT_EQ(recap["highlights"][1]["t"], 59.0);
  EXPECT_EQ(recap["highlights"][1]["target"], 4);
  EXPECT_EQ(recap["highlights"][1]["damage"], 400);
  EXPECT_EQ(recap["highlights"][1]["kind"], "ammo_rack");
}

}  // namespace recap_highlights
}  // namespace
}  // namespace vantrel::testing
