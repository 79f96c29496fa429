#include "core/pages/arena_rows.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/connection.h"
#include "core/db/side_reads.h"

namespace vantrel::pages {
namespace {

// A row found through the index costs a few times what a row of the scan costs: the page scans
// once it shows at least a quarter of the stored battles.
constexpr std::int64_t kScanShare = 4;

// Page battles per run of a split scan, below which the table is scanned on one connection.
constexpr std::size_t kBattlesPerRun = 1024;

using RowVisitor = std::function<Status(const db::Statement&, const db::BattleRow&)>;

// Visits the rows `stmt` steps through (the arena id first) that belong to a page battle.
Status scan_rows(db::Statement& stmt, const BattlesByArena& battles, const RowVisitor& fn) {
  // A battle's rows are stored together: the previous row's battle is looked up again only when
  // the arena id changes.
  std::string last_arena;
  bool looked_up = false;
  const db::BattleRow* last_battle = nullptr;
  for (;;) {
    VT_TRY(bool more, stmt.step());
    if (!more) return {};
    // An arena id that is not a text names no loaded battle.
    sqlite3_value* id = sqlite3_column_value(stmt.raw(), 0);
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
    VT_TRY_STATUS(fn(stmt, *last_battle));
  }
}

Status scan_table(db::Connection& conn, const ArenaRowsQuery& query, const BattlesByArena& battles,
                  const RowVisitor& fn) {
  VT_TRY(std::unique_ptr<db::Statement> stmt, conn.prepare(query.scan));
  return scan_rows(*stmt, battles, fn);
}

// Row ids first..last (first <= last) split into `runs` runs of about equal width: the first row
// id of each run, then `last` (which the last run includes).
std::vector<std::int64_t> run_bounds(std::int64_t first, std::int64_t last, std::size_t runs) {
  // In unsigned arithmetic: the span and the offsets fit whatever the row ids are.
  const std::uint64_t span = static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first);
  const std::uint64_t n = runs;
  std::vector<std::int64_t> bounds;
  for (std::uint64_t k = 0; k <= n; ++k) {
    const std::uint64_t offset = span / n * k + span % n * k / n;
    bounds.push_back(static_cast<std::int64_t>(static_cast<std::uint64_t>(first) + offset));
  }
  return bounds;
}

// The scan split into runs: run 0 on `conn`, the others on `sides`, all in one read of the same
// data. Nothing (the caller scans on one connection) when the table holds no row.
Result<std::optional<std::size_t>> scan_in_runs(db::Connection& conn, std::vector<db::SideConnection>& sides,
                                                const ArenaRowsQuery& query, const BattlesByArena& battles,
                                                const RunRowVisitor& fn) {
  // Each bound by a statement of its own: SQLite reads only one end of the table for each.
  const std::string table(query.table);
  VT_TRY(auto range,
         conn.query_row("SELECT (SELECT min(rowid) FROM " + table + "), (SELECT max(rowid) FROM " + table + ")"));
  if (!range || range->is_null(0) || range->is_null(1)) return std::optional<std::size_t>();
  const std::size_t runs = sides.size() + 1;
  const std::vector<std::int64_t> bounds = run_bounds(range->i64(0), range->i64(1), runs);
  // Every run but the last ends before the next one's first row id; the last takes its end.
  const std::string sql = std::string(query.scan) + " WHERE rowid >= ?1 AND rowid < ?2";
  const std::string last_sql = std::string(query.scan) + " WHERE rowid >= ?1 AND rowid <= ?2";
  VT_TRY_STATUS(db::run_side_by_side(conn, sides, [&](std::size_t k, db::Connection& c) -> Status {
    VT_TRY(std::unique_ptr<db::Statement> stmt, c.prepare(k + 1 == runs ? last_sql : sql));
    VT_TRY_STATUS(stmt->bind({bounds[k], bounds[k + 1]}));
    return scan_rows(*stmt, battles, [&](const db::Statement& s, const db::BattleRow& b) { return fn(k, c, s, b); });
  }));
  return std::optional<std::size_t>(runs);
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

Result<std::size_t> each_arena_row_in_runs(db::Connection& conn, const ArenaRowsQuery& query,
                                           const BattlesByArena& battles, std::int64_t stored_battles,
                                           std::size_t most_runs, const RunRowVisitor& fn) {
  const auto alone = [&](const db::Statement& s, const db::BattleRow& b) { return fn(0, conn, s, b); };
  if (battles.empty()) return std::size_t{1};
  const bool scan = static_cast<std::int64_t>(battles.size()) * kScanShare >= stored_battles;
  const std::size_t runs = scan && query.table ? db::side_run_count(battles.size(), kBattlesPerRun, most_runs) : 1;
  std::optional<db::Transaction> read;
  std::vector<db::SideConnection> sides;
  if (runs > 1) sides = db::open_side_connections(conn, runs - 1, read);
  if (!sides.empty()) {
    VT_TRY(std::optional<std::size_t> split, scan_in_runs(conn, sides, query, battles, fn));
    if (split) return *split;
  }
  VT_TRY_STATUS(each_arena_row(conn, query, battles, stored_battles, alone));
  return std::size_t{1};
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
