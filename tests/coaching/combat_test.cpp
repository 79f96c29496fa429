// The combat page over small fixture databases: where a vehicle is at a shot, the distance bins
// and medians, the hits taken with their direction, the trades by class, the causes of death,
// and how damaged rows and tracks are met.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/coaching/combat.h"
#include "core/db/filter.h"
#include "core/db/tracks.h"
#include "tests/support/sql_battles.h"

namespace vantrel::testing {
namespace {

using coaching::build_combat;
using coaching::TrackSample;
using coaching::VehicleSamples;

constexpr std::int64_t kUserAccount = 500;  // BattleSpec's account

// A fixture database with the classes of the tests' tanks, and writers of the combat rows.
class CombatDb {
 public:
  CombatDb() {
    db.tank(10, "Medium", 8, "mediumTank");
    db.tank(20, "Heavy", 8, "heavyTank");
    db.tank(22, "Arty", 8, "SPG");
    db.tank(23, "Light", 8, "lightTank");
    db.tank(24, "TD", 8, "AT-SPG");
    db.tank(25, "Wheels", 8, "wheeledTank");  // a class text outside the five
  }

  void battle(const std::string& arena, const std::string& map = "02_malinovka") {
    BattleSpec b;
    b.arena_id = arena;
    b.map_name = map;
    b.tank_id = 10;
    db.battle(b);
  }
  // A player row; the user's when `account` is the battle's account. Null reasons as nullopt.
  void player(const std::string& arena, std::int64_t account, std::int64_t vehicle, std::int64_t team,
              std::int64_t tank, std::optional<std::int64_t> reason = std::nullopt,
              std::optional<std::int64_t> killer = std::nullopt) {
    auto r = db.conn().execute(
        "INSERT INTO battle_players(arena_id,account_id,vehicle_id,name,team,tank_id,death_reason,killer_id) "
        "VALUES(?1,?2,?3,'p',?4,?5,?6,?7)",
        {arena, account, vehicle, team, tank, reason, killer});
    ASSERT_TRUE(r.ok()) << r.error().to_string();
  }
  void me(const std::string& arena, std::int64_t vehicle = 1, std::optional<std::int64_t> reason = -1,
          std::optional<std::int64_t> killer = 0) {
    player(arena, kUserAccount, vehicle, 1, 10, reason, killer);
  }
  void detail(const std::string& arena, std::int64_t vehicle, std::int64_t dealt, std::int64_t received) {
    auto r = db.conn().execute("INSERT INTO battle_details(arena_id,vehicle_id,dealt,received) VALUES(?1,?2,?3,?4)",
                               {arena, vehicle, dealt, received});
    ASSERT_TRUE(r.ok()) << r.error().to_string();
  }
  struct ShotRow {
    double t;
    std::int64_t attacker, target;
    std::optional<std::int64_t> damage;
    std::int64_t effect = 0;
    std::int64_t sx = 0, sz = 0, ex = 0, ez = 0;
  };
  void shot(const std::string& arena, const ShotRow& s) {
    auto r = db.conn().execute(
        "INSERT INTO shots(arena_id,t,attacker,target,effect,sx,sy,sz,ex,ey,ez,damage) "
        "VALUES(?1,?2,?3,?4,?5,?6,0,?7,?8,0,?9,?10)",
        {arena, s.t, s.attacker, s.target, s.effect, s.sx, s.sz, s.ex, s.ez, s.damage});
    ASSERT_TRUE(r.ok()) << r.error().to_string();
  }
  void track_blob(const std::string& arena, const db::Blob& blob) {
    auto r = db.conn().execute("INSERT OR REPLACE INTO tracks(arena_id,data) VALUES(?1,?2)", {arena, blob});
    ASSERT_TRUE(r.ok()) << r.error().to_string();
  }
  // Vehicles standing still at (x, z) metres, sampled at 0 s and 5 s.
  void still(const std::string& arena, const std::vector<std::tuple<std::int32_t, double, double>>& at) {
    std::vector<db::TrackPoint> points;
    for (std::int32_t t : {0, 50}) {
      for (const auto& [v, x, z] : at) {
        points.push_back(
            {v, t, static_cast<std::int32_t>(std::lround(x * 10)), static_cast<std::int32_t>(std::lround(z * 10))});
      }
    }
    track_blob(arena, db::encode_track(points));
  }

  Json combat(const std::string& filter = "{}") {
    auto f = db::read_filter(Json::parse(filter));
    EXPECT_TRUE(f.ok());
    auto r = build_combat(db.conn(), *f);
    EXPECT_TRUE(r.ok()) << r.error().to_string();
    return r.ok() ? *r : Json();
  }
  std::string failure(const std::string& filter = "{}") {
    auto r = build_combat(db.conn(), *db::read_filter(Json::parse(filter)));
    return r.ok() ? "answered" : r.error().message();
  }

  FixtureDb db;
};

std::vector<double> zeros(std::size_t n) { return std::vector<double>(n, 0.0); }

TEST(CombatPosition, FromTheSamplesAroundTheShot) {
  struct Case {
    std::vector<double> times;
    double shot;
    std::optional<double> x;  // the samples stand at x = their time
  };
  const Case cases[] = {
      {{100, 106}, 103, 103},           // halfway between
      {{100, 110}, 105, 100},           // too far apart: the sample before, within 6 s
      {{100, 110}, 107, 110},           // the sample after, within 6 s
      {{100, 114}, 107, std::nullopt},  // neither within 6 s
      {{90, 100}, 106, 100},            // 6 s after the last
      {{90, 100}, 106.1, std::nullopt},
      {{100, 105}, 96, 100},  // 4 s before the first
      {{100, 105}, 93.9, std::nullopt},
      {{100, 100.5, 110}, 100.5, 100.5},  // on a sample
  };
  for (const Case& c : cases) {
    VehicleSamples samples;
    for (double t : c.times) samples[7].push_back(TrackSample{t, t, -t});
    const auto at = coaching::vehicle_position_at(samples, 7, c.shot);
    SCOPED_TRACE(c.shot);
    ASSERT_EQ(at.has_value(), c.x.has_value());
    if (at) {
      EXPECT_DOUBLE_EQ(at->x, *c.x);
      EXPECT_DOUBLE_EQ(at->z, -*c.x);
    }
  }
  VehicleSamples samples{{7, {TrackSample{100, 1, 1}}}, {8, {}}};
  EXPECT_FALSE(coaching::vehicle_position_at(samples, 9, 100));  // no samples for the vehicle
  EXPECT_FALSE(coaching::vehicle_position_at(samples, 8, 100));
  EXPECT_FALSE(coaching::vehicle_position_at(samples, 7, std::nan("")));
}

TEST(CombatDistance, BinsMediansAndBearings) {
  const std::pair<double, int> bins[] = {{0, 0}, {24.99, 0}, {25, 1}, {574.9, 22}, {575, 23}, {900, 23}};
  for (const auto& [d, bin] : bins) EXPECT_EQ(coaching::distance_bin(d), bin) << d;

  EXPECT_EQ(coaching::median_distance({100, 300, 200}), 200.0);
  EXPECT_EQ(coaching::median_distance({100, 200}), 200.0);  // the upper middle
  EXPECT_EQ(coaching::median_distance({}), std::nullopt);

  EXPECT_GT(coaching::hit_bearing(50, 0, 0, 10), 0);       // from the +x side
  EXPECT_LT(coaching::hit_bearing(-50, 0, 0, 10), 0);      // from the -x side
  EXPECT_EQ(coaching::hit_bearing(0, 10, 0, 0), 0.0);      // from the front
  EXPECT_EQ(coaching::hit_bearing(0, -10, 0, 0), -180.0);  // straight from behind
  EXPECT_EQ(coaching::hit_bearing(10, 10, 0, 0), 45.0);
  EXPECT_EQ(coaching::hit_bearing(0, 0, 10, 3), -106.7);  // one decimal
}

// One battle: the user (vehicle 1, at the origin) and three enemies standing 100 m, 200 m and
// 300 m away; the shots between them as the table below.
TEST(CombatDistance, CountsTheHitsByRangeAndClass) {
  CombatDb c;
  c.battle("a");
  c.me("a");
  c.player("a", 601, 20, 2, 20);  // heavy, 100 m
  c.player("a", 602, 21, 2, 99);  // a tank outside the tanks map, 200 m
  c.player("a", 603, 22, 2, 22);  // SPG, 300 m
  c.player("a", 604, 23, 1, 23);  // an ally without a track
  c.still("a", {{1, 0, 0}, {20, 100, 0}, {21, 0, 200}, {22, -180, 240}});
  c.shot("a", {1, 1, 20, 300});                   // dealt, heavy, bin 4
  c.shot("a", {2, 1, 22, 0});                     // dealt, no damage: the battle has a distance only
  c.shot("a", {2, 1, 21, 200});                   // dealt, no class: bin 8, no class column
  c.shot("a", {3, 22, 1, 400, 4, 10, 10, 0, 0});  // received, SPG, penetrated, from front right
  c.shot("a", {3, 20, 1, 0, 1, 0, -10, 0, 0});    // received, no damage: listed only
  c.shot("a", {4, 21, 1, 100, 5});                // received, no direction: counted only
  c.shot("a", {4, 1, 20, std::nullopt});          // no damage stored: ignored
  c.shot("a", {60, 1, 20, 500});                  // no sample within 6 s: no distance
  c.shot("a", {2, 1, 23, 500});                   // the ally has no track: no distance
  c.shot("a", {2, 20, 22, 700});                  // between two others: not the user's

  const Json j = c.combat();
  EXPECT_EQ(j["battles"], 1);
  EXPECT_EQ(j["distance_battles"], 1);
  std::vector<double> dealt = zeros(24), received = zeros(24);
  dealt[4] = 300;
  dealt[8] = 200;
  received[12] = 400;
  received[8] = 100;
  EXPECT_EQ(j["dealt_by_distance"], Json(dealt));
  EXPECT_EQ(j["received_by_distance"], Json(received));
  EXPECT_EQ(j["dealt_by_distance_class"][4], Json(std::vector<double>{0, 0, 300, 0, 0}));
  EXPECT_EQ(j["dealt_by_distance_class"][8], Json(zeros(5)));
  EXPECT_EQ(j["received_by_distance_class"][12], Json(std::vector<double>{0, 0, 0, 0, 400}));
  EXPECT_EQ(j["received_by_distance_class"][8], Json(zeros(5)));
  EXPECT_EQ(j["median_distance_dealt"], 200.0);     // of 100 and 200 m
  EXPECT_EQ(j["median_distance_received"], 300.0);  // of 300 and 200 m
  EXPECT_EQ(j["hits_received"], Json::parse(R"([[45.0,300.0,400,true,"SPG"],[-180.0,100.0,0,false,"heavyTank"]])"));
  // The per-enemy results and deaths of the battle are none.
  EXPECT_EQ(j["detail_battles"], 0);
  EXPECT_EQ(j["deaths"], Json::parse(R"([{"deaths":0,"kills":0,"reason":"shot"}])"));
  EXPECT_EQ(j["reason_battles"], true);  // the user's "not destroyed" is a recorded reason
}

// A damaged track leaves its battle's shots without distances; the rest of the page answers.
TEST(CombatDistance, ADamagedTrackLeavesItsShotsWithoutDistances) {
  CombatDb c;
  std::vector<db::TrackPoint> points;
  for (std::int32_t t = 0; t <= 100; t += 20) {
    points.push_back({1, t, 0, 0});
    points.push_back({20, t, 1000, 0});
  }
  const db::Blob good = db::encode_track(points);
  db::Blob truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  db::Blob corrupted = good;
  for (std::size_t i = 4; i < corrupted.size(); i += 3) corrupted[i] = static_cast<std::uint8_t>(corrupted[i] ^ 0xA5);
  const std::pair<std::string, db::Blob> tracks[] = {
      {"good", good}, {"truncated", truncated}, {"corrupted", corrupted}, {"garbage", db::Blob{1, 2, 3}}};
  for (const auto& [arena, blob] : tracks) {
    c.battle(arena);
    c.me(arena);
    c.player(arena, 601, 20, 2, 20);
    c.track_blob(arena, blob);
    c.shot(arena, {5, 1, 20, 250});
    c.shot(arena, {6, 20, 1, 120, 0, 0, 10, 0, 0});
    c.detail(arena, 20, 250, 120);
  }
  const Json j = c.combat();
  EXPECT_EQ(j["battles"], 4);
  EXPECT_EQ(j["distance_battles"], 1);
  EXPECT_EQ(j["dealt_by_distance"][4], 250.0);
  EXPECT_EQ(j["received_by_distance"][4], 120.0);
  EXPECT_EQ(j["hits_received"].size(), 1u);
  // The trades do not need the tracks.
  EXPECT_EQ(j["by_class"][2]["dealt"], 1000);
  EXPECT_EQ(j["detail_battles"], 4);
}

// Past a few hundred battles the tracks are read on a connection of their own beside the rows, in
// batches walked in order; past a thousand the battles are read in runs side by side, their
// counts added up in order. Both give the answer of the page's connection reading everything
// itself (as it does inside a transaction of its own), damaged tracks included.
TEST(CombatDistance, ReadsBesideThePagesConnectionGiveTheSameAnswer) {
  for (const int battles : {700, 2100}) {
    CombatDb c;
    c.db.exec("BEGIN");
    for (int k = 0; k < battles; ++k) {
      char arena[16];
      std::snprintf(arena, sizeof arena, "b%05d", k);
      c.battle(arena);
      c.me(arena, 1, k % 3 == 0 ? 0 : -1, k % 3 == 0 ? 20 : 0);
      c.player(arena, 601, 20, 2, k % 2 == 0 ? 20 : 23, k % 5 == 0 ? std::optional<std::int64_t>(0) : std::nullopt, 1);
      c.detail(arena, 20, 100 + k, 50 + k % 7);
      if (k % 4 == 3) continue;  // no shots
      c.shot(arena, {5.0 + k % 11, 1, 20, 100 + k % 13});
      c.shot(arena, {7.5, 20, 1, 40 + k % 17, k % 3, 0, 10 + k % 5, k % 9, 0});
      std::vector<db::TrackPoint> points;
      for (std::int32_t t = 0; t <= 200; t += 40) {
        points.push_back({1, t, 10 * (k % 90), 0});
        points.push_back({20, t, 0, 25 * (k % 40)});
      }
      db::Blob blob = db::encode_track(points);
      if (k % 97 == 5) blob.resize(blob.size() / 2);
      c.track_blob(arena, blob);
    }
    c.db.exec("COMMIT");
    const Json beside = c.combat();
    EXPECT_EQ(beside["battles"], battles);
    // Three battles in four have shots; one track in 97 is cut short.
    EXPECT_GT(beside["distance_battles"].get<std::int64_t>(), battles * 3 / 4 - battles / 90);
    EXPECT_LT(beside["distance_battles"].get<std::int64_t>(), battles * 3 / 4);
    c.db.exec("BEGIN");
    const Json alone = c.combat();
    c.db.exec("COMMIT");
    EXPECT_EQ(beside, alone) << battles;
  }
}

// The rows of one filtered battle of the stretch tests: three enemies and an ally with tracks,
// per-enemy results, shots of the user and at the user and rows no reading takes; every few
// battles a vehicle id twice, and a user row whose account id is a text or a fraction (no user).
void varied_battle(CombatDb& c, const std::string& arena, int k, const std::string& map) {
  c.battle(arena, map);
  c.me(arena, 1, k % 3 == 0 ? k % 12 : -1, k % 3 == 0 ? 20 + k % 2 : 0);
  c.player(arena, 601, 20, 2, 20, k % 4 == 1 ? std::optional<std::int64_t>(k % 10) : std::nullopt, 1);
  c.player(arena, 602, 21, 2, k % 5 == 0 ? 25 : 22, 0, k % 2 == 0 ? 1 : 30);
  c.player(arena, 603, 30, 1, 23, k % 6 == 2 ? std::optional<std::int64_t>(1) : std::nullopt, 1);
  if (k % 7 == 0) c.player(arena, 650, 20, 2, 24);  // the later row of vehicle 20 wins
  c.detail(arena, 20, 100 + k, 10 * (k % 4));
  c.detail(arena, 21, k % 3 == 1 ? 0 : 50, 70);
  c.detail(arena, 99, 5, 5);  // a vehicle without a player row
  c.shot(arena, {5.0 + k % 4, 1, 20, 80 + k});
  c.shot(arena, {6.5, 21, 1, 30 + k % 9, k % 7, 0, 10 + k % 3, k % 5, 0});
  c.shot(arena, {7, 20, 30, 200});  // neither end is the user
  c.shot(arena, {8, 30, 1, k % 2 == 0 ? std::optional<std::int64_t>(40) : std::nullopt});
  c.db.exec("INSERT INTO shots(arena_id,t,attacker,target,effect,sx,sy,sz,ex,ey,ez,damage) VALUES('" + arena +
            "',9,'1',20,0,0,0,0,0,0,0,60),('" + arena + "',9,20,1.5,0,0,0,0,0,0,0,60)");
  std::vector<db::TrackPoint> points;
  for (std::int32_t t = 0; t <= 120; t += 30) {
    points.push_back({1, t, 10 * (k % 30), 0});
    points.push_back({20, t, 0, 40 * (k % 17)});
    points.push_back({21, t, -300, 15 * k});
    points.push_back({30, t, 20, 20});
  }
  c.track_blob(arena, db::encode_track(points));
  if (k % 11 == 6) {
    c.db.exec("UPDATE battle_players SET account_id='" + std::to_string(kUserAccount) + "x' WHERE arena_id='" + arena +
              "' AND account_id=" + std::to_string(kUserAccount));
  }
  if (k % 13 == 8) {
    c.db.exec("UPDATE battle_players SET account_id=500.5 WHERE arena_id='" + arena +
              "' AND account_id=" + std::to_string(kUserAccount));
  }
}

// Where the filtered battles are most of those stored over their arena ids, their rows are read
// by one statement per table over the ids; else battle by battle. The same battles give the same
// answer either way, and rows of the battles the filter leaves out are never read: a damaged one
// among them fails nothing.
TEST(CombatStretches, ReadingOverArenaIdsGivesTheAnswerOfReadingBattleByBattle) {
  constexpr int kBattles = 60;
  CombatDb dense, sparse;
  dense.db.exec("BEGIN");
  sparse.db.exec("BEGIN");
  for (int k = 0; k < kBattles; ++k) {
    char arena[16];
    std::snprintf(arena, sizeof arena, "a%03d", k);
    varied_battle(dense, arena, k, "picked");
    varied_battle(sparse, arena, k, "picked");
    // Three battles of another map after each: the picked ones are a quarter of the stored ones.
    for (int x = 0; x < 3; ++x) varied_battle(sparse, std::string(arena) + "x" + std::to_string(x), k + x, "other");
    if (k % 10 == 5) {
      // A battle outside the filter with rows of the wrong types between the picked ones.
      const std::string skipped = std::string(arena) + "z";
      for (CombatDb* c : {&dense, &sparse}) {
        c->battle(skipped, "other");
        c->db.exec("INSERT INTO battle_players(arena_id,account_id,vehicle_id,team,tank_id) VALUES('" + skipped +
                   "',7,NULL,2,20)");
        c->db.exec("INSERT INTO battle_details(arena_id,vehicle_id,dealt,received) VALUES('" + skipped + "',1,NULL,5)");
      }
    }
  }
  dense.db.exec("COMMIT");
  sparse.db.exec("COMMIT");
  const Json by_stretch = dense.combat(R"({"map":"picked"})");
  const Json by_battle = sparse.combat(R"({"map":"picked"})");
  EXPECT_EQ(by_stretch, by_battle);
  EXPECT_EQ(by_stretch["battles"], kBattles);
  EXPECT_GT(by_stretch["distance_battles"].get<std::int64_t>(), kBattles / 2);
  EXPECT_GT(by_stretch["hits_received"].size(), 0u);
  EXPECT_GT(by_stretch["deaths"].size(), 1u);
  EXPECT_EQ(by_stretch["detail_battles"], kBattles);
  // The battles the filter leaves out are read too when they are picked.
  EXPECT_EQ(dense.failure(), "Invalid column type Null at index: 0, name: vehicle_id");
  dense.db.exec("DELETE FROM battle_players WHERE vehicle_id IS NULL");
  EXPECT_EQ(dense.failure(), "Invalid column type Null at index: 1, name: dealt");
}

TEST(CombatTrades, DealtAndReceivedByClassOverTheBattlesWithResults) {
  CombatDb c;
  for (int i = 0; i < 10; ++i) {
    const std::string a = "b" + std::to_string(i);
    c.battle(a);
    c.me(a);
  }
  // Heavy tanks met in two of the ten battles, 3,000 damage dealt to them and none received.
  c.player("b0", 601, 2, 2, 20);
  c.detail("b0", 2, 1800, 0);
  c.player("b1", 601, 2, 2, 20);
  c.detail("b1", 2, 1200, 0);
  // An SPG: 500 dealt, 250 received.
  c.player("b2", 601, 2, 2, 22);
  c.detail("b2", 2, 500, 250);
  // A light tank with neither: the battle has results, the class no engaged battle.
  c.player("b3", 601, 2, 2, 23);
  c.detail("b3", 2, 0, 0);
  // A class outside the five: results, in no class row.
  for (int i = 4; i < 9; ++i) {
    const std::string a = "b" + std::to_string(i);
    c.player(a, 601, 2, 2, 25);
    c.detail(a, 2, 100, 100);
  }
  // A tank outside the tanks map, and a vehicle without a player row: passed over; the
  // battle has results through its medium tank.
  c.player("b9", 601, 2, 2, 99);
  c.detail("b9", 2, 700, 700);
  c.detail("b9", 3, 700, 700);
  c.player("b9", 602, 4, 2, 10);
  c.detail("b9", 4, 40, 10);
  // A battle outside the filter.
  c.battle("x", "other_map");
  c.me("x");
  c.player("x", 601, 2, 2, 20);
  c.detail("x", 2, 9999, 9999);

  const Json j = c.combat(R"({"map":"02_malinovka"})");
  EXPECT_EQ(j["battles"], 10);
  EXPECT_EQ(j["detail_battles"], 10);
  const Json& by = j["by_class"];
  ASSERT_EQ(by.size(), 5u);
  EXPECT_EQ(by[0], Json::parse(R"({"battles_engaged":0,"class":"lightTank","dealt":0,"dealt_per_battle":0.0,
      "ratio":null,"received":0,"received_per_battle":0.0})"));
  EXPECT_EQ(by[1], Json::parse(R"({"battles_engaged":1,"class":"mediumTank","dealt":40,"dealt_per_battle":4.0,
      "ratio":4.0,"received":10,"received_per_battle":1.0})"));
  EXPECT_EQ(by[2], Json::parse(R"({"battles_engaged":2,"class":"heavyTank","dealt":3000,"dealt_per_battle":300.0,
      "ratio":null,"received":0,"received_per_battle":0.0})"));
  EXPECT_EQ(by[3]["class"], "AT-SPG");
  EXPECT_EQ(by[3]["battles_engaged"], 0);
  EXPECT_EQ(by[4], Json::parse(R"({"battles_engaged":1,"class":"SPG","dealt":500,"dealt_per_battle":50.0,
      "ratio":2.0,"received":250,"received_per_battle":25.0})"));
  // The shots keys stay empty without shots.
  EXPECT_EQ(j["distance_battles"], 0);
  EXPECT_EQ(j["hits_received"], Json::array());
}

TEST(CombatDeaths, HowTheUserDiedAndHowItsVictimsDied) {
  CombatDb c;
  // d0: destroyed by an enemy heavy tank, reason code 12.
  c.battle("d0");
  c.me("d0", 1, 12, 2);
  c.player("d0", 601, 2, 2, 20);
  // d1: destroyed by an own-team tank destroyer, code 6.
  c.battle("d1");
  c.me("d1", 1, 6, 3);
  c.player("d1", 601, 3, 1, 24);
  // d2: drowned; d3: a death zone, destroyed by a tank outside the tanks map.
  c.battle("d2");
  c.me("d2", 1, 5, 0);
  c.battle("d3");
  c.me("d3", 1, 4, 4);
  c.player("d3", 601, 4, 2, 99);
  // d4: the user survived and destroyed an enemy by fire and one by a shot, and an ally; another
  // enemy was destroyed by someone else.
  c.battle("d4");
  c.me("d4");
  c.player("d4", 601, 2, 2, 20, 1, 1);
  c.player("d4", 602, 5, 2, 20, 0, 1);
  c.player("d4", 603, 3, 1, 24, 0, 1);
  c.player("d4", 604, 6, 2, 20, 2, 7);
  c.player("d4", 605, 7, 1, 20, -1, 0);
  // A battle without the user's row counts nothing.
  c.battle("d5");
  c.player("d5", 601, 2, 2, 20, 0, 1);
  c.player("d5", 602, 1, 1, 10, 0, 2);

  const Json j = c.combat();
  EXPECT_EQ(j["deaths"], Json::parse(R"([{"deaths":0,"kills":1,"reason":"shot"},{"deaths":0,"kills":1,"reason":"fire"},
      {"deaths":1,"kills":0,"reason":"drowning"},{"deaths":1,"kills":0,"reason":"death zone"},
      {"deaths":2,"kills":0,"reason":"other"}])"));
  EXPECT_EQ(j["killed_by"], Json::parse(R"([{"class":"lightTank","n":0},{"class":"mediumTank","n":0},
      {"class":"heavyTank","n":1},{"class":"AT-SPG","n":1},{"class":"SPG","n":0}])"));
  EXPECT_EQ(j["reason_battles"], true);
}

TEST(CombatDeaths, RecordedReasonsAreAFlag) {
  CombatDb c;
  c.battle("n0", "quiet");
  c.me("n0", 1, std::nullopt, std::nullopt);
  c.player("n0", 601, 2, 2, 20);
  c.battle("n1", "alive");
  c.me("n1", 1, std::nullopt, std::nullopt);
  c.player("n1", 601, 2, 2, 20, -1, std::nullopt);
  EXPECT_EQ(c.combat(R"({"map":"quiet"})")["reason_battles"], false);
  EXPECT_EQ(c.combat(R"({"map":"alive"})")["reason_battles"], true);
  EXPECT_EQ(c.combat(R"({"map":"alive"})")["deaths"], Json::parse(R"([{"deaths":0,"kills":0,"reason":"shot"}])"));
}

// Rows of the wrong kind: a player or per-enemy row fails the page with the column's error, a
// shot row is passed over; a database error while reading the shots fails the page.
TEST(CombatFailures, DamagedRowsAndDatabaseErrors) {
  {
    CombatDb c;
    c.battle("a");
    c.me("a");
    c.db.exec("INSERT INTO battle_players(arena_id,account_id,vehicle_id,team,tank_id) VALUES('a',7,NULL,2,20)");
    EXPECT_EQ(c.failure(), "Invalid column type Null at index: 0, name: vehicle_id");
  }
  {
    CombatDb c;
    c.battle("a");
    c.me("a");
    c.db.exec("INSERT INTO battle_details(arena_id,vehicle_id,dealt,received) VALUES('a',1,NULL,5)");
    EXPECT_EQ(c.failure(), "Invalid column type Null at index: 1, name: dealt");
  }
  {
    CombatDb c;
    c.battle("a");
    c.me("a");
    c.player("a", 601, 20, 2, 20);
    c.still("a", {{1, 0, 0}, {20, 30, 0}});
    c.db.exec(
        "INSERT INTO shots(arena_id,t,attacker,target,effect,sx,sy,sz,ex,ey,ez,damage) VALUES"
        "('a',1,1,20,0,0,0,0,0,0,0,100),('a',1,1,20,NULL,0,0,0,0,0,0,100),('a',1,1,20,0,0,NULL,0,0,0,0,100),"
        "('a','soon',1,20,0,0,0,0,0,0,0,100),('a',1.5,1,20,0,0,0,0,0,0,0,'x')");
    const Json j = c.combat();
    EXPECT_EQ(j["dealt_by_distance"][1], 100.0);
    EXPECT_EQ(j["median_distance_dealt"], 30.0);
    // The shots read through a view whose damage column fails while it is stepped.
    c.db.exec(
        "ALTER TABLE shots RENAME TO stored_shots;"
        "CREATE VIEW shots AS SELECT arena_id,t,attacker,target,effect,sx,sy,sz,ex,ey,ez,"
        "CASE WHEN damage=100 THEN abs(-9223372036854775807-1) ELSE damage END AS damage FROM stored_shots");
    EXPECT_EQ(c.failure(), "integer overflow");
  }
}

}  // namespace
}  // namespace vantrel::testing
