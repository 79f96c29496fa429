/*
 * Reads the variants of the event modes out of the battles table and stores the user's own names
 * for them. The listing classifies families first, then steps through one grouped statement and
 * turns each row into JSON with the parsed names setting at hand. Storing a name and re-estimating
 * difficulties belong together, so that the next listing reads battles that already carry the
 * name.
 */
#include "core/pages/modes_variants.h"

#include <sqlite3.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "core/db/difficulties.h"
#include "core/db/families.h"
#include "core/pages/modes.h"

namespace vantrel::pages {
namespace {

// Each group is one family under one bonus type. The max() columns are taken independently of each
// other, so difficulty, mark and event may come from different battles of the group. Column
// positions matter: read_difficulty_variant addresses them by index.
constexpr std::string_view kVariantsSql =
    "SELECT family, bonus_type, IFNULL(group_concat(DISTINCT map_name),''), "
    "IFNULL(group_concat(DISTINCT map_display),''), IFNULL(max(difficulty),''), max(difficulty_est), count(*), "
    "min(ts), max(ts), sum(difficulty_read IS NOT NULL), IFNULL(max(event),'')\n"
    "         FROM battles WHERE family IN ('Babylon','Halloween','Last Stand') OR difficulty_read IS NOT NULL "
    "GROUP BY 1,2 ORDER BY 1, 2";

}  // namespace

Result<Json> read_difficulty_variant(const db::Statement& row, const Json& difficulty_names) {
  auto is = [&](int i, int type) { return row.column_type(i) == type; };
  if (!is(0, SQLITE_TEXT) || !is(1, SQLITE_INTEGER)) return make_error("a variant without family or bonus type");
  for (int i : {2, 3, 4, 10}) {
    if (!is(i, SQLITE_TEXT)) return make_error("a variant whose texts cannot be read");
  }
  for (int i : {6, 7, 8, 9}) {
    if (!is(i, SQLITE_INTEGER)) return make_error("a variant whose counts cannot be read");
  }
  // NULL marks count as 0, as the estimation writes them.
  if (!is(5, SQLITE_INTEGER) && !is(5, SQLITE_NULL)) return make_error("a variant whose mark cannot be read");

  const std::string family = row.column_text(0);
  const std::int64_t bonus_type = row.column_i64(1);
  const std::int64_t mark = row.column_i64(5);
  const std::string event = row.column_text(10);
  // Family "Halloween" with bonus type 7 gives "Halloween|7", the same form under which the
  // setting keeps the user's name.
  const std::string key = family + "|" + std::to_string(bonus_type);

  Json choices = Json::array();
  for (std::string_view name : db::difficulty_set(family, event)) choices.push_back(std::string(name));

  Json v = Json::object();
  v["battles"] = row.column_i64(6);
  v["bonus_type"] = bonus_type;
  v["choices"] = std::move(choices);
  v["difficulty"] = row.column_text(4);
  v["estimated"] = mark == db::kDifficultyEstimated;
  v["event"] = event;
  v["family"] = family;
  v["first"] = row.column_i64(7);
  v["key"] = key;
  v["known"] = mark == db::kDifficultyFixed;
  v["last"] = row.column_i64(8);
  v["map"] = row.column_text(2);
  v["map_display"] = row.column_text(3);
  v["named_in_replay"] = row.column_i64(9);
  v["yours"] = difficulty_names.is_object() && difficulty_names.contains(key);
  return v;
}

Result<Json> difficulty_variants(db::Connection& conn) {
  VT_TRY_STATUS(db::classify_families(conn));
  const Json names = read_name_object(conn, kDifficultyNamesSetting);
  VT_TRY(db::Statement * st, conn.cached(kVariantsSql));
  VT_TRY_STATUS(st->bind({}));
  std::vector<Json> variants;
  for (;;) {
    VT_TRY(bool more, st->step());
    if (!more) break;
    // A row whose column types do not fit is left out and the listing goes on, while a failed step
    // ends the whole call.
    auto variant = read_difficulty_variant(*st, names);
    if (variant.ok()) variants.push_back(std::move(variant).value());
  }
  Json out = Json::object();
  out["variants"] = Json(std::move(variants));
  return out;
}

// The name is stored before the estimation runs, because the estimation works from the stored
// setting. If storing fails, no estimation is started.
Status set_difficulty_name(db::Connection& conn, const std::string& key, std::string_view name) {
  VT_TRY_STATUS(store_user_name(conn, kDifficultyNamesSetting, key, name));
  return db::estimate_difficulties(conn);
}

}  // namespace vantrel::pages
