#include "core/pages/marks.h"

#include <algorithm>
#include <map>
#include <vector>

#include "core/analytics/stats.h"
#include "core/db/snapshot.h"

namespace vantrel::pages {
namespace {

constexpr std::int64_t kRandomBattle = 1;

// A battle counts for the marks page when it is a random battle whose mark percentage was
// recorded, and either the percentage or the marks are above zero (a battle left before its end
// carries a percentage of 0 and no marks).
bool counts_for_marks(const db::BattleRow& r) {
  return r.bonus_type == kRandomBattle && r.damage_rating && (*r.damage_rating > 0 || r.marks_on_gun > 0);
}

// The ceiling of a / b for b > 0, exact for any sign of a.
__int128 ceil_div(__int128 a, __int128 b) {
  const __int128 q = a / b;
  return (a % b != 0 && a > 0) ? q + 1 : q;
}

// The estimate of battles to the next mark, worked out on whole numbers: at a rise of `rise`
// points over `steps` battles, ceil((next - pct) * steps / rise). Made only at more than 0.05
// points per battle (20 * rise > steps), and never with three marks.
Json eta_battles(std::int64_t marks, std::int64_t next, std::int64_t pct, __int128 rise, std::int64_t steps) {
  if (marks >= 3 || steps <= 0 || rise * 20 <= steps) return nullptr;
  const __int128 eta = ceil_div((static_cast<__int128>(next) - pct) * steps, rise);
  return static_cast<double>(eta);
}

Json tank_entry(const std::vector<const db::BattleRow*>& rows) {
  const db::BattleRow& newest = *rows.front();
  const std::int64_t n = static_cast<std::int64_t>(rows.size());
  const std::int64_t m = std::min(n, kMarkTrendWindow);
  const std::int64_t pct = *newest.damage_rating;
  const std::int64_t base = *rows[static_cast<std::size_t>(m - 1)]->damage_rating;
  const std::int64_t next = next_mark_threshold(newest.marks_on_gun);
  const __int128 rise = n > 1 ? static_cast<__int128>(pct) - base : 0;
  const double trend = static_cast<double>(rise);

  Json t = Json::object();
  t["battles"] = n;
  t["eta_battles"] = eta_battles(newest.marks_on_gun, next, pct, rise, m - 1);
  t["last_played"] = newest.ts;
  t["marks"] = newest.marks_on_gun;
  t["moe_avg"] = newest.moving_avg_damage;
  t["name"] = newest.tank_name;
  t["next"] = static_cast<double>(next);
  t["pct"] = static_cast<double>(pct);
  t["per_battle"] = n > 1 ? trend / static_cast<double>(m - 1) : 0.0;
  t["tank_id"] = newest.tank_id;
  t["tier"] = newest.tier;
  t["to_next"] = std::max(0.0, static_cast<double>(next) - static_cast<double>(pct));
  t["trend10"] = trend;
  t["type"] = newest.tank_type;
  return t;
}

}  // namespace

std::int64_t next_mark_threshold(std::int64_t marks) {
  switch (marks) {
    case 0:
      return 65;
    case 1:
      return 85;
    case 2:
      return 95;
    default:
      return 100;
  }
}

Result<Json> compute_marks(db::Connection& conn, const db::Filter& filter) {
  db::Filter whole_history = analytics::clone_filter(filter);
  whole_history.days.reset();
  whole_history.since.reset();
  VT_TRY(db::PageBattles page, db::page_battles(conn, whole_history));

  std::map<std::int64_t, std::vector<const db::BattleRow*>> by_tank;  // each newest first
  for (const db::BattleRow* r : page.rows) {
    if (counts_for_marks(*r)) by_tank[r->tank_id].push_back(r);
  }
  std::vector<Json> tanks;
  tanks.reserve(by_tank.size());
  for (const auto& [tank_id, rows] : by_tank) tanks.push_back(tank_entry(rows));
  std::stable_sort(tanks.begin(), tanks.end(), [](const Json& a, const Json& b) {
    return a["last_played"].get<std::int64_t>() > b["last_played"].get<std::int64_t>();
  });
  Json out = Json::object();
  out["tanks"] = Json(std::move(tanks));
  return out;
}

Result<Json> compute_mark_history(db::Connection& conn, std::int64_t tank_id) {
  db::Filter own_random;
  own_random.bonus_types = std::vector<std::int64_t>{kRandomBattle};
  own_random.tank_id = tank_id;
  VT_TRY(db::PageBattles page, db::page_battles(conn, own_random));

  Json points = Json::array();
  for (auto it = page.rows.rbegin(); it != page.rows.rend(); ++it) {
    const db::BattleRow& r = **it;
    if (!r.damage_rating) continue;
    Json p = Json::object();
    p["assist"] = r.assist;
    p["combined"] = r.damage + r.assist;
    p["damage"] = r.damage;
    p["map"] = r.map_display;
    p["marks"] = r.marks_on_gun;
    p["moe_avg"] = r.moving_avg_damage;
    p["pct"] = *r.damage_rating;
    p["ts"] = r.ts;
    p["win"] = r.result == "win";
    points.push_back(std::move(p));
  }
  Json out = Json::object();
  out["name"] = page.rows.empty() ? Json(nullptr) : Json(page.rows.front()->tank_name);
  out["points"] = std::move(points);
  out["tank_id"] = tank_id;
  return out;
}

}  // namespace vantrel::pages
