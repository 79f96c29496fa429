/*
 * Imports a zip pack of battles into the local tables, replacing what an earlier pack stored for
 * the same battles and leaving the user's own untouched. The manifest and the battles entry are
 * read and checked before the transaction opens, so a pack rejected there writes nothing. Inside
 * it, the battles to import are chosen first, then each table has their old rows deleted and the
 * pack's inserted, and last the battles are marked as imported. A later import relies on that mark
 * to tell them from the user's own.
 */
#include "core/import/maneuvers_pack.h"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/db/sql_name.h"
#include "core/import/pack_format.h"
#include "core/util/base64.h"
#include "core/util/utf8.h"
#include "core/util/zip.h"

namespace vantrel::import {
namespace {

// One JSON entry of the pack, read whole within its limit and parsed.
Result<Json> read_json_entry(const ZipArchive& archive, std::size_t index, std::string_view name, std::uint64_t limit) {
  // The declared size turns away a large entry before it is unpacked. It can be absent, so the
  // read below is given the same limit.
  const auto declared = archive.declared_size(index);
  if (declared && *declared > limit) {
    return make_error("{} is too large: {} bytes declared, at most {} allowed", name, *declared, limit);
  }
  VT_TRY(std::string text, archive.read(index, limit));
  if (const auto bad = first_invalid_utf8(text)) return make_error("{} is not UTF-8 text (byte {})", name, *bad);
  // Depth is checked on the raw text, before the parser has to follow the nesting.
  if (json_nests_too_deep(text, kPackJsonDepth)) {
    return make_error("{} nests deeper than {} levels", name, kPackJsonDepth);
  }
  return parse_json(text, name, static_cast<std::size_t>(limit));
}

// The place of each string entry of a table's "cols" in the rows.
struct PackColumn {
  std::string name;
  std::size_t position = 0;
};
std::vector<PackColumn> pack_columns(const Json& cols) {
  std::vector<PackColumn> out;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    // The position is the index in the full list, with entries that are not text still counted:
    // ["a", 5, "b"] puts b at 2, which is where its cell stands in a row.
    if (cols[i].is_string()) out.push_back({cols[i].get<std::string>(), i});
  }
  return out;
}

// When a name occurs twice, the first place wins.
std::optional<std::size_t> position_of(const std::vector<PackColumn>& cols, std::string_view name) {
  for (const PackColumn& c : cols) {
    if (c.name == name) return c.position;
  }
  return std::nullopt;
}

// The table's object when it has a "cols" array.
const Json* pack_table(const Json& dump, std::string_view name) {
  if (!dump.is_object()) return nullptr;
  const auto it = dump.find(std::string(name));
  if (it == dump.end() || !it->is_object()) return nullptr;
  const auto cols = it->find("cols");
  if (cols == it->end() || !cols->is_array()) return nullptr;
  return &*it;
}

// Returns a reference, so a table without a "rows" array gets a shared empty array that outlives
// the call.
const Json& pack_rows(const Json& table) {
  static const Json kNone = Json::array();
  const auto rows = table.find("rows");
  return rows != table.end() && rows->is_array() ? *rows : kNone;
}

// The row's arena id: its cell at that place when it is a text.
const std::string* row_arena(const Json& row, std::size_t position) {
  if (!row.is_array() || row.size() <= position || !row[position].is_string()) return nullptr;
  return &row[position].get_ref<const std::string&>();
}

Result<std::vector<std::string>> local_columns(db::Connection& conn, std::string_view table) {
  VT_TRY(auto stmt, conn.prepare("PRAGMA table_info(" + db::quoted_sql_name(table) + ")"));
  std::vector<std::string> out;
  for (;;) {
    VT_TRY(bool more, stmt->step());
    if (!more) break;
    // Column 1 of table_info is the column name.
    out.push_back(stmt->column_text(1));
  }
  return out;
}

// Writes one table's rows of the battles to import, after deleting what was stored for them.
Status merge_table(db::Connection& conn, std::string_view table, const Json& dump,
                   const std::vector<std::string>& battles, const std::unordered_set<std::string>& wanted) {
  VT_TRY(const std::vector<std::string> local, local_columns(conn, table));
  {
    // The delete comes before the look at the pack's table, so a battle imported again keeps no
    // stale rows even when the new pack lacks this table or its arena_id column.
    VT_TRY(auto remove, conn.prepare("DELETE FROM " + db::quoted_sql_name(table) + " WHERE arena_id=?1"));
    for (const std::string& arena : battles) VT_TRY_STATUS(remove->run({arena}));
  }
  const Json* pack = pack_table(dump, table);
  if (!pack) return {};
  const std::vector<PackColumn> cols = pack_columns((*pack)["cols"]);
  const auto arena_at = position_of(cols, "arena_id");
  if (!arena_at) return {};
  std::vector<PackColumn> shared;
  for (const PackColumn& c : cols) {
    const bool is_local = std::find(local.begin(), local.end(), c.name) != local.end();
    // Column names come from the pack and end up in SQL text, so a name is used only if it exactly
    // matches a local column, and once. Pack columns unknown here are dropped, and local columns
    // the pack lacks get their defaults.
    if (is_local && !position_of(shared, c.name)) shared.push_back(c);
  }
  if (shared.empty()) return {};
  std::string names, marks;
  for (const PackColumn& c : shared) {
    if (!names.empty()) {
      names += ',';
      marks += ',';
    }
    names += db::quoted_sql_name(c.name);
    marks += '?';
  }
  VT_TRY(auto insert, conn.prepare("INSERT OR REPLACE INTO " + db::quoted_sql_name(table) + " (" + names +
                                   ") VALUES (" + marks + ")"));
  db::Params values;
  values.reserve(shared.size());
  for (const Json& row : pack_rows(*pack)) {
    const std::string* arena = row_arena(row, *arena_at);
    // Rows of battles left out as the user's own, or without a text arena id, are passed over.
    if (!arena || !wanted.contains(*arena)) continue;
    values.clear();
    // Each mark needs a value, so a short row is filled with NULL: with shared columns at 0, 1 and
    // 2, a row of two cells stores NULL in the third.
    for (const PackColumn& c : shared)
      values.push_back(c.position < row.size() ? pack_cell_value(row[c.position]) : db::Value());
    VT_TRY_STATUS(insert->run(values));
  }
  return {};
}

}  // namespace

// Turns a JSON cell into a database value; null, arrays and objects that carry no readable bytes
// become NULL.
db::Value pack_cell_value(const Json& cell) {
  switch (cell.type()) {
    case Json::value_t::boolean:
      return db::Value(cell.get<bool>() ? 1 : 0);
    case Json::value_t::number_integer:
      return db::Value(cell.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
      const auto u = cell.get<std::uint64_t>();
      // The database's integers are signed 64-bit. A value from 2^63 up is stored as a
      // floating-point number, which keeps its size but may lose the last digits.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return db::Value(static_cast<std::int64_t>(u));
      }
      return db::Value(static_cast<double>(u));
    }
    case Json::value_t::number_float:
      return db::Value(cell.get<double>());
    case Json::value_t::string:
      return db::Value(cell.get<std::string>());
    // Bytes travel as an object with base64 text: {"b64": "AQI="} becomes a blob of the two bytes
    // 1 and 2.
    case Json::value_t::object: {
      const auto b64 = cell.find("b64");
      if (b64 == cell.end() || !b64->is_string()) return db::Value();
      auto bytes = base64_decode(b64->get_ref<const std::string&>());
      if (!bytes) return db::Value();
      return db::Value(db::Blob(bytes->begin(), bytes->end()));
    }
    default:
      return db::Value();
  }
}

Result<PackImportResult> import_maneuvers_pack(db::Connection& conn, const std::filesystem::path& path) {
  VT_TRY(ZipArchive archive, ZipArchive::open(path));
  const auto manifest_at = archive.find(kPackManifestEntry);
  // A zip without a manifest and one whose manifest header does not check out give the same
  // answer, that this is not a pack.
  if (!manifest_at || !archive.check_local_header(*manifest_at).ok()) return Error(std::string(kNotAPack));
  PackImportResult result;
  VT_TRY(result.manifest, read_json_entry(archive, *manifest_at, kPackManifestEntry, kPackManifestLimit));
  const Json& manifest = result.manifest;
  // The order of the tests matters: the key is looked up only in an object, and its text is taken
  // only once it is known to be a string.
  if (!manifest.is_object() || !manifest.contains("kind") || !manifest["kind"].is_string() ||
      manifest["kind"].get_ref<const std::string&>() != kPackKind) {
    return Error(std::string(kNotAPack));
  }
  const auto battles_at = archive.find(kPackBattlesEntry);
  if (!battles_at) return Error(std::string(kPackEntryMissing));
  VT_TRY(const Json dump, read_json_entry(archive, *battles_at, kPackBattlesEntry, kPackBattlesLimit));
  const Json* battles_table = pack_table(dump, "battles");
  if (!battles_table) return Error(std::string(kPackNoBattles));
  const auto arena_at = position_of(pack_columns((*battles_table)["cols"]), "arena_id");
  if (!arena_at) return Error(std::string(kPackNoArenaIds));

  // The pack's battles, each once, in the pack's order.
  std::vector<std::string> in_pack;
  std::unordered_set<std::string> seen;
  for (const Json& row : pack_rows(*battles_table)) {
    const std::string* arena = row_arena(row, *arena_at);
    // The insert reports whether the id is new, so a battle listed twice is counted and written
    // once.
    if (arena && seen.insert(*arena).second) in_pack.push_back(*arena);
  }
  seen.clear();

  // The import pass writes on a connection of its own: the own-battle check and the writes are one
  // transaction that holds the write lock from its start, so a battle it stores meanwhile is seen.
  VT_TRY(db::Transaction tx, db::Transaction::begin(conn, "BEGIN IMMEDIATE"));
  std::vector<std::string> battles;
  std::unordered_set<std::string> wanted;
  for (const std::string& arena : in_pack) {
    // A missing mark reads as 0, which makes the battle the user's own. For a pack with A not
    // stored, B the user's own and C imported before, new_battles is 1, skipped_own is 1, and A
    // and C are written; C appears in neither count.
    VT_TRY(auto stored, conn.query_row("SELECT COALESCE(clan_import,0) FROM battles WHERE arena_id=?1", {arena}));
    if (!stored) {
      ++result.new_battles;
    } else if ((*stored)[0].int_opt().value_or(0) == 0) {
      ++result.skipped_own;  // the user's own (also a mark that is no integer)
      continue;
    }
    battles.push_back(arena);
    wanted.insert(arena);
  }
  for (std::string_view table : kPackTables) VT_TRY_STATUS(merge_table(conn, table, dump, battles, wanted));
  // Only the file name is kept, not its folder, with invalid UTF-8 replaced so that the column
  // holds valid text.
  const std::string file_path = "pack:" + utf8_lossy(path.filename().string());
  {
    // Runs after the tables are filled, because a pack row may bring its own values for these
    // columns and this update must have the last word.
    VT_TRY(auto mark, conn.prepare("UPDATE battles SET clan_import=1, source='clan', file_path=?2 WHERE arena_id=?1"));
    for (const std::string& arena : battles) VT_TRY_STATUS(mark->run({arena, file_path}));
  }
  // The counts are returned only once the commit has succeeded, so they do not report battles that
  // were not stored.
  VT_TRY_STATUS(tx.commit());
  return result;
}

}  // namespace vantrel::import
