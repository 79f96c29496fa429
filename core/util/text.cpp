/*
 * Cuts, counts, trims, lowers, compares and parses text passed as views, leaving the input
 * untouched. Cutting and counting share one stepping rule, which takes a valid UTF-8 sequence
 * whole and an invalid one byte at a time, so the two agree on what a character is. Unicode lower
 * case and percent decoding mend broken bytes through utf8_lossy, the first before its mapping,
 * the second after all escapes are turned into bytes.
 */
#include "core/util/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <string>

#include "core/util/utf8.h"

namespace vantrel {
namespace {

// Length of the UTF-8 sequence starting at text[i] (ICU's reading of it), or 1 when it is not a
// valid sequence.
std::size_t sequence_length(std::string_view text, std::size_t i) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto pos = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(s, pos, static_cast<std::int32_t>(text.size()), c);
  // U8_NEXT may move pos past several bytes of a broken sequence; returning 1 ignores that, so the
  // bytes E2 82 before an "A" count as two characters.
  return c < 0 ? 1 : static_cast<std::size_t>(pos) - i;
}

}  // namespace

std::string take_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  // i moves by whole sequences: "aéb" with n = 2 steps over 1 and then 2 bytes, and the cut falls
  // after byte 3.
  for (std::size_t count = 0; count < n && i < text.size(); ++count) i += sequence_length(text, i);
  return std::string(text.substr(0, i));
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) i += sequence_length(text, i);
  return count;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  // The cast matters where char is signed: a byte from 0x80 up would reach tolower as a negative
  // value, which it does not accept.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string to_lower_unicode(std::string_view text) {
  // ASCII text (the usual case) maps letter by letter, as the full mapping maps it.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return to_lower_ascii(text);
  }
  const std::string valid = utf8_lossy(text);
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  // Lowering can change the length: U+0130 becomes "i" and a combining dot, 3 bytes of UTF-8
  // instead of 2.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::optional<std::int64_t> parse_whole_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    // Refuses a second sign too: "+-5" would otherwise reach from_chars as "-5" and parse.
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parse with the sign so that the most negative number still fits.
  const std::string digits = (negative ? "-" : "") + std::string(text);
  std::int64_t out = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  // 9223372036854775808 ends here as out of range, while the same digits after a minus fit.
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return out;
}

bool is_valid_utf8(std::string_view s) { return !first_invalid_utf8(s).has_value(); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode_name(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      int value = -1;
      if (hi >= 0 && lo >= 0) value = hi * 16 + lo;
      if (text[i + 1] == '+' && lo >= 0) value = lo;  // a sign before one digit, as number parsing allows
      if (value >= 0) {
        bytes += static_cast<char>(value);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  // One character may span several escapes, so UTF-8 is read only now: "%C3%A9" is first two
  // bytes, then "é".
  return utf8_lossy(bytes);
}

bool is_header_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 32 && b <= 126);
  });
}

}  // namespace vantrel
