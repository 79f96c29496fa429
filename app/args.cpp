/*
 * Turns JSON call arguments into typed values and words the errors when that fails. Args::find
 * locates a key, a static reader converts the value, and the templates in the header join the two:
 * a reader returns only the bare reason, which they wrap with the key and command. Readers don't
 * convert across types, so the text "5" is not accepted as a number.
 */
#include "app/args.h"

#include <fmt/format.h>

#include <cstdint>

#include "core/db/filter.h"

namespace vantrel::app {
std::string invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", db::describe_json_value(found), expected);
}

Error invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return Error(db::invalid_args_message(key, command, reason));
}

// Has three outcomes: a finished error for a bytes body, nullptr for a missing key or a body that
// is no object, otherwise a pointer into body_, valid only as long as that body lives unchanged.
Result<const Json*> Args::find(std::string_view key) const {
  if (std::holds_alternative<Bytes>(body_)) {
    return invalid_args(key, command_,
                        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                    command_, key));
  }
  const Json& body = std::get<Json>(body_);
  if (!body.is_object()) return static_cast<const Json*>(nullptr);
  auto it = body.find(key);
  if (it == body.end()) return static_cast<const Json*>(nullptr);
  return &*it;
}

std::string Args::missing_reason(std::string_view key) const {
  return fmt::format("command {} missing required key {}", command_, key);
}

Result<std::string> Args::read_text(const Json& value) {
  if (!value.is_string()) return Error(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<bool> Args::read_bool(const Json& value) {
  if (!value.is_boolean()) return Error(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<std::int64_t> Args::read_i64(const Json& value) {
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    // Checked before the cast, which could not represent the value: 9223372036854775808 is one
    // over INT64_MAX and fails.
    if (u > static_cast<std::uint64_t>(INT64_MAX)) {
      return make_error("invalid value: {}, expected i64", db::describe_json_value(value));
    }
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  // Floating-point numbers land here too, so 3.0 is refused although it is whole.
  return Error(invalid_type(value, "i64"));
}

namespace {

// A JSON array read element by element, in order.
template <typename T>
Result<std::vector<T>> read_list(const Json& value, Result<T> (*element_reader)(const Json&)) {
  if (!value.is_array()) return Error(invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    // The first bad element fails the entire list, and the reason doesn't say at which position it
    // stood.
    VT_TRY(T v, element_reader(element));
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace

Result<std::vector<std::string>> Args::read_text_list(const Json& value) { return read_list(value, read_text); }

Result<std::vector<std::int64_t>> Args::read_i64_list(const Json& value) { return read_list(value, read_i64); }

Result<std::uint64_t> Args::read_u64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // A signed value can still fit: 7 held as signed passes, while -1 gets "invalid value" rather
  // than "invalid type".
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
    return make_error("invalid value: {}, expected u64", db::describe_json_value(value));
  }
  return Error(invalid_type(value, "u64"));
}

Result<db::Filter> Args::read_filter(const Json& value) { return db::read_filter(value); }

Result<Json> Args::read_any(const Json& value) { return value; }

Result<std::map<std::string, std::string>> Args::read_text_map(const Json& value) {
  if (!value.is_object()) return Error(invalid_type(value, "a map"));
  std::map<std::string, std::string> out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    // One member that isn't a text, null included, fails the whole map.
    if (!it->is_string()) return Error(invalid_type(*it, "a string"));
    out.emplace(it.key(), it->get<std::string>());
  }
  return out;
}

}  // namespace vantrel::app
