// The data-health report: what the database holds and lacks, as one sixteen-key JSON object.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/db/connection.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::status {

// Prepares `sql` as a fresh statement without parameters, steps it once and returns the first
// column of the first row, which must be an integer. Anything else is an error.
Result<std::int64_t> query_count(db::Connection& conn, std::string_view sql);

// Never fails: every figure that cannot be read takes its fallback (0, null, {} or []).
Json data_health_report(db::Connection& conn);

}  // namespace vantrel::status
