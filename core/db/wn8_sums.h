// Per-battle WN8: the eleven running sums that battles are added to, and the published WN8
// formula over them. The loader uses it for each battle's own WN8; the statistics engine for
// WN8 over many battles.
#pragma once

#include <array>
#include <optional>

namespace vantrel::db {

struct BattleRow;
struct StatsContext;

// Actual damage, spotted, kills, defence points, wins; expected damage, spot, frag, defence,
// win rate; weight.
using Wn8Sums = std::array<double, 11>;
enum Wn8Sum : std::size_t {
  kWn8Damage,
  kWn8Spot,
  kWn8Frag,
  kWn8Def,
  kWn8Wins,
  kWn8ExpDamage,
  kWn8ExpSpot,
  kWn8ExpFrag,
  kWn8ExpDef,
  kWn8ExpWin,
  kWn8Weight,
};

// Adds one battle: per tank of a respawn battle (each weighted by its deaths, at least 1), else
// the battle's own tank. Tanks without expected values add nothing. True when anything was added.
bool add_wn8_sums(Wn8Sums& sums, const StatsContext& context, const BattleRow& row);

// WN8 of the sums; nothing unless the weight and the expected damage are above 0.
std::optional<double> wn8_of_sums(const Wn8Sums& sums);

}  // namespace vantrel::db
