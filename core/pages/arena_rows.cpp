#include "core/pages/arena_rows.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "core/db/connection.h"

namespace vantrel::pages {
namespace {

// A row found through the index costs a few times what a row of the scan costs: the page scans
// once it shows at least a quarter of the stored battles.
constexpr std::int64_t kScanShare = 4;

Status scan_table(db::Connection& conn, const ArenaRowsQuery& query, const BattlesByArena& battles,
                  const std::function<Status(const db::Statement&, const db::BattleRow&)>& fn) {
  VT_TRY(std::unique_ptr<db::Statement> stmt, conn.prepare(query.scan));
  // A battle's rows are stored together: the previous row's battle is looked up again only when
  // the arena id changes.
  std::string last_arena;
  bool looked_up = false;
  const db::BattleRow* last_battle = nullptr;
  for (;;) {
    VT_TRY(bool more, stmt->step());
    if (!more) return {};
    // An arena id that is not a text names no loaded battle.
    sqlite3_value* id = sqlite3_column_value(stmt->raw(), 0);
    if (sqlite3_value_type(id) != SQLITE_TEXT) continue;
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(id));
    const std::string_view arena(text, static_cast<std::size_t>(sqlite3_value_bytes(id)));
    if (!looked_up || arena != last_arena) {
      auto it = battles.find(arena);
      last_battle = it == battles.end() ? nullptr : it->second;
      last_arena.assign(arena);
      looked_up = true;
    }
    if (!last_battle) continue;
    VT_TRY_STATUS(fn(*stmt, *last_battle));
  }
}

Status read_by_index(db::Connection& conn, const ArenaRowsQuery& query, const BattlesByArena& battles,
                     const std::function<Status(const db::Statement&, const db::BattleRow&)>& fn) {
  std::vector<std::pair<std::int64_t, const db::BattleRow*>> found;
  {
    VT_TRY(std::unique_ptr<db::Statement> ids, conn.prepare(query.rowids));
    for (const auto& [arena, battle] : battles) {
      VT_TRY_STATUS(ids->bind({std::string(arena)}));
      for (;;) {
        VT_TRY(bool more, ids->step());
        if (!more) break;
        found.emplace_back(ids->column_i64(0), battle);
      }
    }
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  VT_TRY(std::unique_ptr<db::Statement> stmt, conn.prepare(query.by_rowid));
  for (const auto& [rowid, battle] : found) {
    VT_TRY_STATUS(stmt->bind({rowid}));
    VT_TRY(bool more, stmt->step());
    if (more) VT_TRY_STATUS(fn(*stmt, *battle));
  }
  return {};
}

}  // namespace

BattlesByArena battles_by_arena(const db::BattleRefs& rows) {
  BattlesByArena out;
  out.reserve(rows.size());
  for (const auto* b : rows) out.emplace(b->arena_id, b);
  return out;
}

Status each_arena_row(db::Connection& conn, const ArenaRowsQuery& query, const BattlesByArena& battles,
                      std::int64_t stored_battles,
                      const std::function<Status(const db::Statement&, const db::BattleRow&)>& fn) {
  if (battles.empty()) return {};
  const auto transaction = db::begin_read_snapshot(conn);
  if (static_cast<std::int64_t>(battles.size()) * kScanShare >= stored_battles) {
    return scan_table(conn, query, battles, fn);
  }
  return read_by_index(conn, query, battles, fn);
}

Result<std::int64_t> stored_battles(db::Connection& conn, const db::PageBattles& page) {
  if (auto count = page.stored_count()) return *count;
  VT_TRY(auto row, conn.query_row("SELECT count(*) FROM battles"));
  return row ? row->i64(0) : 0;
}

// Each column is read through its value: one call into the statement per column, its kind and
// content then read off the value (the statement is used by this thread alone).
std::int64_t RowColumns::integer(int i) {
  sqlite3_value* v = sqlite3_column_value(stmt_.raw(), i);
  const int type = sqlite3_value_type(v);
  if (type == SQLITE_INTEGER) return sqlite3_value_int64(v);
  if (type == SQLITE_NULL) {
    null_ = true;
  } else {
    mistyped(i, type);
  }
  return 0;
}

double RowColumns::number(int i) {
  sqlite3_value* v = sqlite3_column_value(stmt_.raw(), i);
  const int type = sqlite3_value_type(v);
  if (type == SQLITE_FLOAT) return sqlite3_value_double(v);
  if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_value_int64(v));
  if (type == SQLITE_NULL) {
    null_ = true;
  } else {
    mistyped(i, type);
  }
  return 0;
}

std::string_view RowColumns::text_or_empty(int i) {
  sqlite3_value* v = sqlite3_column_value(stmt_.raw(), i);
  const int type = sqlite3_value_type(v);
  if (type == SQLITE_TEXT) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return {text, static_cast<std::size_t>(sqlite3_value_bytes(v))};
  }
  if (type != SQLITE_NULL) mistyped(i, type);
  return {};
}

void RowColumns::expect_text(int i) {
  const int type = sqlite3_value_type(sqlite3_column_value(stmt_.raw(), i));
  if (type != SQLITE_TEXT && type != SQLITE_NULL) mistyped(i, type);
}

void RowColumns::mistyped(int i, int type) {
  if (error_) return;
  const char* name = sqlite3_column_name(stmt_.raw(), i);
  error_ = make_error("Invalid column type {} at index: {}, name: {}", db::column_type_name(type), i, name ? name : "");
}

}  // namespace vantrel::pages
