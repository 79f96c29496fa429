/*
 * Lists the game modes the user has played, one entry per family of battles, and stores the names
 * the user gives them. compute_modes has the families classified, reads the battles oldest first,
 * gathers them by family and has build_mode_family make each entry. Families outside the standard
 * ones are also cut into seasons wherever play paused long enough. The season code relies on the
 * time order of the statement and on each family having at least one battle. Names live in one
 * JSON object in the settings, written by rename_mode and read on the next page build.
 */
#include "core/pages/modes.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/db/bonus_types.h"
#include "core/db/difficulties.h"
#include "core/db/families.h"
#include "core/db/settings.h"
#include "core/db/sorting.h"
#include "core/replay/battle.h"
#include "core/util/utf8.h"

namespace vantrel::pages {
namespace {

// Families played all year round in this list get an empty season list; all others are split into
// seasons.
constexpr std::array<std::string_view, 9> kStandardFamilies = {"Random",     "Grand Battles", "Random (new players)",
                                                               "Training",   "Skirmish",      "Advance / Stronghold",
                                                               "Tournament", "Clan",          "Team battles"};

// The families whose battles count as unnamed when they have no difficulty.
constexpr std::array<std::string_view, 3> kNamedDifficultyFamilies = {"Last Stand", "Halloween", "Babylon"};

// The families of the group "Special" whatever their bonus types.
constexpr std::array<std::string_view, 3> kSpecialFamilies = {"Frontline", "Steel Hunter", "Mapbox"};

constexpr std::array<std::string_view, 12> kMonths = {"January",   "February", "March",    "April",
                                                      "May",       "June",     "July",     "August",
                                                      "September", "October",  "November", "December"};
constexpr std::array<std::string_view, 12> kMonthsShort = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The "en dash" between the two days of a season.
constexpr std::string_view kDateDash = " \xE2\x80\x93 ";

// The order by ts is needed: seasons are cut at gaps between neighbouring rows, and their first,
// middle and last rows are taken by position. Null family and event come out as empty text, so
// read_mode_row can insist on text there.
constexpr std::string_view kRowsSql =
    "SELECT bonus_type, ts, duration, result, difficulty, IFNULL(family,''), IFNULL(event,''), "
    "COALESCE(phases_total,0)\n"
    "        FROM battles b WHERE COALESCE(clan_import,0)=0 ORDER BY ts";

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// The date parts of a battle's start: local time for what the page shows.
std::tm local_tm(std::int64_t ts) {
  const auto t = static_cast<time_t>(ts);
  std::tm tm{};
  // A time that cannot be converted gives a zeroed date instead of leftover values.
  if (!localtime_r(&t, &tm)) tm = std::tm{};
  return tm;
}

std::string_view month_of(const std::tm& tm, const std::array<std::string_view, 12>& names) {
  // The clamp keeps the index inside the table whatever the date holds.
  return names[static_cast<std::size_t>(std::clamp(tm.tm_mon, 0, 11))];
}

// "October 2024", in English whatever the locale.
std::string month_label(std::int64_t ts) {
  const std::tm tm = local_tm(ts);
  return fmt::format("{} {}", month_of(tm, kMonths), tm.tm_year + 1900);
}

// "5 Oct – 30 Nov 2024".
std::string season_dates(std::int64_t first, std::int64_t last) {
  const std::tm f = local_tm(first);
  const std::tm l = local_tm(last);
  // The year is printed once, taken from the last day.
  return fmt::format("{} {}{}{} {} {}", f.tm_mday, month_of(f, kMonthsShort), kDateDash, l.tm_mday,
                     month_of(l, kMonthsShort), l.tm_year + 1900);
}

// The UTC day "%Y-%m-%d" that the built-in event calendar is read by.
std::string utc_day(std::int64_t ts) {
  const auto t = static_cast<time_t>(ts);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return {};
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// The distinct difficulties of the rows, in display order.
Json difficulties_of(std::span<const ModeRow> rows) {
  std::set<std::string> seen;
  for (const ModeRow& r : rows) {
    if (r.difficulty) seen.insert(*r.difficulty);
  }
  std::vector<std::optional<std::string>> distinct(seen.begin(), seen.end());
  Json out = Json::array();
  for (auto& d : db::sorted_difficulties(distinct)) out.push_back(std::move(d));
  return out;
}

Json winrate_of(std::span<const ModeRow> rows) {
  const auto wins = std::count_if(rows.begin(), rows.end(), [](const ModeRow& r) { return r.win; });
  // Needs at least one row, as the count is the divisor.
  return json_number(static_cast<double>(wins) / static_cast<double>(rows.size()) * 100.0);
}

// The season's event name: its most frequent event text (the greatest text among equally
// frequent ones) unless that is the family itself; Frontline seasons otherwise take the calendar's.
std::optional<std::string> season_event(const std::string& family, std::span<const ModeRow> rows,
                                        std::int64_t middle_ts) {
  std::map<std::string_view, std::int64_t> counts;
  for (const ModeRow& r : rows) {
    if (!r.event.empty()) ++counts[r.event];
  }
  const std::pair<const std::string_view, std::int64_t>* best = nullptr;
  for (const auto& entry : counts) {
    if (!best || entry.second >= best->second) best = &entry;  // ascending keys: ties go to the later
  }
  // The keys are views into the rows, so the name is copied before it is returned. If the family's
  // own name is the most frequent text, the runner-up is not tried.
  if (best && best->first != family) return std::string(best->first);
  if (family == "Frontline") return replay::calendar_event_name("frontline", utc_day(middle_ts));
  return std::nullopt;
}

// The rows must be in time order and not empty, since the first, middle and last are read
// directly.
Json build_season(const std::string& family, std::span<const ModeRow> rows) {
  const ModeRow& first = rows.front();
  const ModeRow& last = rows.back();
  // The middle battle dates the season, so a few early battles at the end of a month do not decide
  // its label. With 4 rows it is the third, with 5 also the third.
  const ModeRow& middle = rows[rows.size() / 2];
  const std::optional<std::string> event = season_event(family, rows, middle.ts);
  Json s = Json::object();
  s["battles"] = static_cast<std::int64_t>(rows.size());
  s["dates"] = season_dates(first.ts, last.ts);
  s["difficulties"] = difficulties_of(rows);
  s["label"] = event ? *event : family + " " + month_label(middle.ts);
  s["since"] = first.ts;
  s["title"] = event ? Json(*event) : Json(nullptr);
  // Lies past the last battle's start even without a duration: a start at 1000 with 300 seconds
  // gives 1301, with a duration of 0 it gives 1002.
  s["until"] = last.ts + std::max<std::int64_t>(last.duration, 1) + 1;
  s["winrate"] = winrate_of(rows);
  return s;
}

Json build_seasons(const std::string& family, std::span<const ModeRow> rows) {
  std::vector<Json> seasons;
  std::size_t start = 0;
  for (std::size_t i = 1; i <= rows.size(); ++i) {
    // The step past the last row closes the final season, and testing it first keeps rows[i] from
    // being read out of range. The gap is measured from start to start of neighbouring battles.
    if (i == rows.size() || rows[i].ts - rows[i - 1].ts > kSeasonGapSeconds) {
      seasons.push_back(build_season(family, rows.subspan(start, i - start)));
      start = i;
    }
  }
  // The seasons were built oldest first; the page gets the newest first.
  std::reverse(seasons.begin(), seasons.end());
  return Json(std::move(seasons));
}

// The special families are settled by name before any bonus type is looked at. After that, a
// single matching type is enough to put the whole family under "Events". Otherwise the first type
// decides, so the list must not be empty.
std::string_view family_group(std::string_view family, const std::vector<std::int64_t>& bonus_types) {
  if (is_one_of(family, kSpecialFamilies)) return "Special";
  for (std::int64_t bt : bonus_types) {
    if (bt == 9 || bt == 26 || bt == 33 || db::bonus_type_name(bt).name == "Other") return "Events";
  }
  return db::bonus_type_name(bonus_types.front()).group;
}

// One row of the battles statement; nothing when a column does not hold its kind.
std::optional<ModeRow> read_mode_row(const db::Statement& st) {
  auto integer = [&](int i) { return st.column_type(i) == SQLITE_INTEGER; };
  auto text_or_null = [&](int i) { return st.column_type(i) == SQLITE_TEXT || st.column_type(i) == SQLITE_NULL; };
  // Only the duration, result and difficulty may be null. A null duration is read as 0 by SQLite,
  // and a null result counts as no win.
  if (!integer(0) || !integer(1) || !(integer(2) || st.column_type(2) == SQLITE_NULL) || !text_or_null(3) ||
      !text_or_null(4) || st.column_type(5) != SQLITE_TEXT || st.column_type(6) != SQLITE_TEXT || !integer(7)) {
    return std::nullopt;
  }
  ModeRow r;
  r.bonus_type = st.column_i64(0);
  r.ts = st.column_i64(1);
  r.duration = st.column_i64(2);
  r.win = st.column_type(3) == SQLITE_TEXT && st.column_text(3) == "win";
  if (st.column_type(4) == SQLITE_TEXT) r.difficulty = st.column_text(4);
  r.family = st.column_text(5);
  r.event = st.column_text(6);
  r.phases_total = st.column_i64(7);
  return r;
}

}  // namespace

bool is_standard_family(std::string_view family) { return is_one_of(family, kStandardFamilies); }

// Expects at least one row, oldest first: the smallest bonus type becomes the id, and the win rate
// divides by the number of rows.
Json build_mode_family(const Json& mode_names, const std::string& family, std::span<const ModeRow> rows) {
  std::vector<std::int64_t> bonus_types;
  bonus_types.reserve(8);
  for (const ModeRow& r : rows) {
    if (std::find(bonus_types.begin(), bonus_types.end(), r.bonus_type) == bonus_types.end()) {
      bonus_types.push_back(r.bonus_type);
    }
  }
  // Sorted so that the id and the fallback group come from the lowest type, not from whichever
  // battle was played first.
  std::sort(bonus_types.begin(), bonus_types.end());

  // This key is sent out with the entry, and rename_mode has to be given the same text for the
  // name to be found here again.
  const std::string key = std::string(kFamilyKeyPrefix) + family;
  // Points into mode_names, so no name is copied unless one is used.
  const Json* named = nullptr;
  if (mode_names.is_object()) {
    auto it = mode_names.find(key);
    if (it != mode_names.end()) named = &*it;
  }

  std::int64_t unnamed = 0;
  if (is_one_of(family, kNamedDifficultyFamilies)) {
    unnamed = std::count_if(rows.begin(), rows.end(), [](const ModeRow& r) { return !r.difficulty; });
  }

  Json o = Json::object();
  o["auto"] = family;
  o["battles"] = static_cast<std::int64_t>(rows.size());
  o["bonus_types"] = bonus_types;
  o["custom"] = named != nullptr;
  o["difficulties"] = difficulties_of(rows);
  o["family"] = family;
  o["group"] = family_group(family, bonus_types);
  o["id"] = bonus_types.front();
  o["key"] = key;
  o["name"] = named && named->is_string() ? named->get<std::string>() : family;
  o["phases"] = std::any_of(rows.begin(), rows.end(), [](const ModeRow& r) { return r.phases_total > 0; });
  o["seasons"] = is_standard_family(family) ? Json::array() : build_seasons(family, rows);
  o["unnamed"] = unnamed;
  o["winrate"] = winrate_of(rows);
  return o;
}

Result<Json> compute_modes(db::Connection& conn) {
  // Runs ahead of the statement below, which reads the family column.
  VT_TRY_STATUS(db::classify_families(conn));
  const Json names = read_name_object(conn, kModeNamesSetting);

  // Families in ascending byte order, each with its battles oldest first.
  std::map<std::string, std::vector<ModeRow>> families;
  VT_TRY(db::Statement * st, conn.cached(kRowsSql));
  VT_TRY_STATUS(st->bind({}));
  std::map<std::string, std::vector<ModeRow>>::iterator last = families.end();
  for (;;) {
    VT_TRY(bool more, st->step());
    if (!more) break;
    auto row = read_mode_row(*st);
    // A row with an unexpected column type is skipped, so one damaged battle does not fail the
    // page.
    if (!row) continue;
    // Battles of one family mostly come in runs: the last family looked up is tried first.
    if (last == families.end() || last->first != row->family) last = families.try_emplace(row->family).first;
    last->second.push_back(std::move(*row));
  }

  std::vector<Json> modes;
  modes.reserve(families.size());
  for (const auto& [family, rows] : families) modes.push_back(build_mode_family(names, family, rows));
  db::sort_rows_by_battles(modes);
  Json out = Json::object();
  out["modes"] = Json(std::move(modes));
  return out;
}

// A setting that is absent, does not parse or is not an object gives an empty object, so callers
// can look up and add keys without further checks.
Json read_name_object(db::Connection& conn, std::string_view setting) {
  const auto stored = db::get_setting(conn, setting);
  if (!stored) return Json::object();
  auto parsed = parse_json(*stored, setting);
  if (!parsed.ok() || !parsed->is_object()) return Json::object();
  return std::move(parsed).value();
}

// Reads the whole name object, changes one key and writes the object back. A name of only spaces
// removes the key, which brings the family's own name back; "  Foo " is stored as "Foo".
Status store_user_name(db::Connection& conn, std::string_view setting, const std::string& key, std::string_view name) {
  Json names = read_name_object(conn, setting);
  const std::string_view trimmed = trim_unicode_space(name);
  if (trimmed.empty()) {
    names.erase(key);
  } else {
    names[key] = std::string(trimmed);
  }
  return db::set_setting(conn, setting, to_compact(names));
}

Status rename_mode(db::Connection& conn, const std::string& key, std::string_view name) {
  return store_user_name(conn, kModeNamesSetting, key, name);
}

}  // namespace vantrel::pages
