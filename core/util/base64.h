// Standard base64 (alphabet A-Z, a-z, 0-9, "+", "/", padded with "="), as data URLs and the
// stored secrets carry it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/error.h"

namespace vantrel {

std::string base64_encode(std::span<const std::uint8_t> bytes);
inline std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The bytes of a padded base64 text. Only the canonical text of some bytes is read; any other
// fails with a message naming the first fault found, in this order:
//   "Invalid symbol B, offset N."       a byte outside the alphabet, or an "=" that is followed
//                                       by a symbol (B its value, N its offset from 0);
//   "Invalid input length N."           N symbols before the closing "=" leave one over a group
//                                       of four (no bytes end that way);
//   "Invalid closing characters."       the closing "=" do not fill the last group up to four
//                                       (missing, too few or too many);
//   "Invalid last symbol B, offset N."  the last symbol carries bits that no byte fills.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace vantrel
