// The career page's series: the snapshot history and its intervals, the Tomato tracker and
// calendar rows, the tier/class/nation breakdowns and the order of the recent-form windows.
// Apart from the snapshot reader every builder is a pure function of its input and of the local
// time zone (snapshot dates).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/connection.h"
#include "core/db/wn8_sums.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::career {

// One row of `account_snapshots`: the lifetime totals at `ts` and the WN8 recorded with them
// (0 when none was).
struct SnapshotPoint {
  double ts = 0;
  double battles = 0;
  double wins = 0;
  double damage = 0;
  double frags = 0;
  double spotted = 0;
  double survived = 0;
  double wn8 = 0;
};

// The query the points are read from (in time order).
inline constexpr std::string_view kSnapshotPointsSql =
    "SELECT ts,battles,wins,damage,frags,spotted,survived,wn8 FROM account_snapshots ORDER BY ts";

// Every readable row of the prepared snapshot query; a row with a value of the wrong kind is
// skipped. A database error while stepping is an error: a cut-off history is never a result.
Result<std::vector<SnapshotPoint>> snapshot_points(db::Statement& query);

// One row per consecutive pair whose battle count grew: {date, battles, winrate, dpg, frags,
// survival, lifetime_wn8}, dated by the later point in the local time zone.
Json snapshot_intervals(const std::vector<SnapshotPoint>& points);

// The local calendar date "%Y-%m-%d" of a Unix time, or nothing outside the date range.
std::optional<std::string> local_date(double unix_seconds);

// A tracker point: the compact row with the lifetime battle count and the day; nothing when the
// element has no battle count.
std::optional<Json> tracker_row(const Json& element);
// A day, week or month of the sessions answer; nothing without a date text.
std::optional<Json> calendar_row(const Json& element);
// The rows of series "sesday", "sesweek" or "sesmonth", by date; months keep their latest row.
Json calendar_series(const Json& sessions, std::string_view series_key);

// Sorts tracker rows by battles (rows without a number first) and calendar rows by date (rows
// without a text first); both stable.
void sort_tracker_rows(std::vector<Json>& rows);
void sort_calendar_rows(std::vector<Json>& rows);

// A window key ("1", "30") read as a signed whole number; anything else reads 0.
std::int64_t window_number(std::string_view key);

// Group totals (battles, wins, damage, frags, survived) and WN8 sums per (kind, value), with
// kind "tier", "type" or "nation".
using GroupKey = std::pair<std::string, std::string>;
using GroupTotals = std::map<GroupKey, std::array<double, 5>>;
using GroupWn8Sums = std::map<GroupKey, db::Wn8Sums>;

// The rows {key, battles, winrate, damage, frags, survival, wn8} of one kind, in value text order.
Json breakdown_rows(const GroupTotals& totals, const GroupWn8Sums& sums, std::string_view kind);

}  // namespace vantrel::career
