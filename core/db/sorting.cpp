/*
 * Sorts JSON rows by an optional battle count, names by their bytes and battle pointers by time.
 * The two row sorts share one comparator and differ only in the function that finds the key.
 */
#include "core/db/sorting.h"

#include <limits>
#include <optional>

#include "core/db/loader.h"

namespace vantrel::db {

namespace {

std::optional<std::int64_t> battles_key(const Json& row) {
  if (!row.is_object()) return std::nullopt;
  auto it = row.find("battles");
  if (it == row.end()) return std::nullopt;
  // Tested first because is_number_integer also accepts unsigned values: 9223372036854775808 would
  // otherwise turn negative instead of counting as no key.
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::int64_t> stats_battles_key(const Json& row) {
  if (!row.is_object()) return std::nullopt;
  auto it = row.find("stats");
  if (it == row.end()) return std::nullopt;
  return battles_key(*it);
}

template <typename KeyFn>
void sort_by_battles_key(std::vector<Json>& rows, KeyFn key) {
  std::stable_sort(rows.begin(), rows.end(), [&](const Json& a, const Json& b) {
    const auto ka = key(a);
    const auto kb = key(b);
    if (ka && kb) return *ka > *kb;
    // A row with a key goes before one without. Two rows without keys compare false both ways,
    // which keeps their input order and gives the sort the consistent ordering it requires.
    return ka.has_value() && !kb.has_value();
  });
}

}  // namespace

void sort_rows_by_battles(std::vector<Json>& rows) { sort_by_battles_key(rows, battles_key); }

void stable_sort_rows_by_battles(std::vector<Json>& rows) { sort_by_battles_key(rows, stats_battles_key); }

void sort_refs_by_name(std::vector<std::string_view>& names) { std::stable_sort(names.begin(), names.end()); }

void sort_refs_by_name(std::vector<std::string>& names) { std::stable_sort(names.begin(), names.end()); }

void sort_battle_refs(std::vector<const BattleRow*>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const BattleRow* a, const BattleRow* b) { return a->ts < b->ts; });
}

}  // namespace vantrel::db
