// Building the battle record from a replay's JSON blocks (arena meta block and battle results),
// with the value readings every step shares and the event naming of special modes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/records.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::replay {

// Reads a number leniently: integers as they are (unsigned past the signed range: INT64_MAX),
// fractions truncated toward zero and clamped, booleans 1/0; anything else (texts, infinite and
// NaN numbers too) 0.
std::int64_t lenient_int(const Json* value);
std::int64_t lenient_int(const Json& object, std::string_view key);
// An integer within the signed 64-bit range, else nothing.
std::optional<std::int64_t> exact_int(const Json* value);
std::optional<std::int64_t> exact_int(const Json& object, std::string_view key);
// A text value copied, anything else the empty text.
std::string text_or_empty(const Json& object, std::string_view key);
// An object key read as a signed decimal integer ("+"/"-" then digits only); 0 otherwise.
std::int64_t id_from_key(std::string_view key);

// The account a player whose account the file does not give is stored under: minus his vehicle
// id (never a real account id, which is positive). Readers take accounts below 1 for unknown
// players.
std::int64_t stand_in_account(std::int64_t vehicle_id);

// The member under key when value is an object holding it; nullptr otherwise.
const Json* member(const Json& value, std::string_view key);

// The meta block's "dateTime" ("%d.%m.%Y %H:%M:%S") taken as UTC, in Unix seconds; 0 when the
// text does not read as such a date.
std::int64_t parse_meta_date_time(const std::string& text);
// Builds the battle record. No record (nullopt) when the blocks hold no results block (the
// player left before the end). Errors: "result block not array", "empty result", "no personal",
// "no personal tank".
Result<std::optional<db::BattleRecord>> build_battle(const std::vector<Json>& blocks);

// The phase counters (phase reached, phases total) of a personal tank entry.
std::pair<std::int64_t, std::int64_t> phase_counters(const Json& entry);

// One dated game event: its kind ("halloween", "maneuvers", ...), first and last day ("%Y-%m-%d",
// both inclusive) and display name.
struct CalendarRow {
  std::string_view key, first, last, name;
};
// The built-in calendar of game events, grouped by kind, in date order within a kind.
std::span<const CalendarRow> event_calendar();

// Dated events: the display name of the first row with this key whose first..last days hold
// date ("%Y-%m-%d"); nothing when none does.
std::optional<std::string> calendar_event_name(std::string_view key, std::string_view date);
bool is_waffentrager_tag(std::string_view text);
std::vector<std::string> title_words(std::string_view slug);

}  // namespace vantrel::replay
