// The Filter that most page commands take: which of the user's battles a page is about.
// Owns reading it from a command's JSON argument and writing it back as compact JSON for cache keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::db {

// Twelve fields; their order is the order of the JSON keys when written and of the array form.
struct Filter {
  std::optional<std::int64_t> days;                       // last N play days, today included
  std::optional<std::vector<std::int64_t>> bonus_types;   // empty list: no condition
  std::optional<std::int64_t> tank_id;
  std::optional<std::string> map;                         // compared unchanged, empty text too
  std::optional<std::string> platoon;                     // "solo", "platoon"; anything else: no condition
  std::optional<std::int64_t> tier;                       // applied after reading
  std::optional<std::int64_t> mate;                       // account id of a platoon mate
  std::optional<std::int64_t> since;                      // ts >= since
  std::optional<std::int64_t> until;                      // ts < until
  std::optional<std::vector<std::string>> difficulties;   // empty list: no condition
  bool clan = false;                                      // include other players' clan replays
  std::optional<std::string> family;                      // empty text: no condition

  bool operator==(const Filter&) const = default;
};

// Reads a filter from an object (unknown keys such as "_v" ignored) or from an array of nine to
// twelve values in field order. The error's message is the bare reason, for example
// "invalid type: floating point `7.0`, expected i64".
Result<Filter> read_filter(const Json& value);

// The argument-error text every command uses: "invalid args `KEY` for command `COMMAND`: REASON".
std::string invalid_args_message(std::string_view key, std::string_view command, std::string_view reason);

// read_filter for the `filter` argument of a command: a failure reads
// "invalid args `filter` for command `COMMAND`: REASON".
Result<Filter> parse_filter(const Json& value, std::string_view command);

// Appends the filter as one compact JSON object holding all twelve keys in field order.
void write_filter_json(std::string& out, const Filter& filter);
// "[" + the filter's object + "]": the argument array of a command whose one argument is the filter.
std::string filter_to_json(const Filter& filter);
// "[" + the filter's object + "," + the ids array (in the order given) + "]": the cache key of a
// command that takes a filter and a list of ids.
std::string filter_ids_cache_key(const Filter& filter, const std::vector<std::int64_t>& ids);
// Appends "[]" or "[1,2,3]".
void write_int_list(std::string& out, const std::vector<std::int64_t>& values);
// Appends one integer as the next element of the JSON array being written at the end of `out`:
// a comma goes before it unless the array is still empty (the text ends in "[").
void write_int_element(std::string& out, std::int64_t value);

// How the JSON reader names a value it did not expect: "null", "boolean `true`", "integer `5`",
// "floating point `7.0`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const Json& value);

}  // namespace vantrel::db
