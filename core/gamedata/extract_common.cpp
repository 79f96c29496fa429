/*
 * Turns raw game data into checked values: parsed XML trees, tank ids, numbers and word views.
 * Failures come back as an empty optional, so the reason for a failed read or parse is lost to the
 * caller. The number readers accept a text only as a whole, with no blanks trimmed.
 */
#include "core/gamedata/extract_common.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/gamedata/game_files.h"
#include "core/util/utf8.h"

namespace vantrel::gamedata {

std::optional<std::int64_t> make_tank_id(std::int64_t vehicle_id, std::size_t nation) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t low = static_cast<std::int64_t>(nation) * 16 + 1;
  // The limits are divided down before the multiplication because signed overflow is undefined. In
  // range, vehicle 2 of nation 1 gives 2 * 256 + 17 = 529.
  if (vehicle_id > (kMax - low) / 256 || vehicle_id < kMin / 256) return std::nullopt;
  return vehicle_id * 256 + low;
}

std::optional<XmlNode> read_game_xml(const std::filesystem::path& game_folder, std::string_view game_path) {
  auto bytes = read_game_resource(game_folder, game_path);
  if (!bytes) return std::nullopt;
  auto parsed = parse_game_xml(*bytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The result refers into root, which must outlive it.
const XmlNode& top_node(const XmlNode& root, std::string_view file_name) {
  const XmlNode* named = root.child(file_name);
  return named ? *named : root;
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  // from_chars takes a leading "-" but not "+", so one "+" is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<double> parse_f64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+')
    return std::nullopt;
  // Hexadecimal floats and "nan(...)" are not decimal notation.
  for (char c : text)
    if (c == 'x' || c == 'X' || c == '(') return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Checked before the range error, since from_chars moves end past the whole number even when its
  // value does not fit.
  if (end != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large a magnitude reads as infinity, too small as zero, as a decimal parser rounds.
    const bool negative = text.front() == '-';
    const auto e = text.find_first_of("eE");
    // An out-of-range result leaves v unset, so the exponent's sign picks the side: "1e999" gives
    // infinity and "-1e-999" gives -0.0.
    const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (ec != std::errc()) return std::nullopt;
  return v;
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  while (true) {
    const std::string_view word = first_word(text);
    if (word.empty()) break;
    words.push_back(word);
    // The pointer difference covers the white space skipped before the word: for " a b" it is 1,
    // plus 1 for "a", leaving " b". The words are views into the caller's text and must not
    // outlive it.
    text.remove_prefix(static_cast<std::size_t>(word.data() - text.data()) + word.size());
  }
  return words;
}

}  // namespace vantrel::gamedata
