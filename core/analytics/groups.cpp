/*
 * Estimates how strongly group win rates should be pulled towards an overall rate, by comparing
 * their observed spread with the spread that chance alone would give, and applies that pull.
 */
#include "core/analytics/groups.h"

#include <algorithm>

namespace vantrel::analytics {

namespace {

constexpr double kMinGroupBattles = 5;
constexpr double kDefaultK = 100;
constexpr double kMinK = 20;
constexpr double kMaxK = 600;
constexpr double kMinSpread = 0.00001;

}  // namespace

double estimate_shrinkage_k(const std::vector<std::pair<double, double>>& pairs, double p0) {
  std::vector<std::pair<double, double>> kept;
  for (const auto& pair : pairs)
    if (pair.second >= kMinGroupBattles) kept.push_back(pair);
  // Written so that a p0 that is not a number also takes the default.
  if (kept.size() < 3 || !(p0 > 0 && p0 < 1)) return kDefaultK;
  const double n = static_cast<double>(kept.size());
  double mean = 0;
  for (const auto& [wins, battles] : kept) mean += wins / battles;
  mean /= n;
  const double q = p0 * (1 - p0);
  double spread = 0, chance = 0;
  for (const auto& [wins, battles] : kept) {
    const double d = wins / battles - mean;
    spread += d * d;
    chance += q / battles;
  }
  // Sample variance of the rates minus the average chance variance; it can be zero or negative,
  // hence the floor below. With q = 0.25 and v = 0.0025, k is 100 - 1 = 99.
  const double v = spread / (n - 1) - chance / n;
  return std::clamp(q / std::max(v, kMinSpread) - 1, kMinK, kMaxK);
}

double shrunk_win_fraction(double wins, double battles, double p0, double k) {
  // Acts like k extra battles won at rate p0: 8 wins in 10 with p0 0.5 and k 100 give 58 / 110,
  // about 0.527.
  return (wins + p0 * k) / (battles + k);
}

double shrunk_winrate(const BattleStats& stats, double p0, double k) {
  return shrunk_win_fraction(static_cast<double>(stats.wins), static_cast<double>(stats.with_results), p0, k) * 100;
}

}  // namespace vantrel::analytics
