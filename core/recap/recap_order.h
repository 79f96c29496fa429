// The two orders of a recap's lists: its tank rows (most battles, then most damage) and its
// candidate highlights (highest score). Both are stable and never fail.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include "core/util/json.h"

namespace vantrel::recap {

// Most `battles` first (rows without an integer count last); within one count, most `damage`
// (rows without a damage number last in that group); equal rows keep their order.
void stable_sort_rows_by_battles_damage(std::vector<Json>& rows);

// A highlight candidate: its score and the highlight (or what it is made of).
using ScoredHighlight = std::pair<double, Json>;

// Highest score first; equal scores (and a NaN against anything) keep their order.
template <typename T>
void stable_sort_highlights_by_score(std::vector<std::pair<double, T>>& highlights) {
  if (highlights.size() < 2) return;
  std::stable_sort(highlights.begin(), highlights.end(),
                   [](const std::pair<double, T>& a, const std::pair<double, T>& b) { return a.first > b.first; });
}

}  // namespace vantrel::recap
