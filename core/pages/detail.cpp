#include "core/pages/detail.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/analytics/detail_sections.h"
#include "core/analytics/loadout.h"
#include "core/analytics/map_meta.h"
#include "core/analytics/phase_log.h"
#include "core/analytics/stats.h"
#include "core/db/context.h"
#include "core/db/loader.h"
#include "core/db/tracks.h"
#include "core/db/wn8_sums.h"
#include "core/pages/battles.h"

namespace vantrel::pages {

namespace {

using db::TrackPoint;

std::optional<std::int64_t> int_at(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return json_exact_i64(*it);
}

// Earliest and latest track time of one vehicle.
struct Span {
  std::int32_t from;
  std::int32_t to;
};
std::optional<Span> track_span(const std::vector<TrackPoint>& track, std::optional<std::int64_t> vehicle) {
  std::optional<Span> span;
  if (!vehicle) return span;
  for (const TrackPoint& p : track) {
    if (p.vehicle_id != *vehicle) continue;
    if (!span) {
      span = Span{p.t, p.t};
    } else {
      span->from = std::min(span->from, p.t);
      span->to = std::max(span->to, p.t);
    }
  }
  return span;
}

// Seconds on the battle clock to tenths, rounded half away from zero and saturated to 32 bits.
std::int64_t tenths(double seconds) {
  const double d = std::round(seconds * 10.0);
  if (std::isnan(d)) return 0;
  if (d >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (d <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int64_t>(d);
}

// The user's rows in play order: by first position, then by vehicle id (a row without one first).
void sort_own_rows(std::vector<Json>& rows) {
  auto from_of = [](const Json& r) {
    auto it = r.find("from");
    return it != r.end() && it->is_number() ? it->get<double>() : std::numeric_limits<double>::max();
  };
  std::stable_sort(rows.begin(), rows.end(), [&](const Json& a, const Json& b) {
    const double fa = from_of(a);
    const double fb = from_of(b);
    if (fa < fb) return true;
    if (fb < fa) return false;
    return int_at(a, "vehicle_id") < int_at(b, "vehicle_id");  // an absent id orders first
  });
}

// How far (tenths of a metre) a wreck may be pushed from the place of its death and still be taken
// for the wreck: a vehicle that comes back starts again at a spawn point far from it.
constexpr std::int64_t kWreckRadius = 200;

// True when the vehicle has a position at or before `death` and every position after it lies
// within kWreckRadius of the last of those.
bool wreck_after(const std::vector<TrackPoint>& track, std::int64_t vehicle, std::int64_t death) {
  std::optional<TrackPoint> at_death;
  for (const TrackPoint& p : track) {
    if (p.vehicle_id == vehicle && p.t <= death && (!at_death || p.t >= at_death->t)) at_death = p;
  }
  if (!at_death) return false;
  for (const TrackPoint& p : track) {
    if (p.vehicle_id != vehicle || p.t <= death) continue;
    const std::int64_t dx = std::int64_t{p.x} - at_death->x;
    const std::int64_t dz = std::int64_t{p.z} - at_death->z;
    if (dx * dx + dz * dz > kWreckRadius * kWreckRadius) return false;
  }
  return true;
}

// Life segments of the user's one vehicle cut at its recorded deaths.
std::vector<Json> life_segments(const Json& first_row, std::int64_t vehicle, const std::vector<TrackPoint>& track,
                                const Json& events) {
  const std::optional<Span> span = track_span(track, vehicle);
  const std::int64_t first = span ? span->from : 0;
  std::vector<std::int64_t> deaths;
  for (const Json& e : events) {
    if (int_at(e, "vehicle_id") != vehicle) continue;
    auto kind = e.find("kind");
    if (kind == e.end() || *kind != "death") continue;
    auto t = e.find("t");
    if (t == e.end() || !t->is_number()) continue;
    const std::int64_t d = tenths(t->get<double>());
    if (d > first + 100 && (deaths.empty() || d - deaths.back() >= 201)) deaths.push_back(d);
  }
  if (deaths.empty() || !span) return {};

  std::int64_t last = span->to;
  // The track goes on recording a destroyed vehicle where its wreck lies. When every position after
  // the last death inside the track stays by the place of that death, the vehicle did not come back:
  // the battle ends for it at that death, and no life is made of its wreck.
  for (auto d = deaths.rbegin(); d != deaths.rend(); ++d) {
    if (!(first < *d && *d < last)) continue;
    if (wreck_after(track, vehicle, *d)) last = *d;
    break;
  }
  std::vector<std::int64_t> cuts{first};
  for (std::int64_t d : deaths) {
    if (first < d && d < last) cuts.push_back(d);
  }
  cuts.push_back(last);
  std::vector<Json> segments;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    Json s = first_row;
    s["life"] = static_cast<std::int64_t>(i + 1);
    s["from"] = cuts[i];
    s["to"] = cuts[i + 1];
    s["destroyed"] = std::find(deaths.begin(), deaths.end(), cuts[i + 1]) != deaths.end();
    segments.push_back(std::move(s));
  }
  return segments;
}

// Puts the tank of each life on its segment when the battle's tank rows can be matched to them.
void match_segments_to_tanks(std::vector<Json>& segments, const db::BattleRow& battle, const db::StatsContext& ctx) {
  const auto& tanks = battle.tanks;
  if (segments.size() != tanks.size() || tanks.size() > 8) return;
  if (std::any_of(tanks.begin(), tanks.end(), [](const db::BattleTankRow& t) { return t.deaths >= 2; })) return;
  const std::vector<std::size_t> assignment = analytics::assign_lives_to_tanks(segments, tanks);
  if (assignment.size() != segments.size()) return;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const db::BattleTankRow& t = tanks[assignment[i]];
    Json& s = segments[i];
    s["tank_id"] = t.tank_id;
    s["tank_name"] = db::tank_name(ctx, t.tank_id, "");
    const auto known = ctx.tanks.find(t.tank_id);
    s["tier"] = known == ctx.tanks.end() ? std::int64_t{0} : known->second.tier;
    s["damage"] = t.damage;
    s["kills"] = t.kills;
    s["life_time"] = t.life_time;
    s["matched"] = true;
  }
}

Json my_tanks(const db::BattleRow& battle, const db::StatsContext& ctx) {
  Json out = Json::array();
  for (const db::BattleTankRow& t : battle.tanks) {
    Json o = serialize_battle_tank_row(t);
    o["tank_name"] = db::tank_name(ctx, t.tank_id, "");
    const auto known = ctx.tanks.find(t.tank_id);
    o["tier"] = known == ctx.tanks.end() ? std::int64_t{0} : known->second.tier;
    o["wn8"] = nullptr;
    if (auto e = ctx.expected.find(t.tank_id); e != ctx.expected.end()) {
      const double w = t.deaths >= 2 ? static_cast<double>(t.deaths) : 1.0;
      db::Wn8Sums sums{};
      sums[db::kWn8Damage] = static_cast<double>(t.damage);
      sums[db::kWn8Spot] = static_cast<double>(t.spotted);
      sums[db::kWn8Frag] = static_cast<double>(t.kills);
      sums[db::kWn8Wins] = battle.result == "win" ? w : 0.0;
      sums[db::kWn8ExpDamage] = e->second.expDamage * w;
      sums[db::kWn8ExpSpot] = e->second.expSpot * w;
      sums[db::kWn8ExpFrag] = e->second.expFrag * w;
      sums[db::kWn8ExpDef] = e->second.expDef * w;
      sums[db::kWn8ExpWin] = e->second.expWinRate / 100.0 * w;
      sums[db::kWn8Weight] = w;
      o["wn8"] = json_number(db::wn8_of_sums(sums));
    }
    out.push_back(std::move(o));
  }
  return out;
}

// Mean length of each phase label over the stored battles of the battle's event.
Json phase_averages(db::Connection& conn, const std::string& arena_id) {
  auto event = conn.query_row("SELECT event FROM battles WHERE arena_id=?1 AND event IS NOT NULL", {arena_id});
  if (!event.ok() || !event->has_value()) return Json::object();
  const auto name = (**event)[0].text_opt();
  if (!name) return Json::object();

  struct Sum {
    double seconds = 0;
    std::int64_t n = 0;
  };
  std::map<std::string, Sum> sums;
  bool misfit = false;
  const Status st = conn.query_each(
      "SELECT phase_log, duration FROM battles WHERE event=?1 AND phase_log IS NOT NULL", {*name},
      [&](const db::Statement& s) {
        if (s.column_type(0) != SQLITE_TEXT || s.column_type(1) != SQLITE_INTEGER) {
          misfit = true;
          return false;
        }
        const auto marks = analytics::parse_phase_log(s.column_text(0));
        if (!marks) return true;
        const double duration = static_cast<double>(s.column_i64(1));
        for (std::size_t i = 0; i < marks->size(); ++i) {
          const double end = i + 1 < marks->size() && (*marks)[i + 1].t ? *(*marks)[i + 1].t : duration;
          Sum& sum = sums[(*marks)[i].label];
          sum.seconds += end - (*marks)[i].start();
          sum.n += 1;
        }
        return true;
      },
      /*cached=*/true);
  if (!st.ok() || misfit) return Json::object();
  Json out = Json::object();
  for (const auto& [label, sum] : sums) {
    out[label] = Json{{"avg", json_number(sum.seconds / static_cast<double>(sum.n))}, {"n", sum.n}};
  }
  return out;
}

Json stored_source(db::Connection& conn, const std::string& arena_id) {
  auto row = conn.query_row("SELECT source FROM battles WHERE arena_id=?1", {arena_id});
  if (!row.ok() || !row->has_value()) return nullptr;
  const auto text = (**row)[0].text_opt();
  return text ? Json(*text) : Json(nullptr);
}

Json stored_phase_log(db::Connection& conn, const std::string& arena_id) {
  auto row = conn.query_row("SELECT phase_log FROM battles WHERE arena_id=?1", {arena_id});
  if (!row.ok() || !row->has_value()) return Json::array();
  const auto text = (**row)[0].text_opt();
  if (!text) return Json::array();
  auto parsed = parse_json(*text, "phase log");
  return parsed.ok() ? std::move(parsed).value() : Json::array();
}

std::int64_t stored_bots(db::Connection& conn, const std::string& arena_id) {
  auto row = conn.query_row("SELECT COALESCE(bots,0) FROM battles WHERE arena_id=?1", {arena_id});
  if (!row.ok() || !row->has_value()) return 0;
  return (**row)[0].int_opt().value_or(0);
}

}  // namespace

Result<Json> load_battle_detail(db::Connection& conn, std::string_view arena_id_view) {
  const std::string arena_id(arena_id_view);
  // Only this battle's play day is kept: a detail never needs the other battles'.
  VT_TRY(db::StatsContext ctx, db::load_battle_context(conn, arena_id));
  // The battle as the loader gives it for the empty filter, which leaves out clan imports.
  VT_TRY(std::optional<db::BattleRow> found, db::load_battle(conn, ctx, db::Filter{}, arena_id));
  if (!found) return Error("battle not found");
  const db::BattleRow& battle = *found;

  VT_TRY(Json players, analytics::load_player_list(conn, arena_id, ctx, battle.team, battle.result));
  VT_TRY(Json events, analytics::load_event_list(conn, arena_id));
  // A damaged track leaves the positions out; the rest of the battle still answers. A database
  // that cannot be read now is the page's error.
  auto track_read = db::load_track(conn, arena_id);
  if (!track_read.ok() && !db::is_damaged_data(track_read.error())) return std::move(track_read).error();
  const std::vector<TrackPoint> track = track_read.ok() ? std::move(track_read).value() : std::vector<TrackPoint>{};
  VT_TRY(Json shots, analytics::load_shot_list(conn, arena_id));

  Json tracks = Json::array();
  for (const TrackPoint& p : track) tracks.push_back(Json::array({p.vehicle_id, p.t, p.x, p.z}));

  // The user's own rows and lives.
  Json my_vehicle_id = nullptr;
  std::vector<Json> own;
  for (const Json& p : players) {
    if (int_at(p, "account_id") != battle.account_id) continue;
    if (own.empty()) my_vehicle_id = analytics::json_int(int_at(p, "vehicle_id"));
    own.push_back(p);
  }
  for (Json& r : own) {
    const std::optional<Span> span = track_span(track, int_at(r, "vehicle_id"));
    r["from"] = span ? Json(span->from) : Json(nullptr);
    r["to"] = span ? Json(span->to) : Json(nullptr);
  }
  if (own.size() >= 2) sort_own_rows(own);
  Json my_vehicle_ids = Json::array();
  for (const Json& r : own) {
    if (auto v = int_at(r, "vehicle_id")) my_vehicle_ids.push_back(*v);
  }
  std::vector<Json> segments;
  if (my_vehicle_ids.size() == 1) {
    segments = life_segments(own.front(), my_vehicle_ids[0].get<std::int64_t>(), track, events);
    match_segments_to_tanks(segments, battle, ctx);
  }
  const std::vector<Json>& lives = segments.size() >= 2 ? segments : own;

  Json out = Json::object();
  out["battle"] = serialize_battle_row(battle);
  out["players"] = std::move(players);
  out["events"] = std::move(events);
  out["tracks"] = std::move(tracks);
  out["shots"] = std::move(shots);
  out["source"] = stored_source(conn, arena_id);
  const std::optional<analytics::MapBounds> bounds = analytics::lookup_map_bounds(conn, battle.map_name);
  out["bounds"] = bounds ? point3_to_json({bounds->min_x, bounds->min_z, bounds->size}) : Json(nullptr);
  out["my_vehicle_id"] = std::move(my_vehicle_id);
  out["my_vehicle_ids"] = std::move(my_vehicle_ids);
  out["lives"] = Json(lives);
  out["my_tanks"] = my_tanks(battle, ctx);
  out["phase_log"] = stored_phase_log(conn, arena_id);
  out["phase_avg"] = phase_averages(conn, arena_id);
  out["phase_damage"] = analytics::phase_damage_json(analytics::phase_damage_rows(conn, arena_id));
  out["bots"] = stored_bots(conn, arena_id);
  out["map"] = analytics::map_meta(conn, battle.map_name, battle.gameplay);
  out["loadout"] = analytics::load_battle_loadout(conn, arena_id);
  return out;
}

}  // namespace vantrel::pages
