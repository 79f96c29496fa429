/*
 * Turns play days into period keys by calendar arithmetic, and keys into labels for people. Dates
 * enter through read_date, which refuses text that is no full date, so the steps after it can work
 * on a plain day count. Keys are zero-padded text with the year first, so for years 0000 to 9999
 * their string order is their time order, and build_recap_periods relies on that. A kind other
 * than day, week or month is handled as a year by recap_period_key and previous_period_key.
 */
#include "core/recap/periods.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>

#include "core/analytics/stats.h"
#include "core/db/snapshot.h"
#include "core/util/calendar.h"
#include "core/util/text.h"

namespace vantrel::recap {
namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// Our own English names, so that no locale of the machine changes a label.
constexpr std::array<const char*, 7> kWeekdays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                  "Friday", "Saturday", "Sunday"};
// Indexed by month - 1, as the calendar counts months from 1.
constexpr std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};

// True for empty text too; read_date passes pieces whose length it has already fixed.
bool digits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Checks neither digits nor overflow: the text must have passed digits() and be short, like the
// pieces of at most four digits that read_date cuts.
int number(std::string_view text) {
  int n = 0;
  for (const char c : text) n = n * 10 + (c - '0');
  return n;
}

// "%Y-%m-%d" with four-digit years and two-digit months and days, a real date.
std::optional<sys_days> read_date(std::string_view text) {
  // The length comes first, so that both index reads and the cuts below stay inside the text. It
  // also refuses unpadded dates: "2025-3-05" has nine characters.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const std::string_view y = text.substr(0, 4), m = text.substr(5, 2), d = text.substr(8, 2);
  if (!digits(y) || !digits(m) || !digits(d)) return std::nullopt;
  if (!valid_civil_date(number(y), number(m), number(d))) return std::nullopt;
  return sys_days{days{days_from_civil(number(y), static_cast<unsigned>(number(m)), static_cast<unsigned>(number(d)))}};
}

struct Civil {
  int year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
};

Civil civil(sys_days date) {
  const year_month_day ymd{date};
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
}

// Four digits within 0000 to 9999; a year beyond (only near the calendar's ends) as it is.
std::string year_text(int year) {
  return year >= 0 && year <= 9999 ? fmt::format("{:04}", year) : fmt::format("{}", year);
}

std::string date_text(sys_days date) {
  const Civil c = civil(date);
  return fmt::format("{}-{:02}-{:02}", year_text(c.year), c.month, c.day);
}

std::string month_key(sys_days date) {
  const Civil c = civil(date);
  return fmt::format("{}-{:02}", year_text(c.year), c.month);
}

// 0 for Monday up to 6 for Sunday.
unsigned days_from_monday(sys_days date) { return std::chrono::weekday{date}.iso_encoding() - 1; }

const char* month_name(sys_days date) { return kMonths.at(civil(date).month - 1); }

// ISO 8601: the week that holds a year's first Thursday is its week 1.
unsigned iso_week(sys_days date) {
  // A week belongs to the year of its Thursday. For Wednesday 5 March 2025 that is 6 March, 64
  // days after 1 January, and 64 / 7 + 1 = 10. For Monday 30 December 2024 it is 2 January 2025,
  // so the week is 1 although the date lies in the old year.
  const sys_days thursday = date - days{days_from_monday(date)} + days{3};
  const year_month_day first{year_month_day{thursday}.year() / std::chrono::January / 1};
  return static_cast<unsigned>((thursday - sys_days{first}).count() / 7 + 1);
}

std::string week_label(sys_days first) {
  const sys_days last = first + days{6};
  const Civil a = civil(first), b = civil(last);
  std::string range;
  if (a.year == b.year && a.month == b.month) {
    range = fmt::format("{}\u2013{} {} {}", a.day, b.day, month_name(last), year_text(b.year));
  } else {
    // Only the last day's year is written, also across New Year: the week from 30 December 2024
    // reads "30 December – 5 January 2025".
    range = fmt::format("{} {} \u2013 {} {} {}", a.day, month_name(first), b.day, month_name(last), year_text(b.year));
  }
  return fmt::format("Week {} \u00b7 {}", iso_week(first), range);
}

}  // namespace

std::optional<std::string> recap_period_key(std::string_view kind, std::string_view play_day) {
  const std::optional<sys_days> date = read_date(play_day);
  if (!date) return std::nullopt;
  if (kind == "day") return std::string(play_day);
  // Sunday 9 March 2025 is 6 days from its Monday, so its key is "2025-03-03".
  if (kind == "week") return date_text(*date - days{days_from_monday(*date)});
  if (kind == "month") return month_key(*date);
  return year_text(civil(*date).year);
}

std::string recap_period_label(std::string_view kind, std::string_view key) {
  if (kind == "day") {
    const std::optional<sys_days> date = read_date(key);
    if (!date) return std::string(key);
    const Civil c = civil(*date);
    return fmt::format("{} {} {} {}", kWeekdays.at(days_from_monday(*date)), c.day, month_name(*date),
                       year_text(c.year));
  }
  if (kind == "week") {
    const std::optional<sys_days> first = read_date(key);
    return first ? week_label(*first) : std::string(key);
  }
  if (kind == "month") {
    // The added day lets read_date check the month key as a full date; "2025-13" fails there and
    // comes back as it is.
    const std::optional<sys_days> date = read_date(std::string(key) + "-01");
    return date ? fmt::format("{} {}", month_name(*date), year_text(civil(*date).year)) : std::string(key);
  }
  return std::string(key);
}

std::optional<std::string> previous_period_key(std::string_view kind, std::string_view key) {
  if (kind == "day") return std::nullopt;
  if (kind == "week") {
    const std::optional<sys_days> monday = read_date(key);
    if (!monday) return std::nullopt;
    return date_text(*monday - days{7});
  }
  if (kind == "month") {
    const std::optional<sys_days> first = read_date(std::string(key) + "-01");
    if (!first) return std::nullopt;
    // Going one day back from the first handles months of any length and the turn of the year:
    // "2025-01" gives 2024-12-31 and so "2024-12".
    return month_key(*first - days{1});
  }
  const std::optional<std::int64_t> year = parse_whole_number(key);
  // The year is held in 64 bits, so subtracting 1 below cannot overflow even at the lowest value
  // let through.
  if (!year || *year < std::numeric_limits<std::int32_t>::min() || *year > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return fmt::format("{}", *year - 1);
}

// Without the time range the rows reach beyond the chosen period, which build_recap needs to find
// the period before it in the same read.
db::Filter recap_filter(const db::Filter& filter) {
  db::Filter copy = analytics::clone_filter(filter);
  copy.days.reset();
  copy.since.reset();
  copy.until.reset();
  return copy;
}

Result<Json> build_recap_periods(db::Connection& conn, db::Filter filter) {
  VT_TRY(db::PageBattles page, db::page_battles(conn, recap_filter(filter)));
  // Every kind's period is made of whole play days: count the days once, then fold them.
  std::map<std::string, std::int64_t, std::less<>> per_day;
  for (const db::BattleRow* row : page.rows) ++per_day[row->play_day];
  Json out = Json::object();
  for (const std::string_view kind : kPeriodKinds) {
    std::map<std::string, std::int64_t> counts;
    for (const auto& [day, n] : per_day) {
      // A play day that is no date has no key and is left out of all the lists, so their sums can
      // be below the number of rows.
      if (auto key = recap_period_key(kind, day)) counts[*key] += n;
    }
    Json list = Json::array();
    // The map is sorted by key, oldest first, so the walk from its end gives newest first.
    for (auto it = counts.rbegin(); it != counts.rend(); ++it) {
      list.push_back(Json{{"battles", it->second}, {"key", it->first}, {"label", recap_period_label(kind, it->first)}});
    }
    out[std::string(kind)] = std::move(list);
  }
  return out;
}

}  // namespace vantrel::recap
