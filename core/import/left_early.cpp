/*
 * Builds a battle from a replay that has no results block: it writes a results block of its own
 * from the meta block, hands both to the ordinary battle builder and then overwrites what that
 * block could not know. The packet stream is parsed twice, because the parser takes the record and
 * the battle length in it comes from the first parse. The second parse gives the telemetry that is
 * kept, and the player's damage, kills and survival are estimated from it. When the stream does
 * not decode, the battle is still returned, with the error text and without estimates.
 */
#include "core/import/left_early.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "core/replay/battle.h"
#include "core/replay/packets.h"

namespace vantrel::import {
namespace {

// Float seconds to whole seconds: truncated, NaN 0, clamped to the signed 64-bit range.
std::int64_t whole_seconds(float s) {
  if (std::isnan(s)) return 0;
  const double d = std::trunc(static_cast<double>(s));
  // The bound is 2^63, one above the largest signed value, which a double cannot hold exactly.
  // Casting a double outside the range is undefined, so both ends are clamped before the cast.
  if (d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

// Adds through unsigned so that an overflow wraps around; on signed integers it would be
// undefined.
std::int64_t add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// The battle length from the first packet pass: the last position time minus an estimated start
// (the upper median of the times at which vehicles first moved more than 3 m, less one second).
std::int64_t estimate_duration(const db::Telemetry& tel, const db::BattleRecord& rec) {
  std::unordered_set<std::int64_t> vehicles;
  for (const auto& p : rec.players) vehicles.insert(p.vehicle_id);
  float last = 0;
  struct First {
    float x, z;
  };
  std::unordered_map<std::int64_t, First> first;
  std::unordered_set<std::int64_t> moved;
  std::vector<float> moving;
  for (const db::PositionSample& p : tel.positions) {
    if (!std::isnan(p.t) && p.t > last) last = p.t;
    if (!vehicles.count(p.vehicle_id) || moved.count(p.vehicle_id)) continue;
    // The first sample of a vehicle is its reference point. Distance is measured from there and
    // not from the previous sample, so a slow crawl also adds up to the 3 m.
    auto [it, inserted] = first.try_emplace(p.vehicle_id, First{p.x, p.z});
    if (inserted) continue;
    const float dx = p.x - it->second.x;
    const float dz = p.z - it->second.z;
    if (std::sqrt(dx * dx + dz * dz) > 3.0f) {
      moving.push_back(p.t);
      moved.insert(p.vehicle_id);
    }
  }
  // With no vehicle seen moving there is no start to count from, and the length stays 0.
  if (moving.empty()) return 0;
  std::sort(moving.begin(), moving.end());
  // The median keeps one early or late mover from shifting the start. First moves at 10, 12, 14
  // and 30 s pick index 2, which is 14, so the start is 13; a last position at 200 s then gives
  // 187 s.
  const float start = moving[moving.size() / 2] - 1.0f;
  return whole_seconds(std::max(last - start, 0.0f));
}

// Fills the record and the player's own row from the telemetry; the other players' rows are left
// alone. Times count from the battle start the parser found.
void apply_estimates(const db::Telemetry& tel, std::int64_t own, db::BattleRecord& rec) {
  const float b = tel.battle_start;
  // Starting at the battle start makes both lengths 0, not negative, when no position comes later.
  float last = b;
  for (const db::PositionSample& p : tel.positions) {
    if (!std::isnan(p.t) && p.t > last) last = p.t;
  }
  std::vector<const db::ShotRecord*> own_shots;
  std::int64_t damage = 0, pens = 0, hits_received = 0;
  for (const db::ShotRecord& s : tel.shots) {
    if (s.target == own) ++hits_received;
    // A shot of the player at himself counts as a hit received above, but not among his own shots.
    if (s.attacker != own || s.target == own) continue;
    own_shots.push_back(&s);
    damage = add(damage, std::max<std::int64_t>(s.damage, 0));
    if (s.effect == 4 || s.effect == 5 || s.effect == 6 || s.damage > 0) ++pens;
  }
  std::int64_t received = 0;
  std::optional<float> death;
  std::int64_t kills = 0;
  for (const db::HealthDrop& d : tel.health_drops) {
    // A vehicle at zero health counts as destroyed only later than five seconds after the start,
    // so earlier zero readings make neither a death nor a kill.
    const bool destroyed = d.after <= 0 && d.t > b + 5.0f;
    if (d.vehicle_id == own) {
      // A rise in health adds nothing: 900 to 650 adds 250, 650 to 900 adds 0.
      received = add(received, std::max<std::int64_t>(d.before - d.after, 0));
      if (destroyed && (!death || d.t < *death)) death = d.t;
      continue;
    }
    if (!destroyed || own_shots.empty()) continue;
    for (const db::ShotRecord* s : own_shots) {
      // A kill is credited when one of the player's shots at that vehicle lies close enough in
      // time: a shot at 100 s covers drops from 99.5 to 103 s. The break below keeps several
      // matching shots from counting one drop more than once.
      if (s->target == d.vehicle_id && s->t - 0.5f <= d.t && d.t - s->t <= 3.0f) {
        ++kills;
        break;
      }
    }
  }
  const auto shots = static_cast<std::int64_t>(own_shots.size());
  rec.damage = damage;
  rec.kills = kills;
  rec.shots = shots;
  rec.hits = shots;
  rec.pens = pens;
  rec.damage_received = received;
  rec.hits_received = hits_received;
  rec.survived = !death.has_value();
  // Life ends at the earliest death, or at the last position for a survivor. A start at 30 s and a
  // death at 130.7 s give 100 whole seconds.
  rec.life_time = whole_seconds(std::max((death ? *death : last) - b, 0.0f));
  rec.duration = whole_seconds(std::max(last - b, 0.0f));
  if (!tel.phase_log.empty()) {
    rec.phase_reached = static_cast<std::int64_t>(tel.phase_log.size());
    // The total is raised to the phases seen and never lowered.
    rec.phases_total = std::max(rec.phases_total, rec.phase_reached);
  }
  for (db::BattlePlayerRow& row : rec.players) {
    if (row.vehicle_id != own) continue;
    row.damage = damage;
    row.kills = kills;
    row.shots = shots;
    row.hits = shots;
    row.pens = pens;
    row.damage_received = received;
    row.life_time = rec.life_time;
    row.survived = rec.survived;
    row.deaths = death ? 1 : 0;
    break;
  }
}

}  // namespace

// An id of 0 or below gives 0, since negating a negative one would yield a positive number that
// reads as a real account.
std::int64_t stand_in_account(std::int64_t vehicle_id) { return vehicle_id > 0 ? -vehicle_id : 0; }

TankIdsByType tank_ids_by_type(const db::TanksMap& tanks) {
  TankIdsByType out;
  for (const auto& [id, t] : tanks) {
    const auto colon = t.tag.rfind(':');
    std::string name = colon == std::string::npos ? t.tag : t.tag.substr(colon + 1);
    // The key with the nation is written first because the next line moves the name away. When two
    // tanks share a bare tag name, the one visited last holds the bare key, while different
    // nations keep their longer keys apart.
    out[t.nation + ":" + name] = t.tank_id;
    out[std::move(name)] = t.tank_id;
  }
  return out;
}

// The player's vehicle is found by comparing names, since the meta block gives his account but not
// which vehicle is his.
Result<std::optional<db::ParsedReplay>> battle_from_meta(const replay::ReplayContainer& container,
                                                         const TankIdsByType& tanks, const replay::ReplayKey& key,
                                                         std::int64_t fallback_ts) {
  using None = std::optional<db::ParsedReplay>;
  if (container.blocks.empty() || !container.blocks[0].is_object()) return None();
  const Json& meta = container.blocks[0];
  const std::int64_t player = replay::lenient_int(meta, "playerID");
  const std::string player_name = replay::text_or_empty(meta, "playerName");
  const Json* vehicles = replay::member(meta, "vehicles");
  if (!vehicles || !vehicles->is_object() || vehicles->empty() || player == 0) return None();
  std::int64_t ts = replay::parse_meta_date_time(replay::text_or_empty(meta, "dateTime"));
  if (ts == 0) ts = fallback_ts;

  std::int64_t own = 0, own_tank = 0, own_team = 0;
  std::unordered_map<std::int64_t, std::string> names;
  Json results = Json::object();
  Json& result_vehicles = results["vehicles"] = Json::object();
  for (auto it = vehicles->begin(); it != vehicles->end(); ++it) {
    const Json& e = it.value();
    const std::string type = e.is_object() ? replay::text_or_empty(e, "vehicleType") : std::string();
    // A type missing from the tank list gives tank id 0, and the vehicle keeps its row.
    const auto found = tanks.find(type);
    const std::int64_t tank = found == tanks.end() ? 0 : found->second;
    std::string name = replay::text_or_empty(e, "name");
    const std::int64_t team = replay::lenient_int(e, "team");
    const std::int64_t id = replay::id_from_key(it.key());
    const bool is_player = name == player_name;
    if (is_player) {
      own = id;
      own_tank = tank;
      own_team = team;
    }
    // Kept by vehicle id because the results block built below names the player alone; the other
    // rows get their names from here after the build.
    names[id] = std::move(name);
    // The meta block names no accounts: every other player is stored under a stand-in account
    // (minus the vehicle id) that no real account can take, so that each keeps its own row.
    result_vehicles[it.key()] = Json::array({Json{{"accountDBID", is_player ? player : stand_in_account(id)},
                                                  {"team", team},
                                                  {"typeCompDescr", tank},
                                                  {"health", 1}}});
  }
  if (own == 0) return None();

  results["common"] = Json{{"arenaUniqueID", 0},   {"bonusType", replay::lenient_int(meta, "battleType")},
                           {"arenaCreateTime", 0}, {"duration", 0},
                           {"winnerTeam", -1},     {"finishReason", 0}};
  results["personal"] =
      Json{{std::to_string(own_tank),
            Json{{"accountDBID", player}, {"typeCompDescr", own_tank}, {"team", own_team}, {"health", 1}}},
           {"avatar", Json::object()}};
  results["players"] =
      Json{{std::to_string(player), Json{{"name", player_name}, {"realName", player_name}, {"team", own_team}}}};

  // Same layout as a finished replay: the meta block, then an array whose first element is the
  // result.
  std::vector<Json> blocks{meta, Json::array({std::move(results)})};
  VT_TRY(std::optional<db::BattleRecord> built, replay::build_battle(blocks));
  if (!built) return None();

  db::ParsedReplay out;
  db::BattleRecord& rec = out.battle;
  rec = std::move(*built);
  // Replaces whatever the builder made of the zero arena id. Player 512 at time 1700000000 gives
  // "left-512-1700000000".
  rec.arena_id = "left-" + std::to_string(player) + "-" + std::to_string(ts);
  rec.ts = ts;
  rec.result = "unknown";
  rec.winner_team = -1;
  for (db::BattlePlayerRow& row : rec.players) {
    if (row.account_id > 0) continue;
    auto n = names.find(row.vehicle_id);
    row.name = n == names.end() ? std::string() : n->second;
  }

  auto packets = replay::decode_packet_stream(container.tail, key);
  // A stream that does not decode is no failure of the battle: the record goes back as built, with
  // the reason in packet_error.
  if (!packets.ok()) {
    out.packet_error = packets.error().message();
    return std::optional<db::ParsedReplay>(std::move(out));
  }
  const std::string_view stream = replay::as_view(*packets);
  // Only the length is taken from this parse; its telemetry is dropped.
  rec.duration = estimate_duration(replay::parse_packets(stream, rec), rec);
  for (db::BattlePlayerRow& row : rec.players) row.deaths = 99;
  db::Telemetry tel = replay::parse_packets(stream, rec);
  // The 99 is in place only while the second parse runs. It must be cleared before the estimates,
  // which set the player's own deaths to 1 when he died; clearing afterwards would lose that.
  for (db::BattlePlayerRow& row : rec.players) row.deaths = 0;
  apply_estimates(tel, own, rec);
  out.telemetry = std::move(tel);
  return std::optional<db::ParsedReplay>(std::move(out));
}

}  // namespace vantrel::import
