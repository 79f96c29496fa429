// The reference figures that the charts compare the user's own battles with: the career block,
// the recent-form block (a Tomato window, the 90-day period figures or the newest own random
// battles, in that order) and each tank's career figures. Reads only (and makes the career
// tables when missing); the intro film's builder calls it too.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/connection.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::career {

// For each target in order, the first window that is an object of this `kind` whose integer `n`
// is the target and whose `battles` is a number of at least 50; nothing when none is.
std::optional<Json> find_tomato_window(std::initializer_list<std::int64_t> targets, const Json& windows,
                                       std::string_view kind);

// The (tank id text, {battles, dpg, winrate, wn8}) pairs of the rows with an integer `tank_id`,
// in row order.
std::vector<std::pair<std::string, Json>> tank_reference_entries(const Json& rows);

// {overall, recent, tanks}. Fails only when the career tables or the career view fail.
Result<Json> compute_reference_stats(db::Connection& conn);

}  // namespace vantrel::career
