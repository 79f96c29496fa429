#include "core/career/tomato_import.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <string_view>
#include <unordered_set>

#include "core/career/store.h"
#include "core/db/schema.h"
#include "core/db/settings.h"
#include "core/online/tomato_readers.h"
#include "core/util/text.h"

namespace vantrel::career {

namespace {

using online::find_field;
using online::read_int_field;
using online::read_text_field;
using online::value_to_int;

// Archive key -> career store key of the whole answers copied, in this order.
constexpr std::pair<std::string_view, std::string_view> kDatasets[] = {
    {"overall", "tomato:overall"}, {"recents", "tomato:recents"}, {"sessions", "tomato:sessions"},
    {"tracker", "tomato:tracker"}, {"maps", "tomato:maps"},
};

// Route thinning: about this many points are kept.
constexpr std::size_t kRoutePoints = 300;
constexpr std::size_t kMinRoutePoints = 10;

std::optional<bool> win_flag(const Json& item) {
  const Json* v = find_field(item, online::kWinFlagKeys);
  if (!v) return std::nullopt;
  if (value_to_int(*v) == 1) return true;
  if (v->is_string()) {
    const std::string& t = v->get_ref<const std::string&>();
    return iequals_ascii(t, "victory") || iequals_ascii(t, "win") || iequals_ascii(t, "won");
  }
  return false;
}

std::optional<std::int64_t> item_survived(const Json& item) {
  if (const Json* v = find_field(item, online::kSurvivedKeys)) return value_to_int(*v) == 1 ? 1 : 0;
  auto deaths = read_int_field(item, online::kDeathsKeys);
  if (!deaths) return std::nullopt;
  return *deaths == 0 ? 1 : 0;
}

std::optional<std::int64_t> item_assist(const Json& item) {
  if (auto a = read_int_field(item, online::kAssistKeys)) return a;
  auto radio = read_int_field(item, online::kRadioAssistKeys);
  if (!radio) return std::nullopt;
  const std::int64_t track = read_int_field(item, online::kTrackAssistKeys).value_or(0);
  // Saturate: the two parts come from outside.
  std::int64_t sum = 0;
  if (__builtin_add_overflow(*radio, track, &sum))
    sum = track > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return sum;
}

// (key, value) pairs of the archive rows of status 200 whose key matches the pattern; rows
// whose key or value is no text are left out.
Result<std::vector<std::pair<std::string, std::string>>> archive_rows(db::Connection& conn, std::string_view sql) {
  std::vector<std::pair<std::string, std::string>> out;
  VT_TRY_STATUS(conn.query_each(sql, {}, [&](const db::Statement& st) {
    if (st.column_type(0) == SQLITE_TEXT && st.column_type(1) == SQLITE_TEXT)
      out.emplace_back(st.column_text(0), st.column_text(1));
    return true;
  }));
  return out;
}

std::optional<Json> parse_answer(std::string_view text) {
  auto parsed = parse_json(text, "Tomato answer");
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

std::string points_text(const std::vector<online::RoutePoint>& points) {
  const std::size_t n = points.size();
  const std::size_t step = std::max<std::size_t>(1, n / kRoutePoints);
  Json out = Json::array();
  for (std::size_t i = 0; i < n; i += step) out.push_back(Json::array({points[i].x, points[i].z}));
  return to_compact(out);
}

std::int64_t unix_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

std::optional<std::string> tomato_item_result(const Json& item) {
  if (const Json* draw = find_field(item, online::kDrawFlagKeys); draw && value_to_int(*draw) == 1) return "draw";
  const auto flag = win_flag(item);
  if (auto text = read_text_field(item, online::kResultKeys)) {
    const std::string t = to_lower_ascii(*text);
    if (t == "draw") return "draw";
    if (flag == true) return "win";
    if (starts_with(t, "win") || t == "victory" || t == "won") return "win";
    return "loss";
  }
  if (!flag) return std::nullopt;
  return *flag ? "win" : "loss";
}

std::optional<std::int64_t> tomato_item_bonus_type(const Json& item) {
  const Json* v = find_field(item, online::kBonusTypeKeys);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  if (v->is_number_integer()) return value_to_int(*v);
  if (!v->is_string()) return std::nullopt;
  const std::string& text = v->get_ref<const std::string&>();
  const std::string lower = to_lower_ascii(text);
  if (lower.find("random") != std::string::npos || lower.find("standard") != std::string::npos ||
      lower == "domination" || lower == "assault" || lower == "ctf")
    return 1;
  return parse_whole_number(text);
}

void sort_log_pages(std::vector<std::pair<std::string, std::string>>& pages) {
  std::stable_sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) {
    const bool a_other = !starts_with(a.first, "log:common");
    const bool b_other = !starts_with(b.first, "log:common");
    if (a_other != b_other) return !a_other;
    return a.first < b.first;
  });
}

Result<Json> import_tomato_archive(db::Connection& conn, std::int64_t account_id) {
  VT_TRY_STATUS(conn.exec_batch(db::kArchiveTablesSql));

  // The whole answers go to the career store first; they stay whatever happens later.
  bool career_tables = false;
  for (const auto& [archive_key, remote_key] : kDatasets) {
    auto row = conn.query_row("SELECT value FROM tomato_archive WHERE key=?1 AND status=200", {archive_key});
    if (!row.ok() || !*row) continue;
    auto text = (**row).opt_text(0);
    if (!text) continue;
    auto answer = parse_answer(*text);
    if (!answer) continue;
    if (!career_tables) {
      VT_TRY_STATUS(ensure_career_tables(conn));
      career_tables = true;
    }
    const Json* data = answer->is_object() ? &*answer : nullptr;
    if (data) {
      auto it = answer->find("data");
      data = it != answer->end() ? &*it : nullptr;
    }
    VT_TRY_STATUS(remote_raw_put(conn, remote_key, data ? *data : *answer));
  }

  std::unordered_set<std::string> own;
  VT_TRY_STATUS(conn.query_each("SELECT arena_id FROM battles", {}, [&](const db::Statement& st) {
    if (st.column_type(0) == SQLITE_TEXT) own.insert(st.column_text(0));
    return true;
  }));

  VT_TRY(auto pages, archive_rows(conn, "SELECT key, value FROM tomato_archive WHERE key LIKE 'log:%' AND status=200"));
  sort_log_pages(pages);

  std::unordered_set<std::string> counted;  // arena ids of other battles, each counted once
  std::int64_t routes = 0;
  {
    VT_TRY(auto tx, db::Transaction::begin(conn));
    for (const auto& [key, value] : pages) {
      auto answer = parse_answer(value);
      if (!answer) continue;
      const Json* items = online::find_item_list(*answer);
      if (!items) continue;
      const char* source = starts_with(key, "log:advanced") ? "tomato-advanced" : "tomato";
      for (const Json& item : *items) {
        auto arena = read_text_field(item, online::kArenaIdKeys);
        if (!arena) continue;
        auto ts = online::read_time_field(item);
        if (!ts) continue;
        auto tank = read_int_field(item, online::kTankIdKeys);
        auto map = read_text_field(item, online::kMapKeys);
        if (!tank && !map) continue;
        auto result = tomato_item_result(item);
        if (!result) continue;
        VT_TRY_STATUS(conn.execute_cached(
            "INSERT OR REPLACE INTO ext_battles VALUES "
            "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18)",
            {*arena, account_id, *ts, tank, map, tomato_item_bonus_type(item), *result,
             read_int_field(item, online::kDamageKeys), item_assist(item), read_int_field(item, online::kBlockedKeys),
             read_int_field(item, online::kSpottedKeys), read_int_field(item, online::kKillsKeys),
             read_int_field(item, online::kXpKeys), item_survived(item), read_int_field(item, online::kLifeTimeKeys),
             read_int_field(item, online::kPlatoonKeys), source, to_compact(item)}));
        if (!own.contains(*arena)) counted.insert(std::move(*arena));
      }
    }

    VT_TRY(auto replays,
           archive_rows(conn, "SELECT key, value FROM tomato_archive WHERE key LIKE 'replay:%' AND status=200"));
    for (const auto& [key, value] : replays) {
      auto answer = parse_answer(value);
      if (!answer) continue;
      const std::vector<online::RoutePoint> points = online::find_route_points(*answer);
      if (points.size() < kMinRoutePoints) continue;
      const auto at = key.find("replay:");
      const std::string arena = at == std::string::npos ? std::string() : key.substr(at + 7);
      db::Value map, ts, result;
      VT_TRY(auto battle, conn.query_row("SELECT map, ts, result FROM ext_battles WHERE arena_id=?1", {arena}));
      if (battle) {
        map = (*battle)[0];
        ts = (*battle)[1];
        result = (*battle)[2];
      } else {
        map = read_text_field(*answer, online::kRouteMapKeys);
        ts = online::read_time_field(*answer);
      }
      VT_TRY_STATUS(conn.execute_cached("INSERT OR REPLACE INTO ext_paths VALUES (?1,?2,?3,?4,?5)",
                                        {arena, map, ts, result, points_text(points)}));
      ++routes;
    }
    VT_TRY_STATUS(tx.commit());
  }

  VT_TRY(auto datasets, conn.query_row("SELECT count(*) FROM tomato_archive WHERE status=200"));
  Json summary{{"battles", static_cast<std::int64_t>(counted.size())},
               {"datasets", datasets ? datasets->i64(0) : 0},
               {"routes", routes},
               {"ts", unix_now()}};
  VT_TRY_STATUS(db::set_setting(conn, kSettingTomatoArchive, to_compact(summary)));
  return summary;
}

}  // namespace vantrel::career
