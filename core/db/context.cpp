/*
 * Converts between Unix times and local calendar dates, and assembles the statistics context by
 * walking the battles in ts order. Each battle whose columns have the expected types passes
 * through one PlayDayChain, which compares it with the end and day of the battle before, so the
 * order matters and today's play day is asked for only after the walk. The context loaders end in
 * build_context and differ in the clock, the battle kept and whether the chain is handed back.
 * Play days are zero-padded text with four-digit years, so comparing them as strings orders them
 * as dates.
 */
#include "core/db/context.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <vector>

#include "core/util/calendar.h"

namespace vantrel::db {

namespace {

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

CivilDate civil_from_days(std::int64_t z) {
  using namespace std::chrono;
  const year_month_day date{sys_days{days{z}}};
  return {static_cast<int>(date.year()), static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day())};
}

// Reads "YYYY-MM-DD" (four-digit year, one- or two-digit month and day).
std::optional<CivilDate> parse_date(std::string_view s) {
  // Reads between min and max digits from pos and leaves pos on the first character not taken.
  // With max 2, "123" yields 12 and leaves the 3, which the caller's next check then rejects.
  auto digits = [&](std::size_t& pos, std::size_t min, std::size_t max) -> std::optional<unsigned> {
    std::size_t start = pos;
    unsigned v = 0;
    // The cast matters because isdigit is undefined for negative char values, which bytes above
    // 127 can be.
    while (pos < s.size() && pos - start < max && std::isdigit(static_cast<unsigned char>(s[pos]))) {
      v = v * 10 + static_cast<unsigned>(s[pos] - '0');
      ++pos;
    }
    if (pos - start < min) return std::nullopt;
    return v;
  };
  std::size_t pos = 0;
  auto y = digits(pos, 4, 4);
  if (!y || pos >= s.size() || s[pos++] != '-') return std::nullopt;
  auto m = digits(pos, 1, 2);
  if (!m || pos >= s.size() || s[pos++] != '-') return std::nullopt;
  auto d = digits(pos, 1, 2);
  // The whole text must be used up, so "2024-03-07 10:00" is rejected while "2024-3-7" reads.
  if (!d || pos != s.size()) return std::nullopt;
  if (!valid_civil_date(*y, *m, *d)) return std::nullopt;
  return CivilDate{*y, *m, *d};
}

// "YYYY-MM-DD"; years 0 to 9999 (every play day) without the formatter, which would cost more
// than the rest of a battle's play day.
std::string format_date(const CivilDate& d) {
  // The digit arithmetic below has room for four year digits and two each for month and day;
  // anything larger takes the formatter.
  if (d.year < 0 || d.year > 9999 || d.month > 99 || d.day > 99) {
    return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
  }
  const auto y = static_cast<unsigned>(d.year);
  const char text[10] = {static_cast<char>('0' + y / 1000),
                         static_cast<char>('0' + y / 100 % 10),
                         static_cast<char>('0' + y / 10 % 10),
                         static_cast<char>('0' + y % 10),
                         '-',
                         static_cast<char>('0' + d.month / 10),
                         static_cast<char>('0' + d.month % 10),
                         '-',
                         static_cast<char>('0' + d.day / 10),
                         static_cast<char>('0' + d.day % 10)};
  // The array has no terminating zero, so the length is passed explicitly.
  return std::string(text, sizeof text);
}

bool local_tm(std::int64_t t, std::tm& out) {
  // Checked before the cast, since a narrower time_t would turn an out-of-range time into a
  // different, plausible one.
  if (t < std::numeric_limits<std::time_t>::min() || t > std::numeric_limits<std::time_t>::max()) return false;
  const auto tt = static_cast<std::time_t>(t);
  return localtime_r(&tt, &out) != nullptr;
}

}  // namespace

std::optional<std::string> local_date_opt(std::int64_t t) {
  std::tm tm{};
  if (!local_tm(t, tm)) return std::nullopt;
  const std::int64_t year = static_cast<std::int64_t>(tm.tm_year) + 1900;
  // A year outside four digits would break the string comparison of dates that PlayDayChain relies
  // on.
  if (year < 0 || year > 9999) return std::nullopt;
  return format_date({year, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday)});
}

std::string local_date(std::int64_t t) { return local_date_opt(t).value_or("1970-01-01"); }

std::int64_t local_time_of_day(std::int64_t t) {
  std::tm tm{};
  if (!local_tm(t, tm)) return 0;
  // A leap second, 23:59:60, would come to 86400; the clamp keeps it at 86399.
  return std::clamp<std::int64_t>(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec, 0, 86399);
}

std::optional<std::int64_t> local_midnight(std::string_view date) {
  auto d = parse_date(date);
  if (!d) return std::nullopt;
  std::optional<std::int64_t> best;
  // Try both offsets; keep those that really are 00:00:00 on that date (a clock change may skip
  // midnight or pass it twice).
  for (int isdst : {0, 1}) {
    // Built afresh for each offset because mktime rewrites the fields it is given.
    std::tm tm{};
    tm.tm_year = static_cast<int>(d->year - 1900);
    tm.tm_mon = static_cast<int>(d->month) - 1;
    tm.tm_mday = static_cast<int>(d->day);
    tm.tm_isdst = isdst;
    const std::time_t r = std::mktime(&tm);
    if (r == static_cast<std::time_t>(-1)) continue;
    std::tm back{};
    if (!local_tm(r, back)) continue;
    // When the requested offset is not in force that day, mktime shifts the time: asking for
    // summer time in winter typically gives 23:00 of the day before, which this comparison drops.
    if (back.tm_year != static_cast<int>(d->year - 1900) || back.tm_mon != static_cast<int>(d->month) - 1 ||
        back.tm_mday != static_cast<int>(d->day) || back.tm_hour != 0 || back.tm_min != 0 || back.tm_sec != 0) {
      continue;
    }
    if (!best || r < *best) best = r;
  }
  return best;
}

std::string window_start_date(std::string_view date, std::int64_t n) {
  const CivilDate d = parse_date(date).value_or(CivilDate{1970, 1, 1});
  // The end date counts as one of the n days: n = 7 on 2024-03-07 gives k = 6 and a start of
  // 2024-03-01.
  const std::int64_t k = n > 1 ? n - 1 : 0;
  const std::int64_t day = days_from_civil(d.year, d.month, d.day);
  const std::int64_t first = days_from_civil(1, 1, 1);
  // Compares distances instead of subtracting first, so a huge n cannot push day - k out of range.
  if (day - first < k) return "0001-01-01";
  return format_date(civil_from_days(day - k));
}

std::string PlayDayChain::add(std::int64_t ts, std::int64_t duration) {
  std::string d = local_date(ts);
  // A battle ending at 00:00 on the 2nd, in a run that holds the 1st, is followed by one at 01:20:
  // the gap is 4800 s and the hour is before 08:00, so that one also counts for the 1st. The
  // carried day is stored again below, which lets a run go on through the night. Only an earlier
  // day is carried; an equal or later one leaves the battle its own date.
  if (last_day_ && ts - last_end_ <= kPlayDayGap && *last_day_ < d && local_time_of_day(ts) < kPlayDayRollover) {
    d = *last_day_;
  }
  // A zero or negative duration counts as ending at the start, so the end never lies before ts.
  last_end_ = duration > 0 ? ts + duration : ts;
  last_day_ = d;
  return d;
}

// Applies the test of add() with `now` as the start, but changes nothing, so it can be asked again
// with a later time. With no battle added it gives the plain local date.
std::string PlayDayChain::today(std::int64_t now) const {
  std::string d = local_date(now);
  if (last_day_ && *last_day_ < d && now - last_end_ <= kPlayDayGap && local_time_of_day(now) < kPlayDayRollover) {
    return *last_day_;
  }
  return d;
}

namespace {

std::int64_t unix_now() {
  return static_cast<std::int64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace

Result<StatsContext> load_stats_context(Connection& conn) { return load_stats_context(conn, unix_now()); }

namespace {

// The context; with `only` set, the play day of that one battle alone is kept (the chain still
// walks every battle, since a play day depends on the battles before it).
Result<StatsContext> build_context(Connection& conn, std::int64_t now, const std::string* only,
                                   PlayDayChain* chain_out) {
  StatsContext ctx;
  VT_TRY(auto stmt, conn.prepare("SELECT arena_id, ts, duration FROM battles ORDER BY ts"));
  if (!only) {
    // Room for every battle's play day at once: grown as it fills, the map rehashed every key
    // some dozen times over a long history.
    VT_TRY(auto counted, conn.query_row("SELECT count(*) FROM battles"));
    if (counted) ctx.play_days.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, counted->i64(0))));
  }
  PlayDayChain chain;
  while (true) {
    // A failure part-way through is an error: a partial walk would give later battles the
    // wrong play days without a sign of it.
    VT_TRY(bool more, stmt->step());
    if (!more) break;
    // SQLite columns can hold values of other types than declared. Such a row is skipped before it
    // reaches the chain, so it gets no play day and does not affect its neighbours. The types are
    // read before any text access, which could convert the value.
    if (stmt->column_type(0) != SQLITE_TEXT || stmt->column_type(1) != SQLITE_INTEGER ||
        stmt->column_type(2) != SQLITE_INTEGER) {
      continue;
    }
    // Must run ahead of the `only` filter, because unwanted battles still move the chain.
    std::string day = chain.add(stmt->column_i64(1), stmt->column_i64(2));
    if (only) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt->raw(), 0));
      const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(stmt->raw(), 0));
      // Compares SQLite's own buffer, so no string is built for the battles passed over. The loop
      // does not stop at the match, since today's play day depends on the last battle.
      if (std::string_view(text ? text : "", bytes) != *only) continue;
    }
    // If an arena id occurs twice, the later row in the walk wins.
    ctx.play_days.insert_or_assign(stmt->column_text(0), std::move(day));
  }
  ctx.today = chain.today(now);
  VT_TRY(ctx.tanks, load_tanks(conn));
  VT_TRY(ctx.expected, load_wn8_expected(conn));
  // Reached only when all the loading has succeeded, so on an error the caller's chain keeps its
  // former state.
  if (chain_out) *chain_out = chain;
  return ctx;
}

}  // namespace

Result<StatsContext> load_stats_context(Connection& conn, std::int64_t now) {
  return build_context(conn, now, nullptr, nullptr);
}

Result<StatsContext> load_stats_context(Connection& conn, std::int64_t now, PlayDayChain& chain) {
  return build_context(conn, now, nullptr, &chain);
}

Result<StatsContext> load_battle_context(Connection& conn, std::string_view arena_id) {
  const std::string only(arena_id);
  return build_context(conn, unix_now(), &only, nullptr);
}

// Takes the part after the last colon, splits it at underscores, drops a leading part that looks
// like a short code, and joins the rest with spaces. "Object_140" becomes "Object 140", because
// "Object" has no digit and is too long for a code.
std::string name_from_tag(std::string_view tag) {
  const auto colon = tag.rfind(':');
  const std::string_view name = colon == std::string_view::npos ? tag : tag.substr(colon + 1);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto u = name.find('_', start);
    if (u == std::string_view::npos) {
      parts.push_back(name.substr(start));
      break;
    }
    parts.push_back(name.substr(start, u - start));
    start = u + 1;
  }
  std::size_t first = 0;
  // A name of one part is kept whole, as dropping its only part would leave nothing to show.
  if (parts.size() >= 2 && !parts[0].empty()) {
    const std::string_view s = parts[0];
    auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t lowers = 0;
    while (1 + lowers < s.size() && lower(s[1 + lowers])) ++lowers;
    const bool has_digit = std::any_of(s.begin(), s.end(), digit);
    const bool alnum = std::all_of(s.begin() + 1, s.end(), [&](char c) { return upper(c) || lower(c) || digit(c); });
    // A code starts with a capital followed directly by at most two small letters, contains a
    // digit, and has at most five characters, all ASCII letters or digits. "Ab12" passes; "Abcd1"
    // fails with three small letters.
    if (upper(s[0]) && lowers <= 2 && has_digit && alnum && s.size() < 6) first = 1;
  }
  std::string out;
  for (std::size_t i = first; i < parts.size(); ++i) {
    if (i > first) out += ' ';
    out += parts[i];
  }
  return out;
}

std::string tank_name(const StatsContext& context, std::int64_t tank_id, std::string_view tag) {
  // An entry with an empty short name is treated like a missing one, so the tag still supplies a
  // name.
  if (auto it = context.tanks.find(tank_id); it != context.tanks.end() && !it->second.short_name.empty()) {
    return it->second.short_name;
  }
  return name_from_tag(tag);
}

}  // namespace vantrel::db
