// The facts of one stored skirmish of the user: both sides, the first three minutes, the own side
// at 1:30 (spread, grid squares), who died alone, the early movement of every own vehicle and how
// the battle ended. Made afresh on every request from the battle's rows and track.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/db/connection.h"
#include "core/db/context.h"
#include "core/db/loader.h"
#include "core/util/error.h"

namespace vantrel::maneuvers {

struct ManeuversPlayer {
  std::int64_t account_id = 0;
  std::int64_t vehicle_id = 0;
  std::string name;
  std::int64_t tank_id = 0;
  std::string tank_type;  // empty when the tank is not in the tank list
  std::string clan;       // empty when none is stored
  double damage = 0;
  double assist = 0;
  double blocked = 0;
  double kills = 0;
  double spotted = 0;
  double damage_received = 0;
  double life_time = 0;
  double dropped_cap = 0;
  bool survived = false;
};

struct OpeningSquare {
  std::string class_label;
  std::int64_t account_id = 0;
  std::string square;  // row letter and column digit
};

struct EarlyPath {
  std::int64_t account_id = 0;
  bool won = false;
  std::vector<std::pair<double, double>> points;  // whole metres, up to 150 s, at least 4
};

struct ManeuversBattleFacts {
  const db::BattleRow* battle = nullptr;  // lives as long as the caller's rows
  std::vector<ManeuversPlayer> own;
  std::vector<ManeuversPlayer> enemy;
  std::optional<bool> first_kill;
  std::int64_t kills_3m = 0;
  std::int64_t losses_3m = 0;
  std::int64_t damage_3m = 0;
  std::int64_t damage_taken_3m = 0;
  std::int64_t losses_2m = 0;
  std::optional<std::int64_t> first_loss;
  std::optional<double> spread_90s;
  std::vector<std::int64_t> lone_deaths;
  std::vector<OpeningSquare> openings;
  std::vector<EarlyPath> early_paths;
  bool won = false;
  bool draw = false;
  bool capped = false;
};

// A vehicle's track samples as (t, x, z) in seconds and metres, in stored order.
using PositionLists = std::unordered_map<std::int64_t, std::vector<std::array<double, 3>>>;

// The vehicle's position at `t`: its sample nearest in time (the first of two equally near), when
// less than 6 s away.
std::optional<std::pair<double, double>> position_at(const PositionLists& positions, std::int64_t vehicle_id, double t);

// "Light", "Medium", "Heavy", "TD", "Artillery", else "Other".
std::string class_label(std::string_view tank_type);

// The facts of one battle. Fails with the database's message when a statement cannot be prepared
// or stepped; rows whose values cannot be read are skipped, and a missing track, map square or
// finish reason gives emptier facts.
Result<ManeuversBattleFacts> analyze_maneuvers_battle(db::Connection& conn, const db::StatsContext& context,
                                                      const db::BattleRow& battle);

// Facts made once per battle within one request, by arena id.
class FactsCache {
 public:
  FactsCache(db::Connection& conn, const db::StatsContext& context) : conn_(conn), context_(context) {}
  // The battle's facts, made on first use.
  Result<const ManeuversBattleFacts*> get(const db::BattleRow& battle);

 private:
  db::Connection& conn_;
  const db::StatsContext& context_;
  std::unordered_map<std::string, ManeuversBattleFacts> made_;
};

}  // namespace vantrel::maneuvers
