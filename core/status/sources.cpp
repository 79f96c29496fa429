/*
 * Builds one JSON object that reports on three data sources, plus the resolved account and the
 * region. `sources_info` prepares the career tables, then calls one builder per source on the same
 * connection and nests each result under its own key. Within a builder most figures come from
 * their own statement, so one that cannot be read turns null without stopping the rest.
 */
#include "core/status/sources.h"

#include <cmath>
#include <optional>

#include "core/career/account.h"
#include "core/career/readers.h"
#include "core/career/store.h"
#include "core/db/settings.h"
#include "core/online/region.h"
#include "core/status/health.h"

namespace vantrel::status {

namespace {

// The first column of the first row as an integer; no row, NULL, another type or any failure of
// the statement is null.
Json optional_integer(db::Connection& conn, std::string_view sql) {
  auto count = query_count(conn, sql);
  return count.ok() ? Json(*count) : Json(nullptr);
}

Json replays_part(db::Connection& conn) {
  Json out = Json::object();
  out["battles"] = optional_integer(conn, "SELECT count(*) FROM battles");
  out["random"] = optional_integer(conn, "SELECT count(*) FROM battles WHERE bonus_type=1");
  out["with_positions"] = optional_integer(conn, "SELECT count(*) FROM battles WHERE has_telemetry=1");
  // Unlike `count(*)`, `min` and `max` over an empty table give NULL, so with no battles stored
  // `battles` is 0 while `first` and `last` are null.
  out["first"] = optional_integer(conn, "SELECT min(ts) FROM battles");
  out["last"] = optional_integer(conn, "SELECT max(ts) FROM battles");
  out["recorder"] = optional_integer(conn, "SELECT count(*) FROM files WHERE status='ok' AND path LIKE '%.json'");
  out["maps"] = optional_integer(conn, "SELECT count(DISTINCT map_name) FROM battles");
  out["tanks"] = optional_integer(conn, "SELECT count(DISTINCT tank_id) FROM battles");
  auto folder = db::get_setting(conn, "replay_dir");
  out["folder"] = folder ? Json(*folder) : Json(nullptr);
  return out;
}

Json wargaming_part(db::Connection& conn) {
  Json out = Json::object();
  out["available"] = false;
  out["battles"] = nullptr;
  out["synced"] = nullptr;
  if (auto stmt = conn.prepare("SELECT battles, ts FROM account_snapshots ORDER BY ts DESC LIMIT 1"); stmt.ok()) {
    auto row = (*stmt)->step();
    // Both columns must be integers before either is used: SQLite would hand back a NULL as 0,
    // which would look like a real figure. Otherwise the defaults set above stay.
    if (row.ok() && *row && (*stmt)->column_type(0) == SQLITE_INTEGER && (*stmt)->column_type(1) == SQLITE_INTEGER) {
      out["available"] = true;
      out["battles"] = (*stmt)->column_i64(0);
      out["synced"] = (*stmt)->column_i64(1);
    }
  }
  const auto account = career::remote_raw_get(conn, "wg:account");
  // This takes the latest time in `tank_snapshots` itself, not the account row's `ts`, so `tanks`
  // can hold a count while `available` is false.
  out["tanks"] = optional_integer(conn,
                                  "SELECT count(DISTINCT tank_id) FROM tank_snapshots "
                                  "WHERE ts=(SELECT max(ts) FROM tank_snapshots) AND battles>0");
  out["created"] = nullptr;
  if (account && account->second.is_object()) {
    // Only a whole number that fits a signed 64-bit value; a text, a fraction or an unsigned
    // value above that range is no creation time.
    auto it = account->second.find("created_at");
    // `is_number_integer` is also true for unsigned values, hence the second test. A parsed
    // 1700000000 is held as unsigned and takes the branch below; a negative number takes this one;
    // 9223372036854775808 fits neither and leaves null.
    if (it != account->second.end() && it->is_number_integer() && !it->is_number_unsigned()) {
      out["created"] = it->get<std::int64_t>();
    } else if (it != account->second.end() && it->is_number_unsigned() &&
               it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
      out["created"] = static_cast<std::int64_t>(it->get<std::uint64_t>());
    }
  }
  out["first_snapshot"] = optional_integer(conn, "SELECT min(ts) FROM account_snapshots");
  return out;
}

Json tomato_part(db::Connection& conn) {
  const auto overall = career::remote_raw_get(conn, "tomato:overall");
  const auto maps = career::remote_raw_get(conn, "tomato:maps");
  Json out = Json::object();
  out["available"] = overall.has_value() || maps.has_value();
  out["battles"] = nullptr;
  if (overall) {
    // JSON has no form for infinity or NaN, so such a value is left as null.
    if (auto battles = career::has_numeric_field(overall->second, {"battles"}); battles && std::isfinite(*battles)) {
      out["battles"] = *battles;
    }
  }
  // An empty array counts as 0; a missing answer or one that is not an array is null.
  out["maps"] = maps && maps->second.is_array() ? Json(static_cast<std::int64_t>(maps->second.size())) : Json(nullptr);
  // When both answers exist the overall one decides `synced`, so the value need not belong to the
  // `maps` count.
  if (overall) {
    out["synced"] = overall->first;
  } else if (maps) {
    out["synced"] = maps->first;
  } else {
    out["synced"] = nullptr;
  }
  out["archived"] = db::get_setting(conn, "tomato_archive").has_value();
  return out;
}

}  // namespace

Result<Json> sources_info(db::Connection& conn) {
  // This must come before the builders: they turn a failed statement into null, so a missing table
  // would pass for absent data instead of an error.
  VT_TRY_STATUS(career::ensure_career_tables(conn));
  Json out = Json::object();
  out["replays"] = replays_part(conn);
  out["wargaming"] = wargaming_part(conn);
  out["tomato"] = tomato_part(conn);
  if (auto own = career::resolve_own_account(conn)) {
    out["account"] = Json{{"id", own->id}, {"name", own->name}};
  } else {
    out["account"] = nullptr;
  }
  out["region"] = std::string(online::region_text());
  return out;
}

}  // namespace vantrel::status
