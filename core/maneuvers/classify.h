// The classification list: the candidate battles with the automatic verdict, its reason, the
// user's correction and the effective verdict, beside the seasons and the current season.
#pragma once

#include <cstdint>

#include "core/db/connection.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::maneuvers {

// At most this many battles are listed, the newest.
inline constexpr std::size_t kClassifyLimit = 400;

// Every stored battle (clan mates' battles included) of bonus type 5, 7, 13, 20 or 21, and every
// corrected battle, newest first; `now` picks the current season.
Result<Json> maneuvers_classify_rows(db::Connection& conn, std::int64_t now);

}  // namespace vantrel::maneuvers
