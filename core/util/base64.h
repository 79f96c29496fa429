// Standard base64 (RFC 4648 alphabet, "=" fill): the payload of data URLs and of enciphered
// settings values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// The bytes as base64, with "=" fill to a multiple of four characters.
std::string base64_encode(std::string_view bytes);

// The bytes of a base64 text whose length is a multiple of four, "=" fill only at its end; none
// for any other text.
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text);

}  // namespace vantrel
