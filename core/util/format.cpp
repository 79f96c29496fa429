#include "core/util/format.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace vantrel {

namespace {

std::int64_t saturating_round(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  // 2^63 is exactly representable; anything at or above it saturates.
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

}  // namespace

Json point_to_json(double x, double y) {
  // Built in place: a route or a heat map has many thousands of them.
  Json point(Json::value_t::array);
  auto& pair = point.get_ref<Json::array_t&>();
  pair.reserve(2);
  pair.emplace_back(json_number(x));
  pair.emplace_back(json_number(y));
  return point;
}

Json points_to_json(const std::vector<std::pair<double, double>>& points) {
  Json out(Json::value_t::array);
  auto& list = out.get_ref<Json::array_t&>();
  list.reserve(points.size());
  for (const auto& [x, z] : points) list.emplace_back(point_to_json(x, z));
  return out;
}

Json doubles_to_json(const std::vector<double>& values) {
  Json out = Json::array();
  for (const double v : values) out.push_back(json_number(v));
  return out;
}

std::string format_thousands(double value) { return format_int_thousands(saturating_round(value)); }

std::string format_int_thousands(std::int64_t n) {
  // Magnitude as unsigned so that the lowest 64-bit value has its digits too.
  const std::uint64_t magnitude = n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  const std::string digits = std::to_string(magnitude);
  std::string out;
  if (n < 0) out += '-';
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace vantrel
