/*
 * Checks, parses, reads and writes JSON. Incoming text passes a size check and a nesting scan
 * before the parser sees it, while a value already built is measured by a walk with its own stack.
 * The tolerant readers give an empty optional when a value does not fit, and their keyed forms
 * pick a member through json_find before converting it. On the way out, non-finite numbers become
 * null, and dump_object_with merges ready-made texts among an object's members. Nothing is kept
 * between calls.
 */
#include "core/util/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "core/util/file.h"

namespace vantrel {

// Counts brackets only, without pairing "[" with "]"; malformed text is left for the parser to
// refuse. With limit 2, "[[1]]" passes and "[[[" stops at the third bracket.
bool json_nests_too_deep(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character, so that the quote in \" does not end the string and
        // expose brackets inside it.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

std::optional<std::string> json_value_over_limits(const Json& value, std::size_t max_bytes) {
  // Depth-first, each value with its depth; no recursion.
  std::vector<std::pair<const Json*, int>> stack{{&value, 0}};
  std::size_t bytes = 0;
  while (!stack.empty()) {
    // Copies the entry, since pop_back destroys the one on the stack.
    auto [v, depth] = stack.back();
    stack.pop_back();
    if (v->is_string()) {
      // The 2 is for the quotes; the 3 added per key below is for its quotes and colon. {"a":"xy"}
      // counts 2 + 4 + 4 = 10. Commas and escapes are not counted.
      bytes += v->get_ref<const std::string&>().size() + 2;
    } else if (!v->is_structured()) {
      bytes += 8;
    } else {
      // The root has depth 0, so a container at depth 511 is the 512th level and passes, and one
      // at 512 is refused, the same boundary as json_nests_too_deep.
      if (depth + 1 > kMaxJsonDepth) return fmt::format("nested more than {} levels deep", kMaxJsonDepth);
      bytes += 2;
      if (v->is_object()) {
        for (auto it = v->begin(); it != v->end(); ++it) {
          bytes += it.key().size() + 3;
          stack.emplace_back(&it.value(), depth + 1);
        }
      } else {
        for (const Json& child : *v) stack.emplace_back(&child, depth + 1);
      }
    }
    if (bytes > max_bytes) return fmt::format("larger than {}", limit_text(max_bytes));
  }
  return std::nullopt;
}

Result<Json> parse_json(std::string_view text, std::string_view what, std::size_t max_bytes) {
  // The size is compared first, so an over-long text is never scanned.
  if (text.size() > max_bytes) return make_error("{} is larger than {}", what, limit_text(max_bytes));
  if (json_nests_too_deep(text, kMaxJsonDepth))
    return make_error("{} is nested more than {} levels deep", what, kMaxJsonDepth);
  // The last argument turns exceptions off: a syntax error comes back as a discarded value, tested
  // next.
  Json out = Json::parse(text.begin(), text.end(), nullptr, false);
  if (out.is_discarded()) return make_error("{} is not valid JSON", what);
  return out;
}

namespace {

// Walks the text's events and stops at the first key already seen in the same object.
class RepeatedKeyFinder : public nlohmann::json_sax<Json> {
 public:
  // Stays empty unless a repeat stopped the walk, which tells that stop from a syntax error.
  std::optional<std::vector<std::string>> found;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    frames_.push_back(Frame{true, {}, {}});
    return true;
  }
  bool end_object() override {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    frames_.push_back(Frame{false, {}, {}});
    return true;
  }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }
  bool key(string_t& k) override {
    Frame& top = frames_.back();
    if (!top.keys.insert(k).second) {
      std::vector<std::string> path;
      // Leaves out the innermost frame, whose key is the repeated one, added below. Arrays add no
      // step: {"a":[{"b":1,"b":2}]} gives "a", "b".
      for (std::size_t i = 0; i + 1 < frames_.size(); ++i) {
        if (frames_[i].object) path.push_back(frames_[i].current);
      }
      path.push_back(k);
      found = std::move(path);
      return false;
    }
    top.current = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // One open object or array. `keys` holds the names seen so far in an object, and `current` the
  // one whose value is being read, from which the path is built.
  struct Frame {
    bool object;
    std::set<std::string> keys;
    std::string current;
  };
  std::vector<Frame> frames_;
};

}  // namespace

std::optional<std::vector<std::string>> first_repeated_key(std::string_view text) {
  RepeatedKeyFinder finder;
  (void)Json::sax_parse(text.begin(), text.end(), &finder);
  return std::move(finder.found);
}

std::string to_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::int64_t> json_i64(const Json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      auto u = value.get<std::uint64_t>();
      // Parsed non-negative integers are stored as unsigned; without this check
      // 18446744073709551615 would turn into -1.
      if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    double d = value.get<double>();
    // The bounds lie just inside the 64-bit range (about 9.223e18), because casting a double
    // outside it is undefined. The cast drops the fraction: -2.7 gives -2.
    if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    std::int64_t out = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec == std::errc() && p == s.data() + s.size()) return out;
    // Texts that are not plain integers, such as "12.7" or "1e3", go through a double and give 12
    // and 1000. The new value is a float, so this recurses only once.
    if (auto d = json_f64(value)) return json_i64(Json(*d));
  }
  return std::nullopt;
}

std::optional<double> json_f64(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    // strtod consumes nothing here, so the end test below would accept an empty text as 0.
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    // The whole text must be consumed, which refuses "12abc"; "inf", "nan" and an overflowing
    // "1e999" fail the finite test.
    if (end == s.c_str() + s.size() && std::isfinite(d)) return d;
  }
  return std::nullopt;
}

std::optional<std::string> json_str(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

// Unlike json_i64, refuses 3.0, "3" and true.
std::optional<std::int64_t> json_exact_i64(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return value.get<std::int64_t>();
}

std::optional<bool> json_bool(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v == 0 || v == 1) return v == 1;
  }
  return std::nullopt;
}

// The result points into `object`, so it is valid only while that member stays in place.
const Json* json_find(const Json& object, std::initializer_list<std::string_view> keys) {
  if (!object.is_object()) return nullptr;
  for (auto key : keys) {
    auto it = object.find(key);
    if (it != object.end() && !it->is_null()) return &*it;
  }
  return nullptr;
}

// The key is chosen before the conversion: if the first non-null member does not convert, later
// keys are not tried.
std::optional<std::int64_t> json_i64_at(const Json& object, std::initializer_list<std::string_view> keys) {
  const Json* v = json_find(object, keys);
  return v ? json_i64(*v) : std::nullopt;
}

std::optional<double> json_f64_at(const Json& object, std::initializer_list<std::string_view> keys) {
  const Json* v = json_find(object, keys);
  return v ? json_f64(*v) : std::nullopt;
}

std::optional<std::string> json_str_at(const Json& object, std::initializer_list<std::string_view> keys) {
  const Json* v = json_find(object, keys);
  return v ? json_str(*v) : std::nullopt;
}

void append_json_int(std::string& out, std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room.
  char buf[24];
  const char* end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out.append(buf, static_cast<std::size_t>(end - buf));
}

void append_json_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The writer dump() itself uses for numbers with a fraction (shortest text that reads back).
  std::array<char, 64> buf{};
  const char* end = nlohmann::detail::to_chars(buf.data(), buf.data() + buf.size(), value);
  out.append(buf.data(), static_cast<std::size_t>(end - buf.data()));
}

void append_json_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

Result<std::string> dump_object_with(const Json& object, std::vector<std::pair<std::string, std::string>> raw) {
  // The merge below relies on this order; the object's own keys already iterate in ascending
  // order.
  std::sort(raw.begin(), raw.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Every member as text first, in key order, then one buffer of the exact size: a page's raw
  // members run to megabytes, and growing the buffer around them copied them again each time.
  struct Member {
    const std::string* key;
    std::string key_text;
    // Points at a raw member's text to avoid copying it; null means the text is in `dumped`. `raw`
    // must stay unchanged until the output is built.
    const std::string* text;
    std::string dumped;
  };
  std::vector<Member> members;
  members.reserve(object.size() + raw.size());
  try {
    auto next = raw.begin();
    for (const auto& [key, value] : object.items()) {
      // Emits the raw members that sort before this key: with "a" and "c" in the object and "b" in
      // raw, "b" is added just before "c".
      for (; next != raw.end() && next->first < key; ++next) {
        members.push_back({&next->first, Json(next->first).dump(), &next->second, {}});
      }
      // dump() throws on text that is not UTF-8, which the catch turns into an Error. Raw texts
      // are inserted as given, without a check.
      members.push_back({&key, Json(key).dump(), nullptr, value.dump()});
    }
    for (; next != raw.end(); ++next) members.push_back({&next->first, Json(next->first).dump(), &next->second, {}});
  } catch (const std::exception& e) {
    return Error(e.what());
  }
  // 2 for the braces, then 2 per member for its colon and comma; the first member has no comma,
  // which leaves one byte spare.
  std::size_t size = 2;
  for (const Member& m : members) size += m.key_text.size() + (m.text ? m.text->size() : m.dumped.size()) + 2;
  std::string out;
  out.reserve(size);
  out += '{';
  for (const Member& m : members) {
    if (out.size() > 1) out += ',';
    out += m.key_text;
    out += ':';
    out += m.text ? *m.text : m.dumped;
  }
  out += '}';
  return out;
}

Json json_number(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

Json json_number(const std::optional<double>& value) {
  if (!value) return nullptr;
  return json_number(*value);
}

Json point3_to_json(const Point3& point) {
  Json out = Json::array();
  for (double v : point) out.push_back(json_number(v));
  return out;
}

Json points3_to_json(const std::vector<Point3>& points) {
  Json out = Json::array();
  for (const auto& p : points) out.push_back(point3_to_json(p));
  return out;
}

}  // namespace vantrel
