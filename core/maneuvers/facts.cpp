/*
 * Boils one stored battle down to the facts a review works with. The players are read first,
 * because the sets of own and enemy vehicle ids built from them decide how later deaths, hits and
 * track samples are counted. Own track samples are gathered per vehicle and looked up through
 * position_at for the spread, the lone deaths and the grid squares. A failing player or event
 * query ends the analysis, while a track that cannot be loaded only leaves the position facts
 * empty. FactsCache keeps the results by arena id and hands out pointers into its own map.
 */
#include "core/maneuvers/facts.h"

#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "core/analytics/map_meta.h"
#include "core/db/tracks.h"

namespace vantrel::maneuvers {

namespace {

// All in seconds except kAlone, which is in metres. The limits for deaths and hits are exclusive,
// while kEarly still includes a sample at exactly 150 s.
constexpr double kThreeMinutes = 180;
constexpr double kTwoMinutes = 120;
constexpr double kOpening = 90;
constexpr double kEarly = 150;
constexpr double kNear = 6;
constexpr double kAlone = 200;
constexpr const char* kRows = "KJHGFEDCBA";  // row 0 (south) to row 9 (north): no "I"

// For both kinds `vehicle_id` is the vehicle that suffered the event: the one destroyed or the one
// hit.
struct Event {
  std::int64_t vehicle_id = 0;
  bool death = false;
  double t = 0;
  std::int64_t amount = 0;
};

// Checks the stored type before a value is read, since SQLite would otherwise convert text or NULL
// to a number without any error.
bool is_int(const db::Statement& row, int i) { return row.column_type(i) == SQLITE_INTEGER; }

// Overflow needs two operands of the same sign, so the sign of `b` alone tells which end of the
// range to return: the maximum plus 1 stays the maximum.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

// A player row, or nothing when one of its values is not of its kind.
std::optional<std::pair<ManeuversPlayer, std::int64_t>> read_player(const db::Statement& row,
                                                                    const db::StatsContext& context) {
  // The indexes follow the column order of the SELECT in analyze_maneuvers_battle, so the two must
  // change together. Columns 2 and 13, name and clan, are the text ones. A NULL fails the check
  // and drops the player, which is why the query replaces NULL in clan and dropped_cap.
  for (int i : {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14}) {
    if (!is_int(row, i)) return std::nullopt;
  }
  if (row.column_type(2) != SQLITE_TEXT || row.column_type(13) != SQLITE_TEXT) return std::nullopt;
  ManeuversPlayer p;
  p.account_id = row.column_i64(0);
  p.vehicle_id = row.column_i64(1);
  p.name = row.column_text(2);
  p.tank_id = row.column_i64(3);
  p.damage = static_cast<double>(row.column_i64(4));
  p.assist = static_cast<double>(row.column_i64(5));
  p.blocked = static_cast<double>(row.column_i64(6));
  p.kills = static_cast<double>(row.column_i64(7));
  p.spotted = static_cast<double>(row.column_i64(8));
  p.damage_received = static_cast<double>(row.column_i64(9));
  p.survived = row.column_i64(10) != 0;
  p.life_time = static_cast<double>(row.column_i64(11));
  p.clan = row.column_text(13);
  p.dropped_cap = static_cast<double>(row.column_i64(14));
  if (auto tank = context.tanks.find(p.tank_id); tank != context.tanks.end()) p.tank_type = tank->second.type;
  // The team travels beside the player, because the side can only be told by comparing it with the
  // battle's own team.
  return std::pair{std::move(p), row.column_i64(12)};
}

}  // namespace

std::string class_label(std::string_view tank_type) {
  if (tank_type == "lightTank") return "Light";
  if (tank_type == "mediumTank") return "Medium";
  if (tank_type == "heavyTank") return "Heavy";
  if (tank_type == "AT-SPG") return "TD";
  if (tank_type == "SPG") return "Artillery";
  return "Other";
}

std::optional<std::pair<double, double>> position_at(const PositionLists& positions, std::int64_t vehicle_id,
                                                     double t) {
  auto it = positions.find(vehicle_id);
  if (it == positions.end() || it->second.empty()) return std::nullopt;
  const std::array<double, 3>* best = nullptr;
  double nearest = std::numeric_limits<double>::infinity();
  for (const auto& sample : it->second) {
    const double away = std::abs(sample[0] - t);
    // The strict comparison keeps the earlier entry of the list on a tie: for t = 90 with samples
    // at 85 and 95, the one stored first wins.
    if (away < nearest) {
      nearest = away;
      best = &sample;
    }
  }
  // A sample exactly 6 s away is already too far, so a lone sample at 84 s gives no position for t
  // = 90.
  if (!best || !(nearest < kNear)) return std::nullopt;
  return std::pair{(*best)[1], (*best)[2]};
}

Result<ManeuversBattleFacts> analyze_maneuvers_battle(db::Connection& conn, const db::StatsContext& context,
                                                      const db::BattleRow& battle) {
  ManeuversBattleFacts f;
  f.battle = &battle;
  const db::Params id = {battle.arena_id};

  // 1. Players of both sides.
  VT_TRY_STATUS(conn.query_each(
      "SELECT account_id, vehicle_id, name, tank_id, damage, assist, blocked, kills, spotted, damage_received, "
      "survived, life_time, team, COALESCE(clan,''), COALESCE(dropped_cap,0) FROM battle_players WHERE arena_id=?1",
      id, [&](const db::Statement& row) {
        if (auto read = read_player(row, context)) {
          (read->second == battle.team ? f.own : f.enemy).push_back(std::move(read->first));
        }
        return true;
      }));
  // Events and track points name vehicles, while the facts name accounts; this map translates and
  // also serves as the test for the own side.
  std::unordered_map<std::int64_t, std::int64_t> own_index;  // vehicle id -> account id
  for (const ManeuversPlayer& p : f.own) own_index[p.vehicle_id] = p.account_id;
  std::unordered_set<std::int64_t> enemy_set;
  for (const ManeuversPlayer& p : f.enemy) enemy_set.insert(p.vehicle_id);
  auto is_own = [&](std::int64_t v) { return own_index.contains(v); };
  auto is_enemy = [&](std::int64_t v) { return enemy_set.contains(v); };

  // 2. Deaths and hits in time order.
  std::vector<Event> events;
  // The time order matters: the first death and the first own loss are found below by taking the
  // earliest entry.
  VT_TRY_STATUS(conn.query_each(
      "SELECT vehicle_id, kind, t, amount FROM events WHERE arena_id=?1 AND kind IN ('death','hit') ORDER BY t", id,
      [&](const db::Statement& row) {
        const int t_type = row.column_type(2);
        const int amount_type = row.column_type(3);
        if (!is_int(row, 0) || row.column_type(1) != SQLITE_TEXT ||
            (t_type != SQLITE_INTEGER && t_type != SQLITE_FLOAT) ||
            (amount_type != SQLITE_INTEGER && amount_type != SQLITE_NULL)) {
          return true;
        }
        const double t = row.column_f64(2);
        // An infinite time passes the type check but would break the time comparisons; negative
        // infinity, for one, would count as within the first three minutes.
        if (!std::isfinite(t)) return true;
        events.push_back(Event{row.column_i64(0), row.column_text(1) == "death", t,
                               amount_type == SQLITE_NULL ? 0 : row.column_i64(3)});
        return true;
      }));
  // Keeps the time order of the events, so the front entry is the first death of either side. It
  // makes first_kill true for an enemy and false for an own vehicle; without deaths first_kill
  // stays unset.
  std::vector<std::pair<std::int64_t, double>> deaths;
  for (const Event& e : events) {
    if (e.death) deaths.emplace_back(e.vehicle_id, e.t);
  }

  // 3. The first three minutes.
  if (!deaths.empty()) f.first_kill = is_enemy(deaths.front().first);
  for (const Event& e : events) {
    if (e.death) {
      // An own death at 100 s counts in both losses_3m and losses_2m, one at 150 s only in
      // losses_3m, and one at exactly 180 s in neither. first_loss has no time limit.
      if (e.t < kThreeMinutes && is_enemy(e.vehicle_id)) ++f.kills_3m;
      if (e.t < kThreeMinutes && is_own(e.vehicle_id)) ++f.losses_3m;
      if (e.t < kTwoMinutes && is_own(e.vehicle_id)) ++f.losses_2m;
      if (!f.first_loss && is_own(e.vehicle_id)) f.first_loss = own_index.at(e.vehicle_id);
    } else if (e.t < kThreeMinutes) {
      // A hit on an enemy is damage dealt and a hit on an own vehicle is damage taken, whoever
      // fired it.
      if (is_enemy(e.vehicle_id)) f.damage_3m = saturating_add(f.damage_3m, e.amount);
      if (is_own(e.vehicle_id)) f.damage_taken_3m = saturating_add(f.damage_taken_3m, e.amount);
    }
  }

  // 4. The own vehicles' positions.
  PositionLists positions;
  if (auto track = db::load_track(conn, battle.arena_id); track.ok()) {
    for (const db::TrackPoint& p : *track) {
      if (!is_own(p.vehicle_id)) continue;
      // The track stores tenths, so a stored time of 905 becomes 90.5 s. Dividing by 10.0 keeps
      // the fraction.
      positions[p.vehicle_id].push_back({p.t / 10.0, p.x / 10.0, p.z / 10.0});
    }
  }

  // 6. The spread at 1:30.
  std::vector<std::pair<double, double>> at_opening;
  for (const ManeuversPlayer& p : f.own) {
    if (auto at = position_at(positions, p.vehicle_id, kOpening)) at_opening.push_back(*at);
  }
  // The spread is the mean distance from the centre of the known positions, and stays unset with
  // fewer than three. Tanks at (0,0), (30,0) and (60,0) have their centre at (30,0) and distances
  // of 30, 0 and 30, giving 20 m.
  if (at_opening.size() >= 3) {
    double cx = 0, cz = 0;
    for (const auto& [x, z] : at_opening) cx += x, cz += z;
    cx /= static_cast<double>(at_opening.size());
    cz /= static_cast<double>(at_opening.size());
    double sum = 0;
    for (const auto& [x, z] : at_opening) sum += std::sqrt((x - cx) * (x - cx) + (z - cz) * (z - cz));
    f.spread_90s = sum / static_cast<double>(at_opening.size());
  }

  // 7. Deaths with no living team-mate within 200 m.
  for (const auto& [vehicle, t] : deaths) {
    if (!is_own(vehicle)) continue;
    // The victim is placed one second before its death, its team-mates at the death itself. A
    // victim without a position is skipped rather than counted as alone.
    const auto where = position_at(positions, vehicle, t - 1);
    if (!where) continue;
    // Stays at the maximum when no living team-mate has a known position, so such a death, the
    // last tank's included, counts as lone.
    double nearest = std::numeric_limits<double>::max();
    for (const ManeuversPlayer& mate : f.own) {
      if (mate.vehicle_id == vehicle) continue;
      // A team-mate who dies at the very same time counts as dead.
      const bool dead = std::any_of(deaths.begin(), deaths.end(),
                                    [&](const auto& d) { return d.first == mate.vehicle_id && d.second <= t; });
      if (dead) continue;
      if (auto at = position_at(positions, mate.vehicle_id, t)) {
        nearest = std::min(nearest, std::hypot(at->first - where->first, at->second - where->second));
      }
    }
    if (nearest > kAlone) f.lone_deaths.push_back(own_index.at(vehicle));
  }

  // 8. The grid squares at 1:30.
  if (auto bounds = analytics::lookup_map_bounds(conn, battle.map_name);
      bounds && std::isfinite(bounds->size) && bounds->size > 0 && std::isfinite(bounds->min_x) &&
      std::isfinite(bounds->min_z)) {
    for (const ManeuversPlayer& p : f.own) {
      const auto at = position_at(positions, p.vehicle_id, kOpening);
      if (!at) continue;
      // With min_x = min_z = -500 and a size of 1000, the position (120, -430) gives column
      // floor(6.2) = 6 and row floor(0.7) = 0, which is square K7.
      const double column = std::floor((at->first - bounds->min_x) / bounds->size * 10);
      const double row = std::floor((at->second - bounds->min_z) / bounds->size * 10);
      // Must come before the casts and the index into kRows. A tank exactly on the far edge gives
      // 10 and is left out.
      if (!(column >= 0 && column < 10 && row >= 0 && row < 10)) continue;
      const int c = static_cast<int>(column);
      const int r = static_cast<int>(row);
      std::string square(1, kRows[r]);
      // Columns count from 1 and the tenth is written as 0: index 9 gives (9 + 1) % 10 = 0.
      square += static_cast<char>('0' + (c + 1) % 10);
      f.openings.push_back(OpeningSquare{class_label(p.tank_type), p.account_id, std::move(square)});
    }
  }

  // 9. The early movement.
  f.won = battle.result == "win";
  f.draw = battle.result == "draw";
  for (const ManeuversPlayer& p : f.own) {
    auto it = positions.find(p.vehicle_id);
    if (it == positions.end()) continue;
    // Copies f.won, so the result has to be set before this loop.
    EarlyPath path{p.account_id, f.won, {}};
    for (const auto& sample : it->second) {
      if (sample[0] <= kEarly) path.points.emplace_back(std::round(sample[1]), std::round(sample[2]));
    }
    if (path.points.size() >= 4) f.early_paths.push_back(std::move(path));
  }

  // 10. The ending.
  if (auto reason = conn.query_row("SELECT finish_reason FROM battles WHERE arena_id=?1", id);
      reason.ok() && reason->has_value()) {
    const db::Value& v = (**reason)[0];
    // Stays false for any value other than the integer 2, and also when the query fails. It does
    // not tell which side it favoured; readers combine it with won and draw.
    f.capped = v.is_int() && v.as_i64() == 2;
  }
  return f;
}

// Pointers to elements of an unordered_map survive later insertions, so earlier results stay valid
// as long as the cache lives. The facts keep the address of the battle row passed on the first
// call, so that row must outlive their use. A failed analysis is not stored, and the next call
// tries again.
Result<const ManeuversBattleFacts*> FactsCache::get(const db::BattleRow& battle) {
  if (auto it = made_.find(battle.arena_id); it != made_.end()) return &it->second;
  VT_TRY(ManeuversBattleFacts facts, analyze_maneuvers_battle(conn_, context_, battle));
  return &made_.emplace(battle.arena_id, std::move(facts)).first->second;
}

}  // namespace vantrel::maneuvers
