/*
 * Converts floats to JSON through float_to_json, which the list and vector forms both call, so
 * they treat non-finite values alike.
 */
#include "core/armour/json_numbers.h"

#include <cmath>

namespace vantrel::armour {

Json float_to_json(float v) {
  // JSON has no number for NaN or infinity.
  if (!std::isfinite(v)) return nullptr;
  return static_cast<double>(v);
}

Json floats_to_json(const std::vector<float>& values) {
  Json out = Json::array();
  auto& array = out.get_ref<Json::array_t&>();
  array.reserve(values.size());
  for (float v : values) array.push_back(float_to_json(v));
  return out;
}

Json vec3_to_json(const std::array<float, 3>& v) {
  return Json::array({float_to_json(v[0]), float_to_json(v[1]), float_to_json(v[2])});
}

}  // namespace vantrel::armour
