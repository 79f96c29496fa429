/*
 * Gathers the figures of the data-health report by running small reading statements one after
 * another on the caller's connection. Plain counts go through `query_count`, which reports what
 * went wrong, and `count_or_zero` then flattens that to 0; grouped figures and the error list go
 * through `each_row`, which keeps whatever rows it got. No transaction is opened here, so unless
 * the caller holds one, a write in between can make two figures disagree.
 */
#include "core/status/health.h"

#include "core/db/settings.h"
#include "core/mod/status.h"
#include "core/platform/folders.h"

namespace vantrel::status {

namespace {

std::int64_t count_or_zero(db::Connection& conn, std::string_view sql) { return query_count(conn, sql).value_or(0); }

// Runs a statement and hands each row to `fn`; a statement that cannot be prepared gives no
// rows, and a failure while stepping ends the rows there.
template <typename Fn>
void each_row(db::Connection& conn, std::string_view sql, Fn fn) {
  auto stmt = conn.prepare(sql);
  if (!stmt.ok()) return;
  while (true) {
    auto more = (*stmt)->step();
    // A failed step ends the loop just as the last row does, so rows already handed to `fn` stay
    // in the result.
    if (!more.ok() || !*more) return;
    fn(**stmt);
  }
}

// (text, integer) rows into an object; rows that do not convert are skipped.
Json count_object(db::Connection& conn, std::string_view sql) {
  Json out = Json::object();
  each_row(conn, sql, [&](const db::Statement& s) {
    // A NULL status forms a group of its own in SQL; its key is not a text, so it is dropped here.
    if (s.column_type(0) != SQLITE_TEXT || s.column_type(1) != SQLITE_INTEGER) return;
    out[s.column_text(0)] = s.column_i64(1);
  });
  return out;
}

Json setting_or_null(db::Connection& conn, std::string_view key) {
  auto v = get_setting(conn, key);
  if (!v) return nullptr;
  return *v;
}

}  // namespace

Result<std::int64_t> query_count(db::Connection& conn, std::string_view sql) {
  VT_TRY(auto stmt, conn.prepare(sql));
  // SQLite reads an unbound parameter as NULL, so such a statement would run and give a plausible
  // but wrong count.
  if (sqlite3_bind_parameter_count(stmt->raw()) != 0) return Error("the count statement takes parameters");
  VT_TRY(bool has_row, stmt->step());
  if (!has_row) return Error("the count statement returned no row");
  if (stmt->column_type(0) != SQLITE_INTEGER) return Error("the count is not an integer");
  return stmt->column_i64(0);
}

Json data_health_report(db::Connection& conn) {
  Json out = Json::object();
  // Battles with a NULL source are counted together with those marked 'replay'.
  out["sources"] = count_object(conn, "SELECT coalesce(source,'replay'), count(*) FROM battles GROUP BY 1");
  out["files"] = count_object(conn, "SELECT status, count(*) FROM files GROUP BY 1");

  Json errors = Json::array();
  each_row(conn, "SELECT path, error FROM files WHERE status='error' ORDER BY mtime DESC LIMIT 10",
           [&](const db::Statement& s) {
             const int et = s.column_type(1);
             if (s.column_type(0) != SQLITE_TEXT || (et != SQLITE_TEXT && et != SQLITE_NULL)) return;
             Json e = Json::object();
             e["error"] = et == SQLITE_NULL ? Json(nullptr) : Json(s.column_text(1));
             e["path"] = s.column_text(0);
             errors.push_back(std::move(e));
           });
  out["recent_errors"] = std::move(errors);

  // Counts tanks, not battles: three battles in one unlisted tank add 1. A NULL tank_id adds
  // nothing, as count(DISTINCT) passes over NULL.
  out["unknown_tanks"] = count_or_zero(
      conn, "SELECT count(DISTINCT tank_id) FROM battles WHERE tank_id NOT IN (SELECT tank_id FROM tanks)");
  out["tanks_without_wn8"] = count_or_zero(
      conn, "SELECT count(DISTINCT tank_id) FROM battles WHERE tank_id NOT IN (SELECT tank_id FROM wn8_exp)");
  out["battles"] = count_or_zero(conn, "SELECT count(*) FROM battles");
  out["with_positions"] = count_or_zero(conn, "SELECT count(*) FROM battles WHERE has_telemetry=1");
  out["with_shots"] = count_or_zero(conn, "SELECT count(DISTINCT arena_id) FROM shots");
  out["with_team_rank"] = count_or_zero(conn, "SELECT count(*) FROM battles WHERE dmg_rank IS NOT NULL");
  out["unfinished"] = count_or_zero(conn, "SELECT count(*) FROM files WHERE status='unfinished'");
  // On an empty table max() gives NULL, which `query_count` refuses as not an integer, so the
  // figure becomes 0.
  out["newest_battle"] = count_or_zero(conn, "SELECT max(ts) FROM battles");
  out["bench_rows"] = count_or_zero(conn, "SELECT count(*) FROM bench WHERE mine>=0");
  out["reference_battles"] = count_or_zero(conn, "SELECT count(DISTINCT arena_id) FROM bench WHERE reference=1");
  out["career_synced"] = setting_or_null(conn, "career_synced");
  out["parser_version"] = setting_or_null(conn, "parser_version");
  auto inbox = platform::inbox_dir();
  out["mod"] = inbox.ok() ? mod::read_mod_status(*inbox) : Json(nullptr);
  return out;
}

}  // namespace vantrel::status
