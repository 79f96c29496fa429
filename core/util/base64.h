// Standard base64 (alphabet A-Z, a-z, 0-9, "+", "/", padded with "="), as data URLs and the
// stored secrets carry it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

std::string base64_encode(std::span<const std::uint8_t> bytes);
inline std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The bytes of a padded base64 text; none when its length is not a multiple of 4, when it holds a
// character outside the alphabet, when "=" stands anywhere but in the last two places, or when
// the last group's unused bits are not zero (only the canonical text of some bytes is read).
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace vantrel
