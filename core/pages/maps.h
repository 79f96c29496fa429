// The maps page: one entry per map (statistics record, the two team sides, telemetry flag,
// distance from the overall figures, a win rate pulled towards the overall one, and the effect
// of the map once the tanks taken there are accounted for).
#pragma once

#include <cstdint>
#include <unordered_map>

#include "core/analytics/stats.h"
#include "core/db/connection.h"
#include "core/db/filter.h"
#include "core/util/error.h"

namespace vantrel::pages {

// {battles, damage, winrate, wn8} of the rows whose team is the given one.
Json side_stats(const analytics::RowRefs& rows, const db::StatsContext& context, std::int64_t team);

// Stores the value under the id, replacing an earlier one.
void id_value_map_insert(std::unordered_map<std::int64_t, double>& table, std::int64_t id, double value);

Result<Json> compute_map_stats(db::Connection& conn, db::Filter filter);

}  // namespace vantrel::pages
