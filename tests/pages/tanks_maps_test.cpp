#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "core/analytics/groups.h"
#include "core/pages/maps.h"
#include "core/pages/tanks.h"
#include "tests/support/stats_fixture.h"

namespace vantrel::pages {
namespace {

using testing::StatsDb;
using testing::StoredBattle;

// A database and a private data folder for the game's specifications document.
class TankMapPages : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("APPDATA", data_.str().c_str(), 1); }
  void TearDown() override { ::unsetenv("APPDATA"); }

  void specs(const std::string& text) { testing::write_file(data_.path() / "Vantrel" / "game" / "specs.json", text); }
  void add(StoredBattle b) {
    b.arena_id = std::to_string(next_id_++);
    store_.battle(b);
  }
  Json tanks() {
    auto page = compute_tank_stats(store_.conn(), db::Filter{});
    EXPECT_TRUE(page.ok()) << page.error().to_string();
    return page.ok() ? *page : Json();
  }
  Json maps() {
    auto page = compute_map_stats(store_.conn(), db::Filter{});
    EXPECT_TRUE(page.ok()) << page.error().to_string();
    return page.ok() ? *page : Json();
  }
  static Json empty_record() { return analytics::serialize_stats(analytics::aggregate_stats(db::StatsContext{}, {})); }

  testing::TempDir data_;
  StatsDb store_;
  int next_id_ = 1000;
};

TEST_F(TankMapPages, NoBattles) {
  Json t = tanks();
  EXPECT_EQ(t, (Json{{"tanks", Json::array()}, {"overall", empty_record()}, {"shrinkage_k", 100.0}}));
  Json m = maps();
  EXPECT_EQ(m, (Json{{"maps", Json::array()}, {"overall", empty_record()}, {"shrinkage_k", 100.0}}));
}

TEST_F(TankMapPages, TankEntriesIdentitySpecsAndGunUse) {
  store_.tank(1, "T1", 8, "mediumTank");
  ASSERT_TRUE(store_.conn().execute("UPDATE tanks SET is_premium=1, image='t1.png' WHERE tank_id=1").ok());
  store_.expected(1, 1, 1, 1, 1234.5, 50);
  specs(R"({"1":{"dpm":900,"hp":1500},"2":{"dpm":1000},"3":{"dpm":0},"4":{"dpm":"900"},"5":{"dpm":-5},)"
        R"("-7":{"dpm":600},"8":[1]})");

  // Tank 1: the newest battle is 600 damage over 60 s alive; the older one, dead at once, counts
  // in no gun sum. 600 per minute of a 900 gun is 66.7 %.
  StoredBattle b;
  b.tank_id = 1;
  b.ts = 2000;
  b.damage = 600;
  b.life_time = 60;
  b.marks_on_gun = 2;
  b.moving_avg_damage = 1500;
  add(b);
  b.ts = 1000;
  b.damage = 300;
  b.life_time = 0;
  b.marks_on_gun = 1;
  b.moving_avg_damage = 900;
  add(b);
  // Tank 2 is not in the tanks map: its name comes from the newest battle's tag.
  b = StoredBattle{};
  b.tank_id = 2;
  b.life_time = 0;
  b.ts = 3000;
  b.tank_tag = "ussr:R99_Newer";
  add(b);
  b.ts = 1500;
  b.tank_tag = "ussr:R98_Older";
  add(b);
  for (std::int64_t id : {3, 4, 5, 6, -7, 8}) {
    b = StoredBattle{};
    b.tank_id = id;
    b.damage = 1000;
    b.life_time = 250;
    add(b);
  }

  Json page = tanks();
  ASSERT_EQ(page["tanks"].size(), 8u);
  std::vector<std::int64_t> ids;
  for (const auto& t : page["tanks"]) ids.push_back(t["tank_id"].get<std::int64_t>());
  EXPECT_EQ(ids, (std::vector<std::int64_t>{-7, 1, 2, 3, 4, 5, 6, 8}));

  const Json& t1 = page["tanks"][1];
  EXPECT_EQ(t1.size(), 15u);
  EXPECT_EQ(t1["name"], "T1");
  EXPECT_EQ(t1["tier"], 8);
  EXPECT_EQ(t1["type"], "mediumTank");
  EXPECT_EQ(t1["nation"], "ussr");
  EXPECT_EQ(t1["premium"], true);
  EXPECT_EQ(t1["image"], "t1.png");
  EXPECT_EQ(t1["spec"], Json::parse(R"({"dpm":900,"hp":1500})"));
  EXPECT_EQ(t1["gun_use"], 66.7);
  EXPECT_EQ(t1["marks_on_gun"], 2);
  EXPECT_EQ(t1["moving_avg_damage"], 1500);
  EXPECT_EQ(t1["exp_damage"], 1234.5);
  EXPECT_EQ(t1["last_played"], 2000);
  EXPECT_EQ(t1["stats"]["battles"], 2);

  const Json& t2 = page["tanks"][2];
  EXPECT_EQ(t2["name"], "Newer");
  EXPECT_EQ(t2["premium"], false);
  EXPECT_EQ(t2["image"], "");
  EXPECT_EQ(t2["tier"], 0);
  EXPECT_EQ(t2["type"], "");
  EXPECT_TRUE(t2["exp_damage"].is_null());
  EXPECT_EQ(t2["spec"], Json::parse(R"({"dpm":1000})"));
  EXPECT_TRUE(t2["gun_use"].is_null()) << "never alive";

  // An unusable gun figure leaves the entry in place; a missing entry is null.
  for (std::size_t i : {3u, 4u, 5u}) {
    EXPECT_TRUE(page["tanks"][i]["gun_use"].is_null()) << i;
    EXPECT_TRUE(page["tanks"][i]["spec"].is_object()) << i;
  }
  EXPECT_TRUE(page["tanks"][6]["spec"].is_null());
  EXPECT_TRUE(page["tanks"][6]["gun_use"].is_null());
  EXPECT_EQ(page["tanks"][7]["spec"], Json::parse("[1]"));
  EXPECT_TRUE(page["tanks"][7]["gun_use"].is_null());
  // 1000 damage over 250 s is 240 a minute: 40 % of a 600 gun; the member name carries the "-".
  EXPECT_EQ(page["tanks"][0]["gun_use"], 40.0);

  // Fewer than three tanks with five battles: k is 100 and every tank is pulled with it.
  EXPECT_EQ(page["shrinkage_k"], 100.0);
  const double p0 = page["overall"]["winrate"].get<double>() / 100;
  EXPECT_DOUBLE_EQ(p0, 1.0);
  EXPECT_DOUBLE_EQ(t1["winrate_adj"].get<double>(), (2 + p0 * 100) / (2 + 100) * 100);
}

TEST_F(TankMapPages, UnusableSpecificationDocuments) {
  StoredBattle b;
  b.damage = 600;
  b.life_time = 60;
  add(b);
  for (const char* text : {"", "[{\"1\":{\"dpm\":900}}]", "{\"1\":{\"dpm\":900}"}) {
    specs(text);
    Json t = tanks()["tanks"][0];
    EXPECT_TRUE(t["spec"].is_null()) << text;
    EXPECT_TRUE(t["gun_use"].is_null()) << text;
  }
  std::filesystem::remove(data_.path() / "Vantrel" / "game" / "specs.json");
  EXPECT_TRUE(tanks()["tanks"][0]["spec"].is_null());
  // The document is read anew on every call.
  specs(R"({"1":{"dpm":900}})");
  EXPECT_EQ(tanks()["tanks"][0]["gun_use"], 66.7);
}

TEST_F(TankMapPages, TankWinRatesPulledWithTheEstimatedPrior) {
  // Three tanks of 30 battles (18, 12 and 15 wins) and one of four battles that only gets pulled.
  const std::pair<std::int64_t, int> tanks_wins[] = {{1, 18}, {2, 12}, {3, 15}};
  for (const auto& [tank, wins] : tanks_wins) {
    for (int i = 0; i < 30; ++i) {
      StoredBattle b;
      b.tank_id = tank;
      b.result = i < wins ? "win" : "loss";
      add(b);
    }
  }
  for (int i = 0; i < 4; ++i) {
    StoredBattle b;
    b.tank_id = 4;
    b.result = "loss";
    add(b);
  }
  Json page = tanks();
  const double p0 = 45.0 / 94.0;
  const double k = analytics::estimate_shrinkage_k({{18, 30}, {12, 30}, {15, 30}}, p0);
  EXPECT_GT(k, 20);
  EXPECT_LT(k, 600);
  EXPECT_DOUBLE_EQ(page["shrinkage_k"].get<double>(), k);
  EXPECT_DOUBLE_EQ(page["tanks"][0]["winrate_adj"].get<double>(), (18 + p0 * k) / (30 + k) * 100);
  EXPECT_DOUBLE_EQ(page["tanks"][3]["winrate_adj"].get<double>(), (0 + p0 * k) / (4 + k) * 100);
}

TEST_F(TankMapPages, MapEntriesSidesDeltasAndTankAdjustedEffect) {
  // Tank 1: 2 wins in 3 battles; tank 2: a draw and a battle without results. Overall 2 wins of
  // 4 known results: p0 = 0.5; both kinds of groups fall back to k = 100.
  auto add_battle = [&](const char* map, std::int64_t ts, std::int64_t team, const char* result, std::int64_t tank,
                        std::int64_t damage, std::int64_t telemetry, const char* display) {
    StoredBattle b;
    b.map_name = map;
    b.ts = ts;
    b.team = team;
    b.result = result;
    b.tank_id = tank;
    b.damage = damage;
    b.has_telemetry = telemetry;
    b.map_display = display;
    add(b);
  };
  add_battle("a", 3000, 1, "win", 1, 1000, 0, "A new");
  add_battle("a", 2000, 2, "loss", 1, 1000, 0, "A old");
  add_battle("a", 1000, 3, "draw", 2, 1000, 0, "A old");
  add_battle("B", 1500, 1, "win", 1, 2000, 1, "B");
  add_battle("ab", 500, 1, "unknown", 2, 1000, 0, "AB");

  Json page = maps();
  ASSERT_EQ(page["maps"].size(), 3u);
  EXPECT_EQ(page["maps"][0]["map_name"], "B");
  EXPECT_EQ(page["maps"][1]["map_name"], "a");
  EXPECT_EQ(page["maps"][2]["map_name"], "ab");
  EXPECT_EQ(page["shrinkage_k"], 100.0);

  const double e1 = 52.0 / 103.0, e2 = 50.0 / 102.0;  // (wins + 0.5 * 100) / (battles + 100)
  const Json& b = page["maps"][0];
  const Json& a = page["maps"][1];
  const Json& ab = page["maps"][2];
  EXPECT_EQ(a.size(), 10u);
  EXPECT_EQ(a["map_display"], "A new");
  EXPECT_EQ(a["stats"]["battles"], 3);
  EXPECT_EQ(a["team1"], (Json{{"battles", 1}, {"winrate", 100.0}, {"damage", 1000.0}, {"wn8", nullptr}}));
  EXPECT_EQ(a["team2"], (Json{{"battles", 1}, {"winrate", 0.0}, {"damage", 1000.0}, {"wn8", nullptr}}));
  EXPECT_EQ(b["team2"], (Json{{"battles", 0}, {"winrate", 0.0}, {"damage", 0.0}, {"wn8", nullptr}}));
  EXPECT_EQ(b["has_telemetry"], true);
  EXPECT_EQ(a["has_telemetry"], false);

  EXPECT_NEAR(a["wr_delta"].get<double>(), 100.0 / 3 - 50, 1e-9);
  EXPECT_NEAR(b["wr_delta"].get<double>(), 50, 1e-9);
  EXPECT_NEAR(ab["wr_delta"].get<double>(), -50, 1e-9);
  EXPECT_NEAR(a["dmg_delta"].get<double>(), -200, 1e-9);
  EXPECT_NEAR(b["dmg_delta"].get<double>(), 800, 1e-9);

  EXPECT_NEAR(a["winrate_adj"].get<double>(), 51.0 / 103 * 100, 1e-9);
  EXPECT_NEAR(b["winrate_adj"].get<double>(), 51.0 / 101 * 100, 1e-9);
  EXPECT_NEAR(ab["winrate_adj"].get<double>(), 50.0 / 101 * 100, 1e-9);

  // The draw and the battle without results count 0 while their tank's fraction is subtracted.
  EXPECT_NEAR(a["tank_adjusted_effect"].get<double>(), 100 * ((1 - e1) + (0 - e1) + (0 - e2)) / 3, 1e-9);
  EXPECT_NEAR(b["tank_adjusted_effect"].get<double>(), 100 * (1 - e1), 1e-9);
  EXPECT_NEAR(ab["tank_adjusted_effect"].get<double>(), 100 * (0 - e2), 1e-9);
}

TEST_F(TankMapPages, MapPriorAndTankPriorAreEstimatedApart) {
  // One tank on three maps: map a 18 wins of 30 (all on team 1), map b 12 of 30 (all on team 2),
  // map c 15 of 30 plus 10 battles without results. p0 = 45 / 90 known = 0.5; the three maps
  // estimate their own k, the single tank group takes k = 100: its expected fraction is
  // (45 + 0.5 * 100) / (100 + 100) = 0.475.
  store_.expected(1, 1, 1, 1, 1000, 50);
  struct MapRun {
    const char* map;
    std::int64_t team;
    int wins, losses, unknown;
  };
  for (const MapRun& run : {MapRun{"a", 1, 18, 12, 0}, MapRun{"b", 2, 12, 18, 0}, MapRun{"c", 1, 15, 15, 10}}) {
    for (int i = 0; i < run.wins + run.losses + run.unknown; ++i) {
      StoredBattle b;
      b.map_name = run.map;
      b.team = run.team;
      b.result = i < run.wins ? "win" : i < run.wins + run.losses ? "loss" : "unknown";
      add(b);
    }
  }
  Json page = maps();
  ASSERT_EQ(page["maps"].size(), 3u);
  const double k_maps = analytics::estimate_shrinkage_k({{18, 30}, {12, 30}, {15, 40}}, 0.5);
  ASSERT_GT(std::abs(k_maps - 100), 1);
  EXPECT_DOUBLE_EQ(page["shrinkage_k"].get<double>(), k_maps);

  const Json& a = page["maps"][0];
  const Json& b = page["maps"][1];
  const Json& c = page["maps"][2];
  EXPECT_NEAR(a["winrate_adj"].get<double>(), (18 + 0.5 * k_maps) / (30 + k_maps) * 100, 1e-9);
  EXPECT_NEAR(c["winrate_adj"].get<double>(), (15 + 0.5 * k_maps) / (40 + k_maps) * 100, 1e-9);
  EXPECT_NEAR(a["tank_adjusted_effect"].get<double>(), 12.5, 1e-9);
  EXPECT_NEAR(b["tank_adjusted_effect"].get<double>(), -7.5, 1e-9);
  EXPECT_NEAR(c["tank_adjusted_effect"].get<double>(), -10.0, 1e-9);

  // A side holding all of a map's battles carries the map's own figures, WN8 included.
  ASSERT_TRUE(a["stats"]["wn8"].is_number());
  EXPECT_EQ(a["team1"]["wn8"], a["stats"]["wn8"]);
  EXPECT_EQ(a["team1"]["damage"], a["stats"]["damage"]);
  EXPECT_EQ(b["team2"]["winrate"], b["stats"]["winrate"]);
  EXPECT_TRUE(a["team2"]["wn8"].is_null());
  EXPECT_EQ(b["team1"]["battles"], 0);
}

}  // namespace
}  // namespace vantrel::pages
