// The full battle results of the 2013 clients: a Python pickle of plain values (protocol 0, the
// text form), read into JSON without running or importing anything the stream names.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::replay {

// Containers nest at most this deep in the value a pickle gives.
inline constexpr int kMaxPickleDepth = 128;
// The value a pickle gives is at most this large, counted as its texts plus 16 bytes per value
// (a memo reference repeated many times counts each time).
inline constexpr std::size_t kMaxPickleValueBytes = std::size_t{16} << 20;

// Reads one pickle. Builds only dicts (JSON objects; integer keys as decimal texts, tuple keys
// as Python writes them, e.g. "(12, 34)"), lists and tuples (arrays), byte and unicode strings
// (texts, invalid UTF-8 replaced by U+FFFD), integers, floats (infinite and NaN kept), booleans
// and None. Opcodes accepted: ( . N I L F S V U T X l t d a s p g. Every other opcode is refused,
// above all those that name a global or build an object (c i o R b and the newer ones), as is a
// truncated stream, a length or memo index beyond the stream, deeper nesting or a larger value
// than the limits above.
Result<Json> read_pickle(std::string_view bytes);

}  // namespace vantrel::replay
