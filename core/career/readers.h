// Tolerant readers of stored online answers: the statistics block of a Wargaming account entry,
// numbers and texts under alternative keys (ASCII letter case ignored), and the compact
// statistics row of one Tomato answer object. They never fail: what cannot be used reads as
// nothing (null in the row).
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/json.h"

namespace vantrel::career {

using KeyVariants = std::initializer_list<std::string_view>;

// statistics.random when its `battles` is a JSON integer above 0, else statistics.all (of any
// type), else a null. Refers into `account` (or to a static null).
const Json& random_or_all_stats(const Json& account);

// The number under the first alternative that gives one: a JSON number, or a text that reads in
// full as a decimal number once its trailing '%' are dropped. For each alternative only the
// first matching key in key order is looked at.
std::optional<double> has_numeric_field(const Json& value, KeyVariants keys);
// The same lookup for a JSON text.
std::optional<std::string> text_field(const Json& value, KeyVariants keys);

// {battles, winrate, wn8, wnx, dpg, assist, tier, frags, kd, dmg_ratio, spots, survival, decap},
// each a number or null (a value that is not an object gives thirteen nulls).
Json tomato_stats_row(const Json& value);

// A text that reads in full as a decimal floating-point number (or inf, infinity, nan), with an
// optional sign; nothing else is accepted.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace vantrel::career
