// The marks of excellence page: every tank's gun-mark percentage after its latest random battle,
// the marks held, the next threshold and how fast the percentage moves; and one tank's mark
// history over all its random battles.
#pragma once

#include <cstdint>

#include "core/db/connection.h"
#include "core/db/filter.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::pages {

// The newest qualifying battles of a tank that its trend is measured over.
inline constexpr std::int64_t kMarkTrendWindow = 10;

// The percentage the next mark needs with `marks` held: 65, 85, 95, and 100 with three.
std::int64_t next_mark_threshold(std::int64_t marks);

// The page filter's `days` and `since` play no part: a tank's state reaches back to its first
// stored battle. The other conditions narrow the battles as usual.
Result<Json> compute_marks(db::Connection& conn, const db::Filter& filter);

// The tank's percentage after each of its random battles that carries one, oldest first
// ({"name","points","tank_id"}); the user's own battles only, whatever the page filter.
Result<Json> compute_mark_history(db::Connection& conn, std::int64_t tank_id);

}  // namespace vantrel::pages
