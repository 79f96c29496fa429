#include "core/pages/live.h"

#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/db/snapshot.h"
#include "core/util/format.h"

namespace vantrel::pages {

void RunningFigures::add(const db::BattleRow& row) {
  // As in aggregate_stats: a battle without results counts in none of these figures.
  if (row.result == "unknown") return;
  ++known_;
  if (row.result == "win") ++wins_;
  damage_ += row.damage;
  db::add_wn8_sums(sums_, context_, row);
}

Json RunningFigures::winrate() const {
  if (known_ == 0) return nullptr;
  return json_number(100.0 * static_cast<double>(wins_) / static_cast<double>(known_));
}

Json RunningFigures::damage() const {
  if (known_ == 0) return nullptr;
  return json_number(static_cast<double>(damage_) / static_cast<double>(known_));
}

Json RunningFigures::wn8() const { return json_number(db::wn8_of_sums(sums_)); }

std::string live_summary(const analytics::BattleStats& stats) {
  if (stats.battles <= 0) return {};
  // "%.0f" rounds an exact half to even: 62.5 gives "62", 63.5 gives "64".
  char rate[64];
  std::snprintf(rate, sizeof rate, "%.0f", stats.winrate);
  return std::to_string(stats.battles) + " battles, " + rate + "% wins, " + format_thousands(stats.damage) +
         " avg damage";
}

namespace {

// The gun-mark percentage of one tank over the session: before its first session battle (else
// that battle's own) and after its latest.
struct MarkProgress {
  std::int64_t start = 0;
  std::int64_t now = 0;
};

// Ordered by name, then by tank id: tanks that share a display name keep their own rows.
using MarkKey = std::pair<std::string, std::int64_t>;

Json point_of(const db::BattleRow& r, const RunningFigures& running) {
  Json p = Json::object();
  p["arena_id"] = r.arena_id;
  p["assist"] = r.assist;
  p["credits"] = r.credits_net;
  p["damage"] = r.damage;
  p["kills"] = r.kills;
  p["map"] = r.map_display;
  p["map_name"] = r.map_name;
  p["marks"] = r.marks_on_gun;
  p["pct"] = analytics::json_int(r.damage_rating);
  p["platoon"] = r.platoon_size;
  p["result"] = r.result;
  p["run_damage"] = running.damage();
  p["run_winrate"] = running.winrate();
  p["run_wn8"] = running.wn8();
  p["survived"] = r.survived;
  p["tank"] = r.tank_name;
  p["tank_id"] = r.tank_id;
  p["tier"] = r.tier;
  p["ts"] = r.ts;
  p["wn8"] = json_number(r.wn8);
  return p;
}

// Positive for wins in a row up to the newest battle, negative for battles without a win.
std::int64_t current_streak(const analytics::RowRefs& newest_first) {
  std::int64_t streak = 0;
  for (const db::BattleRow* r : newest_first) {
    if (r->result == "win") {
      if (streak < 0) break;
      ++streak;
    } else {
      if (streak > 0) break;
      --streak;
    }
  }
  return streak;
}

// The mark percentage of each tank before the session: the newest random battle of the user's own
// (every other condition of the page filter left out) before the session that has one. One read
// of those battles serves every tank.
Result<std::unordered_map<std::int64_t, std::int64_t>> marks_before(db::Connection& conn, db::PageBattles& page,
                                                                    std::int64_t session_start,
                                                                    std::unordered_map<std::int64_t, bool> wanted) {
  std::unordered_map<std::int64_t, std::int64_t> found;
  if (wanted.empty()) return found;
  db::Filter before;
  before.bonus_types = std::vector<std::int64_t>{1};
  before.until = session_start == std::numeric_limits<std::int64_t>::min() ? session_start : session_start - 1;
  before.clan = false;
  VT_TRY(db::BattleRefs rows, page.more(conn, before));
  for (const db::BattleRow* r : rows) {
    if (!r->damage_rating) continue;
    auto it = wanted.find(r->tank_id);
    if (it == wanted.end() || it->second) continue;
    it->second = true;
    found.emplace(r->tank_id, *r->damage_rating);
    if (found.size() == wanted.size()) break;
  }
  return found;
}

}  // namespace

Result<Json> compute_live(db::Connection& conn, const db::Filter& filter, std::int64_t now) {
  db::Filter recent = analytics::clone_filter(filter);
  recent.days = 2;
  VT_TRY(db::PageBattles page, db::page_battles(conn, recent));
  const db::StatsContext& context = page.context();

  // The session: from the newest battle back to the first gap of more than six hours between
  // two starts.
  analytics::RowRefs session;
  for (const db::BattleRow* r : page.rows) {
    if (!session.empty() && static_cast<__int128>(session.back()->ts) - r->ts > kLiveSessionGap) break;
    session.push_back(r);
  }

  const bool active = !session.empty() && static_cast<__int128>(now) - session.front()->ts < kLiveSessionGap;

  Json points = Json::array();
  points.get_ref<Json::array_t&>().reserve(session.size());
  RunningFigures running(context);
  std::int64_t credits = 0, xp = 0;
  for (auto it = session.rbegin(); it != session.rend(); ++it) {
    running.add(**it);
    points.push_back(point_of(**it, running));
    credits += (*it)->credits_net;
    xp += (*it)->xp;
  }
  const analytics::BattleStats stats = analytics::aggregate_stats(context, session);

  db::Filter quarter = analytics::clone_filter(filter);
  quarter.days = 90;
  VT_TRY(db::BattleRefs baseline_rows, page.more(conn, quarter));
  const analytics::BattleStats baseline = analytics::aggregate_stats(context, baseline_rows);

  // Gun-mark changes, oldest session battle first.
  std::map<MarkKey, MarkProgress> marks;
  std::unordered_map<std::int64_t, bool> wanted;
  for (auto it = session.rbegin(); it != session.rend(); ++it) {
    if ((*it)->damage_rating) wanted.emplace((*it)->tank_id, false);
  }
  std::unordered_map<std::int64_t, std::int64_t> start_of;
  if (!wanted.empty()) {
    VT_TRY(start_of, marks_before(conn, page, session.back()->ts, std::move(wanted)));
  }
  for (auto it = session.rbegin(); it != session.rend(); ++it) {
    const db::BattleRow& r = **it;
    if (!r.damage_rating) continue;
    const std::int64_t v = *r.damage_rating;
    auto [entry, inserted] = marks.try_emplace(MarkKey{r.tank_name, r.tank_id});
    if (inserted) {
      const auto before = start_of.find(r.tank_id);
      entry->second.start = before != start_of.end() ? before->second : v;
    }
    entry->second.now = v;
  }
  Json moe = Json::array();
  for (const auto& [key, m] : marks) {
    moe.push_back(Json{{"now", m.now}, {"start", m.start}, {"tank", key.first}, {"tank_id", key.second}});
  }

  Json out = Json::object();
  out["active"] = active;
  out["baseline"] = analytics::serialize_stats(baseline);
  out["battles"] = std::move(points);
  out["credits"] = credits;
  out["moe"] = std::move(moe);
  out["started"] = session.empty() ? Json(nullptr) : Json(session.back()->ts);
  out["stats"] = analytics::serialize_stats(stats);
  out["streak"] = current_streak(session);
  out["summary"] = live_summary(stats);
  out["xp"] = xp;
  return out;
}

}  // namespace vantrel::pages
