// Which features of a battle go with wins: ten yes/no questions about each analysed battle, the
// win rate of the battles answered yes against those answered no, the largest differences first.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/maneuvers/facts.h"
#include "core/util/json.h"

namespace vantrel::maneuvers {

// One question about a battle: yes, no, or nothing when the battle cannot answer it.
using FactorTest = std::function<std::optional<bool>(const ManeuversBattleFacts&)>;

// The ten questions.
std::optional<bool> factor_first_blood(const ManeuversBattleFacts& battle);  // the first death is an enemy's
std::optional<bool> factor_trade3(const ManeuversBattleFacts& battle);       // ahead in kills at 3:00
std::optional<bool> factor_hp3(const ManeuversBattleFacts& battle);          // more damage done than taken by 3:00
std::optional<bool> factor_early_loss(const ManeuversBattleFacts& battle);   // no own loss in the first 2:00
// The own side at 1:30 no more spread out than `median` metres; nothing without a spread.
std::optional<bool> factor_together(const ManeuversBattleFacts& battle, double median);
std::optional<bool> factor_lone(const ManeuversBattleFacts& battle);      // nobody died alone
std::optional<bool> factor_spotting(const ManeuversBattleFacts& battle);  // own side spotted more
std::optional<bool> factor_block(const ManeuversBattleFacts& battle);     // own side blocked more
std::optional<bool> factor_heavies(const ManeuversBattleFacts& battle);   // 3 or more heavy tanks
std::optional<bool> factor_light(const ManeuversBattleFacts& battle);     // at least one light tank

// Answers `test` for every battle and, when both the yes and the no side hold at least 2 battles,
// appends the row {id, yes, no, n_yes, n_no, wr_yes, wr_no, impact} to `rows`; impact is
// (wr_yes - wr_no) * sqrt(min(n_yes, n_no)) / 3 with the win rates in percent.
void factor_row(const std::vector<const ManeuversBattleFacts*>& battles, std::vector<Json>& rows, std::string_view id,
                std::string_view yes_text, std::string_view no_text, const FactorTest& test);

// The spread that splits the battles for the "together" question: of the battles' spreads at 1:30
// sorted ascending, the one at index count / 2 (the upper middle one of an even count); nothing
// when no battle has a spread.
std::optional<double> median_spread(const std::vector<const ManeuversBattleFacts*>& battles);

// Orders factor rows by the size of their impact, largest first, keeping the given order between
// equal sizes; a row without a numeric impact sorts as 0.
void sort_factor_rows(std::vector<Json>& rows);

// The rows of the ten questions that qualify, by the size of their impact, largest first (equal
// sizes in the questions' order). The "together" question compares with the median spread of the
// battles and is left out when no battle has a spread. Never fails.
Json win_factors(const std::vector<const ManeuversBattleFacts*>& battles);

}  // namespace vantrel::maneuvers
