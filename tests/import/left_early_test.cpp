/*
 * Builds battles from a replay's meta block alone, as happens when the player left before the end
 * and no result was saved. Most tests change one part of a small hand-made block and pass it
 * through from_meta, which wraps it in a container without a packet stream. The last test takes a
 * real replay with its stream and checks the estimates drawn from it. An unusable block gives a
 * successful but empty result, so callers must check both the Result and the optional inside it.
 */
#include <gtest/gtest.h>

#include "core/import/left_early.h"
#include "core/replay/container.h"
#include "tests/support/replay_writer.h"
#include "tests/support/temp_dir.h"

namespace vantrel::import {
namespace {

Json vehicle(const std::string& type, const std::string& name, int team) {
  return Json{{"vehicleType", type}, {"name", name}, {"team", team}};
}

Json sample_meta() {
  return Json{{"playerID", 5123456},
              {"playerName", "Me"},
              {"dateTime", "24.12.2023 18:30:05"},
              {"battleType", 1},
              {"mapName", "05_prohorovka"},
              {"vehicles",
               {{"100", vehicle("ussr:R1_Tank", "Me", 1)},
                {"101", vehicle("T2", "Foe", 2)},
                {"102", vehicle("usa:Unknown", "Other", 2)}}}};
}

// The two tags are stored in different forms, and the sample block uses the opposite form for
// each: "ussr:R1_Tank" must find the bare "R1_Tank", and the bare "T2" must find "germany:T2".
db::TanksMap sample_tanks() {
  db::TanksMap tanks;
  tanks[1] = db::TankInfo{1, "R1", "R1", 5, "heavyTank", "ussr", false, "R1_Tank", ""};
  tanks[2] = db::TankInfo{2, "T2", "T2", 5, "heavyTank", "germany", false, "germany:T2", ""};
  return tanks;
}

// The fallback stands in for the battle's time when the block's date cannot be read. An empty tail
// means no packets, so no telemetry.
Result<std::optional<db::ParsedReplay>> from_meta(const Json& meta, std::int64_t fallback = 1600000000,
                                                  const std::string& tail = "") {
  replay::ReplayContainer c;
  c.blocks = {meta};
  c.tail = tail;
  return battle_from_meta(c, tank_ids_by_type(sample_tanks()), replay::kDefaultReplayKey, fallback);
}

TEST(LeftEarly, BuildsTheBattleFromTheMetaBlock) {
  auto got = from_meta(sample_meta());
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  ASSERT_TRUE(got->has_value());
  const db::ParsedReplay& p = **got;
  const db::BattleRecord& b = p.battle;
  // The date is day first and read as UTC: 24.12.2023 18:30:05 is 1703442605, which serves both as
  // the time and as the id's last part.
  EXPECT_EQ(b.arena_id, "left-5123456-1703442605");
  EXPECT_EQ(b.ts, 1703442605);
  EXPECT_EQ(b.result, "unknown");
  EXPECT_EQ(b.winner_team, -1);
  EXPECT_EQ(b.bonus_type, 1);
  EXPECT_EQ(b.account_id, 5123456);
  EXPECT_EQ(b.team, 1);
  EXPECT_EQ(b.tank_id, 1);
  EXPECT_EQ(b.map_name, "05_prohorovka");
  EXPECT_TRUE(b.survived);
  EXPECT_EQ(b.duration, 0);
  EXPECT_EQ(b.damage, 0);
  ASSERT_EQ(b.players.size(), 3u);
  std::map<std::int64_t, std::pair<std::string, std::int64_t>> rows;
  for (const auto& r : b.players) rows[r.vehicle_id] = {r.name, r.tank_id};
  EXPECT_EQ(rows[100], (std::pair<std::string, std::int64_t>{"Me", 1}));
  EXPECT_EQ(rows[101], (std::pair<std::string, std::int64_t>{"Foe", 2}));  // the tag alone finds it
  // A vehicle whose tank is not in the list keeps its player row, with tank id 0.
  EXPECT_EQ(rows[102], (std::pair<std::string, std::int64_t>{"Other", 0}));
  EXPECT_FALSE(p.telemetry.has_value());
  EXPECT_EQ(p.packet_error, "no packet stream");
}

TEST(LeftEarly, UnreadableDateTakesTheFileTimeSoTwoFilesDiffer) {
  Json meta = sample_meta();
  // Year-first order is not the expected form, so the fallback is used. The two calls differ by 60
  // seconds, which keeps their ids apart for the same player.
  meta["dateTime"] = "2023-12-24 18:30:05";
  auto a = from_meta(meta, 1600000000);
  auto b = from_meta(meta, 1600000060);
  ASSERT_TRUE(a.ok() && a->has_value() && b.ok() && b->has_value());
  EXPECT_EQ((*a)->battle.arena_id, "left-5123456-1600000000");
  EXPECT_EQ((*b)->battle.arena_id, "left-5123456-1600000060");
  EXPECT_EQ((*a)->battle.ts, 1600000000);
}

TEST(LeftEarly, NoBattleWithoutPlayerOrVehicle) {
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
  };
  // Each change breaks one thing in a block that otherwise works, so an empty answer can be put
  // down to that change. An id given as text is not converted.
  const std::vector<Case> cases = {
      {"name matches no vehicle", [](Json& m) { m["playerName"] = "Nobody"; }},
      {"no player id", [](Json& m) { m.erase("playerID"); }},
      {"player id as text", [](Json& m) { m["playerID"] = "5123456"; }},
      {"empty vehicles", [](Json& m) { m["vehicles"] = Json::object(); }},
      {"vehicles not an object", [](Json& m) { m["vehicles"] = Json::array(); }},
      {"meta not an object", [](Json& m) { m = Json::array({1}); }},
  };
  for (const auto& c : cases) {
    Json meta = sample_meta();
    c.change(meta);
    auto got = from_meta(meta);
    ASSERT_TRUE(got.ok()) << c.what;
    EXPECT_FALSE(got->has_value()) << c.what;
  }
}

TEST(LeftEarly, TheLaterOfTwoVehiclesWithThePlayersNameIsHis) {
  Json meta = sample_meta();
  // The key 200 sorts after 100, so this vehicle comes last; its tank, team and row must all be
  // taken as the player's.
  meta["vehicles"]["200"] = vehicle("T2", "Me", 2);
  auto got = from_meta(meta);
  ASSERT_TRUE(got.ok() && got->has_value());
  EXPECT_EQ((*got)->battle.tank_id, 2);
  EXPECT_EQ((*got)->battle.team, 2);
  std::int64_t own = 0;
  for (const auto& r : (*got)->battle.players) {
    if (r.account_id == 5123456) own = r.vehicle_id;
  }
  EXPECT_EQ(own, 200);
}

TEST(LeftEarly, RealReplayGetsEstimatesFromItsStream) {
  if (testing::real_replays_dir().empty()) GTEST_SKIP() << ::vantrel::testing::real_replays_skip_reason();
  auto bytes = testing::read_file(testing::real_replays_dir() /
                                  "20221106_1459_ussr-R149_Object_268_4_44_north_america.wotreplay");
  auto container = replay::read_replay_container(bytes);
  ASSERT_TRUE(container.ok());
  // The tank list is empty and the fallback is 0, so the time in the id below can only come from
  // the block: 1667746783 is 14:59:43 UTC, matching the 1459 in the file name.
  auto got = battle_from_meta(*container, {}, replay::replay_key_from_setting(std::string(testing::kRealReplayKey)), 0);
  ASSERT_TRUE(got.ok() && got->has_value());
  const db::ParsedReplay& p = **got;
  EXPECT_EQ(p.battle.arena_id, "left-502045368-1667746783");
  EXPECT_EQ(p.battle.player_name, "Jondey");
  ASSERT_TRUE(p.telemetry.has_value());
  EXPECT_FALSE(p.packet_error.has_value());
  EXPECT_FALSE(p.telemetry->positions.empty());
  EXPECT_EQ(p.battle.players.size(), 30u);
  // The stream gives estimates, so the checks are bounds and relations between the values instead
  // of exact numbers.
  EXPECT_GT(p.battle.duration, 0);
  EXPECT_LE(p.battle.duration, 900);
  EXPECT_LE(p.battle.life_time, p.battle.duration);
  EXPECT_EQ(p.battle.shots, p.battle.hits);
  EXPECT_LE(p.battle.pens, p.battle.shots);
  for (const auto& r : p.battle.players) {
    EXPECT_FALSE(r.name.empty()) << r.vehicle_id;
    EXPECT_LE(r.deaths, 1);
    // The player's own row and the battle's totals describe the same thing and must agree.
    if (r.account_id == 502045368) {
      EXPECT_EQ(r.damage, p.battle.damage);
      EXPECT_EQ(r.survived, p.battle.survived);
    }
  }
}

}  // namespace
}  // namespace vantrel::import
