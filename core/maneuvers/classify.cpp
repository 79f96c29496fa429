/*
 * Lists battles with their automatic and effective verdicts side by side, followed by the seasons
 * and their tiers. Battles pass from the page through a selection, a sort and a cut before any row
 * is built, so verdicts are worked out only for the ones shown. One loaded context supplies
 * corrections, team sizes and tiers throughout.
 */
#include "core/maneuvers/classify.h"

#include <algorithm>

#include "core/db/snapshot.h"
#include "core/maneuvers/verdict.h"

namespace vantrel::maneuvers {

Result<Json> maneuvers_classify_rows(db::Connection& conn, std::int64_t now) {
  db::Filter every;
  every.clan = true;
  VT_TRY(db::PageBattles page, db::page_battles(conn, every));
  VT_TRY(ManeuversContext context, load_maneuvers_context(conn));

  db::BattleRefs listed;
  for (const db::BattleRow* battle : page.rows) {
    // A correction keeps a battle listed whatever its bonus type.
    if (is_skirmish_like(battle->bonus_type) || context.overrides.contains(battle->arena_id)) listed.push_back(battle);
  }
  // The sort must come before the cut, or the newest battles could be dropped. Battles with equal
  // times keep their page order.
  std::stable_sort(listed.begin(), listed.end(),
                   [](const db::BattleRow* a, const db::BattleRow* b) { return a->ts > b->ts; });
  if (listed.size() > kClassifyLimit) listed.resize(kClassifyLimit);

  Json battles = Json::array();
  for (const db::BattleRow* battle : listed) {
    const ManeuversVerdict verdict = classify_maneuvers_battle(context, *battle);
    Json row;
    row["arena_id"] = battle->arena_id;
    row["auto"] = verdict.maneuvers;
    row["why"] = verdict.reason;
    row["maneuvers"] = maneuvers_verdict(context, *battle);
    row["map"] = battle->map_display;
    auto correction = context.overrides.find(battle->arena_id);
    // Null means no correction, which differs from a stored correction that says no.
    row["override"] = correction == context.overrides.end() ? Json(nullptr) : Json(correction->second);
    auto size = context.team_sizes.find(battle->arena_id);
    row["players"] = size == context.team_sizes.end() ? Json(nullptr) : Json(size->second);
    row["result"] = battle->result;
    row["tank"] = battle->tank_name;
    row["tier"] = battle->tier;
    row["ts"] = battle->ts;
    battles.push_back(std::move(row));
  }

  Json seasons = Json::array();
  for (const ManeuversSeason& season : maneuvers_seasons()) {
    auto tier = context.tiers.find(season.name);
    seasons.push_back({{"from", season.first_day},
                       {"name", season.name},
                       {"tier", tier == context.tiers.end() ? Json(nullptr) : Json(tier->second)},
                       {"to", season.last_day}});
  }
  const auto current = current_maneuvers_season(now);
  return Json{{"battles", std::move(battles)},
              {"current", current ? Json(*current) : Json(nullptr)},
              {"seasons", std::move(seasons)}};
}

}  // namespace vantrel::maneuvers
