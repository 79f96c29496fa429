/*
 * Walks UTF-8 text one character at a time through ICU, with one decoder under both the validity
 * checks and the white space functions. Each step moves the offset forward even over an invalid
 * sequence, which is what lets the loops end on damaged text. The trimming and word functions
 * return views into the caller's text, which must outlive them.
 */
#include "core/util/utf8.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace vantrel {
namespace {

// Decodes the character at i (advancing i); a negative value marks an invalid sequence.
UChar32 next_char(std::string_view text, std::size_t& i) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  auto pos = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(s, pos, length, c);
  i = static_cast<std::size_t>(pos);
  return c;
}

// An invalid sequence is no white space, yet `next` is still set past it, so callers can step on
// either way.
bool space_at(std::string_view text, std::size_t i, std::size_t& next) {
  next = i;
  const UChar32 c = next_char(text, next);
  return c >= 0 && u_isUWhiteSpace(c);
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  if (!first_invalid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t start = i;
    const UChar32 c = next_char(bytes, i);
    if (c < 0) {
      // U+FFFD in UTF-8. next_char has already moved i past the bad bytes, so they give one mark
      // together.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(start, i - start));
    }
  }
  return out;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    if (next_char(bytes, i) < 0) return start;
  }
  return std::nullopt;
}

std::string_view trim_unicode_space(std::string_view text) {
  // Leading white space.
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = 0;
    if (!space_at(text, i, next)) break;
    i = next;
  }
  text.remove_prefix(i);
  // Trailing white space: walk forward, remembering where the last non-space character ended.
  std::size_t end = 0;
  i = 0;
  while (i < text.size()) {
    std::size_t next = 0;
    const bool space = space_at(text, i, next);
    // For "a b  " end becomes 1, stays there over the inner space, becomes 3 after "b" and stays,
    // leaving "a b".
    if (!space) end = next;
    i = next;
  }
  return text.substr(0, end);
}

std::string_view first_word(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = 0;
    if (!space_at(text, i, next)) break;
    i = next;
  }
  const std::size_t start = i;
  while (i < text.size()) {
    std::size_t next = 0;
    if (space_at(text, i, next)) break;
    i = next;
  }
  return text.substr(start, i - start);
}

bool is_blank(std::string_view text) { return trim_unicode_space(text).empty(); }

}  // namespace vantrel
