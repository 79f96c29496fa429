// The marks table: one indexed statement per save, list or delete, on the connection given.
#include "core/status/feedback.h"

#include <algorithm>
#include <set>

#include "core/util/text.h"

namespace vantrel::status {

namespace {

// The non-empty pieces of a stored reasons text, split at each ",".
std::vector<std::string> split_reasons(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The bound includes the end of the text so that the last piece passes through the same steps;
  // start then becomes size + 1 and the loop stops. "a,,b" gives "a" and "b", and an empty text
  // gives nothing.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    if (comma > start) out.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

// The counterpart of split_reasons. A comma inside a reason would make two of it on reading back,
// so pass only reasons that hold none.
std::string join_reasons(const std::vector<std::string>& reasons) {
  std::string out;
  for (const std::string& r : reasons) {
    if (!out.empty()) out += ',';
    out += r;
  }
  return out;
}

// The pointer leads into the object and is valid only while that object lives unchanged. A key
// that is present with a JSON null gives a pointer, not nullptr, so callers check the type as
// well.
const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A value of another type is stored as NULL, the same as a missing one, and is not reported.
db::Value text_or_null(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (v && v->is_string()) return db::Value(v->get<std::string>());
  return db::Value();
}

// A JSON value of the mark list for a column that must be an integer, or text, or may be null.
bool as_int(const db::Value& v, Json& out) {
  if (!v.is_int()) return false;
  out = v.int_opt().value();
  return true;
}
bool as_int_or_null(const db::Value& v, Json& out) {
  if (v.is_null()) {
    out = nullptr;
    return true;
  }
  return as_int(v, out);
}
bool as_text_or_null(const db::Value& v, Json& out) {
  if (v.is_null()) {
    out = nullptr;
    return true;
  }
  if (!v.is_text()) return false;
  out = v.text_opt().value();
  return true;
}

// A filter bound as NULL is switched off by its IS NULL test, so two NULLs list every mark. The
// inner query gives NULL when the battle has no such player. list_feedback reads the columns by
// position, 0 to 10, so the order here and the indices there must change together.
constexpr std::string_view kListSql =
    "SELECT f.id, f.arena_id, f.account_id, f.plan, f.scenario, f.rating, f.reasons, f.note, f.ts, f.updated,\n"
    "        (SELECT name FROM battle_players p WHERE p.arena_id=f.arena_id AND p.account_id=f.account_id)\n"
    "        FROM feedback f WHERE (?1 IS NULL OR f.arena_id=?1) AND (?2 IS NULL OR f.plan=?2) ORDER BY f.updated "
    "DESC";

}  // namespace

// Unknown and non-text entries are dropped without an error. Order and repeats stay as given.
std::vector<std::string> keep_known_reasons(const Json& reasons) {
  std::vector<std::string> kept;
  if (!reasons.is_array()) return kept;
  for (const Json& r : reasons) {
    if (!r.is_string()) continue;
    const auto& text = r.get_ref<const std::string&>();
    if (std::find(std::begin(kMarkReasons), std::end(kMarkReasons), text) != std::end(kMarkReasons)) {
      kept.push_back(text);
    }
  }
  return kept;
}

Result<std::int64_t> save_feedback(db::Connection& conn, const Json& mark, std::int64_t now) {
  if (!mark.is_object()) return Error(std::string(kRatingMessage));
  const Json* rating_json = member(mark, "rating");
  const auto rating = rating_json ? json_exact_i64(*rating_json) : std::nullopt;
  if (!rating || (*rating != 1 && *rating != -1)) return Error(std::string(kRatingMessage));
  const Json* arena = member(mark, "arena_id");
  const Json* scenario = member(mark, "scenario");
  // A mark needs a battle or a scenario given as text. This holds for changes to a stored mark
  // too, although the UPDATE below writes neither.
  if (!(arena && arena->is_string()) && !(scenario && scenario->is_string())) {
    return Error(std::string(kSubjectMessage));
  }
  const Json* reasons_json = member(mark, "reasons");
  const std::string reasons = reasons_json ? join_reasons(keep_known_reasons(*reasons_json)) : std::string();
  const Json* note_json = member(mark, "note");
  const std::string note =
      note_json && note_json->is_string() ? take_chars(note_json->get_ref<const std::string&>(), kNoteChars) : "";

  const Json* id_json = member(mark, "id");
  // A usable id means a change to a stored mark: battle, account, plan, scenario and ts stay as
  // they were, while reasons or a note left out of the request are overwritten with empty text. A
  // missing or non-integer id falls through to the INSERT.
  if (const auto id = id_json ? json_exact_i64(*id_json) : std::nullopt) {
    VT_TRY(std::int64_t changed,
           conn.execute_cached("UPDATE feedback SET rating=?2, reasons=?3, note=?4, updated=?5 WHERE id=?1",
                               {*id, *rating, reasons, note, now}));
    // No row has this id, for example after a delete. The save fails instead of adding the mark
    // anew under another id.
    if (changed == 0) return Error(std::string(kGoneMessage));
    return *id;
  }
  const Json* account_json = member(mark, "account_id");
  const auto account = account_json ? json_exact_i64(*account_json) : std::nullopt;
  // ?8 fills both ts and updated, so they start equal; a later change moves only updated.
  VT_TRY_STATUS(conn.execute_cached(
      "INSERT INTO feedback(arena_id, account_id, plan, scenario, rating, reasons, note, ts, updated) "
      "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?8)",
      {text_or_null(mark, "arena_id"), account, text_or_null(mark, "plan"), text_or_null(mark, "scenario"), *rating,
       reasons, note, now}));
  // SQLite keeps this value per connection, so it must be read before anything else inserts on the
  // same one.
  return conn.last_insert_rowid();
}

Result<Json> list_feedback(db::Connection& conn, const std::optional<std::string>& arena_id,
                           const std::optional<std::string>& plan) {
  Json list = Json::array();
  VT_TRY_STATUS(conn.query_each(kListSql, {arena_id, plan}, [&](const db::Statement& s) {
    const db::Row row = s.row();
    Json mark = Json::object();
    // The chain stops at the first column of an unexpected type and leaves the mark half filled;
    // typed is then false and the row is left out, without failing the whole list.
    const bool typed = as_int(row[0], mark["id"]) && as_text_or_null(row[1], mark["arena_id"]) &&
                       as_int_or_null(row[2], mark["account_id"]) && as_text_or_null(row[3], mark["plan"]) &&
                       as_text_or_null(row[4], mark["scenario"]) && as_int(row[5], mark["rating"]) &&
                       (row[6].is_null() || row[6].is_text()) && as_text_or_null(row[7], mark["note"]) &&
                       as_int(row[8], mark["ts"]) && as_int(row[9], mark["updated"]) &&
                       as_text_or_null(row[10], mark["player"]);
    if (typed) {
      mark["reasons"] = split_reasons(row[6].as_text());
      list.push_back(std::move(mark));
    }
    return true;
  }));
  return list;
}

Status delete_feedback(db::Connection& conn, std::int64_t id) {
  // The number of deleted rows is not looked at, so an id that does not exist succeeds as well.
  VT_TRY_STATUS(conn.execute_cached("DELETE FROM feedback WHERE id=?1", {id}));
  return {};
}

std::map<std::int64_t, PlayerMarks> read_player_marks(db::Connection& conn, const std::vector<std::string>& arena_ids) {
  std::map<std::int64_t, PlayerMarks> out;
  // The query reads the marks of all battles, and this set picks the wanted ones in the loop;
  // repeated ids in the argument therefore count a mark only once.
  const std::set<std::string, std::less<>> wanted(arena_ids.begin(), arena_ids.end());
  if (wanted.empty()) return out;
  auto stmt = conn.prepare(
      "SELECT arena_id, account_id, rating, reasons FROM feedback WHERE account_id IS NOT NULL AND arena_id IS NOT "
      "NULL");
  if (!stmt.ok()) return out;
  while (true) {
    auto more = (*stmt)->step();
    // A failing step ends the loop like the last row does, so the result may hold only the marks
    // counted until then.
    if (!more.ok() || !*more) break;
    const db::Row row = (*stmt)->row();
    const auto arena = row.opt_text(0);
    const auto account = row.opt_i64(1);
    const auto rating = row.opt_i64(2);
    if (!arena || !account || !rating || !(row.is_null(3) || row[3].is_text())) continue;
    if (!wanted.contains(*arena)) continue;
    // The entry is created only after the checks above, so an account without a counted mark does
    // not appear in the map.
    PlayerMarks& marks = out[*account];
    if (*rating > 0) {
      ++marks.good;
    } else {
      ++marks.bad;
    }
    // Adds the rating itself, so a reason's figure is a balance: two marks of 1 and one of -1 with
    // the same reason give 1 + 1 - 1 = 1. A reason repeated within one mark counts each time.
    for (const std::string& reason : split_reasons(row[3].as_text())) marks.reasons[reason] += *rating;
  }
  return out;
}

}  // namespace vantrel::status
