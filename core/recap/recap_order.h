// The two orders of a recap's lists: its tank rows (most battles, then most damage) and its
// candidate highlights (highest score). Both are stable and never fail.
#pragma once

#include <utility>
#include <vector>

#include "core/util/json.h"

namespace vantrel::recap {

// Most `battles` first (rows without an integer count last); within one count, most `damage`
// (rows without a damage number last in that group); equal rows keep their order.
void stable_sort_rows_by_battles_damage(std::vector<Json>& rows);

// A highlight candidate: its score and the highlight.
using ScoredHighlight = std::pair<double, Json>;

// Highest score first; equal scores (and a NaN against anything) keep their order.
void stable_sort_highlights_by_score(std::vector<ScoredHighlight>& highlights);

}  // namespace vantrel::recap
