// How the intro film's bundle reads the answers of the pages it calls: a value copied as found
// (null when the key or the object is missing), and a number where one is expected (0 otherwise).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/util/json.h"

namespace vantrel::recap {

// The member `key` of `object`, copied; null when `object` is no object or lacks it.
Json found_value(const Json& object, std::string_view key);
// The member `key` of the row's `stats` object, copied; null the same way.
Json found_stats_value(const Json& row, std::string_view key);
// An unsigned, signed or float JSON number as a 64-bit float; 0 for anything else.
double number_or_zero(const Json& value);
// True when the row's `stats` `battles` is a JSON integer (in the signed 64-bit range) of at
// least `least`.
bool has_stats_battles(const Json& row, std::int64_t least);

}  // namespace vantrel::recap
