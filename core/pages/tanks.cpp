/*
 * Groups the loaded battles by tank and builds one entry per tank next to the overall record. The
 * overall win rate and a shrinkage constant estimated from all groups are worked out first,
 * because each tank's adjusted win rate needs both. Identity and marks come from the tank's newest
 * battle, while specifications, image and expected damage are looked up by tank id.
 */
#include "core/pages/tanks.h"

#include <cmath>
#include <string>

#include "core/analytics/groups.h"
#include "core/analytics/map_meta.h"
#include "core/db/context.h"
#include "core/db/loader.h"
#include "core/db/snapshot.h"

namespace vantrel::pages {

namespace {

// Percent of the gun's damage per minute delivered while alive, one decimal; null without a
// positive gun figure or time alive.
Json gun_use(const analytics::RowRefs& rows, const Json* spec) {
  // Battles without a positive life time add neither damage nor seconds, so that their damage does
  // not inflate the rate.
  double damage = 0, seconds = 0;
  for (const auto* r : rows) {
    if (r->life_time <= 0) continue;
    damage += static_cast<double>(r->damage);
    seconds += static_cast<double>(r->life_time);
  }
  if (!spec || !spec->is_object()) return nullptr;
  auto dpm = spec->find("dpm");
  if (dpm == spec->end() || !dpm->is_number()) return nullptr;
  const double gun = dpm->get<double>();
  // Written as negated comparisons so that a NaN is refused as well as zero and negative values.
  if (!(gun > 0) || !(seconds > 0)) return nullptr;
  // 3000 damage in 120 seconds is 1500 a minute; against a gun figure of 2000 that is 0.75, which
  // times 1000, rounded and divided by 10 gives 75.0.
  return json_number(std::round(damage / (seconds / 60) / gun * 1000) / 10);
}

}  // namespace

std::optional<Json> read_game_specs() { return analytics::read_game_data_object("specs.json"); }

Result<Json> compute_tank_stats(db::Connection& conn, db::Filter filter) {
  VT_TRY(db::PageBattles page, db::page_battles(conn, filter));
  const db::StatsContext& context = page.context();
  const analytics::RowRefs& rows = page.rows;
  const analytics::RowRefs& all = rows;

  const analytics::BattleStats overall = analytics::aggregate_stats(context, all);
  // `winrate` is in percent; the shrinkage functions are given a fraction, so 52 becomes 0.52.
  const double p0 = overall.winrate / 100;
  // A tank the tanks list does not know (id 0, as left-early battles may have) is grouped by its
  // tag, so that two unknown tanks never become one.
  using TankKey = std::pair<std::int64_t, std::string>;
  // For a known id the tag part is left empty, so rows of one tank stay together even if their
  // tags differ.
  const auto groups = analytics::keyed_groups<TankKey>(context, all, [](const db::BattleRow& r) {
    return TankKey{r.tank_id, r.tank_id == 0 ? r.tank_tag : std::string()};
  });
  const double k = analytics::estimate_shrinkage_k(analytics::win_pairs(groups), p0);
  // Read once per page, before the loop. `spec` below points into this object, so it has to live
  // until the last entry is built.
  const std::optional<Json> specs = read_game_specs();

  Json tanks = Json::array();
  for (const auto& [tank_key, group] : groups) {
    const std::int64_t tank_id = tank_key.first;
    // Relies on groups having at least one row and keeping the page's newest-first order.
    const db::BattleRow& newest = *group.rows.front();
    const auto info = context.tanks.find(tank_id);
    const auto exp = context.expected.find(tank_id);
    const Json* spec = nullptr;
    if (specs) {
      auto it = specs->find(std::to_string(tank_id));
      if (it != specs->end()) spec = &*it;
    }
    Json t = Json::object();
    t["tank_id"] = tank_id;
    t["name"] = newest.tank_name;
    t["tier"] = newest.tier;
    t["type"] = newest.tank_type;
    t["nation"] = newest.tank_nation;
    // A tank missing from the tanks list still gets an entry: not premium, with an empty image.
    t["premium"] = info != context.tanks.end() && info->second.is_premium;
    t["image"] = info != context.tanks.end() ? info->second.image : std::string();
    t["spec"] = spec ? *spec : Json(nullptr);
    t["gun_use"] = gun_use(group.rows, spec);
    t["stats"] = analytics::serialize_stats(group.stats);
    t["marks_on_gun"] = newest.marks_on_gun;
    t["moving_avg_damage"] = newest.moving_avg_damage;
    t["exp_damage"] = exp != context.expected.end() ? json_number(exp->second.expDamage) : Json(nullptr);
    t["last_played"] = newest.ts;
    t["winrate_adj"] = json_number(analytics::shrunk_winrate(group.stats, p0, k));
    tanks.push_back(std::move(t));
  }

  Json out = Json::object();
  out["tanks"] = std::move(tanks);
  out["overall"] = analytics::serialize_stats(overall);
  out["shrinkage_k"] = json_number(k);
  return out;
}

}  // namespace vantrel::pages
