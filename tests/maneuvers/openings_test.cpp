// The opening squares of one map: shares in wins and in losses, their order, the advice sentence,
// the early routes, the capture counts and the map description.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/analytics/map_meta.h"
#include "core/db/context.h"
#include "core/db/loader.h"
#include "core/maneuvers/facts.h"
#include "core/maneuvers/members.h"
#include "core/maneuvers/openings.h"
#include "tests/support/skirmish_fixture.h"
#include "tests/support/stats_fixture.h"

namespace vantrel {
namespace opening_cases {

using maneuvers::ManeuversBattleFacts;

// The square names of a map entry's squares, in their order.
std::string names(const Json& squares) {
  // Leaves a space after each name, so E4 and H7 give "E4 H7 " and an empty list gives "".
  std::string out;
  for (const Json& s : squares) out += s.at("square").get<std::string>() + " ";
  return out;
}

// A draw is kept apart from a loss because a capture in a drawn battle counts for neither side,
// although the draw itself weighs as a loss in the shares.
enum class Outcome { kWin, kLoss, kDraw };

// Battles of one map, each with the squares its players held at 1:30.
class Openings : public ::testing::Test {
 protected:
  // Stores a battle row and the facts that point at it, and hands the facts back so a test can add
  // routes or a capture. Each square gets its own player, all with the one label. Account ids
  // start again at 1000 in each battle, so {"E1", "E1", "E0"} is players 1000, 1001 and 1002, two
  // of them in E1.
  ManeuversBattleFacts& add(Outcome result, const std::vector<std::string>& squares, const char* label = "Heavy") {
    db::BattleRow& row = rows_.emplace_back();
    row.arena_id = "o" + std::to_string(rows_.size());
    row.map_name = "05_prohorovka";
    // Later battles get a different display name, which lets a test prove that the entry takes its
    // name from the first. The size is already 1 for the first battle because its row was added
    // above.
    row.map_display = rows_.size() == 1 ? "Prokhorovka" : "other name";
    row.gameplay = "domination";
    ManeuversBattleFacts& f = facts_.emplace_back();
    f.battle = &row;
    f.won = result == Outcome::kWin;
    f.draw = result == Outcome::kDraw;
    std::int64_t account = 1000;
    for (const std::string& s : squares) f.openings.push_back({label, account++, s});
    return f;
  }
  // Keeps the order of adding, which decides the order of the routes and which battle supplies the
  // name. The pointers lead into facts_ and hold until it is cleared.
  std::vector<const ManeuversBattleFacts*> battles() const {
    std::vector<const ManeuversBattleFacts*> out;
    for (const auto& f : facts_) out.push_back(&f);
    return out;
  }
  Json entry() { return maneuvers::opening_squares_text(store_.conn(), "05_prohorovka", battles()); }

  testing::StatsDb store_;
  // Deques rather than vectors: growing at the end leaves references to existing elements valid,
  // and both f.battle and the references returned by add rely on that.
  std::deque<db::BattleRow> rows_;
  std::deque<ManeuversBattleFacts> facts_;
};

// diff is the share of wins minus the share of losses: E4 gives 1/1 - 0/1 = 1.0 and H7 gives 0/1 -
// 1/1 = -1.0. H7 has no classes although a TD stood there, since classes count the players of won
// battles.
TEST_F(Openings, OneWinInE4AgainstOneLossInH7) {
  ManeuversBattleFacts& win = add(Outcome::kWin, {"E4"});
  win.early_paths.push_back({1000, true, {{1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0}, {7.0, 8.0}}});
  win.capped = true;
  ManeuversBattleFacts& loss = add(Outcome::kLoss, {"H7"}, "TD");
  loss.early_paths.push_back({1001, false, {{-1.0, -2.0}, {-3.0, -4.0}, {-5.0, -6.0}, {-7.0, -8.0}}});
  loss.early_paths.push_back({1002, false, {{0.0, 0.0}, {0.0, 1.0}, {0.0, 2.0}, {0.0, 3.0}}});
  const Json e = entry();
  Json expected = Json::parse(R"({
    "advice":"In wins the team held E4 early; in losses it went to H7 instead.",
    "battles":2,"caps_lost":0,"caps_won":1,"key":"05_prohorovka","name":"Prokhorovka",
    "routes":[{"account_id":1000,"path":[[1.0,2.0],[3.0,4.0],[5.0,6.0],[7.0,8.0]],"win":true},
              {"account_id":1001,"path":[[-1.0,-2.0],[-3.0,-4.0],[-5.0,-6.0],[-7.0,-8.0]],"win":false},
              {"account_id":1002,"path":[[0.0,0.0],[0.0,1.0],[0.0,2.0],[0.0,3.0]],"win":false}],
    "squares":[{"classes":{"Heavy":1},"diff":1.0,"in_losses":0.0,"in_wins":1.0,"square":"E4"},
               {"classes":{},"diff":-1.0,"in_losses":1.0,"in_wins":0.0,"square":"H7"}],
    "winrate":50.0,"wins":1})");
  // Taken from the same function instead of being written out, so the comparison checks that the
  // entry passes on the map key and the battle's gameplay, not what the description contains.
  expected["meta"] = analytics::map_meta(store_.conn(), "05_prohorovka", std::string("domination"));
  EXPECT_EQ(e, expected) << e.dump();
  // The comparison above would also hold if both descriptions were null, and JSON equality treats
  // 50 and 50.0 as equal, so the types need checks of their own.
  EXPECT_TRUE(e.at("meta").is_object());
  EXPECT_TRUE(e.at("winrate").is_number_float());
  EXPECT_TRUE(e.at("squares")[0].at("diff").is_number_float());
}

// Squares are sorted by falling diff, ties by name. Win squares are named from the front of that
// order and loss squares from the back. With F1 at -1.0 and both E9 and G2 at -0.5 the order is E9
// G2 F1, so F1 and then G2 are named and E9 drops out. With no wins or no losses to compare, the
// advice is empty.
TEST_F(Openings, TheAdviceNamesUpToThreeWinAndTwoLossSquaresAtAQuarterOrMore) {
  struct Side {
    Outcome result;
    // An empty inner list is a battle without squares. It still counts in the divisor, so {"A1"}
    // and three empty lists make a share of 1/4.
    std::vector<std::vector<std::string>> battles;
  };
  struct Case {
    const char* what;
    std::vector<Side> sides;
    std::string squares;
    std::string advice;
  } cases[] = {
      {"a quarter either way is named",
       {{Outcome::kWin, {{"A1"}, {}, {}, {}}}, {Outcome::kLoss, {{"B2"}, {}, {}, {}}}},
       "A1 B2 ",
       "In wins the team held A1 early; in losses it went to B2 instead."},
      {"four win squares, three named",
       {{Outcome::kWin, {{"D4", "C3", "A1", "B2"}, {"C3", "A1"}, {"C3", "B2"}, {"C3"}}}, {Outcome::kLoss, {{}}}},
       "C3 A1 B2 D4 ",
       "In wins the team held C3, A1, B2 early."},
      {"three loss squares, the two most negative named",
       {{Outcome::kWin, {{}}}, {Outcome::kLoss, {{"F1", "G2", "E9"}, {"F1", "G2"}, {"F1", "E9"}, {"F1"}}}},
       "E9 G2 F1 ",
       "Losses had tanks in F1, G2 early, wins didn't."},
      {"below a quarter",
       {{Outcome::kWin, {{"A1"}, {}, {}, {}, {}}}, {Outcome::kLoss, {{"A1"}, {}, {}, {}, {}}}},
       "A1 ",
       "Openings look the same in wins and losses here; the difference is in what happens after."},
      {"no squares at all",
       {{Outcome::kWin, {{}, {}}}, {Outcome::kLoss, {{}}}},
       "",
       "Openings look the same in wins and losses here; the difference is in what happens after."},
      {"a draw is a loss",
       {{Outcome::kWin, {{"A1"}}}, {Outcome::kDraw, {{"B2"}}}},
       "A1 B2 ",
       "In wins the team held A1 early; in losses it went to B2 instead."},
      {"equal diffs keep the names' order (column 0 before column 1)",
       {{Outcome::kWin, {{"E1", "K9", "E0"}}}, {Outcome::kLoss, {{"K9"}}}},
       "E0 E1 K9 ",
       "In wins the team held E0, E1 early."},
      {"only wins", {{Outcome::kWin, {{"A1"}, {"B2", "A1"}}}}, "A1 B2 ", ""},
      {"only losses", {{Outcome::kLoss, {{"A1"}}}, {Outcome::kDraw, {{"B2", "A1"}}}}, "B2 A1 ", ""},
  };
  for (const Case& c : cases) {
    // Rows and facts are cleared together because the facts point into the rows.
    rows_.clear();
    facts_.clear();
    for (const Side& side : c.sides) {
      for (const auto& squares : side.battles) add(side.result, squares);
    }
    const Json e = entry();
    EXPECT_EQ(names(e.at("squares")), c.squares) << c.what;
    EXPECT_EQ(e.at("advice"), c.advice) << c.what;
  }
}

// E1 appears twice in the first win but counts once there; with the third win it is held in 2 of 4
// wins, 0.5. Classes count players instead, so the same two battles give Heavy 2 and Light 1.
TEST_F(Openings, SharesCountABattleOnceAndClassesCountEveryPlayerOfTheWins) {
  add(Outcome::kWin, {"E1", "E1", "E0"});
  add(Outcome::kWin, {}).capped = true;
  add(Outcome::kWin, {"E1"}, "Light");
  add(Outcome::kWin, {"E0"}, "TD");
  add(Outcome::kLoss, {"E1", "E1"}, "Medium").capped = true;
  // The draw is one of the four battles that are not wins, so it gives J5 a loss share of 1/4.
  add(Outcome::kDraw, {"J5"}).capped = true;
  add(Outcome::kLoss, {});
  add(Outcome::kLoss, {});
  const Json e = entry();
  EXPECT_EQ(e.at("battles"), 8);
  EXPECT_EQ(e.at("wins"), 4);
  EXPECT_EQ(e.at("caps_won"), 1);
  EXPECT_EQ(e.at("caps_lost"), 1);  // the drawn capture is neither
  EXPECT_DOUBLE_EQ(e.at("winrate").get<double>(), 50.0);
  // E0 and E1 are held in 2 of 4 wins; E1 in 1 of 4 losses, J5 in 1.
  EXPECT_EQ(e.at("squares"), Json::parse(R"([
    {"classes":{"Heavy":1,"TD":1},"diff":0.5,"in_losses":0.0,"in_wins":0.5,"square":"E0"},
    {"classes":{"Heavy":2,"Light":1},"diff":0.25,"in_losses":0.25,"in_wins":0.5,"square":"E1"},
    {"classes":{},"diff":-0.25,"in_losses":0.25,"in_wins":0.0,"square":"J5"}])"));
  EXPECT_EQ(e.at("advice"), "In wins the team held E0, E1 early; in losses it went to J5 instead.");
  EXPECT_EQ(e.at("name"), "Prokhorovka");  // the first battle's
}

// No battles give an empty map, with no division by zero. The two wins without squares stay in the
// divisor, so A1 is held in 2 of 4 and B2 in 1 of 4. Both shares are exact in binary, which lets
// the maps be compared for equality.
TEST_F(Openings, SharesOfOneSide) {
  EXPECT_TRUE(maneuvers::opening_square_shares({}).empty());
  add(Outcome::kWin, {"A1", "A1", "B2"});
  add(Outcome::kWin, {"A1"});
  add(Outcome::kWin, {});
  add(Outcome::kWin, {});
  const std::map<std::string, double> expected = {{"A1", 0.5}, {"B2", 0.25}};
  EXPECT_EQ(maneuvers::opening_square_shares(battles()), expected);
}

// Two stored battles on a map with a known square, read into facts: the squares and routes come
// from the stored tracks, the map description from the stored square.
TEST(StoredOpenings, SquaresRoutesAndTheMemberRowFromStoredBattles) {
  testing::StatsDb store;
  store.sql("INSERT INTO map_bounds(map_name, min_x, max_x, min_z, max_z) VALUES('02_malinovka', 0, 1000, 0, 1000)");
  store.tank(1, "Heavy One", 10, "heavyTank");
  // Track points hold time and position in tenths: 90 s at x 453 is stored as 900 and 4530.
  auto sample = [](std::int32_t vehicle, double t, double x, double z) {
    return db::TrackPoint{vehicle, static_cast<std::int32_t>(t * 10), static_cast<std::int32_t>(x * 10),
                          static_cast<std::int32_t>(z * 10)};
  };
  auto battle = [&](const char* id, const char* result, double x, double z, std::int64_t ts) {
    testing::Skirmish s;
    s.arena_id = id;
    s.result = result;
    s.ts = ts;
    // The win gets the finish reason that caps_won counts below; the loss gets another one, so
    // caps_lost stays 0.
    s.finish_reason = std::string(result) == "win" ? 2 : 1;
    s.players = testing::sides(s, 7);
    for (int i = 0; i < 4; ++i) s.track.push_back(sample(1, 30.0 * i, x + i, z));  // the last at 1:30
    testing::store_skirmish(store, s);
  };
  // By 1:30 x has reached 453, in the fifth hundred from the left, and z 550 lies in the fifth
  // hundred from the top, since row A is at the high end of z.
  battle("won", "win", 450, 550, 1762771200);   // E5 at 1:30
  battle("lost", "loss", 50, 950, 1762774800);  // A1
  auto context = db::load_stats_context(store.conn());
  ASSERT_TRUE(context.ok());
  db::Filter every;
  auto rows = db::load_battles(store.conn(), *context, every);
  ASSERT_TRUE(rows.ok());
  // A deque again, because analysed keeps the address of each element while more are added.
  std::deque<ManeuversBattleFacts> facts;
  std::vector<const ManeuversBattleFacts*> analysed;
  for (auto it = rows->rbegin(); it != rows->rend(); ++it) {  // oldest first
    auto made = maneuvers::analyze_maneuvers_battle(store.conn(), *context, *it);
    ASSERT_TRUE(made.ok());
    analysed.push_back(&facts.emplace_back(std::move(made).value()));
  }
  const Json e = maneuvers::opening_squares_text(store.conn(), "02_malinovka", analysed);
  EXPECT_EQ(names(e.at("squares")), "E5 A1 ");
  // One Heavy out of a whole team: vehicle 1 is the one given a track and a stored tank.
  EXPECT_EQ(e.at("squares")[0].at("classes"), Json::parse(R"({"Heavy":1})"));
  EXPECT_EQ(e.at("advice"), "In wins the team held E5 early; in losses it went to A1 instead.");
  EXPECT_EQ(e.at("caps_won"), 1);
  EXPECT_EQ(e.at("caps_lost"), 0);
  ASSERT_EQ(e.at("routes").size(), 2u);
  EXPECT_EQ(e.at("routes")[0], Json::parse(R"({"account_id":500,"path":[[450.0,550.0],[451.0,550.0],
    [452.0,550.0],[453.0,550.0]],"win":true})"));
  EXPECT_EQ(e.at("routes")[1].at("win"), false);
  EXPECT_EQ(e.at("meta"), analytics::map_meta(store.conn(), "02_malinovka", std::string("domination")));
  // Proves that the inserted map_bounds row was found; the equality above would hold without it.
  EXPECT_FALSE(e.at("meta").at("bounds").is_null());

  std::vector<maneuvers::MemberBattle> mine;
  for (const ManeuversBattleFacts* f : analysed) mine.push_back({f, &f->own[0]});
  const Json me = maneuvers::evaluate_member(*context, 50, {}, analysed, 500, mine);
  EXPECT_EQ(me.at("is_me"), true);
  // A1 comes first although its battle was analysed second, so the list does not follow the order
  // of play.
  EXPECT_EQ(me.at("openings"), Json::parse(R"({"02_malinovka":[{"battles":1,"square":"A1","wins":0},
    {"battles":1,"square":"E5","wins":1}]})"));
  EXPECT_EQ(me.at("recommend").at("why"), "1 of 2 won, 1,000 average damage");
  EXPECT_EQ(me.at("recommend").at("tank"), "Heavy One");
}

}  // namespace opening_cases
}  // namespace vantrel
