#include "core/online/ext_paths.h"

#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "core/db/schema.h"

namespace vantrel::online {

namespace {

// The [0, x, z] points of a stored route: an array of [x, z] number pairs and nothing else.
std::optional<Json> route_points_json(std::string_view text) {
  auto parsed = parse_json(text, "route");
  if (!parsed.ok() || !parsed->is_array()) return std::nullopt;
  std::vector<Point3> points;
  points.reserve(parsed->size());
  for (const Json& p : *parsed) {
    if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number()) return std::nullopt;
    points.push_back({0.0, p[0].get<double>(), p[1].get<double>()});
  }
  return points3_to_json(points);
}

// One row of the query as a path object; nothing when the row cannot be used.
std::optional<Json> ext_path_to_json(const db::Statement& st) {
  if (st.column_type(0) != SQLITE_TEXT || st.column_type(3) != SQLITE_TEXT) return std::nullopt;
  const int ts_type = st.column_type(1);
  const int result_type = st.column_type(2);
  if ((ts_type != SQLITE_NULL && ts_type != SQLITE_INTEGER) ||
      (result_type != SQLITE_NULL && result_type != SQLITE_TEXT))
    return std::nullopt;
  auto pts = route_points_json(st.column_text(3));
  if (!pts) return std::nullopt;
  return Json{{"arena_id", st.column_text(0)},
              {"ts", ts_type == SQLITE_NULL ? Json(nullptr) : Json(st.column_i64(1))},
              {"result", result_type == SQLITE_NULL ? std::string() : st.column_text(2)},
              {"tank", ""},
              {"source", "tomato"},
              {"pts", std::move(*pts)}};
}

}  // namespace

std::int64_t days_before(std::int64_t now, std::int64_t days) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t span = 0;
  if (__builtin_mul_overflow(days, std::int64_t{86400}, &span)) return days > 0 ? kMin : kMax;
  std::int64_t out = 0;
  if (__builtin_sub_overflow(now, span, &out)) return span > 0 ? kMin : kMax;
  return out;
}

Json load_ext_paths(db::Connection& conn, std::string_view map_display, std::optional<std::int64_t> days,
                    std::int64_t limit) {
  return load_ext_paths(conn, map_display, days, limit, static_cast<std::int64_t>(std::time(nullptr)));
}

Json load_ext_paths(db::Connection& conn, std::string_view map_display, std::optional<std::int64_t> days,
                    std::int64_t limit, std::int64_t now) {
  Json out = Json::array();
  // Created when missing; a read connection, which cannot create them, has no routes then.
  if (!conn.table_exists("ext_paths") && !conn.exec_batch(db::kArchiveTablesSql).ok()) return out;
  const std::int64_t since = days ? days_before(now, *days) : 0;
  // A failure part-way keeps the paths read before it.
  (void)conn.query_each(
      "SELECT arena_id, ts, result, pts FROM ext_paths WHERE lower(map)=lower(?1) AND IFNULL(ts,0)>=?2 "
      "ORDER BY ts DESC LIMIT ?3",
      {std::string(map_display), since, limit}, [&](const db::Statement& st) {
        if (auto path = ext_path_to_json(st)) out.push_back(std::move(*path));
        return true;
      });
  return out;
}

}  // namespace vantrel::online
