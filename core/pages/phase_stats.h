// The phase statistics page: per phase of the event battles among the filtered battles, how often
// it was reached, how long it lasted and the damage dealt and received in it, on average.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/db/connection.h"
#include "core/db/filter.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::pages {

// The number a phase label is ordered by: the decimal number from its first ASCII digit to its
// end ("Phase 10" -> 10), or 99 when it has no digit, more than digits follow, or it overflows.
std::int64_t phase_number(std::string_view label);

// {battles, difficulties, phases}: see the page's description in phase_stats.cpp.
Result<Json> compute_phase_stats(db::Connection& conn, db::Filter filter);

}  // namespace vantrel::pages
