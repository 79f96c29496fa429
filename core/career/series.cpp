/*
 * Shapes career history into JSON rows for charts. Snapshot rows are checked column by column and
 * turned into points, whose neighbouring pairs become per-battle averages. Tomato elements go
 * through the tolerant readers, gain a day text and are sorted by battles or date. Calendar series
 * are sorted before months are folded, because folding compares neighbours only. Group totals are
 * turned into averages and joined with their WN8 sums by key.
 */
#include "core/career/series.h"

#include <sqlite3.h>
#include <algorithm>
#include <cmath>
#include <ctime>

#include "core/career/readers.h"
#include "core/util/text.h"

namespace vantrel::career {
namespace {

// Columns 0 to 6 are integers, column 7 an integer, a real or NULL (0).
std::optional<SnapshotPoint> point_of(const db::Statement& s) {
  if (s.column_count() < 8) return std::nullopt;
  std::array<double, 7> whole{};
  for (int i = 0; i < 7; ++i) {
    // The type is checked before reading because SQLite would otherwise convert a text or NULL to
    // a number without an error.
    if (s.column_type(i) != SQLITE_INTEGER) return std::nullopt;
    whole[static_cast<std::size_t>(i)] = static_cast<double>(s.column_i64(i));
  }
  double wn8 = 0;
  switch (s.column_type(7)) {
    case SQLITE_NULL:
      break;
    case SQLITE_INTEGER:
      wn8 = static_cast<double>(s.column_i64(7));
      break;
    case SQLITE_FLOAT:
      wn8 = s.column_f64(7);
      break;
    default:
      return std::nullopt;
  }
  // Positional: the order has to match both the struct's fields and the columns of
  // `kSnapshotPointsSql`.
  return SnapshotPoint{whole[0], whole[1], whole[2], whole[3], whole[4], whole[5], whole[6], wn8};
}

// The pointer refers into `object` and is valid only while that stays alive and unchanged.
const Json* array_member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return nullptr;
  return &*it;
}

}  // namespace

Result<std::vector<SnapshotPoint>> snapshot_points(db::Statement& query) {
  std::vector<SnapshotPoint> points;
  while (true) {
    // An error returns from here at once and drops the points gathered so far.
    VT_TRY(bool more, query.step());
    if (!more) break;
    if (auto p = point_of(query)) points.push_back(*p);
  }
  return points;
}

std::optional<std::string> local_date(double unix_seconds) {
  // Outside what time_t and the calendar can hold there is no date.
  if (!std::isfinite(unix_seconds) || std::fabs(unix_seconds) > 1e15) return std::nullopt;
  // The range check above has to come first, because converting a double that time_t cannot hold
  // is undefined. Fractions of a second are cut off.
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  if (n == 0) return std::nullopt;
  return std::string(buf, n);
}

Json snapshot_intervals(const std::vector<SnapshotPoint>& points) {
  Json rows = Json::array();
  // Starts at the second point, so an empty or single-point history gives an empty list.
  for (std::size_t i = 1; i < points.size(); ++i) {
    const SnapshotPoint& prev = points[i - 1];
    const SnapshotPoint& cur = points[i];
    // Equal or falling counts are skipped, which also keeps the divisor above zero. The next pair
    // still starts from the skipped point: counts of 100, 90 and 95 give one row of 5 battles.
    if (!(cur.battles > prev.battles)) continue;
    const double d = cur.battles - prev.battles;
    Json row = Json::object();
    auto date = local_date(cur.ts);
    row["date"] = date ? Json(*date) : Json(nullptr);
    row["battles"] = json_number(d);
    // From 100 battles with 50 wins to 110 with 56, d is 10 and the win rate of the interval is
    // 60.
    row["winrate"] = json_number((cur.wins - prev.wins) / d * 100);
    row["dpg"] = json_number((cur.damage - prev.damage) / d);
    row["frags"] = json_number((cur.frags - prev.frags) / d);
    row["survival"] = json_number((cur.survived - prev.survived) / d * 100);
    // This is the value recorded at the later point, not a WN8 of the interval.
    row["lifetime_wn8"] = json_number(cur.wn8);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<Json> tracker_row(const Json& element) {
  const auto battles = has_numeric_field(element, {"battles", "overallBattles", "totalBattles", "total_battles"});
  if (!battles) return std::nullopt;
  Json row = tomato_stats_row(element);
  // Overwrites the row's own `battles`, which knows only that one key; here the count may have
  // come from one of the other spellings.
  row["battles"] = json_number(*battles);
  const auto date = text_field(element, {"timestamp", "date", "created_at", "time"});
  // Ten characters are the length of a YYYY-MM-DD day, so a time after it is cut off.
  row["date"] = date ? Json(take_chars(*date, 10)) : Json(nullptr);
  return row;
}

std::optional<Json> calendar_row(const Json& element) {
  const auto date = text_field(element, {"timestamp", "date", "day"});
  if (!date) return std::nullopt;
  // The figures may sit in a nested `overview` object, while the date is read from the element
  // itself.
  const Json* stats = &element;
  if (element.is_object()) {
    auto it = element.find("overview");
    if (it != element.end() && it->is_object()) stats = &*it;
  }
  Json row = tomato_stats_row(*stats);
  row["date"] = take_chars(*date, 10);
  return row;
}

namespace {

// A stable sort of the rows by a key read once per row (nothing sorts before every value).
template <typename Key, typename Read>
void sort_rows_by(std::vector<Json>& rows, Read read) {
  // Each key is paired with its row's index, so sorting moves small pairs and not whole JSON rows.
  std::vector<std::pair<std::optional<Key>, std::size_t>> keys;
  keys.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) keys.emplace_back(read(rows[i]), i);
  // Two missing keys compare as equal, as the sort requires, and so keep their input order.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    if (!b.first) return false;
    if (!a.first) return true;
    return *a.first < *b.first;
  });
  std::vector<Json> sorted;
  sorted.reserve(rows.size());
  // Rows are moved only after sorting is done, because text keys are views into the rows' own
  // strings.
  for (const auto& k : keys) sorted.push_back(std::move(rows[k.second]));
  rows = std::move(sorted);
}

}  // namespace

void sort_tracker_rows(std::vector<Json>& rows) {
  sort_rows_by<double>(rows, [](const Json& row) -> std::optional<double> {
    auto it = row.find("battles");
    if (it == row.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  });
}

void sort_calendar_rows(std::vector<Json>& rows) {
  // Byte order of the date texts.
  sort_rows_by<std::string_view>(rows, [](const Json& row) -> std::optional<std::string_view> {
    auto it = row.find("date");
    if (it == row.end() || !it->is_string()) return std::nullopt;
    return std::string_view(it->get_ref<const std::string&>());
  });
}

Json calendar_series(const Json& sessions, std::string_view series_key) {
  // The temporary string supplies the terminating zero that a string_view lacks, and lives until
  // the call returns.
  const Json* series = array_member(sessions, std::string(series_key).c_str());
  if (!series) return Json::array();
  std::vector<Json> rows;
  rows.reserve(series->size());
  for (const Json& element : *series) {
    if (auto row = calendar_row(element)) rows.push_back(std::move(*row));
  }
  // Has to precede the month folding, which relies on rows of one month being adjacent with the
  // latest last.
  sort_calendar_rows(rows);
  if (series_key == "sesmonth") {
    // One row per month: the latest of the sorted rows replaces the earlier ones.
    std::vector<Json> months;
    std::string last_month;
    for (Json& row : rows) {
      // Seven characters cover YYYY-MM. The date is known to be a text because `calendar_row` sets
      // it, and it is copied before the row is moved away.
      std::string month = take_chars(row["date"].get_ref<const std::string&>(), 7);
      if (!months.empty() && month == last_month) {
        months.back() = std::move(row);
      } else {
        months.push_back(std::move(row));
        last_month = std::move(month);
      }
    }
    rows = std::move(months);
  }
  Json out = Json::array();
  for (Json& row : rows) out.push_back(std::move(row));
  return out;
}

std::int64_t window_number(std::string_view key) { return parse_whole_number(key).value_or(0); }

// Keys are compared as text, so a "10" row comes before a "9" row.
Json breakdown_rows(const GroupTotals& totals, const GroupWn8Sums& sums, std::string_view kind) {
  Json rows = Json::array();
  for (const auto& [key, t] : totals) {
    if (key.first != kind) continue;
    const double b = t[0];
    Json row = Json::object();
    row["key"] = key.second;
    row["battles"] = json_number(b);
    // A group of 20 battles with 11 wins gives 55.
    row["winrate"] = json_number(t[1] / b * 100);
    row["damage"] = json_number(t[2] / b);
    row["frags"] = json_number(t[3] / b);
    row["survival"] = json_number(t[4] / b * 100);
    // A group without WN8 sums keeps its row and gets a null there.
    auto s = sums.find(key);
    row["wn8"] = s == sums.end() ? Json(nullptr) : json_number(db::wn8_of_sums(s->second));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace vantrel::career
