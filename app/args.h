// Reading a command's camelCase arguments from its call body, with the argument errors every
// command reports alike: "invalid args `KEY` for command `NAME`: REASON".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ipc.h"
#include "core/db/filter.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::app {

// "invalid type: FOUND, expected WHAT", FOUND as db::describe_json_value names the value.
std::string invalid_type(const Json& found, std::string_view expected);

// The argument error of one key.
Error invalid_args(std::string_view key, std::string_view command, std::string_view reason);

class Args {
 public:
  Args(std::string_view command, const Body& body) : command_(command), body_(body) {}

  // A reader turns the value found under a key into T, or fails with the reason text.
  template <typename T>
  using Reader = std::function<Result<T>(const Json&)>;

  // Required: a missing key is an error; the reader decides about null.
  template <typename T>
  Result<T> required(std::string_view key, const Reader<T>& reader) const {
    VT_TRY(const Json* value, find(key));
    if (!value) return invalid_args(key, command_, missing_reason(key));
    auto read = reader(*value);
    if (!read.ok()) return invalid_args(key, command_, read.error().message());
    return std::move(read).value();
  }
  // Optional: a missing key or null is absent.
  template <typename T>
  Result<std::optional<T>> optional(std::string_view key, const Reader<T>& reader) const {
    VT_TRY(const Json* value, find(key));
    if (!value || value->is_null()) return std::optional<T>();
    auto read = reader(*value);
    if (!read.ok()) return invalid_args(key, command_, read.error().message());
    return std::optional<T>(std::move(read).value());
  }

  Result<std::string> text(std::string_view key) const { return required<std::string>(key, read_text); }
  Result<std::optional<std::string>> opt_text(std::string_view key) const {
    return optional<std::string>(key, read_text);
  }
  Result<bool> boolean(std::string_view key) const { return required<bool>(key, read_bool); }
  Result<std::int64_t> i64(std::string_view key) const { return required<std::int64_t>(key, read_i64); }
  Result<std::optional<std::int64_t>> opt_i64(std::string_view key) const {
    return optional<std::int64_t>(key, read_i64);
  }
  // A list of texts, in the order given with repeats (an empty list included).
  Result<std::vector<std::string>> text_list(std::string_view key) const {
    return required<std::vector<std::string>>(key, read_text_list);
  }
  // Any JSON value, null included; only a missing key is an error.
  Result<Json> any(std::string_view key) const { return required<Json>(key, read_any); }
  // An object whose members are all texts.
  Result<std::map<std::string, std::string>> text_map(std::string_view key) const {
    return required<std::map<std::string, std::string>>(key, read_text_map);
  }

  // The readers, usable with required()/optional() and inside other readers.
  static Result<std::string> read_text(const Json& value);
  static Result<bool> read_bool(const Json& value);
  static Result<std::int64_t> read_i64(const Json& value);
  // A list of texts, in the order given.
  static Result<std::vector<std::string>> read_text_list(const Json& value);
  // A list of i64 values, in the order given.
  static Result<std::vector<std::int64_t>> read_i64_list(const Json& value);
  // A whole number from 0 to 2^64 - 1.
  static Result<std::uint64_t> read_u64(const Json& value);
  // A page `Filter` (object or array form).
  static Result<db::Filter> read_filter(const Json& value);
  static Result<Json> read_any(const Json& value);
  static Result<std::map<std::string, std::string>> read_text_map(const Json& value);

 private:
  // The value under the key (nullptr when missing); an error for a raw-bytes body.
  Result<const Json*> find(std::string_view key) const;
  std::string missing_reason(std::string_view key) const;

  std::string_view command_;
  const Body& body_;
};

}  // namespace vantrel::app
