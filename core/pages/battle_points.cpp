/*
 * Gathers the figures of one battle and words short notes from them. gather_facts loads the battle
 * detail, averages the user's battles in the same tank and on the same map, and joins these with
 * the damage rank and the hits taken into one facts object. battle_key_points works from that
 * object and the team size alone, without the database. Missing or wrongly typed values pass
 * through member and the typed readers as null or empty, so an absent figure drops a note or
 * counts as 0 and does not raise an error.
 */
#include "core/pages/battle_points.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/analytics/stats.h"
#include "core/db/context.h"
#include "core/db/filter.h"
#include "core/db/loader.h"
#include "core/db/snapshot.h"
#include "core/pages/detail.h"
#include "core/util/format.h"

namespace vantrel::pages {

namespace {

// Gives a shared null when the key is absent or the value is no object, so lookups can be chained
// unchecked. Otherwise the reference points into the given object, which must outlive it.
const Json& member(const Json& object, const char* key) {
  static const Json kMissing;
  if (!object.is_object()) return kMissing;
  auto it = object.find(key);
  return it == object.end() ? kMissing : *it;
}

std::optional<std::int64_t> exact_at(const Json& object, const char* key) {
  return json_exact_i64(member(object, key));
}

std::optional<double> number_at(const Json& object, const char* key) {
  const Json& v = member(object, key);
  // Without this test, get would throw on text or null.
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

// Halves go away from zero: 1234.5 becomes 1235.
Json rounded(double value) { return json_number(std::round(value)); }

// Key in the facts first, key in the battle second. These 19 pairs and the four keys added in
// gather_facts make up the 23. battle_key_points looks the facts up by the first name, so a rename
// here must be made there too, or its note quietly disappears.
constexpr std::pair<const char*, const char*> kCopied[] = {
    {"map", "map_display"},
    {"tank", "tank_name"},
    {"tier", "tier"},
    {"result", "result"},
    {"duration_s", "duration"},
    {"damage", "damage"},
    {"assist", "assist"},
    {"blocked", "blocked"},
    {"spotted", "spotted"},
    {"kills", "kills"},
    {"shots", "shots"},
    {"hits", "hits"},
    {"pens", "pens"},
    {"damage_received", "damage_received"},
    {"survived", "survived"},
    {"life_time_s", "life_time"},
    {"xp", "xp"},
    {"wn8", "wn8"},
    {"platoon_size", "platoon_size"},
};

// The user's averages over the battles of a filter; the all-zero record when there are none.
analytics::BattleStats averages(const db::StatsContext& ctx, const analytics::RowRefs& rows) {
  if (rows.empty()) return analytics::BattleStats{};
  return analytics::aggregate_stats(ctx, rows);
}

struct TeamRank {
  Json rank = nullptr;
  std::int64_t team_size = 0;  // players on the user's team, the user included
};

// Ranks the user's damage among the team's, highest first. Equal damage shares the better place:
// with 3000, 2000, 2000 and 500, a player on 2000 is found at index 1 and gets rank 2.
TeamRank team_damage_rank(const Json& players, const Json& battle) {
  TeamRank out;
  if (!players.is_array()) return out;
  const std::optional<std::int64_t> team = exact_at(battle, "team");
  std::vector<std::int64_t> damages;
  for (const Json& p : players) {
    if (exact_at(p, "team") != team) continue;
    // A player without a damage figure counts as 0 and so still adds to the team size.
    damages.push_back(exact_at(p, "damage").value_or(0));
  }
  out.team_size = static_cast<std::int64_t>(damages.size());
  const std::optional<std::int64_t> mine = exact_at(battle, "damage");
  if (damages.empty() || !mine) return out;
  std::sort(damages.begin(), damages.end(), std::greater<>());
  const auto at = std::find(damages.begin(), damages.end(), *mine);
  // The user's damage comes from the battle and the list from the players; if the two do not
  // match, the rank stays null.
  if (at != damages.end()) out.rank = static_cast<std::int64_t>(at - damages.begin()) + 1;
  return out;
}

struct Facts {
  Json facts;
  std::int64_t team_size = 0;
};

Result<Facts> gather_facts(db::Connection& conn, std::string_view arena_id) {
  VT_TRY(Json detail, load_battle_detail(conn, arena_id));
  // The references taken with member point into detail, so it must stay unchanged until the facts
  // are built.
  const Json& battle = member(detail, "battle");
  db::Filter in_tank;
  in_tank.tank_id = exact_at(battle, "tank_id");
  VT_TRY(db::PageBattles page, db::page_battles(conn, in_tank));
  const analytics::BattleStats tank = averages(page.context(), page.rows);
  db::Filter on_map;
  if (const Json& map = member(battle, "map_name"); map.is_string()) on_map.map = map.get<std::string>();
  // The map's battles are read through the page of the tank's battles, and both averages use that
  // page's context.
  VT_TRY(analytics::RowRefs map_rows, page.more(conn, on_map));
  const analytics::BattleStats map = averages(page.context(), map_rows);

  const Json& events = member(detail, "events");
  const Json hits = collect_hits_taken(events.is_array() ? events : Json::array(), exact_at(detail, "my_vehicle_id"));
  const TeamRank rank = team_damage_rank(member(detail, "players"), battle);

  Json facts = Json::object();
  for (const auto& [key, from] : kCopied) facts[key] = member(battle, from);
  facts["team_damage_rank"] = rank.rank;
  facts["hits_taken_timeline"] = hits;
  facts["your_average_in_this_tank"] = Json{{"battles", tank.battles},
                                            {"damage", rounded(tank.damage)},
                                            {"winrate", rounded(tank.winrate)},
                                            {"wn8", tank.wn8 ? rounded(*tank.wn8) : Json(nullptr)}};
  facts["your_average_on_this_map"] =
      Json{{"battles", map.battles}, {"damage", rounded(map.damage)}, {"winrate", rounded(map.winrate)}};
  // The team size travels beside the facts because the rank note needs it while the facts object
  // has no key for it.
  return Facts{std::move(facts), rank.team_size};
}

Json point(const char* tone, std::string text) { return Json{{"tone", tone}, {"text", std::move(text)}}; }

}  // namespace

Json battle_key_points(const Json& facts, std::int64_t team_size) {
  Json points = Json::array();

  // 1. Damage against the average in this tank.
  const Json& tank = member(facts, "your_average_in_this_tank");
  const auto tank_battles = number_at(tank, "battles");
  const double average = number_at(tank, "damage").value_or(0);
  // At least 5 battles are needed, and an average above 0 keeps the division defined. Damage 1500
  // against 1200 gives p = 25, "good" and "above"; damage equal to the average gives 0, which is
  // also "good".
  if (tank_battles && *tank_battles >= 5 && average > 0) {
    const double damage = number_at(facts, "damage").value_or(0);
    const double p = (damage / average - 1) * 100;
    points.push_back(
        point(p >= 0 ? "good" : "bad",
              fmt::format("Damage {} is {:.0f}% {} your average of {} in this tank.", format_thousands(damage),
                          std::fabs(p), p >= 0 ? "above" : "below", format_thousands(average))));
  }

  // 2. Place by damage in the team.
  if (const auto r = exact_at(facts, "team_damage_rank")) {
    // Places 1 to 3 are "good", 4 to 9 "info", and 10 onward "bad".
    const char* tone = *r <= 3 ? "good" : *r <= 9 ? "info" : "bad";
    points.push_back(point(tone, fmt::format("Rank {} of {} for damage on your team.", *r, team_size)));
  }

  // 3. Hit points lost, and how much of it early.
  if (const Json& hits = member(facts, "hits_taken_timeline"); hits.is_array()) {
    double total = 0;
    double early = 0;
    for (const Json& h : hits) {
      const double amount = number_at(h, "amount").value_or(0);
      total += amount;
      // collect_hits_taken has already rounded the time, so a hit at 179.6 s arrives as 180 and is
      // not early. A hit without a time counts as 0 and is early.
      if (number_at(h, "t").value_or(0) < 180) early += amount;
    }
    // Skips the note when nothing was lost, which also keeps early / total from dividing by zero.
    if (total > 0) {
      const std::string when =
          early > 0 ? fmt::format("{} of it before 3:00", format_thousands(early)) : "none of it before 3:00";
      // Exactly half is still "info": 600 of 1200 gives 0.5, and only more than that turns "bad".
      points.push_back(point(early / total > 0.5 ? "bad" : "info",
                             fmt::format("You lost {} HP, {}.", format_thousands(total), when)));
    }
  }

  // 4. Shooting.
  if (const auto shots = number_at(facts, "shots"); shots && *shots > 0) {
    const double hits = number_at(facts, "hits").value_or(0);
    const double pens = number_at(facts, "pens").value_or(0);
    // The test for 4 hits comes first, so pens / hits never divides by zero. 2 pens in 5 hits give
    // 0.4 and "bad"; 2 in 4 give 0.5 and "info".
    points.push_back(point(hits >= 4 && pens / hits < 0.5 ? "bad" : "info",
                           fmt::format("{} shots, {} hits, {} penetrations.", format_thousands(*shots),
                                       format_thousands(hits), format_thousands(pens))));
  }

  // 5. Survival, or when the tank was destroyed.
  if (member(facts, "survived") == Json(true)) {
    points.push_back(point("good", "You survived the battle."));
  } else if (const auto life = exact_at(facts, "life_time_s")) {
    // 245 seconds read as 4:05.
    points.push_back(point("info", fmt::format("Destroyed at {}:{:02}.", *life / 60, *life % 60)));
  }

  // 6. Assistance.
  if (const auto assist = number_at(facts, "assist"); assist && *assist >= 1000) {
    points.push_back(
        point("good", fmt::format("{} assisted damage from spotting and tracking.", format_thousands(*assist))));
  }
  return points;
}

Json collect_hits_taken(const Json& events, std::optional<std::int64_t> vehicle_id) {
  Json out = Json::array();
  if (!events.is_array()) return out;
  for (const Json& e : events) {
    if (exact_at(e, "vehicle_id") != vehicle_id || member(e, "kind") != "hit") continue;
    const auto t = number_at(e, "t");
    // The amount is copied as it stands, and a hit without a time keeps its place in the list with
    // a null t.
    out.push_back(Json{{"t", t ? rounded(*t) : Json(nullptr)}, {"amount", member(e, "amount")}});
  }
  return out;
}

Result<Json> build_battle_facts(db::Connection& conn, std::string_view arena_id) {
  VT_TRY(Facts facts, gather_facts(conn, arena_id));
  return std::move(facts.facts);
}

Result<Json> compute_battle_points(db::Connection& conn, std::string_view arena_id) {
  VT_TRY(Facts facts, gather_facts(conn, arena_id));
  // The notes must be drawn first, since the next statement moves the facts away.
  Json points = battle_key_points(facts.facts, facts.team_size);
  return Json{{"facts", std::move(facts.facts)}, {"points", std::move(points)}};
}

}  // namespace vantrel::pages
