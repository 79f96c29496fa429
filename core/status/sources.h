// What each data source has delivered so far: the battles stored from replays and the recorder,
// the Wargaming account snapshots career tracking keeps, and the stored Tomato answers, with the
// account and region in force. Computed afresh at every call.
#pragma once

#include "core/db/connection.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::status {

// The caller holds the connection's lock throughout. Makes sure the career tables exist first
// (the only failure: the database's message); every figure that cannot be read is null (false
// for the availability flags and `archived`).
Result<Json> sources_info(db::Connection& conn);

}  // namespace vantrel::status
