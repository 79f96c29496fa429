// The periods of the recap page: which day, week (Monday to Sunday), month or year a play day
// falls in, how a period is written for people (English names, ISO week numbers), the period
// before one, and the lists of periods that hold the user's battles.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/filter.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::recap {

// The four kinds, in the order of the period lists.
inline constexpr std::string_view kPeriodKinds[] = {"day", "week", "month", "year"};

// The key of the period of `kind` that holds the play day ("%Y-%m-%d"): the day itself, the
// Monday on or before it, "%Y-%m", or "%Y" for "year" and any kind not known. Nothing when the
// play day is no such date.
std::optional<std::string> recap_period_key(std::string_view kind, std::string_view play_day);

// "Wednesday 5 March 2025", "Week 10 · 3–9 March 2025", "March 2025"; a year, a kind not known or
// a key that does not read comes back unchanged. Never fails.
std::string recap_period_label(std::string_view kind, std::string_view key);

// The key of the period before a week ("%Y-%m-%d" minus 7 days), a month ("%Y-%m" of the day before
// its first) or any other kind but "day" (the key read as a signed 32-bit number, minus 1). Nothing
// for "day" and for a key that does not read so: the previous day with battles is then asked for.
std::optional<std::string> previous_period_key(std::string_view kind, std::string_view key);

// The periods holding battles under the filter (its time range left out), per kind newest first:
// {"day": [{"battles", "key", "label"}, ...], "week": [...], "month": [...], "year": [...]}.
Result<Json> build_recap_periods(db::Connection& conn, db::Filter filter);

// The filter a recap reads: the same without its time range (days, since, until).
db::Filter recap_filter(const db::Filter& filter);

}  // namespace vantrel::recap
