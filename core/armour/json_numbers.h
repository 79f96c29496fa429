// The numbers of the armour model and the tank look as JSON: each 32-bit float written as the
// 64-bit float of the same value, a NaN or an infinity as null.
#pragma once

#include <array>
#include <vector>

#include "core/util/json.h"

namespace vantrel::armour {

Json float_to_json(float v);
// A list of floats as a JSON array (empty list, empty array).
Json floats_to_json(const std::vector<float>& values);
Json vec3_to_json(const std::array<float, 3>& v);

}  // namespace vantrel::armour
