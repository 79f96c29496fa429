/*
 * Adds actual and expected values of battles into one array, then turns that array into a single
 * rating. Because the sums only grow by addition, a caller can start from a zeroed array, feed it
 * one battle or many through add_wn8_sums and call wn8_of_sums once at the end. The ratios are
 * therefore taken over totals, not averaged per battle.
 */
#include "core/db/wn8_sums.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/db/context.h"
#include "core/db/loader.h"

namespace vantrel::db {

namespace {

void add_expected(Wn8Sums& s, const Exp& e, double n) {
  s[kWn8ExpDamage] += e.expDamage * n;
  s[kWn8ExpSpot] += e.expSpot * n;
  s[kWn8ExpFrag] += e.expFrag * n;
  s[kWn8ExpDef] += e.expDef * n;
  // The expected win rate is a percentage while actual wins count 1 per life, so 50 with n = 2
  // adds 1.0.
  s[kWn8ExpWin] += e.expWinRate / 100.0 * n;
  s[kWn8Weight] += n;
}

}  // namespace

bool add_wn8_sums(Wn8Sums& sums, const StatsContext& context, const BattleRow& row) {
  if (context.expected.empty()) return false;
  const double win = std::string_view(row.result) == std::string_view("win") ? 1.0 : 0.0;
  bool added = false;
  if (!row.tanks.empty()) {
    for (std::size_t i = 0; i < row.tanks.size(); ++i) {
      const BattleTankRow& t = row.tanks[i];
      auto it = context.expected.find(t.tank_id);
      if (it == context.expected.end()) continue;
      // Expected values describe one life, so 0 or 1 deaths weigh 1 and 3 deaths weigh 3.
      const double n = t.deaths >= 2 ? static_cast<double>(t.deaths) : 1.0;
      sums[kWn8Damage] += static_cast<double>(t.damage);
      sums[kWn8Spot] += static_cast<double>(t.spotted);
      sums[kWn8Frag] += static_cast<double>(t.kills);
      // Defence points are known per battle, not per tank; adding them for each tank would
      // multiply them.
      if (i == 0) sums[kWn8Def] += static_cast<double>(row.dropped_cap);
      sums[kWn8Wins] += win * n;
      add_expected(sums, it->second, n);
      added = true;
    }
    return added;
  }
  auto it = context.expected.find(row.tank_id);
  if (it == context.expected.end()) return false;
  sums[kWn8Damage] += static_cast<double>(row.damage);
  sums[kWn8Spot] += static_cast<double>(row.spotted);
  sums[kWn8Frag] += static_cast<double>(row.kills);
  sums[kWn8Def] += static_cast<double>(row.dropped_cap);
  sums[kWn8Wins] += win;
  add_expected(sums, it->second, 1.0);
  return true;
}

std::optional<double> wn8_of_sums(const Wn8Sums& s) {
  // Written as negated comparisons so that NaN is refused too.
  if (!(s[kWn8Weight] > 0.0) || !(s[kWn8ExpDamage] > 0.0)) return std::nullopt;
  const double r_damage = s[kWn8Damage] / s[kWn8ExpDamage];
  const double r_spot = s[kWn8Spot] / s[kWn8ExpSpot];
  const double r_frag = s[kWn8Frag] / s[kWn8ExpFrag];
  const double r_def = s[kWn8Def] / s[kWn8ExpDef];
  const double r_win = s[kWn8Wins] / s[kWn8ExpWin];
  // fmax/fmin take the other operand when one is NaN, so a 0/0 ratio counts as 0.
  const double damage_c = std::fmax(0.0, (r_damage - 0.22) / (1 - 0.22));
  const double spot_c = std::fmin(damage_c + 0.1, std::fmax(0.0, (r_spot - 0.38) / (1 - 0.38)));
  const double frag_c = std::fmin(damage_c + 0.2, std::fmax(0.0, (r_frag - 0.12) / (1 - 0.12)));
  const double def_c = std::fmin(damage_c + 0.1, std::fmax(0.0, (r_def - 0.10) / (1 - 0.10)));
  const double win_c = std::fmin(1.8, std::fmax(0.0, (r_win - 0.71) / (1 - 0.71)));
  // With every ratio at 1 all parts are 1, giving 980 + 210 + 155 + 75 + 145 = 1565.
  return 980 * damage_c + 210 * damage_c * frag_c + 155 * frag_c * spot_c + 75 * def_c * frag_c + 145 * win_c;
}

}  // namespace vantrel::db
