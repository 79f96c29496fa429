// UTF-8 helpers: lossy decoding of names and texts read from game files and answers, the first
// invalid sequence of a text, and trimming or splitting at Unicode white space.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Byte offset of the first invalid UTF-8 sequence, or none when the whole text is valid.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);
// The text without Unicode white space (the White_Space property) at either end.
std::string_view trim_unicode_space(std::string_view text);
// The first word of a text, words being separated by Unicode white space; empty when none.
std::string_view first_word(std::string_view text);
// True when the text is empty or holds Unicode white space only.
bool is_blank(std::string_view text);

}  // namespace vantrel
