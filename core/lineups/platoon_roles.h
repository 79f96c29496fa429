// The platoon roles of the Platoons page: each member's figures over the filtered platoon battles
// (forward position from the tracks, per-battle WN8, counters) scored into role names and advice,
// the platoon's class combinations with their Wilson ranges, and the monthly solo against
// platoon win rates. Reads the database only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/connection.h"
#include "core/db/filter.h"
#include "core/db/records.h"
#include "core/db/wn8.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::lineups {

// A point (x, z) in metres in the map's coordinates.
using TeamPoint = std::pair<double, double>;

// The mean of the points listed for one team ("team1", "team2") under `key` of a gameplay entry
// ("teamBasePositions" or "teamSpawnPoints"); nothing unless that is a non-empty list.
std::optional<TeamPoint> arena_team_point(const Json& entry, std::string_view key, std::int64_t team);

// The combination object: combo, battles, winrate, winrate_lo and winrate_hi (percent; no
// battles give winrate null and the range 0 to 100).
Json combo_stats_json(const std::string& combo, const std::vector<bool>& wins);

// The key of a class combination: the members' class labels in ascending order, joined by " + ".
std::string combo_key(std::vector<std::string_view> labels);

// The WN8 of one battle against the tank's expected values, the defence term left out; nothing
// when the expected damage is 0 or less.
std::optional<double> single_battle_wn8(const db::Exp& expected, double damage, double spotted, double kills, bool win);

// The forward position of one vehicle's points (tenths of a second and of a metre) between the
// own and the enemy point: the median projection on the axis between them of the points from 60 s
// to 300 s, each clamped to -0.2 ... 1.2; nothing with fewer than 5 such points or bases under
// 1 m apart.
std::optional<double> forward_position(const std::vector<db::TrackPoint>& points, std::int64_t vehicle_id,
                                       const TeamPoint& own, const TeamPoint& enemy);

// The roles answer over the filter's battles: battles (platoon battles), players, combos,
// best_combo, worst_combo, trend. Fails with the loader's error or that of preparing the query.
Result<Json> compute_platoon_roles(db::Connection& conn, db::Filter filter);

}  // namespace vantrel::lineups
