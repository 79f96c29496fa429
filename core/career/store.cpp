/*
 * Keeps one row per key in `remote_raw`, a new put replacing the answer and its time together.
 * Reading goes back through parse_json, so a stored text that no longer parses counts as absent.
 */
#include "core/career/store.h"

#include <ctime>
#include <string>

#include "core/db/schema.h"

namespace vantrel::career {

Status ensure_career_tables(db::Connection& conn) { return conn.exec_batch(db::kCareerTablesSql); }

Status remote_raw_put(db::Connection& conn, std::string_view key, const Json& value) {
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  VT_TRY_STATUS(conn.execute("INSERT OR REPLACE INTO remote_raw(key,ts,value) VALUES(?1,?2,?3)",
                             {std::string(key), now, to_compact(value)}));
  return {};
}

std::optional<std::pair<std::int64_t, Json>> remote_raw_get(db::Connection& conn, std::string_view key) {
  auto row = conn.query_row("SELECT ts,value FROM remote_raw WHERE key=?1", {std::string(key)});
  // A failed query and a missing row look the same to the caller, so an empty result is no proof
  // that nothing was stored.
  if (!row.ok() || !*row) return std::nullopt;
  auto ts = (*row)->opt_i64(0);
  auto text = (*row)->opt_text(1);
  if (!ts || !text) return std::nullopt;
  // Answers came from outside: read back within the same limits as when they were fetched.
  auto value = parse_json(*text, "remote answer");
  if (!value.ok()) return std::nullopt;
  return std::make_pair(*ts, std::move(value).value());
}

}  // namespace vantrel::career
