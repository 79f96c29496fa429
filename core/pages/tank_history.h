// The history view of one tank: its battles over time, its figures per map, its record and its
// expected damage.
#pragma once

#include <cstdint>

#include "core/db/connection.h"
#include "core/db/filter.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::pages {

// The page filter narrowed to the tank `tank_id` (whatever tank the filter named).
Result<Json> compute_tank_history(db::Connection& conn, db::Filter filter, std::int64_t tank_id);

}  // namespace vantrel::pages
