// Compact JSON text of values of many megabytes (a tank's armour model, its look), written once
// into a buffer reserved ahead; and texts written as dump() writes them, for a page that writes
// the large part of its answer directly.
#pragma once

#include <string>
#include <string_view>

#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel {

// The text to_compact gives, written into a buffer reserved ahead for the longest text the value
// can give (memory that is never written costs nothing): the text never grows and moves on the
// way.
std::string to_compact_reserved(const Json& value);

// A text as dump() writes it; one that is not UTF-8 fails with the writer's message.
Status append_json_text(std::string& out, std::string_view text);

}  // namespace vantrel
