// The overview dashboard: statistics of the filtered battles and of the window before, the
// newest session, chart series, class mix and the extended-result rates.
#pragma once

#include <string>

#include "core/analytics/stats.h"
#include "core/db/connection.h"
#include "core/db/filter.h"
#include "core/util/error.h"

namespace vantrel::pages {

// Rates of the extended result fields (sniper damage, unseen damage, first blood, bounces, stuns,
// free experience, bonds); null for no battles.
Json extra_rates(const analytics::RowRefs& rows);

// The page as compact JSON text (what dump() writes for compute_overview's value), and as a value.
Result<std::string> overview_text(db::Connection& conn, db::Filter filter);
Result<Json> compute_overview(db::Connection& conn, db::Filter filter);
// The page's value without its chart series (each battle's point), for those that show its
// figures alone.
Result<Json> compute_overview_summary(db::Connection& conn, const db::Filter& filter);

// The chart series of the page: one point per battle ({"assist","damage","ts","win","wn8","xp"}),
// oldest first, appended as JSON text.
void append_overview_series(std::string& out, const analytics::RowRefs& rows);

}  // namespace vantrel::pages
