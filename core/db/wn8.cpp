/*
 * Keeps the expected values per tank in wn8_exp and the display names of maps in battles filled.
 * parse_exp_file checks a JSON text strictly, parse_wn8_expected keys its rows by id, and
 * store_wn8_expected replaces the table's content in one transaction. refresh_reference_data joins
 * these steps: it loads the table, fills it from the built-in document when no usable row is
 * found, then renames maps if the number of known names differs from the one kept in the settings.
 */
#include "core/db/wn8.h"

#include <map>
#include <set>
#include <string>

#include "core/db/map_names.h"
#include "core/db/settings.h"
#include "core/util/json.h"

namespace vantrel::db {

namespace {

// Each row must have all of these, and they are checked in this order, so the first one missing is
// the one reported.
constexpr const char* kExpFields[] = {"IDNum", "expDef", "expFrag", "expSpot", "expDamage", "expWinRate"};

bool is_exp_field(const std::string& key) {
  for (const char* f : kExpFields)
    if (key == f) return true;
  return false;
}

const char* kind_of(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    case Json::value_t::number_float: return "a floating point number";
    // Signed and unsigned integers both end here.
    default: return "an integer";
  }
}

// A member name that occurs twice where it must occur once (found while parsing, since the parsed
// object keeps only the last).
struct DuplicateWatch {
  std::vector<std::set<std::string>> seen;  // one per open object
  std::string duplicate;
};

}  // namespace

Result<ExpFile> parse_exp_file(std::string_view text) {
  DuplicateWatch watch;
  // Depth counts the open containers: members of the outermost object are at depth 1, and members
  // of an object inside its "data" array at depth 3. Returning true keeps each value in the parsed
  // document.
  Json::parser_callback_t cb = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) {
      watch.seen.emplace_back();
    } else if (event == Json::parse_event_t::object_end) {
      if (!watch.seen.empty()) watch.seen.pop_back();
    } else if (event == Json::parse_event_t::key && !watch.seen.empty()) {
      const std::string key = parsed.get<std::string>();
      const bool watched = (depth == 1 && key == "data") || (depth == 3 && is_exp_field(key));
      // The insert fails when the name was already seen in the innermost open object. Only the
      // first such name is kept for the message.
      if (watched && !watch.seen.back().insert(key).second && watch.duplicate.empty()) watch.duplicate = key;
    }
    return true;
  };
  Json doc;
  try {
    doc = Json::parse(text.begin(), text.end(), cb);
  } catch (const Json::exception& e) {
    return Error(e.what());
  }
  if (!watch.duplicate.empty()) return make_error("duplicate field `{}`", watch.duplicate);
  if (!doc.is_object()) return make_error("invalid type: {}, expected struct ExpFile", kind_of(doc));
  auto it = doc.find("data");
  if (it == doc.end()) return Error("missing field `data`");
  if (!it->is_array()) return make_error("invalid type: {}, expected a sequence", kind_of(*it));
  ExpFile out;
  out.data.reserve(it->size());
  for (const Json& row : *it) {
    if (!row.is_object()) return make_error("invalid type: {}, expected struct Exp", kind_of(row));
    Exp e;
    for (const char* f : kExpFields) {
      auto m = row.find(f);
      if (m == row.end()) return make_error("missing field `{}`", f);
      const std::string name = f;
      if (name == "IDNum") {
        if (m->is_number_unsigned()) {
          // Tested while still unsigned, since the cast below would turn a larger value negative.
          if (m->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return make_error("invalid value: integer `{}`, expected i64", m->get<std::uint64_t>());
          e.IDNum = static_cast<std::int64_t>(m->get<std::uint64_t>());
        } else if (m->is_number_integer()) {
          e.IDNum = m->get<std::int64_t>();
        } else {
          return make_error("invalid type: {}, expected i64 for `IDNum`", kind_of(*m));
        }
        continue;
      }
      // Whole numbers are accepted as well: 3 is read as 3.0.
      if (!m->is_number()) return make_error("invalid type: {}, expected f64 for `{}`", kind_of(*m), name);
      const double v = m->get<double>();
      if (name == "expDef") e.expDef = v;
      else if (name == "expFrag") e.expFrag = v;
      else if (name == "expSpot") e.expSpot = v;
      else if (name == "expDamage") e.expDamage = v;
      else e.expWinRate = v;
    }
    out.data.push_back(e);
  }
  return out;
}

Result<Wn8Map> parse_wn8_expected(std::string_view json) {
  VT_TRY(ExpFile file, parse_exp_file(json));
  Wn8Map out;
  out.reserve(file.data.size());
  // When an id occurs in several rows, the last one wins.
  for (const Exp& e : file.data) out[e.IDNum] = e;
  return out;
}

Status store_wn8_expected(Connection& conn, const Wn8Map& map) {
  // The delete and the inserts share one transaction, so other connections see the old set or the
  // new one, never an empty table. SQLite does not nest BEGIN, so the caller must not have a
  // transaction open.
  VT_TRY(auto tx, Transaction::begin(conn, "BEGIN DEFERRED"));
  VT_TRY(auto n, conn.execute("DELETE FROM wn8_exp"));
  (void)n;
  VT_TRY(auto stmt, conn.prepare("INSERT INTO wn8_exp VALUES (?1,?2,?3,?4,?5,?6)"));
  for (const auto& [id, e] : map) {
    VT_TRY_STATUS(stmt->bind({e.IDNum, e.expDef, e.expFrag, e.expSpot, e.expDamage, e.expWinRate}));
    VT_TRY(bool row, stmt->step());
    (void)row;
  }
  stmt.reset();
  return tx.commit();
}

Result<Wn8Map> load_wn8_expected(Connection& conn) {
  VT_TRY(auto stmt, conn.prepare("SELECT tank_id,def,frag,spot,dmg,wr FROM wn8_exp"));
  Wn8Map out;
  while (true) {
    auto more = stmt->step();
    // A failed step ends the loop just as the end of the table does, and the rows read so far are
    // returned.
    if (!more.ok() || !*more) break;
    const Statement& s = *stmt;
    // SQLite types belong to values, not columns, so each value is checked. A row with a null or
    // text is left out, where reading it as a number would give 0 or a partial value.
    if (s.column_type(0) != SQLITE_INTEGER) continue;
    bool ok = true;
    double v[5];
    for (int i = 0; i < 5; ++i) {
      const int t = s.column_type(i + 1);
      if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) {
        ok = false;
        break;
      }
      v[i] = s.column_f64(i + 1);
    }
    if (!ok) continue;
    const std::int64_t id = s.column_i64(0);
    out[id] = Exp{id, v[0], v[1], v[2], v[3], v[4]};
  }
  return out;
}

namespace {

// Digits with one optional leading "+"; nothing for anything else or a value beyond 64 bits.
std::optional<std::uint64_t> read_count(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. If the limit were 255, 25 followed by a 6 would be
    // refused, as (255 - 6) / 10 is 24, while 25 followed by a 5 would pass.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

Status refresh_reference_data(Connection& conn) {
  VT_TRY(Wn8Map current, load_wn8_expected(conn));
  // The built-in values go in only when the table gave no usable row, so a set stored earlier is
  // left alone.
  if (current.empty()) {
    const auto doc = embedded::wn8_expected_builtin();
    VT_TRY(Wn8Map builtin,
           parse_wn8_expected(std::string_view(reinterpret_cast<const char*>(doc.data()), doc.size())));
    VT_TRY_STATUS(store_wn8_expected(conn, builtin));
  }

  const auto names = load_map_names();
  if (names->empty()) return {};
  const std::uint64_t count = names->size();
  if (auto stored = get_setting(conn, "map_names_n")) {
    // The count is the sign of change: the renaming runs when the setting is absent, is not a
    // number or differs from the present count.
    if (read_count(*stored) == count) return {};
  }
  // The names are gathered first, so no update changes battles while the query is still reading
  // it.
  std::vector<std::string> maps;
  (void)conn.query_each("SELECT DISTINCT map_name FROM battles", {}, [&](const Statement& s) {
    if (s.column_type(0) == SQLITE_TEXT) maps.push_back(s.column_text(0));
    return true;
  });
  for (const auto& map : maps) {
    // A map without a known display name keeps what its rows already hold.
    if (auto display = map_display_name(map)) {
      VT_TRY(auto n, conn.execute("UPDATE battles SET map_display=?1 WHERE map_name=?2", {*display, map}));
      (void)n;
    }
  }
  // Stored last: if an update fails, the old count remains and the next call does the renaming
  // again.
  return set_setting(conn, "map_names_n", std::to_string(count));
}

}  // namespace vantrel::db
