// The overview dashboard: statistics of the filtered battles and of the window before, the
// newest session, chart series, class mix and the extended-result rates.
#pragma once

#include "core/analytics/stats.h"
#include "core/db/connection.h"
#include "core/db/filter.h"
#include "core/util/error.h"

namespace vantrel::analytics {

// Rates of the extended result fields (sniper damage, unseen damage, first blood, bounces, stuns,
// free experience, bonds); null for no battles.
Json extra_rates(const RowRefs& rows);

Result<Json> compute_overview(db::Connection& conn, db::Filter filter);

}  // namespace vantrel::analytics
