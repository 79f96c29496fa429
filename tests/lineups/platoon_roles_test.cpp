#include "core/lineups/platoon_roles.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/db/tracks.h"
#include "tests/support/stats_fixture.h"
#include "tests/support/temp_dir.h"

namespace vantrel::lineups {
namespace {

using testing::StatsDb;
using testing::StoredBattle;
using testing::StoredPlayer;

constexpr std::int64_t kOwnAccount = 500;

// Points of one vehicle: (seconds, metres north) pairs at x 0.
std::vector<db::TrackPoint> points(std::int32_t vehicle, const std::vector<std::pair<double, double>>& at) {
  std::vector<db::TrackPoint> out;
  for (const auto& [t, z] : at) {
    out.push_back(db::TrackPoint{vehicle, static_cast<std::int32_t>(t * 10), 0, static_cast<std::int32_t>(z * 10)});
  }
  return out;
}

TEST(ArenaTeamPoint, MeanOfTheListedPoints) {
  const Json entry = Json::parse(R"({
    "teamBasePositions": {"team1": [[10, 20], [30, 40.5]], "team2": [], "team3": [[1, 2]]},
    "teamSpawnPoints": {"team1": [[100, "x"], 7, [50]], "team2": {"a": [1, 2]}},
    "controlPoint": [0, 0]})");
  const auto base = arena_team_point(entry, "teamBasePositions", 1);
  ASSERT_TRUE(base);
  EXPECT_DOUBLE_EQ(base->first, 20);
  EXPECT_DOUBLE_EQ(base->second, 30.25);
  // Every element counts; a part that is missing or not a number is 0.
  const auto spawn = arena_team_point(entry, "teamSpawnPoints", 1);
  ASSERT_TRUE(spawn);
  EXPECT_DOUBLE_EQ(spawn->first, 50);
  EXPECT_DOUBLE_EQ(spawn->second, 0);
  EXPECT_EQ(arena_team_point(entry, "teamBasePositions", 2), std::nullopt);  // empty list
  EXPECT_EQ(arena_team_point(entry, "teamSpawnPoints", 2), std::nullopt);    // not a list
  EXPECT_EQ(arena_team_point(entry, "controlPoint", 1), std::nullopt);       // not an object
  EXPECT_EQ(arena_team_point(entry, "teamBasePositions", 0), std::nullopt);
  EXPECT_EQ(arena_team_point(Json::array(), "teamBasePositions", 1), std::nullopt);
}

TEST(ForwardPosition, MedianOfTheClampedProjections) {
  const TeamPoint own{0, 0}, enemy{0, 1000};
  struct Case {
    const char* what;
    std::vector<std::pair<double, double>> at;
    std::optional<double> want;
  };
  const Case cases[] = {
      // Both ends of 60 to 300 s count; just outside them nothing does.
      {"five at the edges",
       {{59.9, 900}, {60, 100}, {100, 200}, {150, 300}, {200, 400}, {300, 500}, {300.1, 900}},
       0.3},
      {"four", {{60, 100}, {100, 200}, {150, 300}, {200, 400}}, std::nullopt},
      {"six", {{60, 600}, {100, 200}, {150, 300}, {200, 400}, {250, 100}, {300, 500}}, 0.4},
      {"beyond the enemy base", {{60, 2000}, {70, 1300}, {80, 5000}, {90, 1250}, {100, 9999}}, 1.2},
      {"behind the own base", {{60, -201}, {70, -500}, {80, -1000}, {90, -300}, {100, -250}}, -0.2},
  };
  for (const auto& c : cases) {
    auto track = points(3, c.at);
    // Another vehicle's points never count.
    const auto other = points(4, {{60, 0}, {61, 0}, {62, 0}, {63, 0}, {64, 0}});
    track.insert(track.end(), other.begin(), other.end());
    const auto got = forward_position(track, 3, own, enemy);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.want) << c.what;
    }
  }
  // The axis need not be along z: half way along the diagonal.
  std::vector<db::TrackPoint> diagonal(5, db::TrackPoint{3, 900, 2500, 2500});
  EXPECT_DOUBLE_EQ(*forward_position(diagonal, 3, {0, 0}, {500, 500}), 0.5);
  // Bases less than 1 m apart give none.
  EXPECT_EQ(forward_position(diagonal, 3, {0, 0}, {0.6, 0.7}), std::nullopt);
  EXPECT_TRUE(forward_position(diagonal, 3, {0, 0}, {1, 0}).has_value());
}

// The user (account 500, vehicle 1) in platoon 7 on team 1; mates are added per battle.
class PlatoonRoles : public ::testing::Test {
 protected:
  void SetUp() override {
    store.tank(1, "T-34", 5, "mediumTank");
    store.tank(2, "MS-1", 1, "lightTank");
    store.tank(3, "KV-1", 5, "heavyTank");
    store.expected(1, 1, 1, 2, 1000, 50);
  }
  // A battle of the user; ts counts up so the battles keep the order they are added in.
  void battle(const std::string& id, std::int64_t size, const std::string& result, std::int64_t ts = 0) {
    StoredBattle b;
    b.arena_id = id;
    b.ts = ts ? ts : 1700000000 + static_cast<std::int64_t>(++count) * 1000;
    b.platoon_size = size;
    b.platoon_id = size >= 2 ? 7 : 0;
    b.result = result;
    b.account_id = kOwnAccount;
    store.battle(b);
  }
  void member(const std::string& arena, std::int64_t account, std::int64_t tank = 1, std::int64_t vehicle = 1,
              std::int64_t platoon = 7, std::int64_t team = 1) {
    StoredPlayer p;
    p.arena_id = arena;
    p.account_id = account;
    p.vehicle_id = vehicle;
    p.name = "P" + std::to_string(account);
    p.prebattle_id = platoon;
    p.team = team;
    p.tank_id = tank;
    store.player(p);
  }
  // A platoon battle of the user (tank 1) with the given mates (account, tank).
  void platoon(const std::string& id, const std::string& result,
               const std::vector<std::pair<std::int64_t, std::int64_t>>& mates) {
    battle(id, 1 + static_cast<std::int64_t>(mates.size()), result);
    member(id, kOwnAccount);
    std::int64_t vehicle = 2;
    for (const auto& [account, tank] : mates) member(id, account, tank, vehicle++);
  }
  Json roles(db::Filter filter = {}) {
    auto r = compute_platoon_roles(store.conn(), std::move(filter));
    EXPECT_TRUE(r.ok()) << r.error().to_string();
    return r.ok() ? *r : Json();
  }
  static std::vector<std::int64_t> ids(const Json& players) {
    std::vector<std::int64_t> out;
    for (const auto& p : players) out.push_back(p["account_id"].get<std::int64_t>());
    return out;
  }

  StatsDb store;
  int count = 0;
};

TEST_F(PlatoonRoles, NoBattlesGiveTheEmptyShape) {
  EXPECT_EQ(roles(), (Json{{"battles", 0},
                           {"best_combo", nullptr},
                           {"combos", Json::array()},
                           {"players", Json::array()},
                           {"trend", Json::array()},
                           {"worst_combo", nullptr}}));
}

TEST_F(PlatoonRoles, MembersWithThreeBattlesAndTheirCombinations) {
  platoon("b1", "win", {{600, 2}, {700, 3}});
  platoon("b2", "loss", {{600, 2}, {700, 3}});
  platoon("b3", "win", {{600, 2}});
  // Counted among the platoon battles, but without rows it gives no member and no combination.
  battle("empty", 2, "win");
  // Mate 800's rows lack a name, so they are skipped; the enemy platoon with the same id on team
  // 2 and a player of another platoon are not part of the user's platoon.
  for (const char* b : {"b1", "b2", "b3"}) {
    StoredPlayer p;
    p.arena_id = b;
    p.account_id = 800;
    p.vehicle_id = 9;
    p.name = std::nullopt;
    p.prebattle_id = 7;
    store.player(p);
    member(b, 900, 3, 20, 7, 2);
    member(b, 901, 3, 21, 8, 1);
  }
  battle("solo", 1, "win");
  member("solo", kOwnAccount);

  const Json r = roles();
  EXPECT_EQ(r["battles"], 4);
  EXPECT_EQ(ids(r["players"]), (std::vector<std::int64_t>{kOwnAccount, 600}));
  const Json& me = r["players"][0];
  EXPECT_EQ(me["is_me"], true);
  EXPECT_EQ(me["name"], "P500");
  EXPECT_EQ(me["stats"]["battles"], 3);
  EXPECT_EQ(r["players"][1]["is_me"], false);
  EXPECT_EQ(r["players"][1]["classes"][0]["class"], "Light");

  ASSERT_EQ(r["combos"].size(), 2u);
  EXPECT_EQ(r["combos"][0]["combo"], "Heavy + Light + Medium");
  EXPECT_EQ(r["combos"][0]["battles"], 2);
  EXPECT_DOUBLE_EQ(r["combos"][0]["winrate"].get<double>(), 50);
  EXPECT_EQ(r["combos"][1]["combo"], "Light + Medium");
  EXPECT_EQ(r["combos"][1]["battles"], 1);
  EXPECT_EQ(r["best_combo"], nullptr);
  EXPECT_EQ(r["worst_combo"], nullptr);

  // The filter applies to the rows too: of the platoon battles only b3 and the empty one are left.
  db::Filter since;
  since.since = 1700000000 + 3 * 1000;
  const Json narrowed = roles(since);
  EXPECT_EQ(narrowed["battles"], 2);
  EXPECT_EQ(narrowed["players"], Json::array());
  ASSERT_EQ(narrowed["combos"].size(), 1u);
  EXPECT_EQ(narrowed["combos"][0]["combo"], "Light + Medium");
}

TEST_F(PlatoonRoles, PerBattleWn8OfTheUser) {
  // The user's tank at its expected values (damage 1000, spots 2, kills 1 of 2 and 1 expected).
  store.expected(1, 1, 1, 1, 1000, 50);
  for (const char* id : {"w1", "w2", "w3"}) platoon(id, id == std::string("w3") ? "loss" : "win", {{600, 2}});
  const Json me = roles()["players"][0];
  EXPECT_NEAR(me["stats"]["wn8"].get<double>(), (1606.0 + 1606.0 + 1345.0) / 3, 1e-9);
  EXPECT_DOUBLE_EQ(me["stats"]["damage_vs_expected"].get<double>(), 100);
  // The mate's tank has no expected values.
  EXPECT_EQ(roles()["players"][1]["stats"]["wn8"], nullptr);
}

TEST_F(PlatoonRoles, BestAndWorstNeedEightBattles) {
  // Seven battles with the light tank mate, eight with the heavy one (five won).
  for (int i = 0; i < 7; ++i) platoon("l" + std::to_string(i), "win", {{600, 2}});
  for (int i = 0; i < 8; ++i) platoon("h" + std::to_string(i), i < 5 ? "win" : "loss", {{700, 3}});
  Json r = roles();
  ASSERT_EQ(r["combos"].size(), 2u);
  EXPECT_EQ(r["combos"][0]["combo"], "Heavy + Medium");
  EXPECT_EQ(r["combos"][1]["combo"], "Light + Medium");
  EXPECT_EQ(r["best_combo"], r["combos"][0]);
  EXPECT_EQ(r["worst_combo"], r["combos"][0]);
  EXPECT_NEAR(r["best_combo"]["winrate_lo"].get<double>(), 30.57, 0.005);

  // A ninth battle with the light tank: now both take part, the light one (8 of 8) best.
  platoon("l7", "win", {{600, 2}});
  r = roles();
  EXPECT_EQ(r["best_combo"]["combo"], "Light + Medium");
  EXPECT_EQ(r["worst_combo"]["combo"], "Heavy + Medium");
  // Equal counts are listed by ascending key.
  EXPECT_EQ(r["combos"][0]["combo"], "Heavy + Medium");
}

TEST_F(PlatoonRoles, MonthlyTrend) {
  // November 2023: four solo battles and five platoon battles (three won); December: five solo
  // battles (two won), nothing in platoon.
  const std::int64_t nov = 1699000000, dec = 1701500000;
  for (int i = 0; i < 4; ++i) battle("ns" + std::to_string(i), 1, "win", nov + i * 10000);
  for (int i = 0; i < 5; ++i) battle("np" + std::to_string(i), 3, i < 3 ? "win" : "draw", nov + 50000 + i * 10000);
  for (int i = 0; i < 5; ++i) battle("ds" + std::to_string(i), 0, i < 2 ? "win" : "loss", dec + i * 10000);
  const Json trend = roles()["trend"];
  ASSERT_EQ(trend.size(), 2u);
  EXPECT_EQ(trend[0]["month"], "2023-11");
  EXPECT_EQ(trend[0]["solo"], nullptr);
  EXPECT_TRUE(trend[0]["solo_n"].is_number_float());
  EXPECT_EQ(trend[0]["solo_n"].dump(), "4.0");
  EXPECT_DOUBLE_EQ(trend[0]["platoon"].get<double>(), 60);
  EXPECT_EQ(trend[0]["platoon_n"].dump(), "5.0");
  EXPECT_EQ(trend[1]["month"], "2023-12");
  EXPECT_DOUBLE_EQ(trend[1]["solo"].get<double>(), 40);
  EXPECT_EQ(trend[1]["platoon"], nullptr);
  EXPECT_EQ(trend[1]["platoon_n"].dump(), "0.0");

  // Only solo battles: no platoon battles, but the trend is filled.
  db::Filter solo;
  solo.platoon = "solo";
  const Json r = roles(solo);
  EXPECT_EQ(r["battles"], 0);
  EXPECT_EQ(r["players"], Json::array());
  EXPECT_EQ(r["combos"], Json::array());
  EXPECT_EQ(r["best_combo"], nullptr);
  ASSERT_EQ(r["trend"].size(), 2u);
  EXPECT_EQ(r["trend"][0]["platoon"], nullptr);
  EXPECT_EQ(r["trend"][0]["platoon_n"].dump(), "0.0");
}

// Forward positions from stored tracks and the arena list of the data folder.
class PlatoonForward : public PlatoonRoles {
 protected:
  void SetUp() override {
    PlatoonRoles::SetUp();
    testing::write_file(app_data.data() / "game" / "arenas.json", R"({
      "fwd_map": {"bounds": [-500, -500, 500, 1500], "gameplay": {
        "ctf": {"teamBasePositions": {"team1": [[0, 0]], "team2": [[0, 1000]]}},
        "domination": {"teamSpawnPoints": {"team1": [[0, 1000]], "team2": [[0, 0]]}}}},
      "other_map": {"bounds": [0, 0, 10, 10]}})");
  }
  void track(const std::string& arena, const db::Blob& blob) {
    store.sql("INSERT INTO tracks(arena_id,data) VALUES(?1,?2)", {arena, blob});
  }
  void track(const std::string& arena, const std::vector<db::TrackPoint>& points) {
    track(arena, db::encode_track(points));
  }
  // A platoon battle with mates 601 to 604 (vehicles 2 to 5) on the map, with telemetry.
  void tracked(const std::string& id, const std::string& map, const std::string& gameplay) {
    platoon(id, "win", {{601, 2}, {602, 2}, {603, 2}, {604, 2}});
    store.sql("UPDATE battles SET map_name=?2, gameplay=?3, has_telemetry=1 WHERE arena_id=?1", {id, map, gameplay});
  }
  std::map<std::int64_t, Json> forward_by_player() {
    std::map<std::int64_t, Json> out;
    const Json r = roles();
    for (const auto& p : r["players"]) out[p["account_id"].get<std::int64_t>()] = p["stats"]["forward"];
    return out;
  }

  testing::ScopedAppData app_data;
};

TEST_F(PlatoonForward, FromTracksOnTheMapsOfTheArenaList) {
  // The first battle gives each member a forward position, or none (603 has only 4 points).
  tracked("t1", "fwd_map", "ctf");
  std::vector<db::TrackPoint> t1 = points(1, {{59.9, 900}, {60, 100}, {100, 200}, {150, 300}, {200, 400}, {300, 500}});
  for (const auto& part : {points(2, {{60, 600}, {100, 200}, {150, 300}, {200, 400}, {250, 100}, {300, 500}}),
                           points(3, {{60, 100}, {100, 200}, {150, 300}, {200, 400}}),
                           points(4, {{60, 2000}, {70, 1300}, {80, 5000}, {90, 1250}, {100, 9999}}),
                           points(5, {{60, -201}, {70, -500}, {80, -1000}, {90, -300}, {100, -250}})}) {
    t1.insert(t1.end(), part.begin(), part.end());
  }
  track("t1", t1);
  // A map the arena list does not know: none, whatever the points.
  tracked("t2", "unknown_map", "ctf");
  track("t2", points(1, {{60, 900}, {70, 900}, {80, 900}, {90, 900}, {100, 900}}));
  // A mode the arena does not list falls back to "ctf": the user at 0.5 here.
  tracked("t3", "fwd_map", "assault");
  track("t3", points(1, {{60, 500}, {70, 500}, {80, 500}, {90, 500}, {100, 500}}));
  // A damaged track: that battle has none, the rest still answers.
  tracked("t4", "fwd_map", "ctf");
  db::Blob damaged = db::encode_track(points(1, {{60, 900}, {70, 900}, {80, 900}, {90, 900}, {100, 900}}));
  damaged.resize(damaged.size() - 3);
  track("t4", damaged);
  // A mode whose entry has spawns only: the user's side is the spawn at z 1000 there.
  tracked("t5", "fwd_map", "domination");
  track("t5", points(1, {{60, 800}, {70, 800}, {80, 800}, {90, 800}, {100, 800}}));
  // Tracks of a battle without telemetry are not read.
  platoon("t6", "win", {{601, 2}, {602, 2}, {603, 2}, {604, 2}});
  store.sql("UPDATE battles SET map_name='fwd_map' WHERE arena_id='t6'");
  track("t6", points(1, {{60, 900}, {70, 900}, {80, 900}, {90, 900}, {100, 900}}));

  const auto forward = forward_by_player();
  ASSERT_EQ(forward.size(), 5u);
  EXPECT_DOUBLE_EQ(forward.at(kOwnAccount).get<double>(), (0.3 + 0.5 + 0.2) / 3);
  EXPECT_DOUBLE_EQ(forward.at(601).get<double>(), 0.4);
  EXPECT_EQ(forward.at(602), nullptr);
  EXPECT_DOUBLE_EQ(forward.at(603).get<double>(), 1.2);
  EXPECT_DOUBLE_EQ(forward.at(604).get<double>(), -0.2);
}

}  // namespace
}  // namespace vantrel::lineups
