/*
 * Turns loosely shaped JSON into numbers, texts and one fixed statistics row. A lookup walks the
 * alternative keys in the caller's order, finds a matching member and hands it to a check that
 * either converts it or lets the next alternative try. Number texts pass through a strict decimal
 * parser that checks the whole grammar before converting. The row builder sits on top of these
 * lookups and brings win rate and survival to percent where the data allows. Nothing is kept
 * between calls.
 */
#include "core/career/readers.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vantrel::career {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes outside A to Z pass unchanged, so the comparison does not depend on the C locale.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The first entry (in key order) whose key matches, or nullptr.
const Json* first_match(const Json& object, std::string_view key) {
  // Key order decides between spellings that differ in case only: with both "WN8" and "wn8"
  // present, the uppercase one comes first in byte order and the other is not looked at.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (same_ignoring_ascii_case(it.key(), key)) return &it.value();
  }
  return nullptr;
}

// `qualify` turns a found value into a T or refuses it, which lets the number and text lookups
// share one walk.
template <typename T, typename Qualify>
std::optional<T> lookup(const Json& value, KeyVariants keys, Qualify qualify) {
  if (!value.is_object() || value.empty()) return std::nullopt;
  for (std::string_view key : keys) {
    const Json* found = first_match(value, key);
    if (!found) continue;
    // A refused value does not end the search: {"winrate": null, "wr": 52} still gives 52 for the
    // keys winrate, wr.
    if (auto got = qualify(*found)) return got;
  }
  return std::nullopt;
}

// "52.5%" reads as 52.5. A text of '%' alone becomes empty, which the parser refuses, and blanks
// are not trimmed.
std::optional<double> numeric(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (!v.is_string()) return std::nullopt;
  std::string_view text = v.get_ref<const std::string&>();
  while (!text.empty() && text.back() == '%') text.remove_suffix(1);
  return parse_decimal(text);
}

// For a checked decimal text: the power of ten of its first non-zero digit plus one (positive
// for a value of at least 1), which tells an overflow from an underflow without the C locale.
long long decimal_order(std::string_view text) {
  // Example: in "0.001e5" the point is at 1 and the first non-zero digit at 4, so the mantissa
  // gives -(4 - 1 - 1) = -2 and the exponent lifts it to 3, the order of 100.
  const std::size_t e = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = text.substr(e + 1);
    const bool minus = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    // The cap keeps a very long exponent from overflowing the integer; at 1e9 the sign of the
    // result is already settled for any text of ordinary length.
    for (char c : digits) exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000);
    if (minus) exponent = -exponent;
  }
  // Without a point, find gives npos and the minimum places the point after the last digit.
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  // A mantissa of zeros has no order; 0 makes the caller choose zero, not infinity.
  if (first == std::string_view::npos) return 0;
  const long long order =
      first < point ? static_cast<long long>(point - first) : -static_cast<long long>(first - point - 1);
  return order + exponent;
}

}  // namespace

// The sign is taken off first because from_chars does not accept a leading '+'. A second sign then
// fails the digit check, so "+-5" gives nothing.
std::optional<double> parse_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  double magnitude = 0;
  if (same_ignoring_ascii_case(text, "inf") || same_ignoring_ascii_case(text, "infinity")) {
    magnitude = INFINITY;
  } else if (same_ignoring_ascii_case(text, "nan")) {
    magnitude = NAN;
  } else {
    // digits [. digits] or . digits, then an optional exponent; at least one digit before the exponent.
    std::size_t i = 0, digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
      ++i;
      while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    }
    // Refuses texts such as "." and "e5", which have no digit before the exponent.
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
      ++i;
      if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
      std::size_t exp_digits = 0;
      while (i < text.size() && is_digit(text[i])) ++i, ++exp_digits;
      if (exp_digits == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    // from_chars ignores the locale but stops quietly at the first character it cannot use, hence
    // the full grammar check before it and the test of `end` after it.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec == std::errc::result_out_of_range) {
      // On a range error from_chars leaves `magnitude` untouched and does not tell which way it
      // went. "1e400" has order 401 and becomes infinity, "1e-400" has order -399 and becomes 0.
      magnitude = decimal_order(text) > 0 ? INFINITY : 0.0;
    } else if (ec != std::errc() || end != text.data() + text.size()) {
      return std::nullopt;
    }
  }
  return negative ? -magnitude : magnitude;
}

// The result is a reference, so `account` must outlive its use; the static null serves the paths
// with nothing to refer to.
const Json& random_or_all_stats(const Json& account) {
  static const Json kNull;
  if (!account.is_object()) return kNull;
  auto stats = account.find("statistics");
  if (stats == account.end() || !stats->is_object()) return kNull;
  if (auto random = stats->find("random"); random != stats->end() && random->is_object()) {
    if (auto battles = random->find("battles"); battles != random->end()) {
      if (auto b = json_exact_i64(*battles); b && *b > 0) return *random;
    }
  }
  // Returned without a type check, so a caller must be ready for a value that is not an object.
  if (auto all = stats->find("all"); all != stats->end()) return *all;
  return kNull;
}

std::optional<double> has_numeric_field(const Json& value, KeyVariants keys) {
  return lookup<double>(value, keys, numeric);
}

std::optional<std::string> text_field(const Json& value, KeyVariants keys) {
  return lookup<std::string>(value, keys, [](const Json& v) -> std::optional<std::string> {
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
  });
}

Json tomato_stats_row(const Json& value) {
  const auto battles = has_numeric_field(value, {"battles"});
  const auto wins = has_numeric_field(value, {"wins"});
  const bool some_battles = battles && *battles > 0;

  std::optional<double> winrate = has_numeric_field(value, {"winrate", "wr"});
  // With battles known, 0.53 becomes 53 while 53.2 stays; without them 0.53 is left as it is,
  // since it cannot be told from a tiny percentage.
  if (winrate) {
    // A fraction when at most 1 (and only when the battle count says there were battles).
    if (some_battles && *winrate <= 1) *winrate *= 100;
  } else if (some_battles && wins) {
    // 26 wins in 50 battles give 52.
    winrate = *wins / *battles * 100;
  }

  std::optional<double> survival = has_numeric_field(value, {"survival", "survivalRate"});
  // A survival rate that is given directly is taken as it stands, without the scaling used for win
  // rate.
  if (!survival) {
    const auto total_survived = has_numeric_field(value, {"totalSurvived"});
    // Once both totals are present this branch is final: with 0 battles survival stays null and
    // `survived` is not consulted.
    if (total_survived && battles) {
      if (*battles > 0) survival = *total_survived / *battles * 100;
    } else if (auto survived = has_numeric_field(value, {"survived"})) {
      // 0.31 becomes 31, 1 becomes 100, and 140 is held at 100.
      survival = *survived <= 1 ? *survived * 100 : std::fmin(*survived, 100.0);
    }
  }

  Json row = Json::object();
  row["battles"] = json_number(battles);
  row["winrate"] = json_number(winrate);
  row["wn8"] = json_number(has_numeric_field(value, {"wn8", "overallWN8"}));
  row["wnx"] = json_number(has_numeric_field(value, {"wnx", "overallWNX"}));
  row["dpg"] = json_number(has_numeric_field(value, {"dpg", "avg_damage", "damage"}));
  row["assist"] = json_number(has_numeric_field(value, {"assist", "apg", "avg_assist"}));
  row["tier"] = json_number(has_numeric_field(value, {"tier", "avgTier", "avg_tier"}));
  row["frags"] = json_number(has_numeric_field(value, {"frags", "avg_frags", "kpg"}));
  row["kd"] = json_number(has_numeric_field(value, {"kd"}));
  row["dmg_ratio"] = json_number(has_numeric_field(value, {"dmgRatio", "damageRatio"}));
  row["spots"] = json_number(has_numeric_field(value, {"spots", "spotted", "avg_spots"}));
  row["survival"] = json_number(survival);
  row["decap"] = json_number(has_numeric_field(value, {"decap", "def"}));
  return row;
}

}  // namespace vantrel::career
