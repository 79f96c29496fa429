/*
 * Ranks the film's lists with stable sorts. The two row sorts work out each key once, sort the
 * keys beside an index or pointer, and then put the rows in that order, so no JSON is read during
 * comparisons. build_film_maps also uses the map key itself to filter rows by the same count it
 * sorts them by.
 */
#include "core/recap/film_orders.h"

#include <algorithm>
#include <limits>
#include <string_view>

namespace vantrel::recap {

namespace {

double strong_key(const Json& row) {
  if (!row.is_object()) return 0.0;
  auto it = row.find("strong");
  if (it == row.end() || !it->is_number()) return 0.0;
  if (it->is_number_float()) return it->get<double>();
  // Read as unsigned because values above the signed range would otherwise come out negative and
  // sort last.
  if (it->is_number_unsigned()) return static_cast<double>(it->get<std::uint64_t>());
  return static_cast<double>(it->get<std::int64_t>());
}

}  // namespace

void stable_sort_rows_by_strong(std::vector<Json>& rows) {
  std::vector<std::pair<double, std::size_t>> keys;
  keys.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) keys.emplace_back(strong_key(rows[i]), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Json> sorted;
  sorted.reserve(rows.size());
  // Each index occurs once in `keys`, so no row is moved from twice.
  for (const auto& [key, i] : keys) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

// Counts of 7 and 3 and a missing map give -7, -3 and 0, which is the order they sort in.
std::int64_t map_count_sort_key(const MapCounts& counts, const Json& row) {
  std::string name;
  if (row.is_object()) {
    if (auto it = row.find("map_name"); it != row.end() && it->is_string()) name = it->get<std::string>();
  }
  auto found = counts.find(name);
  if (found == counts.end()) return 0;
  // The negation of the smallest count would overflow; no table holds one so large.
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  return found->second == kMin ? std::numeric_limits<std::int64_t>::max() : -found->second;
}

void stable_sort_rows_by_map_count(std::vector<const Json*>& rows, const MapCounts& counts) {
  std::vector<std::pair<std::int64_t, const Json*>> keyed;
  keyed.reserve(rows.size());
  // Each pointer is dereferenced, so none may be null.
  for (const Json* row : rows) keyed.emplace_back(map_count_sort_key(counts, *row), row);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = keyed[i].second;
}

void stable_sort_day_counts(std::vector<DayCount>& days) {
  // std::string compares its bytes as unsigned char (char_traits<char>::compare).
  std::stable_sort(days.begin(), days.end(), [](const DayCount& a, const DayCount& b) {
    const int c = std::string_view(a.first).compare(b.first);
    if (c != 0) return c < 0;
    return a.second < b.second;
  });
}

}  // namespace vantrel::recap
