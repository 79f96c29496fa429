/*
 * Converts between bytes and padded base64 text, three bytes to four symbols. Decoding checks the
 * whole text before it builds any output, so the final loop can look up symbols without testing
 * them again.
 */
#include "core/util/base64.h"

#include <array>

namespace vantrel {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte value to its six bits, with -1 for bytes outside the alphabet, "=" included.
constexpr std::array<std::int8_t, 256> make_values() {
  std::array<std::int8_t, 256> values{};
  for (auto& v : values) v = -1;
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return values;
}
constexpr auto kValues = make_values();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One byte left gives two symbols and "==", two bytes give three symbols and "=".
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // The closing "=" run, and the symbols before it.
  std::size_t symbols = text.size();
  while (symbols > 0 && text[symbols - 1] == '=') --symbols;
  for (std::size_t i = 0; i < symbols; ++i) {
    if (kValues[static_cast<unsigned char>(text[i])] < 0) {
      return make_error("Invalid symbol {}, offset {}.", static_cast<unsigned char>(text[i]), i);
    }
  }
  const std::size_t rest = symbols % 4;
  if (rest == 1) return make_error("Invalid input length {}.", symbols);
  const std::size_t closing = text.size() - symbols;
  if (closing != (rest == 0 ? 0 : 4 - rest)) return Error("Invalid closing characters.");
  // The bits of the last symbol that no byte takes must be zero.
  if (rest != 0) {
    const std::size_t last = symbols - 1;
    const int value = kValues[static_cast<unsigned char>(text[last])];
    // Two symbols carry 12 bits for one byte, leaving 4 over; three carry 18 for two bytes,
    // leaving 2. "QQ==" passes because Q is 16, while "QR==" fails because R is 17 and its lowest
    // bit is set.
    const int unused = rest == 2 ? 0x0F : 0x03;
    if ((value & unused) != 0) {
      return make_error("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[last]), last);
    }
  }
  std::vector<std::uint8_t> out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    acc = (acc << 6) | static_cast<std::uint32_t>(kValues[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      // Keeps just the bits not yet written, so `acc` never holds more than 12 bits.
      acc &= (1u << bits) - 1;
    }
  }
  return out;
}

}  // namespace vantrel
