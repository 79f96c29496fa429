/*
 * Opens a database in a temporary folder and fills its tables one row per call, with the values
 * bound to numbered parameters. A failed statement is a fatal test failure, but that only leaves
 * the helper: the calling test goes on unless it checks for the failure.
 */
#include "tests/support/sql_battles.h"

#include <gtest/gtest.h>

#include "core/db/database.h"

namespace vantrel::testing {

FixtureDb::FixtureDb() {
  auto c = db::open_database((dir_ / "vantrel.db").string());
  // Throws because gtest's fatal assertions return from the function, which a constructor does not
  // allow.
  if (!c.ok()) throw std::runtime_error(c.error().to_string());
  conn_ = std::move(c).value();
}

void FixtureDb::exec(const std::string& sql) {
  auto st = conn_->exec_batch(sql);
  ASSERT_TRUE(st.ok()) << st.error().to_string() << "\n" << sql;
}

void FixtureDb::battle(const BattleSpec& b) {
  // Parameters follow the order of the list below, so a new one must be put in at the same place
  // in both. Columns without a BattleSpec field get fixed values, such as 10, 20 and 30 for the
  // three assist columns.
  auto r = conn_->execute(
      "INSERT INTO battles(arena_id,ts,duration,map_name,map_display,gameplay,bonus_type,team,result,tank_id,tank_tag,"
      "account_id,player_name,damage,assist_radio,assist_track,assist_stun,blocked,spotted,kills,dropped_cap,shots,"
      "hits,pens,damage_received,xp,base_xp,credits_net,survived,life_time,mastery,marks_on_gun,moving_avg_damage,"
      "platoon_id,platoon_size,has_telemetry,clan_import,difficulty,family,phase,phase_reached,phases_total,source) "
      "VALUES(?1,?2,?3,?4,?5,'ctf',?6,1,?7,?8,?9,?10,?11,?12,10,20,30,40,?13,?14,?15,8,7,6,500,900,800,12345,1,250,"
      "2,1,1500,?16,?17,0,?18,?19,?20,?21,?22,?23,?24)",
      {b.arena_id, b.ts, b.duration, b.map_name, b.map_display, b.bonus_type, b.result, b.tank_id, b.tank_tag,
       b.account_id, b.player_name, b.damage, b.spotted, b.kills, b.dropped_cap, b.platoon_id, b.platoon_size,
       b.clan_import, b.difficulty, b.family, b.phase, b.phase_reached, b.phases_total, b.source});
  ASSERT_TRUE(r.ok()) << r.error().to_string();
}

void FixtureDb::tank(std::int64_t id, const std::string& short_name, std::int64_t tier, const std::string& type,
                     const std::string& nation) {
  // Without a column list the nine values depend on the column order of tanks. The tag is made
  // from the id: 7 gives "tag7".
  auto r = conn_->execute("INSERT OR REPLACE INTO tanks VALUES(?1,?2,?3,?4,?5,?6,0,?7,'')",
                          {id, short_name + " full", short_name, tier, type, nation, "tag" + std::to_string(id)});
  ASSERT_TRUE(r.ok()) << r.error().to_string();
}

void FixtureDb::expected(std::int64_t id, double def, double frag, double spot, double dmg, double wr) {
  auto r = conn_->execute("INSERT OR REPLACE INTO wn8_exp VALUES(?1,?2,?3,?4,?5,?6)", {id, def, frag, spot, dmg, wr});
  ASSERT_TRUE(r.ok()) << r.error().to_string();
}

void FixtureDb::tank_row(const std::string& arena_id, std::int64_t idx, std::int64_t tank_id, std::int64_t damage,
                         std::int64_t spotted, std::int64_t kills, std::int64_t deaths) {
  // Also by position: damage is the fourth of 15 values, deaths the last, and the columns a test
  // cannot set are 0.
  auto r = conn_->execute("INSERT INTO battle_tanks VALUES(?1,?2,?3,?4,0,0,?5,?6,0,0,0,0,0,0,?7)",
                          {arena_id, idx, tank_id, damage, spotted, kills, deaths});
  ASSERT_TRUE(r.ok()) << r.error().to_string();
}

void FixtureDb::player(const std::string& arena_id, std::int64_t account_id, std::int64_t vehicle_id,
                       std::int64_t prebattle_id, std::int64_t tank_id, const std::string& tank_tag) {
  // Columns not named here are left to the schema's defaults.
  auto r = conn_->execute(
      "INSERT INTO battle_players(arena_id,account_id,vehicle_id,name,clan,team,prebattle_id,tank_id,tank_tag) "
      "VALUES(?1,?2,?3,'p','',1,?4,?5,?6)",
      {arena_id, account_id, vehicle_id, prebattle_id, tank_id, tank_tag});
  ASSERT_TRUE(r.ok()) << r.error().to_string();
}

}  // namespace vantrel::testing
