/*
 * Loads the battles of one tank and turns them into a time series, per-map figures and one overall
 * record. All parts are computed from the same loaded rows, so they agree with each other.
 * Expected damage comes from the context instead and does not depend on there being battles.
 */
#include "core/pages/tank_history.h"

#include <string>
#include <vector>

#include "core/analytics/groups.h"
#include "core/analytics/stats.h"
#include "core/db/context.h"
#include "core/db/loader.h"
#include "core/db/snapshot.h"

namespace vantrel::pages {

Result<Json> compute_tank_history(db::Connection& conn, db::Filter filter, std::int64_t tank_id) {
  db::Filter one_tank = analytics::clone_filter(filter);
  // Overwrites any tank already in the filter before the load, so the rows below all belong to
  // `tank_id`.
  one_tank.tank_id = tank_id;
  VT_TRY(db::PageBattles page, db::page_battles(conn, one_tank));
  const db::StatsContext& context = page.context();
  const analytics::RowRefs& all = page.rows;

  Json series = Json::array();
  // The rows come newest first; walking them backwards puts the oldest point first in the series.
  for (auto r = all.rbegin(); r != all.rend(); ++r) {
    const db::BattleRow* it = *r;
    Json point = Json::object();
    point["ts"] = it->ts;
    point["damage"] = it->damage;
    point["assist"] = it->assist;
    point["moe_avg"] = it->moving_avg_damage;
    point["marks"] = it->marks_on_gun;
    // A draw gives false here, just like a loss.
    point["win"] = it->result == "win";
    point["wn8"] = json_number(it->wn8);
    point["map"] = it->map_display;
    series.push_back(std::move(point));
  }

  Json maps = Json::array();
  for (const auto& [map, group] :
       analytics::keyed_groups<std::string>(context, all, [](const db::BattleRow& r) { return r.map_display; })) {
    maps.push_back(Json{{"map", map},
                        {"battles", group.stats.battles},
                        {"winrate", json_number(group.stats.winrate)},
                        {"damage", json_number(group.stats.damage)}});
  }

  Json out = Json::object();
  out["tank_id"] = tank_id;
  // The name is taken from the newest battle, so it is null when the filter leaves none.
  out["name"] = all.empty() ? Json(nullptr) : Json(all.front()->tank_name);
  out["series"] = std::move(series);
  out["maps"] = std::move(maps);
  out["stats"] = analytics::serialize_stats(analytics::aggregate_stats(context, all));
  const auto exp = context.expected.find(tank_id);
  out["exp_damage"] = exp == context.expected.end() ? Json(nullptr) : json_number(exp->second.expDamage);
  return out;
}

}  // namespace vantrel::pages
