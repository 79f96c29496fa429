// Text helpers shared by every subsystem: cutting by Unicode scalar values, trimming, case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// The first n Unicode scalar values of a UTF-8 text (never part of one). Bytes that are not
// valid UTF-8 count as one character each.
std::string take_chars(std::string_view text, std::size_t n);
// Number of Unicode scalar values in a UTF-8 text (invalid bytes count one each).
std::size_t count_chars(std::string_view text);

std::string_view trim(std::string_view text);
// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
std::string to_lower_ascii(std::string_view text);
// Full Unicode lower case (ICU's root locale, so no language's special rules); bytes that are not
// valid UTF-8 become U+FFFD first.
std::string to_lower_unicode(std::string_view text);
bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
bool iequals_ascii(std::string_view a, std::string_view b);

// A whole decimal number: an optional "+" or "-", then digits only; anything else, or an
// overflow, gives nothing.
std::optional<std::int64_t> parse_whole_number(std::string_view text);
// The value of one hexadecimal digit (either case), or -1.
int hex_value(char c);

// A file name sent percent-encoded (a request header's value): each "%" followed by two
// hexadecimal digits, or by "+" and one digit, becomes that byte; any other "%" stays as it is and
// the bytes after it are read afresh ("%%41" is "%A"). The bytes that result are read as UTF-8,
// each invalid sequence becoming U+FFFD. Never fails.
std::string percent_decode_name(std::string_view text);
// True when every byte is visible ASCII (32 to 126) or a tab: the form a request header's value
// takes when it can carry a percent-encoded name.
bool is_header_text(std::string_view text);

}  // namespace vantrel
