// Compact JSON text of values of many megabytes (a tank's armour model, its look), written once
// into a buffer reserved ahead.
#pragma once

#include <string>

#include "core/util/json.h"

namespace vantrel {

// The text to_compact gives, written into a buffer reserved ahead for the longest text the value
// can give (memory that is never written costs nothing): the text never grows and moves on the
// way.
std::string to_compact_reserved(const Json& value);

}  // namespace vantrel
