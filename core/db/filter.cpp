/*
 * Turns a JSON argument into a Filter and turns a Filter back into compact JSON text. Reading goes
 * through one per-field switch that both accepted shapes share: an object finds the field by its
 * key, an array by its position. The small typed readers below that switch refuse a wrong kind
 * instead of converting it, and the first refusal travels up unchanged until parse_filter puts the
 * command's name around it. Writing emits each field on every call, in a fixed order, so equal
 * filters give equal text and the result can serve as a cache key. No state is kept between calls.
 */
#include "core/db/filter.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace vantrel::db {

namespace {

constexpr std::uint64_t kMaxI64 = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// JSON text of a string with the writer's standard escaping (never throws on bad UTF-8).
std::string quoted(const std::string& text) { return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace); }

// Shortest decimal that reads back as the same double: ".0" on whole numbers, exponent form
// outside 1e-4 <= |x| < 1e16 ("1e21", "1.5e-7").
std::string format_float(double v) {
  // NaN and the infinities must leave here: their to_chars text has no 'e', and the split into
  // digits and exponent below relies on finding one.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Zero compares below 1e-4, so without this line it would come out in exponent form as "0e0".
  // signbit is needed because -0.0 == 0.0.
  if (v == 0.0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same double. The
  // rest only moves the point: 1234.5 arrives as "1.2345e+03" and becomes digits "12345" with
  // exponent 3.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string sign;
  if (!sci.empty() && sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const auto epos = sci.find('e');
  std::string digits = sci.substr(0, epos);
  // atoi takes the sign and the zero padding, so "e-07" becomes -7 and is later printed without
  // padding, as in "1.5e-7".
  const int exp = std::atoi(sci.c_str() + epos + 1);
  if (auto dot = digits.find('.'); dot != std::string::npos) digits.erase(dot, 1);
  const int n = static_cast<int>(digits.size());
  const double mag = std::fabs(v);
  if (mag >= 1e16 || mag < 1e-4) {
    std::string out = sign + digits.substr(0, 1);
    if (n > 1) out += "." + digits.substr(1);
    return out + "e" + std::to_string(exp);
  }
  // The digits end at or before the units place, so zeros fill the gap: 1200 has digits "12" and
  // exponent 3, which gives two zeros and "1200.0".
  if (exp >= n - 1) return sign + digits + std::string(static_cast<std::size_t>(exp - n + 1), '0') + ".0";
  // The point falls inside the digits, after exp + 1 of them: "12345" with exponent 3 splits into
  // "1234" and "5".
  if (exp >= 0) {
    return sign + digits.substr(0, static_cast<std::size_t>(exp + 1)) + "." +
           digits.substr(static_cast<std::size_t>(exp + 1));
  }
  // Here exp runs from -4 to -1, so the zero count is never negative: 0.00025 has digits "25" and
  // exponent -4, giving three zeros after the point.
  return sign + "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
}

Error invalid_type(const Json& found, std::string_view expected) {
  return make_error("invalid type: {}, expected {}", describe_json_value(found), expected);
}

// Null becomes an absent value, not an error. Floats are refused even when whole, so 7.0 does not
// pass for 7.
Result<std::optional<std::int64_t>> read_i64(const Json& v) {
  if (v.is_null()) return std::optional<std::int64_t>{};
  // This test has to precede is_number_integer, which is also true for unsigned values. Otherwise
  // 9223372036854775808 would skip the range check and turn negative in the conversion.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > kMaxI64) return make_error("invalid value: integer `{}`, expected i64", u);
    return std::optional<std::int64_t>(static_cast<std::int64_t>(u));
  }
  if (v.is_number_integer()) return std::optional<std::int64_t>(v.get<std::int64_t>());
  return invalid_type(v, "i64");
}

Result<std::optional<std::string>> read_text(const Json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  if (v.is_string()) return std::optional<std::string>(v.get<std::string>());
  return invalid_type(v, "a string");
}

// Null gives an absent list, while [] gives a present, empty one. The writer keeps the two apart
// as null and [].
Result<std::optional<std::vector<std::int64_t>>> read_int_list(const Json& v) {
  using Out = std::optional<std::vector<std::int64_t>>;
  if (v.is_null()) return Out{};
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<std::int64_t> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    // An element has no "absent": null is a wrong kind here.
    if (e.is_null()) return invalid_type(e, "i64");
    VT_TRY(auto x, read_i64(e));
    // x holds a value here, because null, the one input that read_i64 reports as absent, was
    // refused above.
    out.push_back(*x);
  }
  return Out(std::move(out));
}

Result<std::optional<std::vector<std::string>>> read_text_list(const Json& v) {
  using Out = std::optional<std::vector<std::string>>;
  if (v.is_null()) return Out{};
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    if (!e.is_string()) return invalid_type(e, "a string");
    out.push_back(e.get<std::string>());
  }
  return Out(std::move(out));
}

// Unlike the optional readers, this one refuses null: a caller that wants the default must leave
// the key or position out.
Result<bool> read_bool(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return invalid_type(v, "a boolean");
}

// Field positions, in the order of the struct.
enum Field { kDays, kBonusTypes, kTankId, kMap, kPlatoon, kTier, kMate, kSince, kUntil, kDifficulties, kClan, kFamily };
// Indexed by Field: a key's place here is the number that read_field switches on, so both lists
// and kFieldCount must change together.
constexpr std::string_view kKeys[] = {"days",  "bonus_types", "tank_id", "map",          "platoon", "tier",
                                      "mate",  "since",       "until",   "difficulties", "clan",    "family"};
constexpr std::size_t kFieldCount = 12;
// An array must reach through `until`; the positions after it (difficulties, clan, family) may be
// missing and then keep their defaults.
constexpr std::size_t kRequiredPositions = 9;

Status read_field(Filter& f, int field, const Json& v) {
  switch (field) {
    case kDays: {
      VT_TRY(f.days, read_i64(v));
      // Zero passes, and so does an absent value; just negative counts are refused.
      if (f.days && *f.days < 0)
        return make_error("invalid value: integer `{}` for `days`, expected 0 or more", *f.days);
      break;
    }
    case kBonusTypes: { VT_TRY(f.bonus_types, read_int_list(v)); break; }
    case kTankId: { VT_TRY(f.tank_id, read_i64(v)); break; }
    case kMap: { VT_TRY(f.map, read_text(v)); break; }
    case kPlatoon: { VT_TRY(f.platoon, read_text(v)); break; }
    case kTier: { VT_TRY(f.tier, read_i64(v)); break; }
    case kMate: { VT_TRY(f.mate, read_i64(v)); break; }
    case kSince: { VT_TRY(f.since, read_i64(v)); break; }
    case kUntil: { VT_TRY(f.until, read_i64(v)); break; }
    case kDifficulties: { VT_TRY(f.difficulties, read_text_list(v)); break; }
    case kClan: { VT_TRY(f.clan, read_bool(v)); break; }
    case kFamily: { VT_TRY(f.family, read_text(v)); break; }
    default: break;
  }
  return {};
}

int field_of_key(const std::string& key) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (kKeys[i] == key) return static_cast<int>(i);
  }
  return -1;
}

void write_opt_int(std::string& out, const std::optional<std::int64_t>& v) {
  out += v ? std::to_string(*v) : "null";
}

void write_opt_text(std::string& out, const std::optional<std::string>& v) {
  out += v ? quoted(*v) : "null";
}

}  // namespace

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", format_float(value.get<double>()));
    case Json::value_t::string:
      return "string " + quoted(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    default:
      return "unit value";
  }
}

Result<Filter> read_filter(const Json& value) {
  Filter f;
  if (value.is_object()) {
    // Keys come in ascending byte order, so of several bad values the first key's is reported.
    for (auto it = value.begin(); it != value.end(); ++it) {
      const int field = field_of_key(it.key());
      // Skipped before its value is looked at, so an unknown key may hold any kind of JSON.
      if (field < 0) continue;
      VT_TRY_STATUS(read_field(f, field, it.value()));
    }
    return f;
  }
  if (value.is_array()) {
    const std::size_t n = value.size();
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      // The values present are read before a short length is noticed, so a bad value among them is
      // reported first. With n = 8 the error comes at i = 8; with n = 9 the loop stops quietly at
      // i = 9.
      if (i >= n) {
        if (i < kRequiredPositions) {
          return make_error("invalid length {}, expected struct Filter with 12 elements", n);
        }
        break;
      }
      VT_TRY_STATUS(read_field(f, static_cast<int>(i), value[i]));
    }
    // Checked after the loop, so a bad value in the first twelve positions is reported rather than
    // the excess length.
    if (n > kFieldCount) return make_error("invalid length {}, expected fewer elements in array", n);
    return f;
  }
  return invalid_type(value, "struct Filter");
}

std::string invalid_args_message(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

Result<Filter> parse_filter(const Json& value, std::string_view command) {
  auto f = read_filter(value);
  if (!f.ok()) return Error(invalid_args_message("filter", command, f.error().message()));
  return f;
}

void write_int_list(std::string& out, const std::vector<std::int64_t>& values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(values[i]);
  }
  out += ']';
}

void write_int_element(std::string& out, std::int64_t value) {
  // The last character alone decides: after "[[1],[" no comma is added, after "[[1],[2" one is.
  // The caller writes the brackets itself.
  if (!out.empty() && out.back() != '[') out += ',';
  out += std::to_string(value);
}

// Absent fields are written as null rather than left out, and the output is an object that
// read_filter accepts again.
void write_filter_json(std::string& out, const Filter& f) {
  out += "{\"days\":";
  write_opt_int(out, f.days);
  out += ",\"bonus_types\":";
  if (f.bonus_types) {
    write_int_list(out, *f.bonus_types);
  } else {
    out += "null";
  }
  out += ",\"tank_id\":";
  write_opt_int(out, f.tank_id);
  out += ",\"map\":";
  write_opt_text(out, f.map);
  out += ",\"platoon\":";
  write_opt_text(out, f.platoon);
  out += ",\"tier\":";
  write_opt_int(out, f.tier);
  out += ",\"mate\":";
  write_opt_int(out, f.mate);
  out += ",\"since\":";
  write_opt_int(out, f.since);
  out += ",\"until\":";
  write_opt_int(out, f.until);
  out += ",\"difficulties\":";
  if (f.difficulties) {
    out += '[';
    for (std::size_t i = 0; i < f.difficulties->size(); ++i) {
      if (i) out += ',';
      out += quoted((*f.difficulties)[i]);
    }
    out += ']';
  } else {
    out += "null";
  }
  out += ",\"clan\":";
  out += f.clan ? "true" : "false";
  out += ",\"family\":";
  write_opt_text(out, f.family);
  out += '}';
}

std::string filter_to_json(const Filter& filter) {
  std::string out = "[";
  write_filter_json(out, filter);
  out += ']';
  return out;
}

// The ids are not sorted, so [1,2] and [2,1] make different keys for the same filter.
std::string filter_ids_cache_key(const Filter& filter, const std::vector<std::int64_t>& ids) {
  std::string out = "[";
  write_filter_json(out, filter);
  out += ',';
  write_int_list(out, ids);
  out += ']';
  return out;
}

}  // namespace vantrel::db
