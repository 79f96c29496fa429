// Difficulty names of event battles: the alias table, the naming of a found word, and the scan
// of a packet stream for the identifiers that carry the difficulty.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::replay {

// The name of an exact (case-sensitive) alias such as "hrd" -> "Hard"; nothing otherwise.
std::optional<std::string> normalize_difficulty(std::string_view word);
// An alias name, else nothing for a stop word or a word under 3 bytes, else the word with its
// first character upper-cased.
std::optional<std::string> name_difficulty_word(std::string_view word);
// The text with its first character replaced by its Unicode upper-case form.
std::string capitalize_first(std::string_view text);
// The difficulty named most often by the stream's "_phase_<digit>_<word>" identifiers, or,
// when there are none, by its "_music_<word>_" identifiers.
std::optional<std::string> scan_difficulty(std::string_view stream);

}  // namespace vantrel::replay
