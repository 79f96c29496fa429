// The ten yes/no questions about a battle, one factor row with its win rates and impact, the
// median spread, and the order of the rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/maneuvers/facts.h"
#include "core/maneuvers/win_factors.h"

namespace vantrel {
namespace win_factor_cases {

using maneuvers::ManeuversBattleFacts;
using maneuvers::ManeuversPlayer;

std::vector<const ManeuversBattleFacts*> refs(const std::vector<ManeuversBattleFacts>& battles) {
  std::vector<const ManeuversBattleFacts*> out;
  for (const auto& b : battles) out.push_back(&b);
  return out;
}

// A battle won or not, whose first kill is ours (yes), theirs (no) or unknown.
ManeuversBattleFacts first_kill(std::optional<bool> ours, bool won) {
  ManeuversBattleFacts f;
  f.first_kill = ours;
  f.won = won;
  return f;
}

const Json* row_of(const Json& rows, const std::string& id) {
  for (const Json& r : rows) {
    if (r.at("id") == id) return &r;
  }
  return nullptr;
}

ManeuversPlayer player(const std::string& type, double spotted = 0, double blocked = 0) {
  ManeuversPlayer p;
  p.tank_type = type;
  p.spotted = spotted;
  p.blocked = blocked;
  return p;
}

TEST(WinFactors, OneRowComparesTheWinRatesOfBothSidesWeightedByTheSmallerSide) {
  // 6 yes with 4 won, 3 no with 1 won, 2 without an answer (both won, counted nowhere).
  std::vector<ManeuversBattleFacts> battles;
  for (int i = 0; i < 6; ++i) battles.push_back(first_kill(true, i < 4));
  for (int i = 0; i < 3; ++i) battles.push_back(first_kill(false, i < 1));
  battles.push_back(first_kill(std::nullopt, true));
  battles.push_back(first_kill(std::nullopt, true));
  std::vector<Json> rows;
  maneuvers::factor_row(refs(battles), rows, "first_blood", "yes text", "no text", maneuvers::factor_first_blood);
  ASSERT_EQ(rows.size(), 1u);
  const Json& r = rows[0];
  EXPECT_EQ(r.at("id"), "first_blood");
  EXPECT_EQ(r.at("yes"), "yes text");
  EXPECT_EQ(r.at("no"), "no text");
  EXPECT_EQ(r.at("n_yes"), 6);
  EXPECT_EQ(r.at("n_no"), 3);
  EXPECT_DOUBLE_EQ(r.at("wr_yes").get<double>(), 400.0 / 6.0);
  EXPECT_DOUBLE_EQ(r.at("wr_no").get<double>(), 100.0 / 3.0);
  EXPECT_NEAR(r.at("impact").get<double>(), 19.2450089729875, 1e-9);
  EXPECT_TRUE(r.at("n_yes").is_number_integer());
  EXPECT_TRUE(r.at("wr_yes").is_number_float());
  EXPECT_EQ(r.dump().substr(0, 7), "{\"id\":\"");  // keys in byte order: id first
}

TEST(WinFactors, ASideNeedsTwoBattlesAndADrawIsNotAWin) {
  struct Case {
    int yes, yes_won, no, no_won;
    bool row;
  } cases[] = {{2, 2, 5, 1, true}, {1, 1, 5, 1, false}, {5, 2, 1, 0, false}, {2, 0, 2, 0, true}};
  for (const Case& c : cases) {
    std::vector<ManeuversBattleFacts> battles;
    for (int i = 0; i < c.yes; ++i) battles.push_back(first_kill(true, i < c.yes_won));
    for (int i = 0; i < c.no; ++i) battles.push_back(first_kill(false, i < c.no_won));
    std::vector<Json> rows;
    maneuvers::factor_row(refs(battles), rows, "first_blood", "y", "n", maneuvers::factor_first_blood);
    ASSERT_EQ(rows.size(), c.row ? 1u : 0u) << c.yes << "/" << c.no;
    if (!c.row) continue;
    const double wr_yes = 100.0 * c.yes_won / c.yes, wr_no = 100.0 * c.no_won / c.no;
    EXPECT_DOUBLE_EQ(rows[0].at("impact").get<double>(), (wr_yes - wr_no) * std::sqrt(2.0) / 3.0);
  }
  // Draws on both sides: not won.
  std::vector<ManeuversBattleFacts> draws;
  for (bool yes : {true, true, false, false}) {
    ManeuversBattleFacts f = first_kill(yes, false);
    f.draw = true;
    draws.push_back(f);
  }
  draws[0].won = true;
  draws[0].draw = false;
  std::vector<Json> rows;
  maneuvers::factor_row(refs(draws), rows, "first_blood", "y", "n", maneuvers::factor_first_blood);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_DOUBLE_EQ(rows[0].at("wr_yes").get<double>(), 50.0);
  EXPECT_DOUBLE_EQ(rows[0].at("wr_no").get<double>(), 0.0);
}

TEST(WinFactors, EachQuestionAnswersFromTheFacts) {
  ManeuversBattleFacts f;
  // Level kills, equal damage both above 0, level spotting and blocking: all no.
  f.kills_3m = 2;
  f.losses_3m = 2;
  f.damage_3m = 500;
  f.damage_taken_3m = 500;
  f.own = {player("heavyTank", 3, 100), player("heavyTank"), player("HeavyTank"), player("lighttank")};
  f.enemy = {player("mediumTank", 3, 100)};
  EXPECT_EQ(maneuvers::factor_trade3(f), false);
  EXPECT_EQ(maneuvers::factor_hp3(f), false);
  EXPECT_EQ(maneuvers::factor_spotting(f), false);
  EXPECT_EQ(maneuvers::factor_block(f), false);
  EXPECT_EQ(maneuvers::factor_heavies(f), false);  // "HeavyTank" is not a heavy tank's type
  EXPECT_EQ(maneuvers::factor_light(f), false);    // nor "lighttank" a light one's
  EXPECT_EQ(maneuvers::factor_first_blood(f), std::nullopt);
  EXPECT_EQ(maneuvers::factor_together(f, 100), std::nullopt);
  EXPECT_EQ(maneuvers::factor_early_loss(f), true);
  EXPECT_EQ(maneuvers::factor_lone(f), true);

  f.kills_3m = 3;
  f.damage_3m = 501;
  f.own.push_back(player("heavyTank", 0.5, 0.5));
  f.own.push_back(player("lightTank"));
  f.losses_2m = 1;
  f.lone_deaths = {1001};
  f.spread_90s = 50;
  EXPECT_EQ(maneuvers::factor_trade3(f), true);
  EXPECT_EQ(maneuvers::factor_hp3(f), true);
  EXPECT_EQ(maneuvers::factor_spotting(f), true);
  EXPECT_EQ(maneuvers::factor_block(f), true);
  EXPECT_EQ(maneuvers::factor_heavies(f), true);
  EXPECT_EQ(maneuvers::factor_light(f), true);
  EXPECT_EQ(maneuvers::factor_early_loss(f), false);
  EXPECT_EQ(maneuvers::factor_lone(f), false);
  EXPECT_EQ(maneuvers::factor_together(f, 50), true);
  EXPECT_EQ(maneuvers::factor_together(f, 49.9), false);

  // No hits at all by 3:00: no answer; two empty sides spot and block alike.
  ManeuversBattleFacts quiet;
  EXPECT_EQ(maneuvers::factor_hp3(quiet), std::nullopt);
  EXPECT_EQ(maneuvers::factor_spotting(quiet), false);
  EXPECT_EQ(maneuvers::factor_block(quiet), false);
}

TEST(WinFactors, TheMedianSpreadIsTheUpperMiddleValue) {
  struct Case {
    std::vector<double> spreads;
    std::optional<double> median;
  } cases[] = {{{40, 10, 30, 20}, 30}, {{7}, 7}, {{50, 10, 40, 20, 30}, 30}, {{}, std::nullopt}};
  for (const Case& c : cases) {
    std::vector<ManeuversBattleFacts> battles(c.spreads.size());
    for (std::size_t i = 0; i < c.spreads.size(); ++i) battles[i].spread_90s = c.spreads[i];
    battles.emplace_back();  // a battle without a spread counts nowhere
    EXPECT_EQ(maneuvers::median_spread(refs(battles)), c.median);
  }
  // Spreads 10, 20, 30 and 40: the first three are close together.
  std::vector<ManeuversBattleFacts> battles(4);
  for (int i = 0; i < 4; ++i) battles[i].spread_90s = 10.0 * (i + 1);
  const double median = *maneuvers::median_spread(refs(battles));
  int together = 0;
  for (const auto& b : battles) together += *maneuvers::factor_together(b, median) ? 1 : 0;
  EXPECT_EQ(together, 3);
}

TEST(WinFactors, RowsGoByTheSizeOfTheirImpactAndKeepTheTableOrderOnEqualSizes) {
  std::vector<Json> rows;
  for (const auto& [id, impact] : std::vector<std::pair<std::string, Json>>{
           {"a", 15.0}, {"b", 12.0}, {"c", -12.0}, {"d", -20.0}, {"e", nullptr}, {"f", 0.5}, {"g", -12.0}}) {
    rows.push_back({{"id", id}, {"impact", impact}});
  }
  rows.push_back({{"id", "h"}});
  maneuvers::sort_factor_rows(rows);
  std::string order;
  for (const Json& r : rows) order += r.at("id").get<std::string>();
  EXPECT_EQ(order, "dabcgfeh");
}

// Ten battles in which every question but "together" splits 5 to 5; the spread is missing in all
// of them or known in all.
std::vector<ManeuversBattleFacts> mixed(bool spreads) {
  std::vector<ManeuversBattleFacts> battles;
  for (int i = 0; i < 10; ++i) {
    const bool yes = i % 2 == 0;
    ManeuversBattleFacts f;
    f.won = i < 6;
    f.first_kill = yes;
    f.kills_3m = yes ? 1 : 0;
    f.damage_3m = yes ? 100 : 10;
    f.damage_taken_3m = 50;
    f.losses_2m = yes ? 0 : 1;
    if (!yes) f.lone_deaths = {1};
    f.own = {player(yes ? "heavyTank" : "mediumTank", yes ? 5 : 0, yes ? 5 : 0), player(yes ? "heavyTank" : "AT-SPG"),
             player(yes ? "heavyTank" : "AT-SPG"), player(yes ? "lightTank" : "mediumTank")};
    f.enemy = {player("mediumTank", 1, 1)};
    if (spreads) f.spread_90s = i < 4 ? 10.0 : 100.0 + i;
    battles.push_back(f);
  }
  // Won: 1 to 5 and 9, so the yes answers (even battles) win 2 of 5 and the no answers 4 of 5.
  battles[0].won = false;
  battles[9].won = true;
  return battles;
}

TEST(WinFactors, TheFactorListHasEveryQualifyingQuestionAndTogetherOnlyWithSpreads) {
  const auto without = mixed(false);
  const Json rows = maneuvers::win_factors(refs(without));
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(row_of(rows, "together"), nullptr);
  for (const char* id :
       {"first_blood", "trade3", "hp3", "early_loss", "lone", "spotting", "block", "heavies", "light"}) {
    const Json* r = row_of(rows, id);
    ASSERT_NE(r, nullptr) << id;
    EXPECT_EQ(r->at("n_yes"), 5) << id;
    EXPECT_EQ(r->at("n_no"), 5) << id;
    EXPECT_DOUBLE_EQ(r->at("wr_yes").get<double>(), 40.0) << id;
    EXPECT_DOUBLE_EQ(r->at("wr_no").get<double>(), 80.0) << id;
  }
  // Equal impacts: the table's order.
  std::string order;
  for (const Json& r : rows) order += r.at("id").get<std::string>() + " ";
  EXPECT_EQ(order, "first_blood trade3 hp3 early_loss lone spotting block heavies light ");
  EXPECT_EQ(row_of(rows, "light")->at("yes"), "you bring a light tank");
  EXPECT_EQ(row_of(rows, "lone")->at("no"), "someone dies with no teammate within 200 m");

  // With spreads: the median (index 5 of 10 sorted) is 105, so battles 0 to 5 are close together,
  // of which 5 won; of the other 4, 1 won. Its impact is the largest and it comes first.
  const auto with = mixed(true);
  const Json spread_rows = maneuvers::win_factors(refs(with));
  ASSERT_EQ(spread_rows.size(), 10u);
  const Json& top = spread_rows[0];
  EXPECT_EQ(top.at("id"), "together");
  EXPECT_EQ(top.at("yes"), "the team plays close together (1:30)");
  EXPECT_EQ(top.at("n_yes"), 6);
  EXPECT_EQ(top.at("n_no"), 4);
  EXPECT_NEAR(top.at("impact").get<double>(), (500.0 / 6.0 - 25.0) * 2.0 / 3.0, 1e-9);

  EXPECT_TRUE(maneuvers::win_factors({}).empty());
  EXPECT_TRUE(maneuvers::win_factors({}).is_array());
}

}  // namespace win_factor_cases
}  // namespace vantrel
