// The mode progress page: how far the user gets in the phased event modes, per event and
// difficulty, and the ranks reached in frontline battles.
#pragma once

#include <cstdint>

#include "core/db/connection.h"
#include "core/db/filter.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::pages {

// Event battles store their phase counters as the replay gives them; a phase list longer than
// this is cut here so that a damaged counter cannot blow up the page.
inline constexpr std::int64_t kMaxListedPhases = 100;

// Frontline battles are those of this battle type.
inline constexpr std::int64_t kFrontlineBonusType = 27;

Result<Json> compute_mode_progress(db::Connection& conn, db::Filter filter);

}  // namespace vantrel::pages
