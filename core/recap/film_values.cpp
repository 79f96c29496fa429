/*
 * Reads page answers without failing on an unexpected shape: a missing or mistyped member turns
 * into null, 0 or false.
 */
#include "core/recap/film_values.h"

#include <cstdint>
#include <limits>

namespace vantrel::recap {

Json found_value(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end()) return nullptr;
  return *it;
}

Json found_stats_value(const Json& row, std::string_view key) {
  if (!row.is_object()) return nullptr;
  auto it = row.find("stats");
  if (it == row.end()) return nullptr;
  return found_value(*it, key);
}

double number_or_zero(const Json& value) {
  if (value.is_number_float()) return value.get<double>();
  // Must come before the signed test, because is_number_integer is true for unsigned numbers as
  // well.
  if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
  return 0;
}

bool has_stats_battles(const Json& row, std::int64_t least) {
  if (!row.is_object()) return false;
  auto stats = row.find("stats");
  if (stats == row.end() || !stats->is_object()) return false;
  auto battles = stats->find("battles");
  if (battles == stats->end()) return false;
  if (battles->is_number_unsigned()) {
    const auto u = battles->get<std::uint64_t>();
    // The range is tested before the cast: 2^63 would otherwise turn negative and be compared as
    // such. Larger values give false, however small `least` is.
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
           static_cast<std::int64_t>(u) >= least;
  }
  if (battles->is_number_integer()) return battles->get<std::int64_t>() >= least;
  return false;
}

}  // namespace vantrel::recap
