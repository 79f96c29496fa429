// How the findings cards read the other pages' answers: a member that is missing, null or of the
// wrong kind reads as none, so that it only drops the points that need it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/json.h"

namespace vantrel::coaching {

// The member `key` of an object; nullptr when `object` is none or not an object, or the member is
// missing or null.
inline const Json* member_of(const Json* object, std::string_view key) {
  return object ? json_find(*object, {key}) : nullptr;
}
inline const Json* member_of(const Json& object, std::string_view key) { return json_find(object, {key}); }

// A JSON number as a float (a numeric text is none).
inline std::optional<double> number_of(const Json* value) {
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// A whole number of 0 or more that fits a signed 64-bit integer (a fraction, a text or a
// negative value is none).
inline std::optional<std::int64_t> count_of(const Json* value) {
  if (!value) return std::nullopt;
  const auto n = json_exact_i64(*value);
  if (!n || *n < 0) return std::nullopt;
  return n;
}

// A text member, or `fallback` when it is none or not a text.
inline std::string text_of(const Json* value, std::string_view fallback) {
  return value && value->is_string() ? value->get<std::string>() : std::string(fallback);
}

}  // namespace vantrel::coaching
