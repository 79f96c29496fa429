// The recap of one day, week, month or year: its figures beside the previous period's, the tanks
// and maps played (each map with the user's routes), the best map and battle, the highlights, a
// time series and the damage record that stood before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/analytics/stats.h"
#include "core/db/connection.h"
#include "core/db/context.h"
#include "core/db/filter.h"
#include "core/db/records.h"
#include "core/recap/highlights.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::recap {

inline constexpr std::size_t kMaxRecapTanks = 6;
inline constexpr std::size_t kMaxRecapMaps = 12;
inline constexpr std::size_t kMaxRoutesPerMap = 30;

// The answer for the period `key` of `kind` under the filter (its time range left out); fails with
// "no battles in this period" when none of the filter's battles falls in it.
Result<Json> build_recap(db::Connection& conn, db::Filter filter, const std::string& kind, const std::string& key);

// The figures of a set of battles (at least one): the statistics record's figures and the sums of
// damage, kills, credits and seconds played.
Json recap_stats(const db::StatsContext& context, const analytics::RowRefs& rows);

// One tank's row: id, name, tier, type ("" for a tank the tanks table lacks), nation, battles,
// win rate, mean damage, WN8 and the sum of kills.
Json recap_tank_row(const db::StatsContext& context, std::int64_t tank_id, const analytics::RowRefs& rows);

// The user's routes on one map: of the group's newest 30 battles with telemetry (newest first),
// each whose own vehicle has at least 4 track points, sampled to at most some 120 [x, z] points in
// whole metres with the last point repeated, and whether the battle was won. A battle without an
// own vehicle or whose track is damaged gives none; a database failure is an error.
Result<Json> recap_map_routes(db::Connection& conn, const analytics::RowRefs& rows, OwnVehicles& vehicles);

// The [x, z] points (tenths of a metre) a route draws: every (n / 60)-th point, then the last one
// again; none below 4 points.
std::vector<std::pair<double, double>> sample_route(const std::vector<db::TrackPoint>& points);

// The best map among rows ordered most played first: the best of win rate x 100 + damage / 100
// among the rows with at least max(2, ceil(n / 10)) of the period's n battles (a later row wins a
// tie), else the first row; -1 for no rows.
std::ptrdiff_t best_map_row(const std::vector<Json>& rows, std::int64_t period_battles);

}  // namespace vantrel::recap
