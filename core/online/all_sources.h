// Every battle of a period from both sources: the user's own battles (`battles`) together with
// the Tomato archive's battles (`ext_battles`) that the database does not hold, each counted once,
// grouped in total, by map and by tank. Reads only.
#pragma once

#include <cstdint>

#include "core/db/connection.h"
#include "core/db/filter.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::online {

// {"available": false} without any archive battle; else {"available": true, "from", "maps",
// "tanks", "total"}, the maps listed by map text and the tanks by id. Of the filter only the
// period (days, since, until), the bonus types and the platoon choice apply. Errors are the
// database's.
Result<Json> compare_all_sources(db::Connection& conn, db::Filter filter);
// The same at a given time (Unix seconds).
Result<Json> compare_all_sources(db::Connection& conn, const db::Filter& filter, std::int64_t now);

}  // namespace vantrel::online
