/*
 * Writes battle records as JSON and cuts one window out of a filtered list. list_battles loads the
 * matching battles in full, because the total counts them all, but serializes only the rows inside
 * the window. serialize_battle_row writes one battle and calls serialize_battle_tank_row for its
 * tanks. Nothing is kept between calls.
 */
#include "core/pages/battles.h"

#include "core/analytics/stats.h"
#include "core/db/context.h"
#include "core/db/snapshot.h"

namespace vantrel::pages {

// Copies both texts, so the object does not depend on the row they came from.
void serialize_string_field(Json& object, std::string_view key, std::string_view value) {
  object[std::string(key)] = std::string(value);
}

// Writes null where a value is absent and does not leave the key out, so readers find the key
// either way.
void serialize_opt_string_field(Json& object, std::string_view key, const std::optional<std::string>& value) {
  if (value) {
    object[std::string(key)] = *value;
  } else {
    object[std::string(key)] = nullptr;
  }
}

namespace {

// Keeps unknown apart from no: an empty value becomes null, while false stays false.
Json opt_bool(const std::optional<bool>& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace

Json serialize_battle_tank_row(const db::BattleTankRow& t) {
  return Json{{"tank_id", t.tank_id},
              {"damage", t.damage},
              {"assist", t.assist},
              {"blocked", t.blocked},
              {"spotted", t.spotted},
              {"kills", t.kills},
              {"damage_received", t.damage_received},
              {"shots", t.shots},
              {"hits", t.hits},
              {"pens", t.pens},
              {"xp", t.xp},
              {"life_time", t.life_time},
              {"deaths", t.deaths}};
}

// The keys are written without conditions, which keeps the set at 57 for each battle. A new field
// should follow that, with null for an absent value, and the count in the header changes with it.
Json serialize_battle_row(const db::BattleRow& r) {
  Json o = Json::object();
  serialize_string_field(o, "arena_id", r.arena_id);
  o["ts"] = r.ts;
  serialize_string_field(o, "map_name", r.map_name);
  serialize_string_field(o, "map_display", r.map_display);
  serialize_string_field(o, "gameplay", r.gameplay);
  o["bonus_type"] = r.bonus_type;
  o["duration"] = r.duration;
  o["team"] = r.team;
  serialize_string_field(o, "result", r.result);
  o["tank_id"] = r.tank_id;
  serialize_string_field(o, "tank_name", r.tank_name);
  serialize_string_field(o, "tank_type", r.tank_type);
  serialize_string_field(o, "tank_nation", r.tank_nation);
  o["tier"] = r.tier;
  o["damage"] = r.damage;
  o["assist"] = r.assist;
  o["blocked"] = r.blocked;
  o["spotted"] = r.spotted;
  o["kills"] = r.kills;
  o["dropped_cap"] = r.dropped_cap;
  o["shots"] = r.shots;
  o["hits"] = r.hits;
  o["pens"] = r.pens;
  o["damage_received"] = r.damage_received;
  o["xp"] = r.xp;
  o["base_xp"] = r.base_xp;
  o["credits_net"] = r.credits_net;
  o["survived"] = r.survived;
  o["life_time"] = r.life_time;
  o["mastery"] = r.mastery;
  o["marks_on_gun"] = r.marks_on_gun;
  o["moving_avg_damage"] = r.moving_avg_damage;
  o["platoon_id"] = r.platoon_id;
  o["platoon_size"] = r.platoon_size;
  o["account_id"] = r.account_id;
  o["has_telemetry"] = r.has_telemetry;
  o["damage_rating"] = analytics::json_int(r.damage_rating);
  o["wn8"] = json_number(r.wn8);
  serialize_string_field(o, "play_day", r.play_day);
  o["dmg_rank"] = analytics::json_int(r.dmg_rank);
  o["dmg_share"] = json_number(r.dmg_share);
  o["exp_damage"] = json_number(r.exp_damage);
  // A battle without lives or tanks gets empty arrays here, not null, so readers can loop over
  // both without a check.
  Json lives = Json::array();
  for (const auto& name : r.lives) lives.push_back(name);
  o["lives"] = std::move(lives);
  Json tanks = Json::array();
  for (const auto& t : r.tanks) tanks.push_back(serialize_battle_tank_row(t));
  o["tanks"] = std::move(tanks);
  serialize_opt_string_field(o, "difficulty", r.difficulty);
  // Only a battle with event phases has a phase text to show.
  serialize_opt_string_field(o, "phase", r.phases_total > 0 ? r.phase : std::nullopt);
  serialize_opt_string_field(o, "event", r.event);
  o["phase_reached"] = r.phase_reached;
  o["phases_total"] = r.phases_total;
  o["sniper_damage"] = analytics::json_int(r.sniper_damage);
  o["damage_unseen"] = analytics::json_int(r.damage_unseen);
  o["first_blood"] = opt_bool(r.first_blood);
  o["bounces"] = analytics::json_int(r.bounces);
  o["stuns"] = analytics::json_int(r.stuns);
  o["free_xp"] = analytics::json_int(r.free_xp);
  o["bonds"] = analytics::json_int(r.bonds);
  o["fl_rank"] = analytics::json_int(r.fl_rank);
  return o;
}

Result<Json> list_battles(db::Connection& conn, db::Filter filter, std::uint64_t limit, std::uint64_t offset) {
  VT_TRY(db::PageBattles page, db::page_battles(conn, filter));
  const analytics::RowRefs& rows = page.rows;
  const std::uint64_t total = rows.size();
  Json list = Json::array();
  // The offset is compared before the subtraction below: both numbers are unsigned, so an offset
  // past the end would wrap total - offset round to a huge count.
  if (limit > 0 && offset < total) {
    // Holds the window inside the list: with 25 battles, offset 20 and limit 10, count is 5 and
    // indexes 20 to 24 are sent. It also keeps offset + count from overflowing when the limit is
    // very large.
    const std::uint64_t count = std::min(limit, total - offset);
    for (std::uint64_t i = offset; i < offset + count; ++i) list.push_back(serialize_battle_row(*rows[i]));
  }
  // The total is sent even when the window is empty, so a request past the end or with limit 0
  // still learns how many battles match.
  return Json{{"rows", std::move(list)}, {"total", total}};
}

}  // namespace vantrel::pages
