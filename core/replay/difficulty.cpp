/*
 * Turns raw words into display names for a battle's difficulty and picks one name for a whole
 * packet stream. The scan cuts lower-cased words out of identifiers, tallies them by spelling,
 * then names each one through the alias table or, more loosely, by capitalising an unknown word
 * that is no stop word. No state is kept between calls.
 */
#include "core/replay/difficulty.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <map>
#include <utility>

namespace vantrel::replay {
namespace {

// Keys must be lower case, since the scan lower-cases its words and the lookup compares exactly.
// The array size must match the entries: a spare slot would hold an empty alias that matches an
// empty word.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kAliases{{
    {"easy", "Easy"},         {"basic", "Basic"},       {"normal", "Normal"},
    {"nrm", "Normal"},        {"medium", "Medium"},     {"intense", "Intense"},
    {"advance", "Advance"},   {"advanced", "Advance"},  {"hard", "Hard"},
    {"hrd", "Hard"},          {"nightmare", "Nightmare"}, {"ngt", "Nightmare"},
    {"nm", "Nightmare"},      {"nmr", "Nightmare"},     {"hell", "Nightmare"},
    {"brutal", "Brutal"},     {"brt", "Brutal"},        {"expert", "Expert"},
    {"extreme", "Extreme"},   {"insane", "Insane"},     {"veryhard", "Very hard"},
    {"elite", "Elite"},
}};

constexpr std::array<std::string_view, 32> kStopWords{
    "arena", "final", "victory", "start", "teleport", "boss", "lobby", "main",
    "intro", "outro", "loop", "event", "ev", "hw", "ls", "theme",
    "battle", "prep", "phase", "bots", "bot", "spawn", "wave", "end",
    "base", "default", "modifier", "all", "player", "players", "team", "enemy"};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Up to 16 ASCII letters from pos, lower-cased; end is set to the byte after the last letter.
std::string letters_from(std::string_view s, std::size_t pos, std::size_t* end) {
  std::string word;
  while (pos < s.size() && word.size() < 16 && is_ascii_letter(s[pos])) word.push_back(lower(s[pos++]));
  *end = pos;
  return word;
}

}  // namespace

std::optional<std::string> normalize_difficulty(std::string_view word) {
  for (const auto& [alias, name] : kAliases) {
    if (alias == word) return std::string(name);
  }
  return std::nullopt;
}

std::optional<std::string> name_difficulty_word(std::string_view word) {
  // Aliases go first so that short ones such as "nm" get past the length check below.
  if (auto name = normalize_difficulty(word)) return name;
  for (auto stop : kStopWords) {
    if (stop == word) return std::nullopt;
  }
  if (word.size() < 3) return std::nullopt;
  return capitalize_first(word);
}

std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  std::int32_t i = 0;
  UChar32 c = 0;
  // Moves i past the first code point, so i is its length in bytes.
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, static_cast<std::int32_t>(text.size()), c);
  if (c < 0) return std::string(text);  // not valid UTF-8 at the start: left as it is
  icu::UnicodeString first(c);
  // The root locale keeps the result independent of the machine's language; under Turkish rules
  // "i" would become a dotted capital.
  first.toUpper(icu::Locale::getRoot());
  std::string out;
  first.toUTF8String(out);
  out.append(text.substr(static_cast<std::size_t>(i)));
  return out;
}

std::optional<std::string> scan_difficulty(std::string_view stream) {
  std::map<std::string, long long> counts;
  constexpr std::string_view kPhase = "_phase_";
  constexpr std::string_view kMusic = "_music_";
  const bool has_phase = stream.find(kPhase) != std::string_view::npos;
  if (has_phase) {
    for (std::size_t p = stream.find(kPhase); p != std::string_view::npos; p = stream.find(kPhase, p + 7)) {
      // Exactly one digit is accepted: "_phase_3_hard" yields "hard", "_phase_12_hard" nothing.
      // The bound covers both reads, and letters_from copes with a start at the end of the stream.
      if (p + 8 < stream.size() && stream[p + 7] >= '0' && stream[p + 7] <= '9' && stream[p + 8] == '_') {
        std::size_t end = 0;
        std::string word = letters_from(stream, p + 9, &end);
        if (word.size() >= 2) ++counts[word];
      }
    }
  }
  if (counts.empty()) {
    for (std::size_t p = stream.find(kMusic); p != std::string_view::npos; p = stream.find(kMusic, p + 7)) {
      std::size_t end = 0;
      std::string word = letters_from(stream, p + 7, &end);
      // The closing underscore is required, so "_music_hard_" counts and "_music_hard2_" does not.
      if (word.size() >= 2 && word.size() <= 10 && end < stream.size() && stream[end] == '_') ++counts[word];
    }
  }
  std::optional<std::string> best;
  long long best_count = 0;
  for (const auto& [word, count] : counts) {
    // Without any "_phase_" in the stream, a music word must be a known alias, which keeps
    // ordinary track names out.
    auto name = has_phase ? name_difficulty_word(word) : normalize_difficulty(word);
    // The map runs in alphabetical order and only a higher count replaces the best, so with "easy"
    // and "hard" at 3 each the answer is "Easy".
    if (name && count > best_count) {
      best = std::move(name);
      best_count = count;
    }
  }
  return best;
}

}  // namespace vantrel::replay
