/*
 * Cuts a newest-first list of battles into sessions at long pauses and builds the sessions page
 * from them. compute_sessions loads the battles once, splits them, and then sorts pointers to the
 * same rows into groups by preceding losses, by position in the session and by hour of day. Each
 * group is turned into figures by aggregate_stats. Sessions and groups hold pointers, so the
 * loaded page has to outlive them.
 */
#include "core/pages/sessions.h"

#include <array>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/db/loader.h"
#include "core/db/snapshot.h"
#include "core/db/sorting.h"

namespace vantrel::pages {

// The returned sessions point into `rows`, so the caller must keep that vector alive and unchanged
// while using them.
std::vector<Session> split_sessions(const std::vector<db::BattleRow>& rows, std::int64_t gap_seconds) {
  return split_sessions(analytics::row_refs(rows), gap_seconds);
}

// Compares each battle with the one before it in the list, so only the pause between neighbours
// counts, not the session's total length. With a gap of 21600 seconds, neighbours exactly 21600
// apart stay together and 21601 apart are cut. Empty input gives no sessions, and no returned
// session is empty.
std::vector<Session> split_sessions(const analytics::RowRefs& rows, std::int64_t gap_seconds) {
  std::vector<Session> sessions;
  Session current;
  for (const auto* ref : rows) {
    const db::BattleRow& row = *ref;
    if (!current.empty()) {
      // Compared in wider arithmetic so that extreme stored times cannot overflow.
      const __int128 diff = static_cast<__int128>(current.back()->ts) - row.ts;
      if (diff > gap_seconds) {
        sessions.push_back(std::move(current));
        // The moved-from list has unspecified contents, so it is cleared before it takes the next
        // session's first battle.
        current.clear();
      }
    }
    current.push_back(&row);
  }
  if (!current.empty()) sessions.push_back(std::move(current));
  return sessions;
}

Json session_summary(const db::StatsContext& context, const Session& session) {
  Json out = Json::object();
  // The last element is the oldest battle, so it gives the start. The end is the newest battle's
  // own `ts`, with no battle length added.
  out["start"] = session.empty() ? Json(nullptr) : Json(session.back()->ts);
  out["end"] = session.empty() ? Json(nullptr) : Json(session.front()->ts);
  out["stats"] = analytics::serialize_stats(analytics::aggregate_stats(context, session));
  // Each name once, sorted: the distinct names are found first (a long session repeats a few
  // tanks thousands of times), then only those are sorted.
  std::unordered_set<std::string_view> distinct;
  for (const auto* r : session) distinct.insert(r->tank_name);
  std::vector<std::string_view> names(distinct.begin(), distinct.end());
  db::sort_refs_by_name(names);
  Json tanks = Json::array();
  for (const auto n : names) tanks.push_back(std::string(n));
  out["tanks"] = std::move(tanks);
  Json ids = Json::array();
  // Reaches the underlying array so that space is reserved once; the reference is done with before
  // `ids` is moved out.
  auto& id_list = ids.get_ref<Json::array_t&>();
  id_list.reserve(session.size());
  for (const auto* r : session) id_list.emplace_back(r->arena_id);
  out["arena_ids"] = std::move(ids);
  return out;
}

namespace {

constexpr std::array<const char*, 5> kBuckets = {"1-3", "4-6", "7-10", "11-15", "16+"};

// `position` counts from 0 while the labels count from 1: the eleventh battle has position 10,
// fails `position < 10` and gets index 3, "11-15". These limits and kBuckets have to change
// together.
std::size_t bucket_of(std::size_t position) {
  if (position < 3) return 0;
  if (position < 6) return 1;
  if (position < 10) return 2;
  if (position < 15) return 3;
  return 4;
}

// Uses the process's local time zone. A time that time_t or localtime_r cannot represent counts as
// hour 0.
int local_hour(std::int64_t ts) {
  if (ts < std::numeric_limits<std::time_t>::min() || ts > std::numeric_limits<std::time_t>::max()) return 0;
  std::time_t t = static_cast<std::time_t>(ts);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return 0;
  return tm.tm_hour;
}

}  // namespace

Result<Json> compute_sessions(db::Connection& conn, db::Filter filter, std::uint64_t gap_hours) {
  VT_TRY(db::PageBattles page, db::page_battles(conn, filter));
  const db::StatsContext& context = page.context();
  const analytics::RowRefs& rows = page.rows;

  constexpr std::uint64_t kMaxHours = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 3600;
  // 6 hours become 21600 seconds; above kMaxHours the multiplication would overflow, so the
  // largest gap is used.
  const std::int64_t gap =
      gap_hours > kMaxHours ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(gap_hours) * 3600;
  const std::vector<Session> sessions = split_sessions(rows, gap);

  Json list = Json::array();
  for (const auto& s : sessions) list.push_back(session_summary(context, s));

  std::map<int, analytics::RowRefs> streaks;
  std::array<analytics::RowRefs, kBuckets.size()> buckets;
  for (const auto& s : sessions) {
    int streak = 0;
    std::size_t k = 0;
    // Goes from oldest to newest, because streak and position both depend on earlier battles. Both
    // restart with each session.
    for (auto it = s.rbegin(); it != s.rend(); ++it, ++k) {
      // A battle is filed before its own result counts: loss, loss, win, loss go under 0, 1, 2 and
      // 0. Key 3 means three or more, and any result other than "loss" resets the streak.
      streaks[std::min(streak, 3)].push_back(*it);
      buckets[bucket_of(k)].push_back(*it);
      streak = (*it)->result == "loss" ? streak + 1 : 0;
    }
  }
  std::map<int, analytics::RowRefs> hours;
  for (const auto* r : rows) hours[local_hour(r->ts)].push_back(r);

  Json tilt = Json::array();
  // The map is ordered by key, so entries run from 0 losses upwards, and a streak length that did
  // not occur has no entry.
  for (const auto& [after, refs] : streaks) {
    const analytics::BattleStats st = analytics::aggregate_stats(context, refs);
    tilt.push_back(Json{{"after_losses", after},
                        {"battles", st.battles},
                        {"winrate", json_number(st.winrate)},
                        {"winrate_lo", json_number(st.winrate_lo)},
                        {"winrate_hi", json_number(st.winrate_hi)},
                        {"damage", json_number(st.damage)},
                        {"wn8", json_number(st.wn8)}});
  }
  Json fatigue = Json::array();
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    if (buckets[i].empty()) continue;
    const analytics::BattleStats st = analytics::aggregate_stats(context, buckets[i]);
    fatigue.push_back(Json{{"bucket", kBuckets[i]},
                           {"battles", st.battles},
                           {"winrate", json_number(st.winrate)},
                           {"damage", json_number(st.damage)},
                           {"wn8", json_number(st.wn8)}});
  }
  Json by_hour = Json::array();
  for (const auto& [hour, refs] : hours) {
    const analytics::BattleStats st = analytics::aggregate_stats(context, refs);
    by_hour.push_back(Json{{"hour", hour},
                           {"battles", st.battles},
                           {"winrate", json_number(st.winrate)},
                           {"damage", json_number(st.damage)},
                           {"wn8", json_number(st.wn8)}});
  }
  return Json{{"sessions", std::move(list)},
              {"tilt", std::move(tilt)},
              {"fatigue", std::move(fatigue)},
              {"hours", std::move(by_hour)}};
}

}  // namespace vantrel::pages
