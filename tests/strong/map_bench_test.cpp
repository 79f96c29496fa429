// The benchmarks against strong players on bench rows written by the tests: the map benchmark's
// figures, the battle benchmark's top squares and tiers, and the two commands (arguments, cache
// keys, and the refresh a read connection hands to a write connection of its own).
// Map of this file:
//   the BenchRows fixture ......... R, BenchRows, square, names, strong_sum
//   map benchmark ................. figures, mates and markers
//   battle benchmark .............. tiers and availability, top squares and the user's own
//   the commands .................. BenchCommands, BenchCommandsInProcess
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/db/tracks.h"
#include "core/strong/map_bench.h"
#include "tests/app/helpers.h"
#include "tests/app/started_app.h"
#include "tests/support/invoke.h"
#include "tests/support/stats_fixture.h"
#include "tests/support/temp_dir.h"

namespace vantrel::strong {
namespace {

using testing::StatsDb;

// One bench row as a test writes it.
struct R {
  // An empty optional is stored as NULL, which stands for a position not known at that moment. The
  // string "dead" is a different value: such a sample still counts at that moment.
  std::optional<std::string> sq0 = {}, sq1 = {}, sq2 = {};
  // A ratio, which the benchmark reports times 100: 1.5 here comes back as 150.
  double rdmg = 1.0;
  // 0 is a row of the population, 1 the user's own row and 2 a platoon mate's; marker() writes -1.
  std::int64_t mine = 0;
  std::int64_t team = 1;
  std::string cls = "heavyTank";
  std::int64_t tier = 8;
  std::int64_t win = 1;
};

// Writes rows straight into the bench table and asks the builders about them on the same
// connection, so the figures can be tested without recording any battles. Tests keep their groups
// of rows apart by map name, because one store serves the whole test.
class BenchRows : public ::testing::Test {
 protected:
  // The account id comes from a running counter, so rows that share the default arena "a" still
  // belong to different players. Pass an arena of its own when battle_bench() has to find the row.
  void add(const std::string& map, const R& r, const std::string& arena = "a") {
    store.sql(
        "INSERT INTO bench(arena_id,map_name,gameplay,team,class,tier,account_id,mine,rdmg,win,survived,life,sq0,sq1,"
        "sq2,reference,tank_id,path) VALUES(?1,?2,'ctf',?3,?4,?5,?6,?7,?8,?9,1,300,?10,?11,?12,0,1,',,,,,,,,,,,,,,,')",
        {arena, map, r.team, r.cls, r.tier, next_account++, r.mine, r.rdmg, r.win, r.sq0, r.sq1, r.sq2});
  }
  // Fills in just the arena, the map and mine=-1. Such a row stands for a battle without
  // describing a player, so neither benchmark may count it as a sample.
  void marker(const std::string& map, const std::string& arena = "m") {
    store.sql("INSERT INTO bench(arena_id,map_name,mine) VALUES(?1,?2,-1)", {arena, map});
  }
  // Leaving out team or class pools all sides or classes, and min_tier 1 lets in every tier the
  // tests write.
  Json map_bench(const std::string& map, std::optional<std::int64_t> team = std::nullopt,
                 std::optional<std::string> cls = std::nullopt, std::int64_t min_tier = 1) {
    // A failed build is recorded as a test failure and answered with a null Json, so r is not
    // dereferenced without a value. The error text is built just when the expectation fails.
    auto r = build_map_bench(store.conn(), map, team, cls, min_tier);
    EXPECT_TRUE(r.ok()) << r.error().to_string();
    return r.ok() ? map_bench_json(*r) : Json();
  }
  Json battle_bench(const std::string& arena) {
    auto r = build_battle_bench(store.conn(), arena);
    EXPECT_TRUE(r.ok()) << r.error().to_string();
    return r.ok() ? *r : Json();
  }

  StatsDb store;
  std::int64_t next_account = 1000;
};

// The squares of a phase by name.
Json square(const Json& phase, const std::string& name) {
  for (const Json& q : phase["squares"])
    if (q["square"] == name) return q;
  // A null Json rather than a failure, so a test can also check that a square is absent by
  // comparing with nullptr.
  return nullptr;
}
// Keeps the order of the list, since the order of the squares is part of what the tests check.
std::vector<std::string> names(const Json& list) {
  std::vector<std::string> out;
  for (const Json& q : list) out.push_back(q["square"].get<std::string>());
  return out;
}
// Gives 100 when every strong sample is alive with a known square at that moment. Strong samples
// that are dead stay in the divisor and pull the sum below 100.
double strong_sum(const Json& phase) {
  double sum = 0;
  for (const Json& q : phase["squares"]) sum += q["strong_share"].get<double>();
  return sum;
}

// Each case is a set of rows, the filters to ask with and a check on the answer. An empty team or
// class means no filter.
TEST_F(BenchRows, MapBenchmarkFigures) {
  struct Case {
    const char* what;
    std::vector<R> rows;
    std::optional<std::int64_t> team;
    std::optional<std::string> cls;
    std::function<void(const Json&)> check;
  };
  const std::vector<Case> cases = {
      {"threshold at index floor(3n/4)",
       {{"A1", {}, {}, 0.5}, {"B2", {}, {}, 0.8}, {"C3", {}, {}, 1.0}, {"D4", {}, {}, 1.2}},
       {},
       {},
       [](const Json& b) {
         // With n = 4 the index is floor(12/4) = 3, and the sorted values 0.5, 0.8, 1.0, 1.2 give
         // 1.2, so 120. Only D4 reaches it and takes the whole strong share; the other three tie
         // at 0 and follow by name.
         EXPECT_DOUBLE_EQ(b["strong_rdmg"].get<double>(), 120);
         const Json& p = b["phases"][0];
         EXPECT_EQ(names(p["squares"]), (std::vector<std::string>{"D4", "A1", "B2", "C3"}));
         EXPECT_DOUBLE_EQ(square(p, "D4")["strong_share"].get<double>(), 100);
         EXPECT_DOUBLE_EQ(strong_sum(p), 100);
         EXPECT_DOUBLE_EQ(square(p, "A1")["share"].get<double>(), 25);
       }},
      {"one sample of 1.5 in F5",
       {{"F5", {}, {}, 1.5}},
       {},
       {},
       [](const Json& b) {
         // With n = 1 the index is floor(3/4) = 0, so the single sample is its own threshold and
         // counts as strong. The population mean is 150 too, so shrinking leaves the figure as it
         // is.
         EXPECT_DOUBLE_EQ(b["strong_rdmg"].get<double>(), 150);
         const Json& p = b["phases"][0];
         EXPECT_EQ(p["samples"], 1.0);
         EXPECT_EQ(p["dead_share"], 0.0);
         EXPECT_EQ(p["squares"], Json::array({Json{{"square", "F5"},
                                                   {"n", 1.0},
                                                   {"share", 100.0},
                                                   {"strong_share", 100.0},
                                                   {"rdmg", 150.0},
                                                   {"rdmg_shrunk", 150.0},
                                                   {"winrate", 100.0}}}));
         EXPECT_EQ(b["phases"][1]["samples"], 0.0);  // NULL at 2:30: absent from that moment
         EXPECT_EQ(b["players"], 1);
       }},
      {"shrinking towards the population mean",
       {{"A1", {}, {}, 1.5}, {"A1", {}, {}, 1.5, 0, 1, "heavyTank", 8, 0}, {"B2", {}, {}, 0.5}, {"B2", {}, {}, 0.5}},
       {},
       {},
       [](const Json& b) {
         const Json a1 = square(b["phases"][0], "A1");
         EXPECT_DOUBLE_EQ(a1["rdmg"].get<double>(), 150);
         // The population mean is 100 and A1 has two samples of 150. The expected 110 is (2*150 +
         // 8*100) / 10, so the mean weighs as much as eight samples. B2 mirrors it: (2*50 + 800) /
         // 10 = 90. The win rate is not shrunk and stays at one win in two.
         EXPECT_DOUBLE_EQ(a1["rdmg_shrunk"].get<double>(), 110);
         EXPECT_DOUBLE_EQ(a1["winrate"].get<double>(), 50);
         EXPECT_DOUBLE_EQ(square(b["phases"][0], "B2")["rdmg_shrunk"].get<double>(), 90);
       }},
      {"a strong sample dead at 4:00",
       {{"C3", "C3", "C3", 1.0}, {"D4", "D4", "dead", 2.0}, {"E5", "E5", "E5", 2.0}},
       {},
       {},
       [](const Json& b) {
         // The sorted values 1.0, 2.0, 2.0 at index floor(9/4) = 2 make 2.0 the threshold, so D4
         // and E5 are strong. At 4:00 the first of them is dead: it remains one of the 3 samples
         // and one of the 2 strong ones, which leaves E5 with 50 and D4 without an entry.
         const Json& late = b["phases"][2];
         EXPECT_EQ(late["samples"], 3.0);
         EXPECT_NEAR(late["dead_share"].get<double>(), 100.0 / 3, 1e-9);
         EXPECT_DOUBLE_EQ(strong_sum(late), 50);
         EXPECT_EQ(square(late, "D4"), nullptr);
         EXPECT_DOUBLE_EQ(strong_sum(b["phases"][1]), 100);
       }},
      {"equal strong shares keep ascending names",
       {{"E7", {}, {}, 2.0}, {"C4", {}, {}, 2.0}, {"A1", {}, {}, 0.1}, {"B9", {}, {}, 0.1}},
       {},
       {},
       [](const Json& b) {
         // The threshold is 2.0, so C4 and E7 hold 50 each while A1 and B9 hold 0. The rows go in
         // as E7 before C4, so insertion order cannot produce the expected list.
         EXPECT_EQ(names(b["phases"][0]["squares"]), (std::vector<std::string>{"C4", "E7", "A1", "B9"}));
       }},
      {"no strong sample in a square: ascending order, shares 0",
       {{"B2", "dead"}, {"A1", "C3", {}, 0.5}, {"A1", "A2", {}, 0.5}},
       {},
       {},
       [](const Json& b) {
         // The one strong sample (1.0) is dead at 2:30.
         const Json& p = b["phases"][1];
         // C3 was written before A2, so the order has to come from the names once both strong
         // shares are 0.
         EXPECT_EQ(names(p["squares"]), (std::vector<std::string>{"A2", "C3"}));
         EXPECT_EQ(strong_sum(p), 0.0);
         EXPECT_NEAR(p["dead_share"].get<double>(), 100.0 / 3, 1e-9);
       }},
      {"both sides pooled without a team",
       {{"A1", {}, {}, 1.0, 0, 1}, {"A1", {}, {}, 1.0, 0, 2}},
       {},
       {},
       [](const Json& b) {
         // Without a team the two sides add up to 2 players, and the answer names the team as null
         // instead of picking one.
         EXPECT_EQ(b["players"], 2);
         EXPECT_EQ(b["team"], nullptr);
       }},
      {"team 1 alone",
       {{"A1", {}, {}, 1.0, 0, 1}, {"A1", {}, {}, 1.0, 0, 2}},
       1,
       {},
       [](const Json& b) {
         EXPECT_EQ(b["players"], 1);
         EXPECT_EQ(b["team"], 1);
       }},
      {"class compared exactly",
       {{"A1"}, {"A1", {}, {}, 1.0, 0, 1, "HeavyTank"}, {"A1", {}, {}, 1.0, 0, 1, "mediumTank"}},
       {},
       std::string("heavyTank"),
       [](const Json& b) {
         // "HeavyTank" differs in case alone and must stay out, as must the other class; one of
         // the three rows is left.
         EXPECT_EQ(b["players"], 1);
         EXPECT_EQ(b["class"], "heavyTank");
       }},
      {"own samples fill only their own keys",
       {{"A1", "A1", {}, 2.0, 1}, {"B2", "dead", {}, 0.5, 1}, {"B2", "B2", {}, 1.0, 1}},
       {},
       {},
       [](const Json& b) {
         // All three rows are the user's, so the population is empty and its threshold is null,
         // not 0. The user's mean is (200 + 50 + 100) / 3.
         EXPECT_EQ(b["players"], 0);
         EXPECT_EQ(b["strong_rdmg"], nullptr);
         EXPECT_EQ(b["my_battles"], 3);
         EXPECT_NEAR(b["my_rdmg"].get<double>(), 350.0 / 3, 1e-9);
         EXPECT_EQ(b["phases"][0]["squares"], Json::array());
         // The user's squares come with the highest count first: B2 twice, then A1 once.
         EXPECT_EQ(b["phases"][0]["mine"], Json::array({Json{{"square", "B2"}, {"share", 200.0 / 3}, {"n", 2.0}},
                                                        Json{{"square", "A1"}, {"share", 100.0 / 3}, {"n", 1.0}}}));
         // Each entry has one sample, so names decide the order. Unlike the population's squares,
         // the user's list carries "dead" as an entry of its own.
         EXPECT_EQ(names(b["phases"][1]["mine"]), (std::vector<std::string>{"A1", "B2", "dead"}));
         EXPECT_EQ(b["phases"][2]["mine"], Json::array());
       }},
      {"a map without rows: the empty shape",
       {},
       {},
       {},
       [](const Json& b) {
         // The answer is compared whole, so a missing key, an extra key or a null in place of an
         // empty list fails. The map name is taken from the answer itself because the loop below
         // has already checked it.
         Json phases = Json::array();
         for (auto [label, t] : {std::pair{"1:30", 90.0}, {"2:30", 150.0}, {"4:00", 240.0}}) {
           phases.push_back({{"label", label},
                             {"t", t},
                             {"squares", Json::array()},
                             {"dead_share", 0.0},
                             {"mine", Json::array()},
                             {"samples", 0.0}});
         }
         EXPECT_EQ(b, (Json{{"map", b["map"]},
                            {"team", nullptr},
                            {"class", nullptr},
                            {"players", 0},
                            {"my_battles", 0},
                            {"strong_rdmg", nullptr},
                            {"my_rdmg", nullptr},
                            {"phases", phases}}));
       }},
  };
  // The cases share one store, so each gets a map name from its index; otherwise the rows of
  // earlier cases would shift the thresholds of later ones.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The checks run inside lambdas, where a failure shows just the lambda's line; the trace adds
    // which case it was.
    SCOPED_TRACE(cases[i].what);
    const std::string map = "map_" + std::to_string(i);
    for (const R& r : cases[i].rows) add(map, r);
    const Json b = map_bench(map, cases[i].team, cases[i].cls);
    EXPECT_EQ(b["map"], map);
    // The checks index phases 0 to 2 of a const Json, which is undefined past the end, so a wrong
    // size has to stop the test here.
    ASSERT_EQ(b["phases"].size(), 3u);
    cases[i].check(b);
  }
}

// Puts the same population on two maps, adds rows to one of them that must not count, and expects
// equal answers once the user's own figures are taken out.
TEST_F(BenchRows, MatesMarkersAndOwnRowsLeaveThePopulationAlone) {
  const std::vector<R> population = {
      {"A1", "B2", "dead", 0.7, 0, 1, "heavyTank", 8, 0}, {"C3", "C3", "C3", 1.4}, {"A1", {}, "D4", 1.1, 0, 2}};
  for (const char* map : {"plain", "crowded"}) {
    for (const R& r : population) add(map, r);
  }
  // The value is chosen to show up if counted. The population 0.7, 1.1, 1.4 has its threshold at
  // index 2, which is 1.4; with a fourth sample of 9.0 the index would be 3 and the threshold 9.0.
  add("crowded", {"J9", "J9", "J9", 9.0, 2});  // a platoon mate
  marker("crowded");
  add("crowded", {"K0", "dead", {}, 5.0, 1});  // the user
  Json plain = map_bench("plain");
  Json crowded = map_bench("crowded");
  EXPECT_EQ(crowded["my_battles"], 1);
  EXPECT_DOUBLE_EQ(crowded["my_rdmg"].get<double>(), 500);
  EXPECT_EQ(crowded["phases"][0]["mine"], Json::array({Json{{"square", "K0"}, {"share", 100.0}, {"n", 1.0}}}));
  EXPECT_EQ(crowded["phases"][1]["mine"], Json::array({Json{{"square", "dead"}, {"share", 100.0}, {"n", 1.0}}}));
  // Everything else is the plain map's answer.
  for (Json* b : {&plain, &crowded}) {
    // These are the keys that may differ between the two maps: the name, and what the user's own
    // row fills.
    b->erase("map");
    b->erase("my_battles");
    b->erase("my_rdmg");
    for (Json& p : (*b)["phases"]) p.erase("mine");
  }
  EXPECT_EQ(crowded, plain);
  // Two empty answers would be equal as well, so this makes sure that the population was really
  // counted.
  EXPECT_EQ(plain["players"], 3);
}

TEST_F(BenchRows, BattleBenchmarkTiersAndAvailability) {
  // One population sample at each tier 1 to 10 on one map, side and class.
  for (std::int64_t tier = 1; tier <= 10; ++tier) add("tiers", {"A1", {}, {}, 1.0, 0, 1, "mediumTank", tier});
  // The expected counts show a floor two tiers below the user's tank and no upper limit: tier 4
  // takes 2 to 10, which is 9 players, and tier 10 takes 8 to 10, which is 3. At tier 3 the floor
  // is 1, so all 10 count. The user's rows pile up on the same map without changing these numbers.
  for (auto [tier, players] : {std::pair{3, 10}, {4, 9}, {10, 3}}) {
    const std::string arena = "t" + std::to_string(tier);
    add("tiers", {"A1", {}, {}, 1.0, 1, 1, "mediumTank", tier}, arena);
    const Json b = battle_bench(arena);
    EXPECT_EQ(b["players"], players) << "tier " << tier;
    EXPECT_EQ(b["available"], false);
    EXPECT_EQ(b["class"], "mediumTank");
    EXPECT_EQ(b["map"], "tiers");
    EXPECT_EQ(b["team"], 1);
  }

  // One short of the 20 players needed. The phases are still filled in below that limit; just the
  // available flag says that the sample is too small.
  for (int i = 0; i < 19; ++i) add("few", {"B2"});
  add("few", {"B2", {}, {}, 1.0, 1}, "f");
  Json b = battle_bench("f");
  EXPECT_EQ(b["available"], false);
  EXPECT_EQ(b["players"], 19);
  ASSERT_EQ(b["phases"].size(), 3u);
  EXPECT_EQ(b["phases"][0]["in_top"], true);
  // The twentieth player turns the flag for the same battle, with nothing else changed.
  add("few", {"B2"});
  b = battle_bench("f");
  EXPECT_EQ(b["available"], true);
  EXPECT_EQ(b["players"], 20);

  // Without a row of the user: a marker only, another player's row, or an unknown battle.
  marker("few", "only-marker");
  // This arena does have a row, but with mine=0, so it gives the battle benchmark no user to
  // compare.
  add("few", {"B2"}, "others-only");
  for (const char* arena : {"only-marker", "others-only", "unknown"}) {
    EXPECT_EQ(battle_bench(arena), (Json{{"available", false}})) << arena;
  }
}

TEST_F(BenchRows, BattleBenchmarkTopSquaresAndTheUsersOwn) {
  // Every sample equal, so every one is strong and the strong share follows n.
  const std::vector<std::pair<std::string, int>> squares = {{"A5", 3}, {"A1", 6}, {"A4", 3}, {"A2", 5},
                                                            {"A3", 4}, {"B1", 2}, {"C1", 1}};
  for (const auto& [name, n] : squares) {
    for (int i = 0; i < n; ++i) add("top", {name, name, name});
  }
  // The user's three moments cover a square in the top, death and an unknown position.
  add("top", {"A3", "dead", {}, 1.0, 1}, "in-top");
  add("top", {"B1", "A4", "A5", 1.0, 1}, "n-two");
  Json b = battle_bench("in-top");
  // The same selection that the battle benchmark makes for this user: side 1, the tank's class and
  // tiers from 8 - 2 = 6 up. Its squares can then be compared entry for entry.
  const Json map = map_bench("top", 1, "heavyTank", 6);
  ASSERT_EQ(b["phases"].size(), 3u);
  const Json& first = b["phases"][0];
  EXPECT_EQ(first["label"], "1:30");
  EXPECT_EQ(names(first["top"]), (std::vector<std::string>{"A1", "A2", "A3"}));
  EXPECT_EQ(first["top"][0], square(map["phases"][0], "A1"));  // copied whole
  EXPECT_EQ(first["you"], "A3");
  EXPECT_EQ(first["in_top"], true);
  EXPECT_EQ(first["your_square"], square(map["phases"][0], "A3"));
  const Json& dead = b["phases"][1];
  // Death is reported as the user's place but has no square statistics; an unknown position gives
  // null for both. Neither can be in the top.
  EXPECT_EQ(dead["you"], "dead");
  EXPECT_EQ(dead["in_top"], false);
  EXPECT_EQ(dead["your_square"], nullptr);
  const Json& unknown = b["phases"][2];
  EXPECT_EQ(unknown["you"], nullptr);
  EXPECT_EQ(unknown["in_top"], false);
  EXPECT_EQ(unknown["your_square"], nullptr);
  EXPECT_EQ(unknown["label"], "4:00");

  b = battle_bench("n-two");
  EXPECT_EQ(b["phases"][0]["you"], "B1");
  EXPECT_EQ(b["phases"][0]["in_top"], false);
  // B1 has just 2 samples and ranks below the top three, yet the user still gets its figures:
  // your_square does not depend on a place in the top.
  ASSERT_TRUE(b["phases"][0]["your_square"].is_object());
  EXPECT_EQ(b["phases"][0]["your_square"]["n"], 2.0);
  EXPECT_EQ(b["phases"][1]["in_top"], false);  // A4 is fourth
  EXPECT_EQ(b["phases"][1]["your_square"]["square"], "A4");

  // The walk skips what cannot stand in the top and ends after the list.
  std::vector<SquareStats> list = {{"A1", 2, 0, 50}, {"A2", 3, 0, 0}, {"A3", 3, 0, 10}};
  // The walk keeps its place in pos, so the second call goes on after A3 and finds the end of the
  // list.
  std::size_t pos = 0;
  const SquareStats* q = next_top_square(list, pos);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->square, "A3");
  EXPECT_EQ(next_top_square(list, pos), nullptr);
}

// ---- The commands ----

using testing::Outcome;
using testing::TempDir;

// Runs the commands through run_invoke with HOME set to an empty temporary directory, so no stored
// battles can affect the answers.
TEST(BenchCommands, ArgumentsAndAnUnknownArenaOnAFreshHome) {
  TempDir home, io;
  auto invoke = [&](const std::string& command, const std::string& args) {
    return testing::run_invoke({command, args}, {"HOME=" + home.str()}, io);
  };
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // Covers a missing key and a wrong type for both commands. A team of 1.5 has to be refused, not
  // cut down to 1.
  const Case cases[] = {
      {"battle_bench", "{}",
       "invalid args `arenaId` for command `battle_bench`: command battle_bench missing required key arenaId"},
      {"battle_bench", R"({"arenaId":5})",
       "invalid args `arenaId` for command `battle_bench`: invalid type: integer `5`, expected a string"},
      {"map_bench", R"({"map":"07_lakeville","team":1.5})",
       "invalid args `team` for command `map_bench`: invalid type: floating point `1.5`, expected i64"},
      {"map_bench", R"({"team":1})",
       "invalid args `map` for command `map_bench`: command map_bench missing required key map"},
  };
  for (const Case& c : cases) {
    Outcome r = invoke(c.command, c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args;
    EXPECT_EQ(testing::error_line(r), c.error) << c.args;
  }
  // An arena that is not known is an ordinary answer with exit code 0, not an error like the cases
  // above.
  Outcome r = invoke("battle_bench", R"({"arenaId":"123"})");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out), (Json{{"available", false}}));
  // With no rows the command still succeeds and repeats the filters it was asked with.
  r = invoke("map_bench", R"({"map":"07_lakeville","team":2,"class":"heavyTank"})");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Json b = Json::parse(r.out);
  EXPECT_EQ(b["players"], 0);
  EXPECT_EQ(b["team"], 2);
  EXPECT_EQ(b["class"], "heavyTank");
}

class BenchCommandsInProcess : public testing::StartedApp {
 protected:
  // Takes main_db.lock itself, so call it where the caller does not hold that lock. A failed query
  // gives -1, which cannot be mistaken for a count of 0.
  std::int64_t bench_rows(const std::string& where) {
    std::lock_guard lock(state->main_db.lock);
    auto r = db().query_row("SELECT count(*) FROM bench WHERE " + where);
    return r.ok() && *r ? (**r).i64(0) : -1;
  }
  app::CommandReply call(const std::string& command, const std::string& args) {
    return testing::call_json(*app, command, args);
  }
};

TEST_F(BenchCommandsInProcess, ARefreshOnAReadConnectionWritesThroughItsOwnAndTheCacheKeys) {
  // With no readers the loop below would check nothing and pass.
  ASSERT_FALSE(state->readers.empty());
  for (auto& reader : state->readers) {
    auto q = reader->conn->query_row("PRAGMA query_only");
    ASSERT_TRUE(q.ok() && *q);
    EXPECT_EQ((**q).i64(0), 1) << "start-up opens the readers query-only";
  }
  {
    std::lock_guard lock(state->main_db.lock);
    // ASSERT_TRUE leaves just this lambda, not the test: a failed insert is reported, but the
    // statements after it still run.
    auto exec = [&](const std::string& sql, const db::Params& params = {}) {
      auto r = db().execute(sql, params);
      ASSERT_TRUE(r.ok()) << r.error().to_string();
    };
    // Positions seen within +-500 m: the frame (-500, -500, 1000).
    exec("INSERT INTO map_bounds VALUES('07_lakeville',-300,300,-200,450)");
    exec("INSERT OR REPLACE INTO tanks VALUES(1,'IS full','IS',7,'heavyTank','ussr',0,'tag1','')");
    exec("INSERT OR REPLACE INTO wn8_exp VALUES(1,1,1,1,1000,50)");
    exec(
        "INSERT INTO battles(arena_id,ts,duration,map_name,gameplay,bonus_type,team,result,tank_id,account_id,"
        "has_telemetry,platoon_id,platoon_size) "
        "VALUES('b1',1700000000,400,'07_lakeville','ctf',1,1,'win',1,500,1,0,1)");
    exec(
        "INSERT INTO battle_players(arena_id,account_id,vehicle_id,name,team,prebattle_id,tank_id,damage,life_time,"
        "survived) VALUES('b1',500,1,'me',1,0,1,1500,400,1)");
    std::vector<db::TrackPoint> points;
    // Vehicle 1 stays at (0, 0) for the whole track, halfway along the frame on both axes, so
    // every moment falls in the same square.
    for (int t = 0; t <= 480; t += 10) points.push_back(db::TrackPoint{1, t * 10, 0, 0});
    exec("INSERT INTO tracks(arena_id,data) VALUES('b1',?1)", {db::encode_track(points)});
  }
  // The table is empty before the first command, so the row found after it can only come from the
  // refresh inside that call. With query_only on, a reader's connection would refuse the write.
  ASSERT_EQ(bench_rows("1=1"), 0);

  auto r = call("map_bench", R"({"map":"07_lakeville","team":null})");
  ASSERT_FALSE(r.is_error()) << r.error;
  EXPECT_EQ(bench_rows("arena_id='b1' AND mine=1"), 1) << "the refresh wrote the user's row";
  Json b = Json::parse(r.json);
  EXPECT_EQ(b["my_battles"], 1);
  EXPECT_EQ(b["phases"][0]["mine"][0]["square"], "E6");
  // Leaving team out must give the same cache key as the explicit null above, so the four
  // successful calls leave three keys.
  r = call("map_bench", R"({"map":"07_lakeville"})");
  ASSERT_FALSE(r.is_error()) << r.error;
  r = call("map_bench", R"({"map":"07_lakeville","class":"heavyTank"})");
  ASSERT_FALSE(r.is_error()) << r.error;
  r = call("battle_bench", R"({"arenaId":"b1"})");
  ASSERT_FALSE(r.is_error()) << r.error;
  b = Json::parse(r.json);
  // The battle has no other players, so the population is far below 20, but the user's class and
  // square are still reported.
  EXPECT_EQ(b["available"], false);
  EXPECT_EQ(b["class"], "heavyTank");
  EXPECT_EQ(b["phases"][0]["you"], "E6");
  const std::set<std::string> keys = {R"(map_bench:["07_lakeville",null,null])",
                                      R"(map_bench:["07_lakeville",null,"heavyTank"])", R"(battle_bench:["b1"])"};
  EXPECT_EQ(cache_keys(), keys);

  // Argument failures answer before the cache is looked at.
  for (auto [command, args] : {std::pair{"map_bench", R"({"map":"07_lakeville","team":"1"})"},
                               {"map_bench", R"({"map":7})"},
                               {"battle_bench", R"({"arenaId":null})"}}) {
    EXPECT_TRUE(call(command, args).is_error()) << args;
  }
  EXPECT_EQ(cache_keys(), keys);
}

}  // namespace
}  // namespace vantrel::strong
