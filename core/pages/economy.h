// The economy page: credits earned and spent and experience gained per battle, per hour of play
// and in total, overall, for wins against the other results, per tank and per play day.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "core/analytics/stats.h"
#include "core/db/connection.h"
#include "core/db/filter.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::pages {

// Credits earned before costs, by arena id, of every stored battle that has them.
using GrossCredits = std::unordered_map<std::string, std::int64_t>;

// Every battle is charged this long for queueing and loading on top of its own length.
inline constexpr std::int64_t kQueueSeconds = 90;

// The figures of a set of battles: means per battle, per hour of play and the net total.
Json economy_figures(const GrossCredits& gross, const analytics::RowRefs& rows);

// Reads the gross credits of every stored battle; a failing read is an error.
Result<GrossCredits> read_gross_credits(db::Connection& conn);

Result<Json> compute_economy(db::Connection& conn, db::Filter filter);

}  // namespace vantrel::pages
