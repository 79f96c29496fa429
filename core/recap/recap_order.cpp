/*
 * Sorts JSON rows in place by two optional keys. Both keys are read afresh from the rows at each
 * comparison; a decision by battles ends it, and a tie there moves on to damage.
 */
#include "core/recap/recap_order.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace vantrel::recap {
namespace {

std::optional<std::int64_t> battles_of(const Json& row) {
  if (!row.is_object()) return std::nullopt;
  const auto it = row.find("battles");
  return it == row.end() ? std::nullopt : json_exact_i64(*it);
}

std::optional<double> damage_of(const Json& row) {
  if (!row.is_object()) return std::nullopt;
  const auto it = row.find("damage");
  if (it == row.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// True when `a` goes first; nothing when neither does by this key.
template <typename T>
std::optional<bool> before(const std::optional<T>& a, const std::optional<T>& b) {
  if (a && b) {
    if (*a > *b) return true;
    if (*b > *a) return false;
    return std::nullopt;
  }
  // A row that has the key goes ahead of one that lacks it, so 0 battles still precedes no count
  // at all.
  if (a.has_value() != b.has_value()) return a.has_value();
  return std::nullopt;
}

}  // namespace

void stable_sort_rows_by_battles_damage(std::vector<Json>& rows) {
  if (rows.size() < 2) return;
  std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
    if (auto by_battles = before(battles_of(a), battles_of(b))) return *by_battles;
    // A full tie has to answer false: stable_sort needs a strict order and keeps such rows in
    // place.
    return before(damage_of(a), damage_of(b)).value_or(false);
  });
}

}  // namespace vantrel::recap
