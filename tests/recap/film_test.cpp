// The intro film's bundle: its per-battle counters, the best platoon crew, the routes it keeps,
// the answer on an empty database, the map sections on battles with tracks, and what a failing_film_page
// page does to it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/db/tracks.h"
#include "core/recap/film.h"
#include "core/recap/film_maps.h"
#include "tests/support/stats_fixture.h"

namespace vantrel::recap {
namespace {

using testing::StatsDb;
using testing::StoredBattle;
using testing::StoredPlayer;

db::BattleRow film_battle_row(std::int64_t damage, bool survived, std::int64_t life_time, std::string result = "loss") {
  db::BattleRow r;
  r.damage = damage;
  r.survived = survived;
  r.life_time = life_time;
  r.result = std::move(result);
  return r;
}

// Gives the index of the first damage step that holds exactly one battle, or -1 if there is none.
// It names a battle's step only while the counters hold a single battle, so each case below starts
// with new counters.
std::int64_t film_step_of(const FilmCounters& c) {
  for (std::size_t i = 0; i < c.damage_steps.size(); ++i) {
    if (c.damage_steps[i] == 1) return static_cast<std::int64_t>(i);
  }
  return -1;
}

// Works as film_step_of does, on bands whose pairs are {battles, wins}; it looks at the battles
// only.
std::int64_t film_band_of(const FilmCounters& c) {
  for (std::size_t i = 0; i < c.bands.size(); ++i) {
    if (c.bands[i].first == 1) return static_cast<std::int64_t>(i);
  }
  return -1;
}

// After one battle the sum is the number of 30 s marks the vehicle reached: 599 s reaches 0, 30
// and so on up to 570 s, which gives 20.
std::int64_t film_alive_marks(const FilmCounters& c) {
  std::int64_t n = 0;
  for (auto a : c.alive) n += a;
  return n;
}

TEST(FilmCounters, DamageStepsBandsAndSurvivalOfOneBattle) {
  struct Case {
    std::int64_t damage;
    bool survived;
    std::int64_t life_time;
    std::int64_t step, band, marks;
  };
  // Steps are 500 damage wide and bands 1000, and the last of each is open upwards: 7999 falls in
  // step 7999 / 500 = 15 and, being past the last band start of 6000, in band 6; 20000 lands in
  // the same two. Damage below zero goes to the first of both. A survivor gets all 21 marks
  // whatever the life time, even 0.
  const std::vector<Case> cases = {
      {499, false, 45, 0, 0, 2},    // alive at 0 and 30 s
      {500, false, 600, 1, 0, 21},  // every mark up to 600 s
      {999, true, 0, 1, 0, 21},     // survived: every mark
      {1000, false, 0, 2, 1, 1},    // died at once: the 0 s mark only
      {7999, false, 29, 15, 6, 1},  {6000, false, 30, 12, 6, 2},
      {20000, false, -5, 15, 6, 0},  // a negative time counts nowhere
      {-300, false, 599, 0, 0, 20},
  };
  for (const auto& c : cases) {
    FilmCounters counters;
    counters.add(film_battle_row(c.damage, c.survived, c.life_time));
    EXPECT_EQ(film_step_of(counters), c.step) << c.damage;
    EXPECT_EQ(film_band_of(counters), c.band) << c.damage;
    EXPECT_EQ(film_alive_marks(counters), c.marks) << c.damage << " " << c.life_time;
  }
  FilmCounters won;
  won.add(film_battle_row(1500, true, 0, "win"));
  // Only the exact text "win" counts as a win, so "Win" adds a battle but no win and the band
  // reads {3, 1}.
  won.add(film_battle_row(1200, true, 0, "Win"));
  won.add(film_battle_row(1900, true, 0, "loss"));
  EXPECT_EQ(won.bands[1], (std::pair<std::int64_t, std::int64_t>{3, 1}));
  const Json bands = damage_band_rows(won.bands);
  ASSERT_EQ(bands.size(), 7u);
  EXPECT_EQ(bands[1]["from"], 1000);
  EXPECT_EQ(bands[1]["n"], 3);
  EXPECT_NEAR(bands[1]["winrate"].get<double>(), 100.0 / 3, 1e-9);
  EXPECT_EQ(bands[6], (Json{{"from", 6000}, {"n", 0}, {"winrate", 0.0}}));
}

// Battles and win rate are Json so that a case can pass a float, a text or null where a number is
// expected. The braces around the name make a one-element list.
Json film_lineup(Json battles, Json winrate, const std::string& name) {
  return Json{{"names", {name}}, {"stats", {{"battles", battles}, {"winrate", winrate}}}, {"wr_delta_vs_solo", 3.5}};
}

TEST(FilmCrew, TheBestLineUpOfTwentyBattlesAndTheLastOfEqualOnes) {
  struct Case {
    const char* what;
    Json lineups;
    Json names;  // of the chosen row; null for none
  };
  const std::vector<Case> cases = {
      {"two equal 20-battle line-ups: the later", Json{film_lineup(20, 55.0, "a"), film_lineup(20, 55.0, "b")},
       Json{"b"}},
      {"19 battles never", Json{film_lineup(19, 90.0, "a")}, nullptr},
      {"a float battles value never", Json{film_lineup(25.0, 90.0, "a"), film_lineup(20, 40.0, "b")}, Json{"b"}},
      {"the highest win rate, a missing one read as 0",
       Json{film_lineup(30, 61.0, "a"), film_lineup(20, 70.0, "b"), film_lineup(40, nullptr, "c")}, Json{"b"}},
      {"a text win rate reads as 0, which an equal later 0 replaces",
       Json{film_lineup(30, "99", "a"), film_lineup(30, 0, "b")}, Json{"b"}},
      {"no list", Json::object(), nullptr},
  };
  for (const auto& c : cases) {
    const auto best = best_lineup(c.lineups);
    if (c.names.is_null()) {
      EXPECT_FALSE(best.has_value()) << c.what;
      continue;
    }
    ASSERT_TRUE(best.has_value()) << c.what;
    EXPECT_EQ((*best)["names"], c.names) << c.what;
  }
  // The delta is read from wr_delta_vs_solo. An empty row still gives all four keys, each null.
  EXPECT_EQ(crew_entry(film_lineup(20, 55.0, "a")),
            (Json{{"names", {"a"}}, {"battles", 20}, {"winrate", 55.0}, {"delta", 3.5}}));
  EXPECT_EQ(crew_entry(Json::object()),
            (Json{{"names", nullptr}, {"battles", nullptr}, {"winrate", nullptr}, {"delta", nullptr}}));
}

TEST(FilmRoutes, EveryThirdPointAsXAndZ) {
  auto path = [](int points) {
    Json pts = Json::array();
    // The first element, i * 10, is the part a route drops. With x as i + 0.5 and z as -i, each
    // kept point shows its index: path(7) keeps 0, 3 and 6, the last as [6.5, -6].
    for (int i = 0; i < points; ++i) pts.push_back(Json{i * 10, i + 0.5, -i});
    return Json{{"pts", pts}};
  };
  // Six paths go in against a limit of 5, so path(2) is cut off. The two malformed entries before
  // it still take a place each, as null coordinates or an empty route, rather than being skipped.
  const Json layer = {{"paths", {path(1), path(4), path(7), Json{{"pts", {Json{1}, 7}}}, Json(3), path(2)}}};
  const Json routes = layer_routes(layer, 5);
  ASSERT_EQ(routes.size(), 5u);
  EXPECT_EQ(routes[0], Json::parse("[[0.5,0]]"));
  EXPECT_EQ(routes[1], Json::parse("[[0.5,0],[3.5,-3]]"));
  EXPECT_EQ(routes[2].size(), 3u);
  EXPECT_EQ(routes[2][2], Json::parse("[6.5,-6]"));
  EXPECT_EQ(routes[3], Json::parse("[[null,null]]"));  // a point lacking its x and z
  EXPECT_EQ(routes[4], Json::array());                 // a path that is no object
  EXPECT_EQ(layer_routes(Json{{"paths", 3}}, 5), Json::array());
  EXPECT_EQ(copy_heat_grid(Json{{"grid", 24}, {"cells", Json::array()}, {"meta", 1}}),
            (Json{{"grid", 24}, {"bounds", nullptr}, {"cells", Json::array()}}));
}

TEST(FilmSquares, StrongSharesOverThePhasesAndTheMainClass) {
  strong::MapBench bench;
  bench.phases.resize(3);
  bench.phases[0].squares = {{"A1", 10, 50, 40}, {"B2", 10, 20, 0}, {"", 5, 100, 100}};
  bench.phases[1].squares = {{"A1", 10, 10, 10}};
  // The user's share of A1 is given in the second phase, while its strong shares come from the
  // first two, so the row is right only if the totals join squares by name across phases.
  bench.phases[1].mine = {{"C3", 60, 3}, {"A1", 40, 2}};
  bench.phases[2].squares = {{"D4", 3, std::numeric_limits<double>::quiet_NaN(), 50}};
  const std::vector<Json> rows = square_rows(square_totals(bench));
  // A1: 50 x 40 / 100 + 10 x 10 / 100 = 21; B2 has no strong share, C3 only the user's, the
  // unnamed square and a share that is not a number count nothing.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (Json{{"square", "A1"}, {"strong", 21.0}, {"mine", 40.0}}));

  using Counts = std::vector<std::pair<std::string, std::int64_t>>;
  EXPECT_EQ(main_class(Counts{}), Json(nullptr));
  // On equal counts the fixed class order decides, not the input order: heavyTank is listed last
  // and still wins. A name that is no known class can win as well, as x does over SPG at 3 each.
  EXPECT_EQ(main_class(Counts{{"SPG", 5}, {"lightTank", 5}, {"heavyTank", 5}}), "heavyTank");
  EXPECT_EQ(main_class(Counts{{"SPG", 5}, {"lightTank", 4}}), "SPG");
  EXPECT_EQ(main_class(Counts{{"x", 3}, {"SPG", 3}, {"mediumTank", 2}}), "x");
}

// The map whose tracks are decoded ahead: the one most tracked past the least, none on a tie.
TEST(FilmTopMap, TheCountsNameItAloneOnlyWithoutATie) {
  // The count has to be above kFilmMinTracked, not equal to it. Only a tie for the first place
  // leaves the answer empty: 12, 12 and 30 still give c.
  const std::vector<std::pair<MapCounts, std::optional<std::string>>> cases = {
      {{}, std::nullopt},
      {{{"a", kFilmMinTracked}}, std::nullopt},
      {{{"a", kFilmMinTracked + 1}}, "a"},
      {{{"a", 9}, {"b", 12}, {"c", 7}}, "b"},
      {{{"a", 12}, {"b", 12}, {"c", 7}}, std::nullopt},
      {{{"a", 12}, {"b", 12}, {"c", 30}}, "c"},
  };
  for (const auto& [counts, top] : cases) EXPECT_EQ(most_tracked_map(counts), top) << counts.size();
}

// A database of random battles, some with tracks of the user's vehicle on maps with known bounds.
class FilmData : public ::testing::Test {
 protected:
  void SetUp() override {
    store.tank(1, "T-34", 5, "mediumTank");
    store.tank(2, "IS-3", 8, "heavyTank");
    store.tank(3, "T-50", 5, "lightTank");
  }

  void bounded(const std::string& map) { store.sql("INSERT INTO map_bounds VALUES(?1,-300,300,-200,450)", {map}); }

  // A random battle; with a track, the user's vehicle drives along x.
  void battle(const std::string& map, bool track, std::int64_t tank = 1, std::int64_t bonus = 1) {
    // next_ is raised as the id is taken, so the lines below use the new value: the first battle
    // has id 1, damage 402 and a start 1200 s after 1700000000.
    StoredBattle b;
    b.arena_id = std::to_string(next_++);
    b.ts = 1700000000 + next_ * 600;
    b.map_name = map;
    b.map_display = "Map " + map;
    b.tank_id = tank;
    b.bonus_type = bonus;
    b.has_telemetry = track ? 1 : 0;
    b.damage = 400 + next_;
    store.battle(b);
    StoredPlayer me;
    me.arena_id = b.arena_id;
    me.tank_id = tank;
    store.player(me);
    if (!track) return;
    std::vector<db::TrackPoint> pts;
    // Positions are in tenths of a metre, hence the outer factor of 10: x runs from -100 to 80 m
    // in steps of 20, and z from 0 to 90 m in steps of 10.
    for (int i = 0; i < 10; ++i) pts.push_back(db::TrackPoint{1, i * 100, (i * 20 - 100) * 10, (i * 10) * 10});
    store.sql("INSERT INTO tracks(arena_id,data) VALUES(?1,?2)", {b.arena_id, db::encode_track(pts)});
  }

  Json film() {
    auto out = build_film_data(store.conn());
    EXPECT_TRUE(out.ok()) << out.error().to_string();
    return out.ok() ? *out : Json();
  }

  StatsDb store;
  int next_ = 1;
};

TEST_F(FilmData, AnEmptyDatabaseAnswersTheTwentyFourKeysWithEmptyValues) {
  const Json f = film();
  ASSERT_TRUE(f.is_object());
  EXPECT_EQ(f.size(), 24u);
  EXPECT_EQ(f["battles"], 0);
  for (const char* key : {"hours", "damage", "shots", "hits", "pens"}) EXPECT_EQ(f[key], 0.0) << key;
  for (const char* key : {"days", "tanks", "dve", "map_wr", "maps", "montage"}) EXPECT_EQ(f[key], Json::array()) << key;
  EXPECT_EQ(f["last_day"], "");
  EXPECT_EQ(f["map_count"], 0);
  EXPECT_EQ(f["damage_bins"], Json(std::vector<int>(16, 0)));
  ASSERT_EQ(f["bands"].size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(f["bands"][i], (Json{{"from", 1000 * static_cast<int>(i)}, {"n", 0}, {"winrate", 0.0}}));
  }
  EXPECT_EQ(f["survival"], Json(std::vector<double>(21, 0.0)));
  EXPECT_EQ(f["career"], nullptr);
  EXPECT_EQ(f["recent"], nullptr);
  EXPECT_EQ(f["crew"], nullptr);
  EXPECT_TRUE(f["armor"].is_object());
  EXPECT_EQ(f["armor"]["battles"], 0);
}

TEST_F(FilmData, OnlyRandomBattlesCountAndTheTotalsAddUp) {
  battle("m1", false);
  battle("m1", false, 2);
  battle("m2", false, 1, 7);  // another mode
  const Json f = film();
  EXPECT_EQ(f["battles"], 2);
  EXPECT_EQ(f["map_count"], 1);
  EXPECT_EQ(f["tanks"].size(), 2u);
  EXPECT_EQ(f["dve"].size(), 2u);
  // The two counted battles last 600 s together and have 16 shots; their damages are 402 and 403,
  // both in the first step of 500.
  EXPECT_DOUBLE_EQ(f["hours"].get<double>(), 600.0 / 3600);
  EXPECT_DOUBLE_EQ(f["damage"].get<double>(), (400 + 2) + (400 + 3));
  EXPECT_DOUBLE_EQ(f["shots"].get<double>(), 16);
  EXPECT_EQ(f["days"], Json::parse(R"([["2023-11-14",2]])"));
  EXPECT_EQ(f["last_day"], "2023-11-14");
  EXPECT_EQ(f["damage_bins"][0], 2);
  // Index 20 is the 600 s mark, and the value is a share of the battles rather than a count: 1.0
  // for two of two.
  EXPECT_EQ(f["survival"][20], 1.0);
  EXPECT_EQ(f["map_wr"], Json::parse(R"([{"battles":2,"name":"Map m1","winrate":100.0}])"));
}

TEST_F(FilmData, AMapNeedsFiveTrackedRandomBattles) {
  bounded("m1");
  bounded("m2");
  for (int i = 0; i < 4; ++i) battle("m1", true);
  for (int i = 0; i < 8; ++i) battle("m1", false);
  battle("m2", true, 1, 7);  // tracked, but not random
  Json f = film();
  EXPECT_EQ(f["maps"], Json::array());
  EXPECT_EQ(f["montage"], Json::array());

  // The fifth track brings the map in with all 13 of its battles, 5 tracked and 8 not. It is the
  // top map, so the montage stays empty.
  battle("m1", true);
  f = film();
  ASSERT_EQ(f["maps"].size(), 1u);
  EXPECT_EQ(f["montage"], Json::array());
  const Json& top = f["maps"][0];
  EXPECT_EQ(top["key"], "m1");
  EXPECT_EQ(top["name"], "Map m1");
  EXPECT_EQ(top["tracked"], 5);
  EXPECT_EQ(top["battles"], 13);
  EXPECT_FALSE(top["presence"]["cells"].empty());
  EXPECT_EQ(top["presence"]["grid"], 24);
  EXPECT_EQ(top["damage"]["grid"], 24);
  EXPECT_TRUE(top["meta"].is_object());
  EXPECT_EQ(top["class_battles"], (Json{{"mediumTank", 13}}));
  EXPECT_EQ(top["main_class"], "mediumTank");
  EXPECT_EQ(top["classes"].size(), 1u);  // 13 medium battles: a layer of their own
  ASSERT_EQ(top["paths"].size(), 5u);
  // Ten points a route, every third kept: 4 points of [x, z].
  EXPECT_EQ(top["paths"][0].size(), 4u);
  // Index 1 is the route's point i = 3: x = 3 * 20 - 100 = -40 and z = 3 * 10 = 30.
  EXPECT_EQ(top["paths"][0][1], Json::parse("[-40.0,30.0]"));
  EXPECT_EQ(top["strong"], Json::array());
}

TEST_F(FilmData, OnlyClassesOfTwelveBattlesOnTheTopMapGetALayer) {
  bounded("m1");
  for (int i = 0; i < 11; ++i) battle("m1", true, 2);
  for (int i = 0; i < 12; ++i) battle("m1", true, 3);
  // The fixture has no artillery, so tank 1 becomes SPG. Its twelve battles meet the count but
  // have no tracks, and the class gets no layer.
  store.sql("UPDATE tanks SET type='SPG' WHERE tank_id=1");
  for (int i = 0; i < 12; ++i) battle("m1", false, 1);
  const Json f = film();
  ASSERT_EQ(f["maps"].size(), 1u);
  const Json& top = f["maps"][0];
  EXPECT_EQ(top["class_battles"], (Json{{"heavyTank", 11}, {"lightTank", 12}, {"SPG", 12}}));
  ASSERT_EQ(top["classes"].size(), 1u);
  ASSERT_TRUE(top["classes"].contains("lightTank"));
  const Json& light = top["classes"]["lightTank"];
  EXPECT_EQ(light["grid"], 20);
  EXPECT_FALSE(light["cells"].empty());
  // Routes are capped: 8 of the 12 light tank tracks in the class layer, and 16 of all 23 on the
  // map.
  EXPECT_EQ(light["paths"].size(), 8u);
  EXPECT_EQ(top["paths"].size(), 16u);
  // Light tanks and artillery tie: the class of the fixed order goes first.
  EXPECT_EQ(top["main_class"], "lightTank");
}

TEST_F(FilmData, TheMontageTriesSevenMapsAfterTheTopMap) {
  // Nine maps with 13 down to 5 tracked battles; the 2nd and 3rd have no known square, so their
  // layers hold no cells.
  for (int k = 1; k <= 9; ++k) {
    const std::string map = "m" + std::to_string(k);
    if (k != 2 && k != 3) bounded(map);
    // m1 gets 13 tracks, m4 10 and m9 5, so the order by tracked battles is that of the map
    // numbers and no two maps tie.
    for (int i = 0; i < 14 - k; ++i) battle(map, true);
  }
  const Json f = film();
  ASSERT_EQ(f["maps"].size(), 1u);
  EXPECT_EQ(f["maps"][0]["key"], "m1");
  std::vector<std::string> keys;
  for (const Json& m : f["montage"]) keys.push_back(m["key"].get<std::string>());
  // The seven maps tried are m2 to m8. m2 and m3 drop out for want of cells and are not replaced:
  // m9 has a known square and five tracks, but it is the eighth.
  EXPECT_EQ(keys, (std::vector<std::string>{"m4", "m5", "m6", "m7", "m8"}));
  const Json& m4 = f["montage"][0];
  EXPECT_EQ(m4["tracked"], 10);
  EXPECT_EQ(m4["name"], "Map m4");
  EXPECT_FALSE(m4["presence"]["cells"].empty());
  EXPECT_TRUE(m4["damage"]["cells"].is_array());
  EXPECT_FALSE(m4.contains("paths"));
  EXPECT_EQ(f["map_count"], 9);
  EXPECT_EQ(f["map_wr"].size(), 6u);
}

// Has the signature of the pages that take a filter, so the test below can put it in their place;
// reference takes none and needs its own lambda.
Result<Json> failing_film_page(db::Connection&, const db::Filter&) { return make_error("page broke"); }

TEST_F(FilmData, AFailingTankOrMapPageAbortsAndTheOtherPagesLeaveTheirKeysNull) {
  battle("m1", false);
  for (auto broken : {&FilmPages::overview, &FilmPages::tanks, &FilmPages::maps}) {
    FilmPages pages = film_pages();
    // A new set of pages for each pass keeps one failure from carrying over to the next, so the
    // error comes from the single broken page.
    pages.*broken = failing_film_page;
    auto out = build_film_data(store.conn(), pages);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message(), "page broke");
  }
  FilmPages pages = film_pages();
  pages.armor = failing_film_page;
  pages.sessions = failing_film_page;
  pages.platoons = failing_film_page;
  pages.reference = [](db::Connection&) -> Result<Json> { return make_error("no figures"); };
  auto out = build_film_data(store.conn(), pages);
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  for (const char* key : {"armor", "fatigue", "crew", "career", "recent"}) EXPECT_EQ((*out)[key], nullptr) << key;
  EXPECT_EQ((*out)["battles"], 1);
  EXPECT_EQ((*out)["tanks"].size(), 1u);
  // The real pages answer these keys.
  const Json f = film();
  // Armor and fatigue are the keys that tell the two bundles apart here: one battle is too few for
  // a line-up of twenty, so crew is null with the real pages too.
  EXPECT_TRUE(f["armor"].is_object());
  EXPECT_TRUE(f["fatigue"].is_array());
}

}  // namespace
}  // namespace vantrel::recap
