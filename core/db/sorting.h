// The shared sort orders of result rows, names, battles and files. Every one is a stable sort:
// elements that compare equal keep their input order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/json.h"

namespace vantrel::db {

struct BattleRow;

// Most battles first: by the member `battles` (an integer within the signed 64-bit range);
// elements without such a member (not an object, null, text, 3.0, too large) come last.
void sort_rows_by_battles(std::vector<Json>& rows);
// The same order by the `battles` member of the row's `stats` object: a row whose `stats` is not
// an object, or holds no such integer, comes last.
void stable_sort_rows_by_battles(std::vector<Json>& rows);

// Ascending by unsigned bytes, shorter first on a common prefix; no case folding, no locale.
void sort_refs_by_name(std::vector<std::string_view>& names);
void sort_refs_by_name(std::vector<std::string>& names);
// Entries ordered by a text key that `key` gives for each.
template <typename T, typename KeyFn>
void sort_refs_by_name(std::vector<T>& items, KeyFn key) {
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
    return std::string_view(key(a)) < std::string_view(key(b));
  });
}

// Oldest battle first, by ts.
void sort_battle_refs(std::vector<const BattleRow*>& rows);

// Largest key first (for example the newest file by last-write time).
template <typename Path>
void sort_by_leading_key(std::vector<std::pair<std::int64_t, Path>>& items) {
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
}

}  // namespace vantrel::db
