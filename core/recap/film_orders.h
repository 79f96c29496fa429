// The orders in which the intro film's bundle ranks its lists before cutting them down: grid
// squares by the strong players' share, map rows by their number of recorded routes, and play
// days in calendar order. Every one is a stable sort (equal keys keep their input order) that
// cannot fail. Its rows by battles use db::stable_sort_rows_by_battles.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/util/json.h"

namespace vantrel::recap {

// Map name -> the number of the user's random battles on it with a stored track.
using MapCounts = std::unordered_map<std::string, std::int64_t>;

// A play day ("%Y-%m-%d") and its number of battles.
using DayCount = std::pair<std::string, std::int64_t>;

// Largest `strong` first: an integer as the nearest float, a float as it is, 0.0 for anything
// else (absent, null, text, a row that is not an object).
void stable_sort_rows_by_strong(std::vector<Json>& rows);

// Minus the table's count for the row's `map_name` (a text; the empty text otherwise), 0 when the
// table lacks it.
std::int64_t map_count_sort_key(const MapCounts& counts, const Json& row);

// Ascending map_count_sort_key, so most recorded routes first and maps the table lacks last;
// the rows themselves stay where they are.
void stable_sort_rows_by_map_count(std::vector<const Json*>& rows, const MapCounts& counts);

// By the day text as unsigned bytes (shorter first on a common prefix), then the smaller count.
void stable_sort_day_counts(std::vector<DayCount>& days);

}  // namespace vantrel::recap
