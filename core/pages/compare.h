// The comparisons: chosen tanks side by side under the page filter, and two periods with the
// most played tanks of each and a z-test on the difference of their win rates.
#pragma once

#include <cstdint>
#include <vector>

#include "core/analytics/stats.h"
#include "core/db/connection.h"
#include "core/db/filter.h"
#include "core/db/snapshot.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::pages {

// {tanks: [...]}: one entry per requested id that has battles under the filter, in request order.
Result<Json> build_tank_comparison(db::Connection& conn, const db::Filter& filter,
                                   const std::vector<std::int64_t>& ids);

inline constexpr double kSignificantZ = 1.96;
inline constexpr std::size_t kPeriodTanks = 6;

// One period: its statistics and its most played tanks (at most six rows).
struct PeriodSummary {
  analytics::BattleStats stats;
  Json tanks = Json::array();
};

// The battles with from <= start < to under the rest of the filter (its `days` left out).
Result<PeriodSummary> summarize_period(db::Connection& conn, db::PageBattles& page, const db::Filter& filter,
                                       std::int64_t from, std::int64_t to);

// The z statistic of the win shares of two sets (A minus B), over the battles with a result.
double win_share_z(const analytics::BattleStats& a, const analytics::BattleStats& b);

// "significant" from |z| of 1.96 on, else "within normal variance".
const char* period_verdict(double z);

Result<Json> build_period_comparison(db::Connection& conn, const db::Filter& filter, std::int64_t a_from,
                                     std::int64_t a_to, std::int64_t b_from, std::int64_t b_to);

}  // namespace vantrel::pages
