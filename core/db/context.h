// The statistics context every page computation starts from (today's play day, the tanks and WN8
// maps, the play day of every battle), and the shared date and tank-name helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/db/connection.h"
#include "core/db/tanks.h"
#include "core/db/wn8.h"
#include "core/util/error.h"

namespace vantrel::db {

struct StatsContext {
  std::string today;                                          // today's play day, "%Y-%m-%d"
  TanksMap tanks;                                             // table tanks by tank id
  Wn8Map expected;                                            // table wn8_exp by tank id
  std::unordered_map<std::string, std::string> play_days;     // arena id -> play day
};

// Builds the context from the database and the system clock.
Result<StatsContext> load_stats_context(Connection& conn);
// The same with the current time given (tests and callers that pin the clock).
Result<StatsContext> load_stats_context(Connection& conn, std::int64_t now);
// The context of a page that shows one battle: the same, except that `play_days` holds only that
// battle's play day (the one load_stats_context gives it).
Result<StatsContext> load_battle_context(Connection& conn, std::string_view arena_id);

// Play days: a run of battles, each starting at most 5400 s after the previous one ended, keeps
// the day it had reached until a battle starts at 08:00 local time or later. Battles are added
// in ts order.
class PlayDayChain {
 public:
  // The play day of a battle starting at `ts` that lasted `duration` seconds.
  std::string add(std::int64_t ts, std::int64_t duration);
  // Today's play day at `now`, by the same rule against the last battle added.
  std::string today(std::int64_t now) const;

 private:
  std::optional<std::string> last_day_;
  std::int64_t last_end_ = 0;
};

// load_stats_context that also hands back the chain after the last battle, so that today's play
// day at a later time can be told without reading the battles again.
Result<StatsContext> load_stats_context(Connection& conn, std::int64_t now, PlayDayChain& chain);

inline constexpr std::int64_t kPlayDayGap = 5400;         // seconds between battles of one run
inline constexpr std::int64_t kPlayDayRollover = 28800;   // 08:00 local time

// Local calendar date of a Unix time as "%Y-%m-%d" in the process's time zone; nothing when the
// time is outside the calendar's range.
std::optional<std::string> local_date_opt(std::int64_t t);
// The same, with 1970-01-01 for a time outside the range.
std::string local_date(std::int64_t t);
// Seconds since local midnight at t (wall clock), 0 to 86399.
std::int64_t local_time_of_day(std::int64_t t);
// Unix time of 00:00:00 local time on a "%Y-%m-%d" date (the earlier instant when it occurs
// twice); nothing when that midnight does not exist or the date does not read.
std::optional<std::int64_t> local_midnight(std::string_view date);

// First day of the window of n days ending on `date` ("%Y-%m-%d"; unreadable counts as 1970-01-01).
// n of 1 or less gives the date itself. A window reaching before year 1 starts on 0001-01-01.
std::string window_start_date(std::string_view date, std::int64_t n);

// A tank's display name: its short name from the tanks map, else a name made from its tag.
std::string tank_name(const StatsContext& context, std::int64_t tank_id, std::string_view tag);
// A readable name from a vehicle tag such as "ussr:R04_T-34": "T-34".
std::string name_from_tag(std::string_view tag);

}  // namespace vantrel::db
