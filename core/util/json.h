// JSON helpers: parsing into a Result, and tolerant reads of values that may arrive as numbers
// or as texts, or under one of several keys.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/error.h"

namespace vantrel {

using Json = nlohmann::json;

// The limits of every JSON text read from outside: arrays and objects nested at most this deep,
// and texts of at most this many bytes (a reader may name a smaller size of its own).
inline constexpr int kMaxJsonDepth = 512;
inline constexpr std::size_t kMaxJsonBytes = std::size_t{16} << 20;

// True when the text nests arrays and objects deeper than the limit (strings are skipped). Runs
// over the text without recursion, so that it is safe on any input.
bool json_nests_too_deep(std::string_view text, int limit);
// Why a value built elsewhere breaks the same limits, or none: nested deeper than kMaxJsonDepth,
// or larger than `max_bytes` as text (counted as its strings and keys, 8 bytes per other value).
// Walks without recursion.
std::optional<std::string> json_value_over_limits(const Json& value, std::size_t max_bytes = kMaxJsonBytes);

// Parses a JSON text; a syntax error, a text longer than `max_bytes` or one nested deeper than
// kMaxJsonDepth becomes an Error naming what was being read.
Result<Json> parse_json(std::string_view text, std::string_view what = "JSON", std::size_t max_bytes = kMaxJsonBytes);
// The first object key of a JSON text that repeats within its own object, as the keys from the
// top down to it (the repeated key last); nothing when every key is unique or the text does not
// parse. The parsed value keeps only one of the repeated members, so callers that must refuse
// them ask this of the text.
std::optional<std::vector<std::string>> first_repeated_key(std::string_view text);
// Compact text of a value (object keys in ascending byte order).
std::string to_compact(const Json& value);

// Writers of compact JSON text, each appending exactly what dump() writes for the value, for a
// page that writes the large part of its answer directly instead of building it as values.
void append_json_int(std::string& out, std::int64_t value);
void append_json_number(std::string& out, double value);  // null where NaN or infinite, as json_number
void append_json_bool(std::string& out, bool value);
// The compact text of `object` with the `raw` members merged in at their places among its keys,
// each raw member given as its key and its value's text (keys the object does not have). Fails
// with the JSON writer's message where dump() would refuse the object (a text that is not UTF-8).
Result<std::string> dump_object_with(const Json& object, std::vector<std::pair<std::string, std::string>> raw);

// A number as JSON: null where it is NaN or infinite (they have no JSON form), or missing.
Json json_number(double value);
Json json_number(const std::optional<double>& value);

// Tolerant readers: a number, a numeric text or a boolean where a number is expected.
std::optional<std::int64_t> json_i64(const Json& value);
std::optional<double> json_f64(const Json& value);
std::optional<std::string> json_str(const Json& value);  // texts only
std::optional<bool> json_bool(const Json& value);        // booleans and 0/1
// Strict: only a JSON number written without a fraction that fits a signed 64-bit integer.
std::optional<std::int64_t> json_exact_i64(const Json& value);

// The member under the first of the keys that is present and not null; nullptr when none is.
const Json* json_find(const Json& object, std::initializer_list<std::string_view> keys);
std::optional<std::int64_t> json_i64_at(const Json& object, std::initializer_list<std::string_view> keys);
std::optional<double> json_f64_at(const Json& object, std::initializer_list<std::string_view> keys);
std::optional<std::string> json_str_at(const Json& object, std::initializer_list<std::string_view> keys);

// Points of three numbers as JSON: [a, b, c], and a list of them; a non-finite value is written as null.
using Point3 = std::array<double, 3>;
Json point3_to_json(const Point3& point);
Json points3_to_json(const std::vector<Point3>& points);

}  // namespace vantrel
