// The findings cards of the Tanks, Maps and Platoons pages: each card's rules on battle rows held
// in memory with the other pages' answers handed in, one table of cases per card; the squares read
// from a heat map; the `page_points` command's scopes, argument errors and cache key; and the tank
// cards of the real replay files.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/coaching/page_points.h"
#include "core/db/map_names.h"
#include "core/db/tracks.h"
#include "tests/support/invoke.h"
#include "tests/support/real_import.h"
#include "tests/support/stats_fixture.h"

namespace vantrel::coaching::points_test {
namespace {

// Battle rows of the period, kept at fixed addresses.
class Rows {
 public:
  // `count` battles, the first `wins` of them won.
  Rows& add(int count, int wins, const std::function<void(db::BattleRow&)>& shape = {}) {
    // Wins are dealt first, so which rows are won depends on their place within one call, and
    // several calls are used to mix groups with different rates.
    for (int i = 0; i < count; ++i) {
      db::BattleRow r = testing::row(i < wins ? "win" : "loss", 1000);
      // The id comes from the row count before the push, so it runs 1, 2, 3 and stays unique
      // across several calls on one fixture.
      r.arena_id = std::to_string(rows_.size() + 1);
      r.map_name = "m1";
      r.map_display = "Malinovka";
      r.team = 1;
      r.tank_id = 7;
      r.tank_type = "mediumTank";
      r.life_time = 300;
      // The shaping callback runs after all the defaults, so a case can override any of them, the
      // result included.
      if (shape) shape(r);
      rows_.push_back(std::move(r));
    }
    return *this;
  }
  // Hands out pointers to the stored rows, so the result must not outlive this object, and rows
  // added afterwards are not in it.
  analytics::RowRefs refs() const {
    analytics::RowRefs out;
    // The loop variable has to be a reference: the address of a copy would dangle as soon as the
    // iteration ends.
    for (const auto& r : rows_) out.push_back(&r);
    return out;
  }
  db::StatsContext context;

 private:
  // A deque keeps references to its elements valid when it grows at the end. A vector could move
  // the rows and leave pointers from an earlier refs() call dangling.
  std::deque<db::BattleRow> rows_;
};

// "tone confidence | title | detail" of each point.
std::vector<std::string> texts(const std::vector<PagePoint>& points) {
  // Tone, confidence, title and detail are folded into one line so that a case can compare a whole
  // card, order included, with a list of strings.
  std::vector<std::string> out;
  for (const Json& p : points) {
    out.push_back(fmt::format("{} {} | {} | {}", p["tone"].get<std::string>(), p["confidence"].get<std::string>(),
                              p["title"].get<std::string>(), p["detail"].get<std::string>()));
  }
  return out;
}
std::vector<std::string> texts(const Json& points) { return texts(points.get<std::vector<Json>>()); }

// ---- The map card ----

struct MapCase {
  const char* name;
  std::function<void(Rows&, MapSquares&)> setup;
  std::vector<std::string> points;  // after the win-rate point
};

// Three of four wins on m1 make 75%, and four of all eight battles make the overall 50%, hence
// 25.0 points. The overall damage is (4 x 1,500 + 4 x 500) / 8 = 1,000, so the battles on this map
// count in the overall figures too.
TEST(MapCard, TheWinRatePointInFull) {
  Rows rows;
  rows.add(4, 3, [](db::BattleRow& r) { r.damage = 1500; });
  rows.add(4, 1, [](db::BattleRow& r) {
    r.map_name = "m2";
    r.damage = 500;
  });
  const PagePointSet set = map_points_of(rows.context, rows.refs(), "m1", {});
  EXPECT_EQ(set.to_json()["battles"], 4);
  EXPECT_EQ(set.to_json()["scope"], "map");
  EXPECT_EQ(set.name, "Malinovka");
  EXPECT_EQ(texts(set.points), std::vector<std::string>{
                                   "good weak | Malinovka: 75.0% wins over 4 battles | That is 25.0 points above your "
                                   "overall 50.0% win rate. Average damage here is 1,500 (overall 1,000)."});
}

TEST(MapCard, EachRuleAtItsBounds) {
  auto team2 = [](db::BattleRow& r) { r.team = 2; };
  auto type = [](const char* t) { return [t](db::BattleRow& r) { r.tank_type = t; }; };
  auto early = [](db::BattleRow& r) {
    r.survived = false;
    r.life_time = 100;
  };
  // Rows moved to m2 no longer count for the card's own map but still weigh in the figures across
  // all maps.
  auto elsewhere = [](db::BattleRow& r) { r.map_name = "m2"; };
  const std::vector<MapCase> cases = {
      {"spawn sides of 7 and 20 battles",
       [&](Rows& rows, MapSquares&) {
         // Seven battles on one side are too few even though the other has 20. The next case shows
         // that 8 on each side are enough.
         rows.add(7, 3);
         rows.add(20, 10, team2);
       },
       {}},
      {"spawn sides with equal rates",
       [&](Rows& rows, MapSquares&) {
         // With equal rates there is no better side, so the tone is neutral and spawn 1 is named
         // first.
         rows.add(8, 4);
         rows.add(8, 4, team2);
       },
       {"info weak | Spawn 1 wins 50.0% vs 50.0% from spawn 2 | 8 battles from spawn 1 and 8 from spawn 2."}},
      {"a spawn gap of z 2.2",
       [&](Rows& rows, MapSquares&) {
         // 35% against 70% gives a pooled rate of 21/40 = 0.525 and a standard error of sqrt(0.525
         // x 0.475 x 2/20) = 0.158, so z = 0.35 / 0.158 = 2.2. That lifts the confidence to
         // likely, and the title leads with the better spawn.
         rows.add(20, 7);
         rows.add(20, 14, team2);
       },
       {"bad likely | Spawn 2 wins 70.0% vs 35.0% from spawn 1 | 20 battles from spawn 1 and 20 from spawn 2."}},
      {"the two best classes equal",
       [&](Rows& rows, MapSquares&) {
         // Heavy and Light tie at 4 of 8 and the tie goes to Light. The tank destroyers won all
         // their battles, yet 7 battles keep them out of the ranking. The 25-point gap over 8
         // battles a side has a z of about 1.0, which stays weak.
         rows.add(8, 4, type("heavyTank"));
         rows.add(8, 4, type("lightTank"));
         rows.add(8, 2, type("mediumTank"));
         rows.add(7, 7, type("AT-SPG"));
       },
       {"info weak | Best class here: Light (50.0%) | Worst: Medium at 25.0% (8 vs 8 battles)."}},
      {"two unknown types are two groups",
       [&](Rows& rows, MapSquares&) {
         // Grouping goes by the raw type and not by its label, otherwise these rows would merge
         // into one group and leave nothing to compare. Rates of 75% and 25% over 8 battles each
         // give z = 0.5 / 0.25 = 2.0, which already counts as likely.
         rows.add(8, 6, type("wheeledX"));
         rows.add(8, 2, type("zzz"));
       },
       {"info likely | Best class here: Other (75.0%) | Worst: Other at 25.0% (8 vs 8 battles)."}},
      {"damage squares",
       [&](Rows& rows, MapSquares& squares) {
         // One battle is enough for the card to exist and too few for the spawn and class rules,
         // so the square rules can be seen alone.
         rows.add(1, 1);
         // Of 2,000 damage, 1,234.5 is 61.725%. The half is rounded up to 1,235 in the text, while
         // rounding to even would print 1,234.
         squares.damage_from = {{"A3", 1234.5, 61.725}, {"K1", 765.5, 38.275}};
       },
       {"good likely | You deal most damage from A3, K1 | A3 1,235 damage (62% of your damage here); K1 766 damage "
        "(38% of your damage here)."}},
      {"death squares of 2, 1 and 0",
       [&](Rows& rows, MapSquares& squares) {
         rows.add(1, 1);
         // Three deaths in total leave the rule silent. The next case adds one more in C3, and the
         // total of four is enough for the point.
         squares.deaths = {{"A1", 2, 66.7}, {"B2", 1, 33.3}, {"C3", 0, 0}};
       },
       {}},
      {"death squares of 2, 1 and 1",
       [&](Rows& rows, MapSquares& squares) {
         rows.add(1, 1);
         squares.deaths = {{"A1", 2, 50}, {"B2", 1, 25}, {"C3", 1, 25}};
       },
       {"bad likely | You die most often in A1, B2, C3 | A1 2 deaths (50%); B2 1 deaths (25%); C3 1 deaths (25%)."}},
      {"win-rate squares 60, 55 and 50",
       [&](Rows& rows, MapSquares& squares) {
         rows.add(1, 1);
         // The squares are handed in out of order, so the card has to find the best and the worst
         // itself. The gap of 60 - 50 = 10 points is just enough; at 59.9 in the next case it is
         // 9.9 and nothing is said. The last figure of each square is its sample count in this
         // layer.
         squares.winrate = {{"B2", 55, 40}, {"A1", 60, 30}, {"C3", 50, 35}};
       },
       {"info weak | Battles where you spend time in A1 go best (60% wins) | Time in C3 goes with 50% wins. Zone win "
        "rates show correlation, not cause."}},
      {"win-rate squares 59.9, 55 and 50",
       [&](Rows& rows, MapSquares& squares) {
         rows.add(1, 1);
         squares.winrate = {{"B2", 55, 40}, {"A1", 59.9, 30}, {"C3", 50, 35}};
       },
       {}},
      {"early deaths of 15% against 9.9%",
       [&](Rows& rows, MapSquares&) {
         // On this map 3 of 20 battles end early, which is 15%. Overall it is 3 + 96 = 99 of
         // 1,000, or 9.9%, which the text rounds to 10%.
         rows.add(3, 0, early);
         rows.add(17, 10);
         rows.add(96, 0, [&](db::BattleRow& r) {
           early(r);
           elsewhere(r);
         });
         // Dead at 3:00 is not early.
         rows.add(1, 0, [&](db::BattleRow& r) {
           elsewhere(r);
           r.survived = false;
           // At exactly 180 seconds the battle falls outside the limit. Were it counted, the
           // overall rate would be 100 of 1,000, the 10% at which the next case expects silence.
           r.life_time = 180;
         });
         rows.add(883, 500, elsewhere);
       },
       {"bad likely | You die in the first 3 minutes in 15% of battles here | Across all maps it is 10%. Slow down the "
        "opening on this map."}},
      {"early deaths of 15% against 10%",
       [&](Rows& rows, MapSquares&) {
         // Here 3 + 97 = 100 of 1,000 battles end early, so 15% stands against exactly 10%. That
         // lies on the bound, and the rule needs more.
         rows.add(3, 0, early);
         rows.add(17, 10);
         rows.add(97, 0, [&](db::BattleRow& r) {
           early(r);
           elsewhere(r);
         });
         rows.add(883, 500, elsewhere);
       },
       {}},
  };
  for (const MapCase& c : cases) {
    Rows rows;
    MapSquares squares;
    c.setup(rows, squares);
    const PagePointSet set = map_points_of(rows.context, rows.refs(), "m1", squares);
    std::vector<std::string> got = texts(set.points);
    // An assertion that stops the test, because erasing from an empty list below would be
    // undefined behaviour.
    ASSERT_FALSE(got.empty()) << c.name;
    EXPECT_EQ(set.points.front()["title"].get<std::string>().rfind("Malinovka: ", 0), 0u) << c.name;
    // The win-rate point leads every card in this table and has its own test, so it is checked by
    // its prefix and removed before the comparison.
    got.erase(got.begin());
    EXPECT_EQ(got, c.points) << c.name;
  }
}

// The stored battles are on m1, so neither key finds any. The card is still complete, with a name
// that falls back to the raw key when no display name is known, and not an error or null.
TEST(MapCard, AMapWithoutBattlesHasAnEmptyCard) {
  Rows rows;
  rows.add(3, 2);
  for (const char* map : {"", "m9"}) {
    const Json card = map_points_of(rows.context, rows.refs(), map, {}).to_json();
    EXPECT_EQ(card, (Json{{"battles", 0},
                          {"name", db::map_display_name(map).value_or(map)},
                          {"points", Json::array()},
                          {"scope", "map"}}))
        << map;
  }
}

TEST(MapCard, OnlyBattlesOfUnknownOutcomeHaveNoWinRatePoint) {
  Rows rows;
  // The callback overwrites the loss that a win count of 0 would give. Such battles count in the
  // card's total but give no rate, so no 0% is reported.
  rows.add(2, 0, [](db::BattleRow& r) { r.result = "unknown"; });
  rows.add(3, 2, [](db::BattleRow& r) { r.map_name = "m2"; });
  const PagePointSet set = map_points_of(rows.context, rows.refs(), "m1", {});
  EXPECT_EQ(set.battles, 2);
  EXPECT_TRUE(set.points.empty()) << Json(set.points).dump();
}

TEST(HeatSquares, NamedSortedAndMalformedCellsPassedOver) {
  const Json damage = Json::parse(R"({"total":20,"cells":[[0,0,5,1],[-1,2,100,1],[1,1,"50",1],[2,9,7,1],
    [3,3,5,1],[9,12,1,1],[4,4,null,1],[5,5,3],[1.5,2,9,1],"x"]})");
  const auto top = top_heat_squares(damage, "damage_from", 3);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].name, "A3");
  EXPECT_EQ(top[0].value, 7);
  // The share is measured against the given total and not against the cells that remain: 7 of 20
  // is 35%, though the valid cells add up to 18.
  EXPECT_EQ(top[0].share, 35);
  // Equal values stay in the heat map's order.
  EXPECT_EQ(top[1].name, "K1");
  EXPECT_EQ(top[2].name, "G4");
  EXPECT_EQ(top[2].share, 25);
  const auto all = top_heat_squares(damage, "deaths", 10);
  // Ten squares are asked for, but four cells are well formed, and the list is not padded.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[3].name, "A0");  // a row above the grid is the north row, the tenth column 0

  // Without a total the shares are 0.
  const auto no_total = top_heat_squares(Json::parse(R"({"cells":[[0,0,5,1]]})"), "deaths", 3);
  ASSERT_EQ(no_total.size(), 1u);
  EXPECT_EQ(no_total[0].share, 0);

  // The win-rate layer keeps the squares of 30 samples or more, in order, whatever the count.
  const auto win = top_heat_squares(
      Json::parse(R"({"total":300,"cells":[[0,0,40,29],[1,0,70,30],[2,0,20,45],[3,0,90,31]]})"), "winrate", 1);
  // The first cell has 29 samples and drops out. The other three all come back although one was
  // asked for, and in cell order: their rates of 70, 20 and 90 are not sorted.
  ASSERT_EQ(win.size(), 3u);
  EXPECT_EQ(win[0].name, "K2");
  // In this layer the share field holds the sample count, here 30, and not a part of the total of
  // 300.
  EXPECT_EQ(win[0].share, 30);
  EXPECT_EQ(win[1].name, "K3");
  EXPECT_EQ(win[2].name, "K4");

  // A missing heat map and cells of the wrong kind give no squares instead of an exception.
  EXPECT_TRUE(top_heat_squares(Json(nullptr), "deaths", 3).empty());
  EXPECT_TRUE(top_heat_squares(Json::parse(R"({"cells":{}})"), "deaths", 3).empty());
}

// The map card from the map's own heat maps on a 10 x 10 grid over the square -500 ... 500.
TEST(MapCard, TheSquaresComeFromTheMapsHeatMaps) {
  testing::StatsDb store;
  const std::string map = "07_lakeville";
  // The stored bounds are smaller than the square the expected names rest on, and off its centre.
  // On -500 ... 500 each cell is 100 wide, so the point 0,0 falls in column 5 and row 5, which is
  // E6, and -401,499 is still inside A1.
  store.sql("INSERT INTO map_bounds VALUES(?1,-300,300,-200,450)", {map});
  // Four battles, each with the user's death: three in the north-west square, one in the centre.
  const double deaths[4][2] = {{-450, 450}, {-420, 430}, {-401, 499}, {0, 0}};
  for (int k = 0; k < 4; ++k) {
    testing::StoredBattle b;
    b.arena_id = "a" + std::to_string(k);
    b.ts = 1700000000 + 600 * k;
    b.map_name = map;
    b.map_display = "Lakeville";
    b.has_telemetry = 1;
    store.battle(b);
    testing::StoredPlayer me;
    me.arena_id = b.arena_id;
    store.player(me);
    store.event(b.arena_id, 1, "death", 100.0, 0, deaths[k][0], deaths[k][1]);
  }
  // Damage dealt 10 s in while the user stood in the north-west square.
  const std::vector<db::TrackPoint> track = {{1, 0, -4500, 4500}, {1, 50, -4500, 4500}, {1, 200, 0, 0}};
  // The track ends at 0,0, in E6, so a shot placed by the final position instead of the one at its
  // own time would fail the check on A1 below.
  store.sql("INSERT INTO tracks(arena_id,data) VALUES(?1,?2)", {std::string("a0"), db::encode_track(track)});
  store.shot("a0", 10, 1, 9, 300);

  auto card = build_page_points(store.conn(), "map", db::Filter{}, Json{{"map", map}}, 1700003000);
  ASSERT_TRUE(card.ok()) << card.error().to_string();
  EXPECT_EQ((*card)["battles"], 4);
  EXPECT_EQ((*card)["name"], "Lakeville");
  const std::vector<std::string> got = texts((*card)["points"]);
  // The win-rate point comes first and the two square points follow. Four battles are too few for
  // the spawn and class rules. The deaths, 3 in A1 and 1 in E6, just reach the total of four that
  // the rule needs.
  ASSERT_EQ(got.size(), 3u) << (*card).dump();
  EXPECT_EQ(got[1], "good likely | You deal most damage from A1 | A1 300 damage (100% of your damage here).");
  EXPECT_EQ(got[2], "bad likely | You die most often in A1, E6 | A1 3 deaths (75%); E6 1 deaths (25%).");
}

// ---- The platoon card ----

Json stats(int battles, int wins) {
  // The rate is in percent, and the guard makes it 0 for no battles, where the division would give
  // no number.
  return Json{{"battles", battles}, {"wins", wins}, {"winrate", battles ? 100.0 * wins / battles : 0.0}};
}

// The battle count and the stats are separate on purpose: the stats cover 10 battles whatever
// count is passed. With 12 battles and 6 wins the expected title still says 60%, so the card takes
// the rate handed in and does not work it out again. Name, count and difference are Json so that a
// case can pass null or a wrong type.
Json mate(const Json& name, const Json& battles, int wins, const Json& delta) {
  return Json{{"name", name}, {"battles", battles}, {"stats", stats(10, wins)}, {"wr_delta_vs_solo", delta}};
}

struct PlatoonCase {
  const char* name;
  Json platoons;
  // Holds the line-ups and the players' styles. Style points look at the first four players. Bob
  // has neither style nor tips and gives no point but still uses a place, so Eve, the fifth, is
  // left out. Entries that are not text are dropped, a name that is not text becomes "?", and a
  // player with tips alone is called mixed.
  Json roles;
  std::vector<std::string> points;
};

TEST(PlatoonCard, EachRuleAtItsBounds) {
  const Json no_roles = Json::parse(R"({"players":[],"best_combo":null,"worst_combo":null})");
  Json eight_mates = Json::array();
  // Nine mates are made and the third has 9 battles, one too few. The skipped mate does not use up
  // a place: the expected points are m1, m2 and m4 to m7, and the list stops at six although m8
  // and m9 qualify.
  for (int k = 1; k <= 9; ++k) eight_mates.push_back(mate("m" + std::to_string(k), k == 3 ? 9 : 10, 6, 10.0));
  // Percentages that end in a half go to the even number here: 62.5 is expected as 62 and the 37.5
  // of the worst line-up as 38.
  const Json best = Json::parse(R"({"combo":"Heavy + Medium","winrate":62.5,"battles":16})");
  const Json worst = Json::parse(R"({"combo":"Light + TD","winrate":37.5,"battles":8})");
  // A group needs 10 battles, so a trio with 9 wins in 9 is ignored. Equal rates with no win at
  // all have a pooled rate of 0 and thus no spread to divide by, and the answer must still be
  // weak. Among the mates, a null difference and a count of 10.0, which is no integer, are passed
  // over. Mate x has 2 of 10 against 16 of 20 solo, a z of about 3.2, hence strong. The same
  // line-up as best and worst leaves nothing to compare.
  const std::vector<PlatoonCase> cases = {
      {"9 solo battles", Json{{"solo", stats(9, 5)}, {"duo", stats(20, 15)}, {"trio", stats(20, 15)}}, no_roles, {}},
      {"10 solo and 10 duo battles",
       Json{{"solo", stats(10, 5)}, {"duo", stats(10, 7)}, {"trio", stats(9, 9)}},
       no_roles,
       {"good weak | As a duo you win 70.0% vs 50.0% solo | 10 battles as a duo, 10 solo; difference 20.0 points."}},
      {"equal trio and solo rates, all lost",
       Json{{"solo", stats(10, 0)}, {"trio", stats(12, 0)}},
       no_roles,
       {"good weak | As a trio you win 0.0% vs 0.0% solo | 12 battles as a trio, 10 solo; difference 0.0 points."}},
      {"eight qualifying mates, a 9-battle mate between",
       Json{{"solo", stats(5, 1)}, {"mates", eight_mates}},
       no_roles,
       {"good weak | With m1: 60.0% wins over 10 battles | 10.0 points better than your solo win rate.",
        "good weak | With m2: 60.0% wins over 10 battles | 10.0 points better than your solo win rate.",
        "good weak | With m4: 60.0% wins over 10 battles | 10.0 points better than your solo win rate.",
        "good weak | With m5: 60.0% wins over 10 battles | 10.0 points better than your solo win rate.",
        "good weak | With m6: 60.0% wins over 10 battles | 10.0 points better than your solo win rate.",
        "good weak | With m7: 60.0% wins over 10 battles | 10.0 points better than your solo win rate."}},
      {"mates: no solo battles, a fraction, no name, a loss against solo",
       Json{{"solo", stats(20, 16)},
            {"mates",
             {mate("nosolo", 10, 6, nullptr), mate("frac", 10.0, 6, 1.0), mate(5, 12, 6, 0.0),
              mate("x", 10, 2, -60.0)}}},
       no_roles,
       {"good weak | With ?: 60.0% wins over 12 battles | 0.0 points better than your solo win rate.",
        "bad strong | With x: 20.0% wins over 10 battles | 60.0 points worse than your solo win rate."}},
      {"one qualifying line-up", Json::object(), Json{{"best_combo", best}, {"worst_combo", best}}, {}},
      {"two line-ups",
       Json::object(),
       Json{{"best_combo", best}, {"worst_combo", worst}},
       {"info weak | Best class mix: Heavy + Medium (62% wins, 16 battles) | Weakest mix: Light + TD (38% wins, 8 "
        "battles). Ranked by the cautious end of each 95% range."}},
      {"member styles: four places, the fifth never",
       Json::object(),
       Json::parse(R"({"players":[
          {"is_me":true,"name":"Me","style":["Scout","Spotter"],"tips":["Tip one.","Tip two."]},
          {"name":"Ann","style":[],"tips":["Only tips."]},
          {"name":"Bob","style":[],"tips":[]},
          {"name":5,"style":["Brawler",3],"tips":[7]},
          {"name":"Eve","style":["Sniper"],"tips":["Never shown."]}]})"),
       {"info likely | You: Scout, Spotter | Tip one. Tip two.", "info likely | Ann: mixed style | Only tips.",
        "info likely | ?: Brawler | "}},
  };
  for (const PlatoonCase& c : cases) {
    const Json card = platoon_points_of(c.platoons, c.roles);
    EXPECT_EQ(card["name"], "Platoons") << c.name;
    EXPECT_EQ(card["scope"], "platoon") << c.name;
    EXPECT_EQ(texts(card["points"]), c.points) << c.name;
  }
}

// The count is taken from the platoon stats. Where it is absent the answer is null, which a reader
// can tell apart from a true 0.
TEST(PlatoonCard, BattlesAreThePlatoonBattlesOrNull) {
  EXPECT_EQ(platoon_points_of(Json{{"platoon", stats(19, 9)}}, Json::object())["battles"], 19);
  EXPECT_TRUE(platoon_points_of(Json{{"platoon", Json::object()}}, Json::object())["battles"].is_null());
  EXPECT_TRUE(platoon_points_of(Json(nullptr), Json(nullptr))["battles"].is_null());
}

// ---- The tank card ----

Json armor_answer(int received_hits, int dealt_hits, const Json& dealt_rate) {
  // Gun is the part the card should name. Turret has the highest rate but 4 hits, below the 5
  // needed; Hull ties with Gun at 50% and loses the tie; Chassis has enough hits but no rate.
  Json armor = Json::parse(R"({"received":{"components":[
      {"component":"Hull","hits":8,"pen_rate":50.0},
      {"component":"Turret","hits":4,"pen_rate":100.0},
      {"component":"Gun","hits":6,"pen_rate":50.0},
      {"component":"Chassis","hits":5}]}})");
  armor["received"]["total"] = Json{{"hits", received_hits}, {"pen_rate", 55.0}};
  armor["dealt"]["total"] = Json{{"hits", dealt_hits}};
  // A null rate leaves the key out altogether. The card then reads it as 0, which is why the
  // second case expects "0% of your hits penetrate".
  if (!dealt_rate.is_null()) armor["dealt"]["total"]["pen_rate"] = dealt_rate;
  return armor;
}

struct TankCase {
  const char* name;
  std::function<void(Rows&)> rows;
  double expected_damage;  // below 0: no expected values
  Json armor;
  std::vector<std::string> points;
};

TEST(TankCard, EachRuleAtItsBoundsInRuleOrder) {
  // Changes the display name alone and leaves the map key at m1, so the best and worst map rule
  // has to group by display name to tell Abbey from Zebra.
  auto on = [](const char* display) { return [display](db::BattleRow& r) { r.map_display = display; }; };
  auto other_tank = [](db::BattleRow& r) { r.tank_id = 8; };
  // Tank 7 wins 2 + 4 = 6 of 10, and with the other tank's 4 of 10 the overall rate is 10 of 20,
  // hence 10.0 points above. Five battles on each map are just enough for the map rule.
  auto full = [&](Rows& rows) {
    rows.add(5, 2, [&](db::BattleRow& r) {
      on("Abbey")(r);
      r.damage = 1800;
    });
    rows.add(5, 4, [&](db::BattleRow& r) {
      on("Zebra")(r);
      r.damage = 1800;
    });
    rows.add(10, 4, other_tank);
  };
  const std::string win_point = "good weak | Bravo: 60.0% wins over 10 battles | 10.0 points above your overall 50.0%.";
  const std::vector<TankCase> cases = {
      {"every rule",
       full,
       1500,
       armor_answer(20, 15, 75.0),
       {win_point,
        "good likely | Damage is 120% of the expected for this tank | You average 1,800 vs an expected 1,500.",
        "info weak | Best map in this tank: Zebra (80.0%) | Worst: Abbey (40.0%).",
        "bad likely | Your Gun gets penetrated 50% of the time | 6 hits on it in your replays. Overall 55% of hits on "
        "you penetrate.",
        "good likely | 75% of your hits penetrate | 15 hits recorded in this tank."}},
      {"a win rate equal to the overall one, two equal maps, 14 hits taken, no penetration rate",
       [&](Rows& rows) {
         rows.add(5, 3, on("Abbey"));
         rows.add(5, 3, on("Zebra"));
         // One battle won is a 100% rate, but it is too few for Alone to be named the best map.
         rows.add(1, 1, on("Alone"));
         rows.add(11, 7, other_tank);
       },
       -1,
       armor_answer(14, 15, nullptr),
       {"good weak | Bravo: 63.6% wins over 11 battles | 0.0 points above your overall 63.6%.",
        "info weak | Best map in this tank: Zebra (60.0%) | Worst: Abbey (60.0%).",
        "bad likely | 0% of your hits penetrate | 15 hits recorded in this tank."}},
      {"an expected damage of 0, one map of five battles, no armour answer",
       [&](Rows& rows) {
         rows.add(5, 1, on("Abbey"));
         // Four battles on Zebra are one short, which leaves a single map and so no map point. The
         // tank has 5 of 9 wins against 14 of 18 overall, 22.2 points below.
         rows.add(4, 4, on("Zebra"));
         rows.add(9, 9, other_tank);
       },
       0,
       Json(nullptr),
       {"bad weak | Bravo: 55.6% wins over 9 battles | 22.2 points below your overall 77.8%."}},
      {"only battles whose outcome and figures are unknown: nothing to compare",
       [&](Rows& rows) {
         rows.add(2, 0, [](db::BattleRow& r) { r.result = "unknown"; });
         rows.add(3, 2, other_tank);
       },
       1500,
       Json(nullptr),
       {}},
      {"every part hit below 5 times, 14 hits dealt",
       full,
       1500,
       Json::parse(R"({"received":{"total":{"hits":15,"pen_rate":40},"components":[{"component":"Hull","hits":4}]},
                      "dealt":{"total":{"hits":14,"pen_rate":90}}})"),
       {win_point,
        "good likely | Damage is 120% of the expected for this tank | You average 1,800 vs an expected 1,500.",
        "info weak | Best map in this tank: Zebra (80.0%) | Worst: Abbey (40.0%)."}},
  };
  for (const TankCase& c : cases) {
    Rows rows;
    rows.context.tanks[7].short_name = "Bravo";
    // A negative figure stores no entry at all, while 0 stores an entry with an expected damage of
    // 0. Both must leave out the damage point, the second because nothing can be divided by it.
    if (c.expected_damage >= 0) rows.context.expected[7].expDamage = c.expected_damage;
    c.rows(rows);
    const PagePointSet set = tank_points_of(rows.context, rows.refs(), 7, c.armor);
    EXPECT_EQ(set.name, "Bravo") << c.name;
    EXPECT_EQ(texts(set.points), c.points) << c.name;
    // Five is the most a tank card may show, and the first case reaches it with one point from
    // each rule.
    EXPECT_LE(set.points.size(), 5u) << c.name;
  }
}

TEST(TankCard, ATankTheTanksTableLacksIsNamedFromItsTag) {
  Rows rows;
  // The tanks table is empty here, so the name has to come from a battle row. Both rows have tank
  // id 7 with different tags, and the first one must win.
  rows.add(2, 1, [](db::BattleRow& r) { r.tank_tag = "china:Ch41_WZ_111_5A"; });
  rows.add(1, 1, [](db::BattleRow& r) { r.tank_tag = "ussr:R04_T-34"; });
  const PagePointSet set = tank_points_of(rows.context, rows.refs(), 7, nullptr);
  EXPECT_EQ(set.name, db::name_from_tag("china:Ch41_WZ_111_5A"));
  EXPECT_FALSE(set.name.empty());
  ASSERT_FALSE(set.points.empty());
  EXPECT_EQ(set.points[0]["title"], set.name + ": 66.7% wins over 3 battles");
}

// Zero stands for no tank. Only JSON integers that fit a signed 64-bit number pass: 7.0 and "7"
// are refused, -3 is kept, and the largest unsigned value gives 0 where a plain cast would wrap to
// -1.
TEST(TankCard, TheTankIdOfExtra) {
  const std::vector<std::pair<const char*, std::int64_t>> cases = {
      {"{}", 0},
      {"null", 0},
      {R"({"tank_id":7})", 7},
      {R"({"tank_id":-3})", -3},
      {R"({"tank_id":7.0})", 0},
      {R"({"tank_id":"7"})", 0},
      {R"({"tank_id":18446744073709551615})", 0},
      {R"({"tank_id":9223372036854775807})", 9223372036854775807},
      {"[7]", 0},
  };
  for (const auto& [extra, id] : cases) EXPECT_EQ(extra_tank_id(Json::parse(extra)), id) << extra;
}

// ---- The command ----

class PagePointsCommand : public testing::PageTest {
 protected:
  // Four wins in six battles give the 66.7% expected below, and six battles are too few for a
  // comparison with another tank or map to appear.
  void SetUp() override {
    store.tank(1, "Alpha", 8, "mediumTank");
    for (int k = 0; k < 6; ++k) {
      testing::StoredBattle b;
      b.arena_id = std::to_string(k + 1);
      b.ts = 1700000000 + 600 * k;
      b.result = k < 4 ? "win" : "loss";
      store.battle(b);
    }
  }
  // Tells how often page_points answers were worked out, so a test can tell a cache hit from a new
  // computation. The value is copied out while the lock is still held.
  std::uint64_t computed() {
    app::AppState* state = app::lookup_app_state(*app);
    std::lock_guard lock(state->view_cache.lock);
    return state->view_cache.computed["page_points"];
  }
};

TEST_F(PagePointsCommand, ScopesArgumentsAndTheCacheKey) {
  const Json coach = invoke("coach", R"({"filter":{}})");
  ASSERT_TRUE(coach.contains("findings")) << coach;
  // Scopes are matched exactly, capitals included. An unknown or empty one is no error but gives
  // the same answer as the coach command, whatever the extra argument holds.
  for (const char* scope : {"Tank", "", "overview"}) {
    EXPECT_EQ(invoke("page_points", fmt::format(R"({{"scope":"{}","filter":{{}},"extra":{{"tank_id":1}}}})", scope)),
              coach)
        << scope;
  }

  const Json tank = invoke("page_points", R"({"scope":"tank","filter":{},"extra":{"tank_id":1}})");
  EXPECT_EQ(tank["battles"], 6);
  EXPECT_EQ(tank["name"], "Alpha");
  EXPECT_EQ(tank["scope"], "tank");
  ASSERT_EQ(tank["points"].size(), 1u) << tank;
  EXPECT_EQ(tank["points"][0]["title"], "Alpha: 66.7% wins over 6 battles");
  // The key must be present, but an empty object or null is accepted. It leads to tank id 0 and a
  // card without battles or name.
  for (const char* extra : {"{}", "null"}) {
    const Json none = invoke("page_points", fmt::format(R"({{"scope":"tank","filter":{{}},"extra":{}}})", extra));
    EXPECT_EQ(none, (Json{{"battles", 0}, {"name", ""}, {"points", Json::array()}, {"scope", "tank"}})) << extra;
  }

  const Json platoon = invoke("page_points", R"({"scope":"platoon","filter":{},"extra":null})");
  EXPECT_EQ(platoon["scope"], "platoon");
  // The platoon card does not depend on the extra argument, so a map and a tank in it must change
  // nothing.
  EXPECT_EQ(invoke("page_points", R"({"scope":"platoon","filter":{},"extra":{"map":"m1","tank_id":1}})"), platoon);

  EXPECT_EQ(invoke("page_points", R"({"scope":"tank","filter":{}})")["error"],
            "invalid args `extra` for command `page_points`: command page_points missing required key extra");
  EXPECT_EQ(invoke("page_points", R"({"filter":{},"extra":null})")["error"],
            "invalid args `scope` for command `page_points`: command page_points missing required key scope");
  // Scope and filter are both null here and the message names scope, so scope is checked first.
  // Only the beginning is compared, which leaves the wording of the type error open.
  const std::string null_scope = invoke("page_points", R"({"scope":null,"filter":null})")["error"];
  EXPECT_EQ(null_scope.rfind("invalid args `scope` for command `page_points`: ", 0), 0u) << null_scope;
  const std::string null_filter = invoke("page_points", R"({"scope":"tank","filter":null})")["error"];
  EXPECT_EQ(null_filter.rfind("invalid args `filter` for command `page_points`: ", 0), 0u) << null_filter;

  // The same members in another order are one entry.
  const std::uint64_t before = computed();
  // The two calls differ in the member order of extra and in the _v of the filter, and neither may
  // lead to a second computation.
  const Json a = invoke("page_points", R"({"scope":"map","filter":{"_v":1},"extra":{"tank_id":1,"map":"m1"}})");
  const Json b = invoke("page_points", R"({"scope":"map","filter":{"_v":2},"extra":{"map":"m1","tank_id":1}})");
  EXPECT_EQ(a, b);
  EXPECT_EQ(computed(), before + 1);
  app::AppState* state = app::lookup_app_state(*app);
  // Taken after the last call of computed(), which locks the same mutex itself.
  std::lock_guard lock(state->view_cache.lock);
  // The key holds the scope, the filter with its fields written out at their defaults, and extra
  // with its members sorted. The _v member does not appear in it, which is why the two calls share
  // the entry.
  EXPECT_EQ(state->view_cache.cache.entries.count(
                "page_points:[\"map\",{\"days\":null,\"bonus_types\":null,\"tank_id\":null,\"map\":null,\"platoon\":"
                "null,\"tier\":null,\"mate\":null,\"since\":null,\"until\":null,\"difficulties\":null,\"clan\":false,"
                "\"family\":null},{\"map\":\"m1\",\"tank_id\":1}]"),
            1u);
}

// ---- The real replay files ----

TEST(PagePointsRealReplays, TheDamageAgainstTheExpectedOfEachTank) {
  if (testing::real_replays_dir().empty()) GTEST_SKIP() << testing::real_replays_skip_reason();
  testing::TempDir home;
  // An ASSERT inside the helper ends the helper alone, so the wrapper is needed to stop this test
  // when the import fails.
  ASSERT_NO_FATAL_FAILURE(testing::import_real_replays_at_home(home, {testing::real_replays_dir()}));
  const auto card = [&](std::int64_t tank) {
    const testing::Outcome r = testing::run_invoke(
        {"page_points", fmt::format(R"({{"scope":"tank","filter":{{}},"extra":{{"tank_id":{}}}}})", tank)},
        {"HOME=" + home.str()}, home);
    // ASSERT cannot be used in a lambda that returns a value, so the exit code is checked with
    // EXPECT and a failed run gives a null Json instead of parsing its output.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.exit_code == 0 ? Json::parse(r.out) : Json();
  };
  // Without shot reports the armour rules stay silent: the win rate and the damage only.
  const auto damage_point = [&](std::int64_t tank, const std::string& title, const std::string& detail) {
    const Json c = card(tank);
    EXPECT_EQ(c["battles"], 1) << tank;
    // This guards the index 1 below. It leaves only the lambda, so the tanks that follow are still
    // checked.
    ASSERT_EQ(c["points"].size(), 2u) << c;
    EXPECT_EQ(c["points"][1]["title"], title) << tank;
    EXPECT_EQ(c["points"][1]["detail"], detail) << tank;
    EXPECT_EQ(c["points"][1]["tone"], "good") << tank;
  };
  damage_point(60977, "Damage is 192% of the expected for this tank", "You average 4,114 vs an expected 2,141.");
  // The percentage comes from the unrounded expected damage: 5,402 / 1,615 would be 334.49 and
  // print as 334, so the stored figure must lie slightly below the 1,615 shown.
  damage_point(44545, "Damage is 335% of the expected for this tank", "You average 5,402 vs an expected 1,615.");
  damage_point(5265, "Damage is 159% of the expected for this tank", "You average 2,908 vs an expected 1,830.");

  // The second set of replays is optional. A plain return keeps the result of the checks already
  // made, where a skip would mark the whole test as skipped.
  if (testing::older_replays_dir().empty()) return;
  ASSERT_NO_FATAL_FAILURE(testing::import_real_replays_at_home(home, {testing::older_replays_dir()}));
  damage_point(64273, "Damage is 353% of the expected for this tank", "You average 3,857 vs an expected 1,092.");
}

}  // namespace
}  // namespace vantrel::coaching::points_test
