// Platoon roles: one member's figures over their platoon battles, per class and per tank, turned
// into role names ("style") and advice sentences ("tips"). Pure: reads its arguments and the
// statistics context, stores nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/context.h"
#include "core/util/json.h"

namespace vantrel::lineups {

// One platoon battle of one member.
struct RoleBattle {
  std::optional<double> exp_damage;  // the tank's expected damage, whenever it has expected values
  std::optional<double> forward;     // -0.2 behind the own base, 0 at it, 1 at the enemy base, up to 1.2
  std::optional<double> wn8;
  std::string tank_type;  // from the tanks map; empty when the tank is not in it
  std::int64_t tank_id = 0;
  double damage = 0;
  double assist = 0;
  double spotted = 0;
  double kills = 0;
  double blocked = 0;
  double life_time = 0;  // seconds
  double duration = 0;   // seconds, the battle's length
  bool survived = false;
  bool win = false;
};

// One platoon member; the account id travels beside it.
struct RoleProfile {
  std::string name;
  std::vector<RoleBattle> battles;
};

// The 16 group figures of a set of battles (battles, winrate and its Wilson range, the mean
// counters, survival, early deaths, life share, forward position, support share, WN8).
Json role_group_stats_json(const std::vector<const RoleBattle*>& battles);

// The ranking score of a class or tank object: its WN8, else 15 x its damage against
// expectation, else 0; plus 10 x its win rate.
double role_row_score(const Json& row);

// The member's player object: account_id, name, is_me, stats, classes, tanks (at most 12),
// best_tanks (at most 3), style, tips. Never fails.
Json score_roles(const db::StatsContext& context, std::int64_t my_account_id, std::int64_t account_id,
                 const RoleProfile& profile);

}  // namespace vantrel::lineups
