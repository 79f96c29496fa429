/*
 * Turns battle facts into a ranked list of what goes along with winning. Each factor function
 * answers one question for one battle, factor_row tallies the answers against the results and
 * keeps a row only when both groups are large enough, and win_factors runs the questions in a
 * fixed order before ranking the rows. Nothing is kept between calls; the median spread is worked
 * out first because the "together" question depends on the whole set of battles.
 */
#include "core/maneuvers/win_factors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace vantrel::maneuvers {

namespace {

// The member pointer lets one loop serve several statistics; an empty side sums to 0.
double side_sum(const std::vector<ManeuversPlayer>& side, double ManeuversPlayer::*field) {
  double sum = 0;
  for (const ManeuversPlayer& p : side) sum += p.*field;
  return sum;
}

std::int64_t count_type(const std::vector<ManeuversPlayer>& side, std::string_view type) {
  return std::count_if(side.begin(), side.end(), [&](const ManeuversPlayer& p) { return p.tank_type == type; });
}

double impact_of(const Json& row) {
  const auto it = row.find("impact");
  if (it == row.end() || !it->is_number()) return 0;
  const double v = it->get<double>();
  // The absolute value ranks a factor that goes with losses as high as one that goes with wins.
  // NaN becomes 0 because it would break the consistent ordering the sort requires.
  return std::isnan(v) ? 0 : std::fabs(v);
}

}  // namespace

std::optional<bool> factor_first_blood(const ManeuversBattleFacts& battle) { return battle.first_kill; }

// Level kills answer no: 2 against 2 is not ahead.
std::optional<bool> factor_trade3(const ManeuversBattleFacts& battle) { return battle.kills_3m > battle.losses_3m; }

std::optional<bool> factor_hp3(const ManeuversBattleFacts& battle) {
  // Without damage on either side there is nothing to compare, so the battle is left out of both
  // groups; equal damage above 0 answers no.
  if (battle.damage_3m + battle.damage_taken_3m <= 0) return std::nullopt;
  return battle.damage_3m > battle.damage_taken_3m;
}

// Yes is the good outcome here, so the id "early_loss" names what a no means; "lone" works the
// same way.
std::optional<bool> factor_early_loss(const ManeuversBattleFacts& battle) { return battle.losses_2m == 0; }

std::optional<bool> factor_together(const ManeuversBattleFacts& battle, double median) {
  if (!battle.spread_90s) return std::nullopt;
  // The battle that supplied the median itself answers yes, as do those tied with it.
  return *battle.spread_90s <= median;
}

std::optional<bool> factor_lone(const ManeuversBattleFacts& battle) { return battle.lone_deaths.empty(); }

std::optional<bool> factor_spotting(const ManeuversBattleFacts& battle) {
  // A tie answers no, also when neither side spotted anything; unlike factor_hp3, this question
  // has no unanswered case.
  return side_sum(battle.own, &ManeuversPlayer::spotted) > side_sum(battle.enemy, &ManeuversPlayer::spotted);
}

std::optional<bool> factor_block(const ManeuversBattleFacts& battle) {
  return side_sum(battle.own, &ManeuversPlayer::blocked) > side_sum(battle.enemy, &ManeuversPlayer::blocked);
}

std::optional<bool> factor_heavies(const ManeuversBattleFacts& battle) {
  return count_type(battle.own, "heavyTank") >= 3;
}

std::optional<bool> factor_light(const ManeuversBattleFacts& battle) {
  return count_type(battle.own, "lightTank") >= 1;
}

void factor_row(const std::vector<const ManeuversBattleFacts*>& battles, std::vector<Json>& rows, std::string_view id,
                std::string_view yes_text, std::string_view no_text, const FactorTest& test) {
  std::int64_t n_yes = 0, n_no = 0, wins_yes = 0, wins_no = 0;
  for (const ManeuversBattleFacts* battle : battles) {
    const std::optional<bool> answer = test(*battle);
    // Unanswered battles count towards neither group, so n_yes + n_no can be less than the number
    // of battles.
    if (!answer) continue;
    if (*answer) {
      ++n_yes;
      if (battle->won) ++wins_yes;
    } else {
      ++n_no;
      if (battle->won) ++wins_no;
    }
  }
  // Also keeps the divisions below from dividing by zero.
  if (n_yes < 2 || n_no < 2) return;
  const double wr_yes = static_cast<double>(wins_yes) / static_cast<double>(n_yes) * 100.0;
  const double wr_no = static_cast<double>(wins_no) / static_cast<double>(n_no) * 100.0;
  // The root of the smaller group damps differences that rest on few battles. With 3 wins in 4 yes
  // battles and 3 in 9 no battles the rates are 75 and 33.3, so the impact is 41.7 * 2 / 3, about
  // 27.8. With 9 battles in the smaller group it equals the plain difference.
  const double impact = (wr_yes - wr_no) * std::sqrt(static_cast<double>(std::min(n_yes, n_no))) / 3.0;
  Json row = Json::object();
  row["id"] = std::string(id);
  row["yes"] = std::string(yes_text);
  row["no"] = std::string(no_text);
  row["n_yes"] = n_yes;
  row["n_no"] = n_no;
  row["wr_yes"] = json_number(wr_yes);
  row["wr_no"] = json_number(wr_no);
  row["impact"] = json_number(impact);
  rows.push_back(std::move(row));
}

std::optional<double> median_spread(const std::vector<const ManeuversBattleFacts*>& battles) {
  std::vector<double> spreads;
  for (const ManeuversBattleFacts* battle : battles) {
    if (battle->spread_90s) spreads.push_back(*battle->spread_90s);
  }
  if (spreads.empty()) return std::nullopt;
  std::sort(spreads.begin(), spreads.end());
  // Spreads 10, 20, 30, 40 give index 2, so 30: three battles answer yes and one no, too few for a
  // row. The "together" row therefore needs at least five battles with a spread.
  return spreads[spreads.size() / 2];
}

void sort_factor_rows(std::vector<Json>& rows) {
  // Stability matters: it keeps rows of equal impact in the order win_factors appended them.
  std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) { return impact_of(a) > impact_of(b); });
}

Json win_factors(const std::vector<const ManeuversBattleFacts*>& battles) {
  std::vector<Json> rows;
  // The order of these calls decides ties in the final ranking, so moving one can change the
  // output.
  factor_row(battles, rows, "first_blood", "you get the first kill", "the enemy gets the first kill",
             factor_first_blood);
  factor_row(battles, rows, "trade3", "you're ahead in kills at 3:00", "you're level or behind in kills at 3:00",
             factor_trade3);
  factor_row(battles, rows, "hp3", "you've done more damage than you've taken by 3:00",
             "you've taken more damage than you've done by 3:00", factor_hp3);
  factor_row(battles, rows, "early_loss", "nobody is lost in the first 2 minutes",
             "you lose a tank in the first 2 minutes", factor_early_loss);
  if (const std::optional<double> median_value = median_spread(battles)) {
    const double median = *median_value;
    // The question needs a second argument that FactorTest has no place for, so the lambda carries
    // the median along.
    factor_row(battles, rows, "together", "the team plays close together (1:30)", "the team is spread out (1:30)",
               [median](const ManeuversBattleFacts& battle) { return factor_together(battle, median); });
  }
  factor_row(battles, rows, "lone", "nobody dies alone", "someone dies with no teammate within 200 m", factor_lone);
  factor_row(battles, rows, "spotting", "you spot more than the enemy", "the enemy spots more than you",
             factor_spotting);
  factor_row(battles, rows, "block", "you block more than the enemy", "the enemy blocks more than you", factor_block);
  factor_row(battles, rows, "heavies", "you bring 3 or more heavies", "you bring fewer than 3 heavies", factor_heavies);
  factor_row(battles, rows, "light", "you bring a light tank", "you play without a light tank", factor_light);
  sort_factor_rows(rows);
  Json out = Json::array();
  for (Json& row : rows) out.push_back(std::move(row));
  return out;
}

}  // namespace vantrel::maneuvers
