// Number and point formatting shared by the coaching texts and the pages that send map points.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/util/json.h"

namespace vantrel {

// [x, y] as two floats; a value that is NaN or infinite is written as null.
Json point_to_json(double x, double y);
// [[x, z], ...] in the given order, each pair as point_to_json writes it.
Json points_to_json(const std::vector<std::pair<double, double>>& points);

// [v, ...] in the given order, each value a JSON float; NaN or infinite is written as null.
Json doubles_to_json(const std::vector<double>& values);

// The value rounded half away from zero (saturating at the 64-bit limits, NaN as 0), with ","
// between groups of three digits: 1234.5 -> "1,235", -1234 -> "-1,234".
std::string format_thousands(double value);
// The integer with "," between groups of three digits and "-" before a negative one, the smallest
// 64-bit value included: 1234567 -> "1,234,567", -1234 -> "-1,234".
std::string format_int_thousands(std::int64_t value);

}  // namespace vantrel
