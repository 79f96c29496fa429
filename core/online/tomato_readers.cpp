/*
 * Pulls fields, times, item lists, routes and battle counts out of JSON answers whose key names
 * and nesting vary. The field readers go through find_field, which builds on find_key, and convert
 * the one value it returns. The route search exists twice: find_route_points walks a parsed tree,
 * while read_route_answer parses into FlatJson and walks that, so a rule changed in one walk must
 * be changed in the other to keep the results equal. parse_log_page parses with a callback that
 * drops surplus list items on the way.
 */
#include "core/online/tomato_readers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/util/text.h"
#include "core/util/utf8.h"

namespace vantrel::online {

namespace {

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// Rounded half away from zero and saturated; not-a-number gives 0.
std::int64_t float_to_int(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // 2^63 is the first double above the range; -2^63 is in it.
  if (r >= 9223372036854775808.0) return kI64Max;
  if (r <= -9223372036854775808.0) return kI64Min;
  // Casting a double outside the 64-bit range is undefined, so both ends are ruled out before this
  // line. 2.5 gives 3 and -2.5 gives -3.
  return static_cast<std::int64_t>(r);
}

// A decimal floating-point text: optional sign, digits with an optional fraction, optional
// exponent. Words such as "inf" or "nan" are no decimal number.
std::optional<double> parse_decimal_float(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // Refuses a second sign and the words from_chars would read as infinity or not-a-number; ".5"
  // passes.
  if (body.empty() || !((body[0] >= '0' && body[0] <= '9') || body[0] == '.')) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  // The whole text has to be used, so "12abc" is refused. An out-of-range number also gets past
  // this line, since from_chars still moves p behind it.
  if (p != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large gives an infinity, too small a zero, as a float reader would.
    const auto e = body.find_first_of("eE");
    // A minus after the exponent letter marks a number too small: "1e-400" gives 0, "1e400"
    // infinity, which float_to_int then turns into the largest integer.
    const bool small = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
    v = small ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal when ASCII letters are compared without case; every other byte must be equal.
bool fold_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && fold(a[i]) != fold(b[i])) return false;
  return true;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Needs text already checked by all_digits; callers pass two or four digits, so the int cannot
// overflow.
int digits_value(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March here, which puts a leap day at the end of its year. Traced for
  // 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 -
  // 719468 = 0.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is shifted by 399 first to round down: -1
  // gives era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // (153 * month + 2) / 5 gives the days before a month counted from March as 0: April gives 31,
  // May 61.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool valid_date(std::int64_t y, int m, int d) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return false;
  const int max = m == 2 && leap_year(y) ? 29 : kDays[m - 1];
  return d <= max;
}

std::optional<std::int64_t> civil_seconds(std::int64_t y, int mo, int d, int h, int mi, int s) {
  // Second 60 is let through for leap seconds, so 23:59:60 equals the next midnight. Hour 24 is
  // refused. Hour, minute and second must not be negative, as there is no lower check.
  if (!valid_date(y, mo, d) || h > 23 || mi > 59 || s > 60) return std::nullopt;
  return days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + s;
}

// YYYY-MM-DD, a 'T', 't' or space, hh:mm:ss, an optional fraction, and Z or +-hh:mm.
std::optional<std::int64_t> parse_rfc3339(std::string_view t) {
  // The shortest form, such as 1970-01-01T00:00:00Z, has 20 characters, so the fixed positions
  // read below, 19 included, exist.
  if (t.size() < 20) return std::nullopt;
  if (!all_digits(t.substr(0, 4)) || t[4] != '-' || !all_digits(t.substr(5, 2)) || t[7] != '-' ||
      !all_digits(t.substr(8, 2)))
    return std::nullopt;
  if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return std::nullopt;
  if (!all_digits(t.substr(11, 2)) || t[13] != ':' || !all_digits(t.substr(14, 2)) || t[16] != ':' ||
      !all_digits(t.substr(17, 2)))
    return std::nullopt;
  std::size_t i = 19;
  if (t[i] == '.') {
    ++i;
    const std::size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    // A dot needs at least one digit; the fraction itself is skipped, not rounded, so 05.9 counts
    // as second 5.
    if (i == start) return std::nullopt;
  }
  // Ending before a zone is a refusal; read_time_field then tries parse_plain_utc.
  if (i >= t.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (t[i] == 'Z' || t[i] == 'z') {
    if (i + 1 != t.size()) return std::nullopt;
  } else if (t[i] == '+' || t[i] == '-') {
    const std::string_view off = t.substr(i + 1);
    if (off.size() != 5 || !all_digits(off.substr(0, 2)) || off[2] != ':' || !all_digits(off.substr(3, 2)))
      return std::nullopt;
    const int oh = digits_value(off.substr(0, 2));
    const int om = digits_value(off.substr(3, 2));
    if (oh > 23 || om > 59) return std::nullopt;
    offset = (oh * 3600 + om * 60) * (t[i] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  auto local =
      civil_seconds(digits_value(t.substr(0, 4)), digits_value(t.substr(5, 2)), digits_value(t.substr(8, 2)),
                    digits_value(t.substr(11, 2)), digits_value(t.substr(14, 2)), digits_value(t.substr(17, 2)));
  if (!local) return std::nullopt;
  // An offset east of UTC is ahead of it and is subtracted: 02:00:00+02:00 on 1970-01-01 gives
  // 7200 - 7200 = 0.
  return *local - offset;
}

// "%Y-%m-%d %H:%M:%S" as UTC: each field one or more digits (the year may carry a sign), the
// whole text used.
std::optional<std::int64_t> parse_plain_utc(std::string_view t) {
  // The shared read position: number and expect advance it, so the calls below must stay in the
  // order of the text. "2024-1-2 3:4:5" is accepted.
  std::size_t i = 0;
  auto number = [&](std::size_t max_digits, bool allow_sign) -> std::optional<std::int64_t> {
    bool negative = false;
    if (allow_sign && i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    const std::size_t start = i;
    // Nine digits at most keep the value well within 64 bits, and a digit too many stays unread
    // and fails the next expect: in "2024-123-01" the month takes 12 and then finds 3 instead of
    // the dash.
    std::int64_t v = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9' && i - start < max_digits) v = v * 10 + (t[i++] - '0');
    if (i == start) return std::nullopt;
    return negative ? -v : v;
  };
  auto expect = [&](char c) {
    if (i < t.size() && t[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  auto y = number(9, true);
  if (!y || !expect('-')) return std::nullopt;
  auto mo = number(2, false);
  if (!mo || !expect('-')) return std::nullopt;
  auto d = number(2, false);
  if (!d || !expect(' ')) return std::nullopt;
  auto h = number(2, false);
  if (!h || !expect(':')) return std::nullopt;
  auto mi = number(2, false);
  if (!mi || !expect(':')) return std::nullopt;
  auto s = number(2, false);
  if (!s || i != t.size()) return std::nullopt;
  return civil_seconds(*y, static_cast<int>(*mo), static_cast<int>(*d), static_cast<int>(*h), static_cast<int>(*mi),
                       static_cast<int>(*s));
}

const Json* find_item_list_at(const Json& value, int level) {
  if (value.is_array()) return &value;
  if (!value.is_object() || level > 2) return nullptr;
  // The order of kItemListKeys decides, and each key is followed to its end before the next one;
  // an empty array counts as found.
  for (std::string_view key : kItemListKeys) {
    if (const Json* member = find_key(value, key)) {
      if (const Json* list = find_item_list_at(*member, level + 1)) return list;
    }
  }
  return nullptr;
}

std::optional<RoutePoint> next_route_point(const Json& e) {
  if (e.is_array()) {
    const std::size_t n = e.size();
    if (n < 2 || n > 4) return std::nullopt;
    for (const Json& v : e)
      if (!v.is_number()) return std::nullopt;
    // Which positions hold x and z depends on the length: 0 and 1 of two, 1 and 2 of three, 1 and
    // 3 of four.
    if (n == 2) return RoutePoint{e[0].get<double>(), e[1].get<double>()};
    if (n == 3) return RoutePoint{e[1].get<double>(), e[2].get<double>()};
    return RoutePoint{e[1].get<double>(), e[3].get<double>()};
  }
  if (e.is_object()) {
    const Json* x = find_key(e, "x");
    if (!x || !x->is_number()) return std::nullopt;
    const Json* z = find_key(e, "z");
    // A z that is missing or no number is replaced by y, so objects with x and y work too.
    if (!z || !z->is_number()) z = find_key(e, "y");
    if (!z || !z->is_number()) return std::nullopt;
    return RoutePoint{x->get<double>(), z->get<double>()};
  }
  return std::nullopt;
}

void visit_route(const Json& value, int depth, std::vector<RoutePoint>& best) {
  if (depth >= 7) return;
  if (value.is_array()) {
    const std::size_t n = value.size();
    // best holds the route to beat: a list needs at least ten elements, and more of them than best
    // has points. A list of equal length therefore does not replace an earlier one.
    if (n >= 10 && n > best.size()) {
      std::vector<RoutePoint> points;
      bool inside = true;
      for (const Json& e : value) {
        if (auto p = next_route_point(e)) {
          // The negated comparisons also reject not-a-number. One point outside the range spoils
          // the list, while elements that are no points merely count against the share below.
          if (!(std::fabs(p->x) < 2500) || !(std::fabs(p->z) < 2500)) inside = false;
          points.push_back(*p);
        }
      }
      // At least nine in ten elements must be points, tested in whole numbers to avoid rounding:
      // of 10 elements 9 are enough, of 15 it takes 14.
      if (10 * points.size() >= 9 * n && inside) {
        best = std::move(points);
        return;
      }
    }
    const std::size_t visit = std::min<std::size_t>(n, 64);
    for (std::size_t i = 0; i < visit; ++i) visit_route(value[i], depth + 1, best);
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.items()) visit_route(member, depth + 1, best);
  }
}

// A parsed JSON text as a flat list of nodes in document order, each container followed by its
// members (an object's as a key node and then the value) and knowing where it ends. Filled by
// the JSON library's own event parser, so that it takes and refuses the same texts and reads the
// same numbers as a parse into a tree.
struct FlatJson {
  enum class Kind : std::uint8_t { null, boolean, integer, unsigned_integer, floating, string, key, array, object };
  // For {"a":[1,2]} the nodes are object (end 5, count 1), key, array (end 5, count 2), 1 and 2,
  // at indexes 0 to 4.
  struct Node {
    Kind kind = Kind::null;
    std::uint32_t end = 0;    // containers: the index after the last member
    std::uint32_t count = 0;  // containers: elements or members
    std::uint32_t text = 0;   // strings and keys: index into texts
    union {
      bool b;
      std::int64_t i;
      std::uint64_t u;
      double f;
    };
    Node() : i(0) {}
  };
  std::vector<Node> nodes;
  std::vector<std::string> texts;

  bool is_number(std::size_t n) const {
    const Kind k = nodes[n].kind;
    return k == Kind::integer || k == Kind::unsigned_integer || k == Kind::floating;
  }
  // Call only where is_number holds: for any other kind the last line would read a union member
  // that was not set.
  double number(std::size_t n) const {
    const Node& v = nodes[n];
    if (v.kind == Kind::integer) return static_cast<double>(v.i);
    if (v.kind == Kind::unsigned_integer) return static_cast<double>(v.u);
    return v.f;
  }
  // The index after the value at n.
  std::size_t next(std::size_t n) const {
    const Kind k = nodes[n].kind;
    return k == Kind::array || k == Kind::object ? nodes[n].end : n + 1;
  }
  // An object's members as the tree holds them: in key order, a repeated key by its last value.
  std::vector<std::pair<std::string_view, std::size_t>> members(std::size_t n) const {
    std::vector<std::pair<std::string_view, std::size_t>> out;
    out.reserve(nodes[n].count);
    // m stands on a key and m + 1 on its value, so next(m + 1) is the following key.
    for (std::size_t m = n + 1; m < nodes[n].end; m = next(m + 1)) out.emplace_back(texts[nodes[m].text], m + 1);
    // Stability matters: equal keys stay in document order, so the loop below can keep the last of
    // each run. {"b":1,"a":2,"b":3} ends as a with 2 and b with 3. The names are views into texts
    // and last no longer than it.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::string_view, std::size_t>> unique;
    unique.reserve(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (i + 1 < out.size() && out[i + 1].first == out[i].first) continue;
      unique.push_back(out[i]);
    }
    return unique;
  }
};

// Turns parse events into nodes appended to the FlatJson it was given, which must outlive it.
// Returning false from an event ends the parse, and sax_parse then reports failure.
class FlatJsonBuilder : public nlohmann::json_sax<Json> {
 public:
  explicit FlatJsonBuilder(FlatJson& out) : out_(out) {}
  bool null() override {
    value(FlatJson::Kind::null);
    return true;
  }
  bool boolean(bool v) override {
    value(FlatJson::Kind::boolean).b = v;
    return true;
  }
  bool number_integer(number_integer_t v) override {
    value(FlatJson::Kind::integer).i = v;
    return true;
  }
  bool number_unsigned(number_unsigned_t v) override {
    value(FlatJson::Kind::unsigned_integer).u = v;
    return true;
  }
  bool number_float(number_float_t v, const string_t&) override {
    value(FlatJson::Kind::floating).f = v;
    return true;
  }
  bool string(string_t& v) override {
    value(FlatJson::Kind::string).text = text(v);
    return true;
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(FlatJson::Kind::object); }
  bool key(string_t& k) override {
    // Object members are counted here and array elements in value, so that a member is not counted
    // twice.
    ++out_.nodes[open_.back()].count;
    FlatJson::Node& n = out_.nodes.emplace_back();
    n.kind = FlatJson::Kind::key;
    n.text = text(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(FlatJson::Kind::array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::uint32_t text(string_t& v) {
    out_.texts.push_back(std::move(v));
    return static_cast<std::uint32_t>(out_.texts.size() - 1);
  }
  // The returned reference holds only until the next node is appended, because nodes may move when
  // it grows; callers fill it at once.
  FlatJson::Node& value(FlatJson::Kind kind) {
    if (!open_.empty() && out_.nodes[open_.back()].kind == FlatJson::Kind::array) ++out_.nodes[open_.back()].count;
    FlatJson::Node& n = out_.nodes.emplace_back();
    n.kind = kind;
    return n;
  }
  bool open(FlatJson::Kind kind) {
    // value looks at the innermost open container, so it must run before the new one is pushed.
    value(kind);
    open_.push_back(out_.nodes.size() - 1);
    return true;
  }
  bool close() {
    out_.nodes[open_.back()].end = static_cast<std::uint32_t>(out_.nodes.size());
    open_.pop_back();
    return true;
  }
  FlatJson& out_;
  // Indexes of the containers still open, innermost last; pointers would dangle when nodes grows.
  std::vector<std::size_t> open_;
};

// find_key's choice among an object's members for a one-letter key: the exact letter, else the
// other case of it.
std::optional<std::size_t> flat_letter(const std::vector<std::pair<std::string_view, std::size_t>>& members,
                                       char lower) {
  const char upper = static_cast<char>(lower - 'a' + 'A');
  std::optional<std::size_t> folded;
  for (const auto& [k, v] : members) {
    if (k.size() != 1) continue;
    if (k[0] == lower) return v;
    // Upper case sorts before lower case, so the loop goes on after a folded hit in case the exact
    // letter follows.
    if (k[0] == upper && !folded) folded = v;
  }
  return folded;
}

std::optional<RoutePoint> flat_route_point(const FlatJson& j, std::size_t e) {
  const FlatJson::Node& n = j.nodes[e];
  if (n.kind == FlatJson::Kind::array) {
    // This check also keeps the writes to v within its four places.
    if (n.count < 2 || n.count > 4) return std::nullopt;
    double v[4];
    std::size_t c = 0;
    for (std::size_t m = e + 1; m < n.end; m = j.next(m)) {
      if (!j.is_number(m)) return std::nullopt;
      v[c++] = j.number(m);
    }
    if (c == 2) return RoutePoint{v[0], v[1]};
    if (c == 3) return RoutePoint{v[1], v[2]};
    return RoutePoint{v[1], v[3]};
  }
  if (n.kind == FlatJson::Kind::object) {
    const auto members = j.members(e);
    const auto x = flat_letter(members, 'x');
    if (!x || !j.is_number(*x)) return std::nullopt;
    auto z = flat_letter(members, 'z');
    if (!z || !j.is_number(*z)) z = flat_letter(members, 'y');
    if (!z || !j.is_number(*z)) return std::nullopt;
    return RoutePoint{j.number(*x), j.number(*z)};
  }
  return std::nullopt;
}

// visit_route over the flat nodes.
void flat_visit_route(const FlatJson& j, std::size_t at, int depth, std::vector<RoutePoint>& best) {
  if (depth >= 7) return;
  const FlatJson::Node& value = j.nodes[at];
  if (value.kind == FlatJson::Kind::array) {
    const std::size_t n = value.count;
    if (n >= 10 && n > best.size()) {
      std::vector<RoutePoint> points;
      points.reserve(n);
      bool inside = true;
      for (std::size_t e = at + 1; e < value.end; e = j.next(e)) {
        if (auto p = flat_route_point(j, e)) {
          if (!(std::fabs(p->x) < 2500) || !(std::fabs(p->z) < 2500)) inside = false;
          points.push_back(*p);
        }
      }
      if (10 * points.size() >= 9 * n && inside) {
        best = std::move(points);
        return;
      }
    }
    std::size_t visited = 0;
    for (std::size_t e = at + 1; e < value.end && visited < 64; e = j.next(e), ++visited)
      flat_visit_route(j, e, depth + 1, best);
  } else if (value.kind == FlatJson::Kind::object) {
    // members gives the tree's key order, which matters because of two complete routes of equal
    // length the one visited first stays.
    for (const auto& [key, member] : j.members(at)) flat_visit_route(j, member, depth + 1, best);
  }
}

// The value at n as a tree, down to `levels` levels of objects: the deeper objects empty, every
// array empty. Enough for the field readers, which look two objects deep and then at a found
// object's "name" and "display_name".
Json flat_shallow(const FlatJson& j, std::size_t n, int levels) {
  const FlatJson::Node& v = j.nodes[n];
  switch (v.kind) {
    case FlatJson::Kind::null:
      return nullptr;
    case FlatJson::Kind::boolean:
      return v.b;
    case FlatJson::Kind::integer:
      return v.i;
    case FlatJson::Kind::unsigned_integer:
      return v.u;
    case FlatJson::Kind::floating:
      return v.f;
    case FlatJson::Kind::string:
      return j.texts[v.text];
    case FlatJson::Kind::array:
      // An empty array rather than null: find_field skips null and would go on to another key,
      // where a full tree would stop at the array.
      return Json::array();
    case FlatJson::Kind::object: {
      Json out = Json::object();
      if (levels <= 0) return out;
      // Members are assigned in document order, so a repeated key ends with its last value, as in
      // a parsed tree.
      for (std::size_t m = n + 1; m < v.end; m = j.next(m + 1))
        out[j.texts[j.nodes[m].text]] = flat_shallow(j, m + 1, levels - 1);
      return out;
    }
    case FlatJson::Kind::key:
      break;
  }
  return nullptr;
}

constexpr std::array<std::string_view, 3> kTankBattleIdKeys{"tank_id", "tankId", "id"};
constexpr std::array<std::string_view, 1> kBattlesKey{"battles"};

void collect_at(const Json& value, int depth, std::map<std::int64_t, std::int64_t>& out) {
  if (value.is_array()) {
    for (const Json& e : value) {
      auto t = read_int_field(e, kTankBattleIdKeys);
      auto b = read_int_field(e, kBattlesKey);
      if (t && b) {
        // A later entry for the same id replaces the earlier count; nothing is added up. An id
        // below 1 is dropped, and its element is not searched further.
        if (*t >= 1) out[*t] = *b;
      } else if (depth <= 3) {
        // The recursion goes down to depth 4, where arrays are still read for entries but nothing
        // deeper is entered.
        collect_at(e, depth + 1, out);
      }
    }
  } else if (value.is_object() && depth <= 3) {
    for (const auto& [key, member] : value.items()) collect_at(member, depth + 1, out);
  }
}

}  // namespace

// An exact match wins, then the first key in byte order that differs only in case. The result may
// be a null value, and it points into object, so it is valid only while that stays unchanged.
const Json* find_key(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it != object.end()) return &*it;
  for (auto m = object.begin(); m != object.end(); ++m)
    if (fold_equal(m.key(), key)) return &*m;
  return nullptr;
}

// The item's own members are tried under every key before any sub-object, so a late key on the
// item beats the first key inside one. A null counts as missing.
const Json* find_field(const Json& item, TomatoKeys keys) {
  if (!item.is_object()) return nullptr;
  for (std::string_view key : keys) {
    const Json* v = find_key(item, key);
    if (v && !v->is_null()) return v;
  }
  // The sub-objects as find_key finds them, gathered in one pass over the members.
  std::array<const Json*, kFieldSubObjects.size()> exact{}, folded{};
  for (auto m = item.begin(); m != item.end(); ++m) {
    const std::string& name = m.key();
    // A shorter or longer name added to kFieldSubObjects needs this range widened, or it would not
    // be found.
    if (name.size() < 5 || name.size() > 7) continue;  // the lengths of the sub-object names
    for (std::size_t i = 0; i < kFieldSubObjects.size(); ++i) {
      if (name == kFieldSubObjects[i]) {
        exact[i] = &*m;
      } else if (!folded[i] && fold_equal(name, kFieldSubObjects[i])) {
        folded[i] = &*m;
      }
    }
  }
  for (std::size_t i = 0; i < kFieldSubObjects.size(); ++i) {
    // An exact name hides a folded one even when its value is no object; the next sub-object name
    // is then tried.
    const Json* inner = exact[i] ? exact[i] : folded[i];
    if (!inner || !inner->is_object()) continue;
    for (std::string_view key : keys) {
      const Json* v = find_key(*inner, key);
      if (v && !v->is_null()) return v;
    }
  }
  return nullptr;
}

std::optional<std::int64_t> value_to_int(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      return u > static_cast<std::uint64_t>(kI64Max) ? kI64Max : static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_float:
      return float_to_int(value.get<double>());
    case Json::value_t::string: {
      // Text is read as a decimal and then rounded, so "12.5" gives 13.
      auto v = parse_decimal_float(trim_unicode_space(value.get_ref<const std::string&>()));
      if (!v) return std::nullopt;
      return float_to_int(*v);
    }
    case Json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    default:
      return std::nullopt;
  }
}

std::optional<std::int64_t> read_int_field(const Json& item, TomatoKeys keys) {
  const Json* v = find_field(item, keys);
  // Only the first non-null field counts: if it cannot be converted, the remaining keys are not
  // tried.
  return v ? value_to_int(*v) : std::nullopt;
}

std::optional<std::string> read_text_field(const Json& item, TomatoKeys keys) {
  const Json* v = find_field(item, keys);
  if (!v) return std::nullopt;
  if (v->is_number()) return v->dump();
  if (v->is_string()) return v->get<std::string>();
  if (v->is_object()) {
    if (const Json* name = find_key(*v, "name")) {
      if (name->is_string()) return name->get<std::string>();
      // A name that is no string ends the search; display_name is used only when there is no name
      // at all.
      return std::nullopt;
    }
    if (const Json* name = find_key(*v, "display_name"); name && name->is_string()) return name->get<std::string>();
  }
  return std::nullopt;
}

std::optional<std::int64_t> read_time_field(const Json& item) {
  const Json* v = find_field(item, kBattleTimeKeys);
  if (!v) return std::nullopt;
  if (v->is_number()) {
    auto t = value_to_int(*v);
    if (!t) return std::nullopt;
    // Numbers from 100000000001 up are taken as milliseconds: 1700000000000 gives 1700000000,
    // while 1700000000 stays as it is.
    return *t >= 100000000001 ? *t / 1000 : *t;
  }
  if (!v->is_string()) return std::nullopt;
  const std::string& text = v->get_ref<const std::string&>();
  if (text.size() >= 19) {
    if (auto t = parse_rfc3339(text)) return t;
  }
  if (auto t = parse_plain_utc(text)) return t;
  return parse_whole_number(text);
}

const Json* find_item_list(const Json& answer) { return find_item_list_at(answer, 0); }

Result<Json> parse_log_page(std::string_view text, std::size_t max_items) {
  constexpr std::string_view kWhat = "Tomato log page";
  if (json_nests_too_deep(text, kMaxJsonDepth))
    return make_error("{} is nested more than {} levels deep", kWhat, kMaxJsonDepth);
  // One frame per open container, as the parser's depth counts them. An array is an item list
  // where find_item_list_at would look for one: the answer itself, or reached from it through
  // item-list keys only, at most three of them.
  struct Frame {
    bool array = false;
    bool item_list = false;
    int level = -1;  // an object on the item-list path: the keys that led to it; -1 off the path
    std::size_t count = 0;
    std::string key;  // an object's last key
  };
  std::vector<Frame> frames;
  // The frame a new value goes into decides whether it is kept; answers the new value's frame.
  auto place = [&](int depth, bool& keep) {
    // depth is the number of containers around the new value, so frames beyond it belong to
    // finished ones and must go before back() is used; the parser sends no end event for a dropped
    // container.
    if (depth >= 0 && static_cast<std::size_t>(depth) < frames.size()) frames.resize(static_cast<std::size_t>(depth));
    Frame child;
    keep = true;
    if (frames.empty()) {
      child.item_list = true;
      child.level = 0;
      return child;
    }
    Frame& parent = frames.back();
    if (parent.array) {
      ++parent.count;
      // With max_items 2, items 1 and 2 stay and the third and later ones are dropped; they are
      // still parsed, so a syntax error in them fails the page.
      keep = !parent.item_list || parent.count <= max_items;
      return child;
    }
    if (parent.level >= 0 && parent.level <= 2) {
      for (std::string_view key : kItemListKeys) {
        if (fold_equal(parent.key, key)) {
          child.item_list = true;
          child.level = parent.level + 1;
          break;
        }
      }
    }
    return child;
  };
  Json::parser_callback_t callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
    bool keep = true;
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start: {
        Frame child = place(depth, keep);
        child.array = event == Json::parse_event_t::array_start;
        if (child.array) {
          // Clearing the level ends the path here: an object inside a list is an item, and lists
          // within it are kept whole.
          child.level = -1;
        } else {
          child.item_list = false;
        }
        frames.push_back(std::move(child));
        return keep;
      }
      case Json::parse_event_t::key:
        if (depth >= 1 && static_cast<std::size_t>(depth) <= frames.size()) {
          frames.resize(static_cast<std::size_t>(depth));
          frames.back().key = parsed.is_string() ? parsed.get<std::string>() : std::string();
        }
        return true;
      case Json::parse_event_t::value:
        (void)place(depth, keep);
        // Plain values go through place as well, because they too count as items of a list.
        return keep;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (depth >= 0 && static_cast<std::size_t>(depth) < frames.size())
          frames.resize(static_cast<std::size_t>(depth));
        return true;
    }
    return true;
  };
  // The last argument turns exceptions off; bad text comes back as a discarded value, tested next.
  Json out = Json::parse(text.begin(), text.end(), callback, false);
  if (out.is_discarded()) return make_error("{} is not valid JSON", kWhat);
  return out;
}

std::vector<RoutePoint> find_route_points(const Json& answer) {
  std::vector<RoutePoint> best;
  visit_route(answer, 0, best);
  return best;
}

void collect_tank_battles(const Json& answer, std::map<std::int64_t, std::int64_t>& out) { collect_at(answer, 0, out); }

void sort_tanks_by_battles(std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>& tanks) {
  // Most battles first, by the second element; equal counts keep their order.
  std::stable_sort(tanks.begin(), tanks.end(),
                   [](const auto& a, const auto& b) { return std::get<1>(a) > std::get<1>(b); });
}

std::optional<RouteAnswer> read_route_answer(std::string_view text) {
  // The limits of parse_json.
  if (text.size() > kMaxJsonBytes || json_nests_too_deep(text, kMaxJsonDepth)) return std::nullopt;
  FlatJson flat;
  flat.nodes.reserve(text.size() / 6 + 1);
  FlatJsonBuilder builder(flat);
  if (!Json::sax_parse(text.data(), text.data() + text.size(), &builder) || flat.nodes.empty()) return std::nullopt;
  RouteAnswer out;
  flat_visit_route(flat, 0, 0, out.points);
  // Three levels cover the answer, a sub-object and a field's own object, whose "name" must still
  // be there.
  const Json fields = flat_shallow(flat, 0, 3);
  out.map = read_text_field(fields, kRouteMapKeys);
  out.ts = read_time_field(fields);
  // A missing map, time or route does not fail the answer; out just lacks it.
  return out;
}

}  // namespace vantrel::online
