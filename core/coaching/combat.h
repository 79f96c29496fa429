// The Fights page: how far apart the user's tank and the other tank were at every hit dealt or
// taken (25 m bins by the other tank's class, medians, the direction of each hit taken), the
// trades with each vehicle class and how vehicles died. Reads, for the filtered battles only,
// battle_players, battle_details, shots and the tracks of the vehicles in the user's shots.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/db/connection.h"
#include "core/db/filter.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::coaching {

// The five vehicle classes, in the order of every per-class list of the answer.
inline constexpr const char* kCombatClasses[] = {"lightTank", "mediumTank", "heavyTank", "AT-SPG", "SPG"};
inline constexpr int kClassCount = 5;

inline constexpr double kBinWidth = 25.0;  // metres
inline constexpr int kDistanceBins = 24;   // the last bin holds everything from 575 m on
// The longest time between a track sample and a shot for the sample to place the vehicle.
inline constexpr double kSampleReach = 6.0;  // seconds

// One position sample of a vehicle: seconds from the battle start, metres.
struct TrackSample {
  double t = 0;
  double x = 0;
  double z = 0;
};
// The samples of one battle by vehicle id, each in ascending time order.
using VehicleSamples = std::unordered_map<std::int64_t, std::vector<TrackSample>>;

struct Position {
  double x = 0;
  double z = 0;
};

// Where the vehicle was at time `t`: between two samples at most 6 s apart, the point between
// them; else the sample before (or, failing that, after) within 6 s; nothing when no sample is
// that close.
std::optional<Position> vehicle_position_at(const VehicleSamples& samples, std::int64_t vehicle, double t);

// The bin of a distance in metres: its whole number of 25 m steps, at most 23.
int distance_bin(double distance);

// The middle of the distances (the upper of the two middle ones for an even count); nothing for
// none.
std::optional<double> median_distance(std::vector<double> distances);

// The direction a shot came from, in degrees with one decimal, from the start and end points of
// its path in the hit tank's own frame: 0 straight from the front, positive from the +x side,
// -180 to 180.
double hit_bearing(std::int64_t sx, std::int64_t sz, std::int64_t ex, std::int64_t ez);

// The statements the page reads a battle's rows by (?1 the arena id; for the shots ?2 the user's
// vehicle): its players with the user flag, its per-enemy results, the user's shots and hits.
inline constexpr const char* kCombatPlayersSql =
    "SELECT vehicle_id, tank_id, team, account_id = (SELECT account_id FROM battles WHERE arena_id = ?1), "
    "IFNULL(death_reason, -2), IFNULL(killer_id, 0) FROM battle_players WHERE arena_id = ?1";
inline constexpr const char* kCombatDetailsSql =
    "SELECT vehicle_id, dealt, received FROM battle_details WHERE arena_id = ?1";
inline constexpr const char* kCombatShotsSql =
    "SELECT t, attacker, target, effect, sx, sy, sz, ex, ey, ez, damage FROM shots "
    "WHERE arena_id = ?1 AND (attacker = ?2 OR target = ?2)";

// The combat page's answer for the filter's battles, or the first database failure.
Result<Json> build_combat(db::Connection& conn, db::Filter filter);

}  // namespace vantrel::coaching
