/*
 * Reads the filtered battles once and groups the same rows twice, by map and by tank. The tank
 * groups become an expected win fraction per tank, which has to be complete before the loop over
 * the maps compares real results with it. Both groupings are pulled towards the same overall win
 * fraction, each with a strength estimated from its own groups.
 */
#include "core/pages/maps.h"

#include <string>

#include "core/analytics/groups.h"
#include "core/db/context.h"
#include "core/db/loader.h"
#include "core/db/snapshot.h"

namespace vantrel::pages {

Json side_stats(const analytics::RowRefs& rows, const db::StatsContext& context, std::int64_t team) {
  analytics::RowRefs side;
  for (const auto* r : rows)
    if (r->team == team) side.push_back(r);
  const analytics::BattleStats st = analytics::aggregate_stats(context, side);
  return Json{{"battles", st.battles},
              {"winrate", json_number(st.winrate)},
              {"damage", json_number(st.damage)},
              {"wn8", json_number(st.wn8)}};
}

void id_value_map_insert(std::unordered_map<std::int64_t, double>& table, std::int64_t id, double value) {
  // A plain insert would keep the earlier value of an id that is already in the table.
  table.insert_or_assign(id, value);
}

Result<Json> compute_map_stats(db::Connection& conn, db::Filter filter) {
  VT_TRY(db::PageBattles page, db::page_battles(conn, filter));
  const db::StatsContext& context = page.context();
  const analytics::RowRefs& rows = page.rows;
  const analytics::RowRefs& all = rows;

  const analytics::BattleStats overall = analytics::aggregate_stats(context, all);
  // Win rates are percentages while the shrinkage works on fractions, so 55 becomes 0.55.
  const double p0 = overall.winrate / 100;
  const auto maps =
      analytics::keyed_groups<std::string>(context, all, [](const db::BattleRow& r) { return r.map_name; });
  const double k_maps = analytics::estimate_shrinkage_k(analytics::win_pairs(maps), p0);
  const auto tanks =
      analytics::keyed_groups<std::int64_t>(context, all, [](const db::BattleRow& r) { return r.tank_id; });
  const double k_tanks = analytics::estimate_shrinkage_k(analytics::win_pairs(tanks), p0);

  // Each tank's win fraction pulled towards the overall one: what the tank predicts anywhere.
  std::unordered_map<std::int64_t, double> expected;
  for (const auto& [tank_id, group] : tanks) {
    id_value_map_insert(expected, tank_id,
                        analytics::shrunk_win_fraction(static_cast<double>(group.stats.wins),
                                                       static_cast<double>(group.stats.battles), p0, k_tanks));
  }

  Json list = Json::array();
  for (const auto& [map_name, group] : maps) {
    double beyond = 0;
    bool telemetry = false;
    for (const auto* r : group.rows) {
      const auto it = expected.find(r->tank_id);
      // Adds the result minus what the tank predicts: a win at 0.6 gives +0.4, a loss at 0.3 gives
      // -0.3.
      beyond += (r->result == "win" ? 1.0 : 0.0) - (it != expected.end() ? it->second : p0);
      telemetry = telemetry || r->has_telemetry;
    }
    Json m = Json::object();
    m["map_name"] = map_name;
    m["map_display"] = group.rows.front()->map_display;
    m["stats"] = analytics::serialize_stats(group.stats);
    // A battle whose team is neither 1 nor 2 is in neither side, though it still counts for the
    // map.
    m["team1"] = side_stats(group.rows, context, 1);
    m["team2"] = side_stats(group.rows, context, 2);
    m["has_telemetry"] = telemetry;
    // The two deltas compare unshrunk figures, so a map with few battles can show a large one.
    m["wr_delta"] = json_number(group.stats.winrate - overall.winrate);
    m["dmg_delta"] = json_number(group.stats.damage - overall.damage);
    m["winrate_adj"] = json_number(analytics::shrunk_winrate(group.stats, p0, k_maps));
    // Mean surplus per battle in percentage points: the two battles above sum to 0.1, giving 100 *
    // 0.1 / 2 = 5. The division relies on a group having at least one row.
    m["tank_adjusted_effect"] = json_number(100 * beyond / static_cast<double>(group.rows.size()));
    list.push_back(std::move(m));
  }

  Json out = Json::object();
  out["maps"] = std::move(list);
  out["overall"] = analytics::serialize_stats(overall);
  // Only the strength used for the maps is reported; the one for the tanks stays internal.
  out["shrinkage_k"] = json_number(k_maps);
  return out;
}

}  // namespace vantrel::pages
