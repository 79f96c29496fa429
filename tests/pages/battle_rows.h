// Battles of the live, economy and comparison tests: a stored battle with the credit, experience
// and gun-mark columns that the shared fixture leaves at their defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tests/support/stats_fixture.h"

namespace vantrel::testing {

// Only arena_id lacks a useful default, and it must be set, since store_money_battle finds the row
// by it. The two optional fields let a test store NULL, which is different from a stored zero.
struct MoneyBattle {
  std::string arena_id;
  std::int64_t ts = 1700000000;
  std::string result = "win";
  std::int64_t tank_id = 9001;
  std::int64_t damage = 1000;
  std::int64_t duration = 300;
  std::int64_t bonus_type = 1;
  std::string map_name = "02_malinovka";
  std::string map_display = "Malinovka";
  std::int64_t credits_net = 0;
  std::optional<std::int64_t> credits_gross;
  std::int64_t xp = 900;
  std::int64_t base_xp = 600;
  std::optional<std::int64_t> damage_rating;
  std::int64_t marks_on_gun = 0;
  std::string tank_tag = "ussr:R04_T-34";
};

// Works in two steps: the shared fixture inserts the row, then an UPDATE adds the five columns
// that are not passed through StoredBattle. The insert has to come first, because an UPDATE that
// matches no row changes nothing.
inline void store_money_battle(StatsDb& store, const MoneyBattle& m) {
  StoredBattle b;
  b.arena_id = m.arena_id;
  b.ts = m.ts;
  b.result = m.result;
  b.tank_id = m.tank_id;
  b.damage = m.damage;
  b.duration = m.duration;
  b.bonus_type = m.bonus_type;
  b.map_name = m.map_name;
  b.map_display = m.map_display;
  b.xp = m.xp;
  b.marks_on_gun = m.marks_on_gun;
  b.tank_tag = m.tank_tag;
  store.battle(b);
  // The numbered parameters bind by position in the list, so arena_id stays first although ?1
  // stands last in the statement.
  store.sql("UPDATE battles SET credits_net=?2, credits_gross=?3, base_xp=?4, damage_rating=?5 WHERE arena_id=?1",
            {m.arena_id, m.credits_net, m.credits_gross, m.base_xp, m.damage_rating});
}

// Cut to whole seconds since the epoch, the scale of the default ts.
inline std::int64_t wall_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace vantrel::testing
