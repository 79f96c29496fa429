// The snapshot writer: one row of `account_snapshots` and one row of `tank_snapshots` per listed
// tank from the answers of one career sync, with the account's WN8 over the tanks' statistics
// and each tank's marks of excellence. Writes nothing while the account's battle count is unchanged
// since its own newest snapshot.
#pragma once

#include <cstdint>

#include "core/db/connection.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::career {

// `account` is the player's entry of `account/info`, `tanks` that of `tanks/stats` (a list, or
// null), `achievements` that of `tanks/achievements` (a list, or null when it was not fetched).
// Figures that are not JSON integers in the signed 64-bit range read as 0. The caller holds the
// connection's lock (and decides on the transaction).
Status write_career_snapshots(db::Connection& conn, std::int64_t account_id, std::int64_t ts, const Json& account,
                              const Json& tanks, const Json& achievements);

}  // namespace vantrel::career
