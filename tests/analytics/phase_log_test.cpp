// Phase log reading and the damage per phase of one battle.
#include <gtest/gtest.h>

#include "core/analytics/phase_log.h"
#include "tests/support/stats_fixture.h"

namespace vantrel {
namespace {

using analytics::parse_phase_log;
using analytics::phase_damage_rows;
using testing::StatsDb;
using testing::StoredBattle;
using testing::StoredPlayer;

TEST(PhaseLog, ReadingRules) {
  auto marks = parse_phase_log(R"( [{"t": 12.5, "label": "Phase 1"}, 7, {"t": "x", "label": 3}, {"t": 40}] )");
  ASSERT_TRUE(marks);
  ASSERT_EQ(marks->size(), 4u);
  EXPECT_EQ((*marks)[0].start(), 12.5);
  EXPECT_EQ((*marks)[0].label, "Phase 1");
  EXPECT_FALSE((*marks)[1].t);
  EXPECT_EQ((*marks)[1].label, "");
  EXPECT_FALSE((*marks)[2].t);
  EXPECT_EQ((*marks)[2].start(), 0.0);
  EXPECT_EQ((*marks)[2].label, "");
  EXPECT_EQ((*marks)[3].start(), 40.0);

  for (const char* bad : {R"({"t": 1})", R"([{"t": 1}] x)", "", "nope", "[1,"}) {
    EXPECT_FALSE(parse_phase_log(bad)) << bad;
  }
  EXPECT_TRUE(parse_phase_log("[]")->empty());
}

class PhaseDamage : public ::testing::Test {
 protected:
  // A battle of 300 s with the user's vehicle 7 and an enemy 20.
  void SetUp() override {
    StoredBattle b;
    b.arena_id = "1";
    b.duration = 300;
    b.damage = 800;
    store.battle(b);
    StoredPlayer me;
    me.arena_id = "1";
    me.vehicle_id = 7;
    store.player(me);
    StoredPlayer enemy;
    enemy.arena_id = "1";
    enemy.account_id = 900;
    enemy.vehicle_id = 20;
    enemy.team = 2;
    store.player(enemy);
  }
  void log(const char* text) { store.sql("UPDATE battles SET phase_log=?1 WHERE arena_id='1'", {text}); }

  StatsDb store;
};

TEST_F(PhaseDamage, DealtIsScaledToTheBattleDamage) {
  log(R"([{"t": 0, "label": "Phase 1"}, {"t": 100, "label": "Phase 2"}])");
  store.shot("1", 50, 7, 20, 300);
  store.shot("1", 150, 7, 20, 100);
  store.shot("1", 160, 20, 7, 999);  // the enemy's shot is not the user's
  store.shot("1", 170, 7, 20, 0);    // no damage: not counted
  store.event("1", 7, "hit", 60.0, 250);
  store.event("1", 7, "hit", 120.0, 100);
  store.event("1", 7, "death", 130.0, 0);
  store.event("1", 20, "hit", 55.0, 300);  // the enemy's loss is not the user's
  const auto rows = phase_damage_rows(store.conn(), "1");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].label, "Phase 1");
  EXPECT_EQ(rows[0].from, 0);
  EXPECT_EQ(rows[0].to, 100);
  EXPECT_EQ(rows[0].dealt, 600);
  EXPECT_EQ(rows[0].received, 250);
  EXPECT_EQ(rows[1].from, 100);
  EXPECT_EQ(rows[1].to, 300);
  EXPECT_EQ(rows[1].dealt, 200);
  EXPECT_EQ(rows[1].received, 100);

  const Json json = analytics::phase_damage_json(rows);
  EXPECT_EQ(to_compact(json[0]), R"({"dealt":600.0,"from":0.0,"label":"Phase 1","received":250.0,"to":100.0})");
}

TEST_F(PhaseDamage, WindowEdges) {
  log(R"([{"t": 30, "label": "Phase 1"}, {"t": 100, "label": "Phase 2"}])");
  store.sql("UPDATE battles SET damage=0 WHERE arena_id='1'");
  store.shot("1", 10, 7, 20, 5);      // before the first phase: first phase
  store.shot("1", 100, 7, 20, 40);    // at the next phase's start: next phase
  store.shot("1", 300.5, 7, 20, 7);   // duration + 0.5: last phase
  store.shot("1", 301, 7, 20, 1000);  // duration + 1: no phase
  const auto rows = phase_damage_rows(store.conn(), "1");
  ASSERT_EQ(rows.size(), 2u);
  // Battle damage 0: the plain recorded sums.
  EXPECT_EQ(rows[0].from, 30);
  EXPECT_EQ(rows[0].dealt, 5);
  EXPECT_EQ(rows[1].dealt, 47);
  EXPECT_EQ(rows[1].to, 300);

  // The hit after the battle's end is in no phase but still part of the recorded total: battle
  // damage 2,104 over 1,052 recorded doubles every phase.
  store.sql("UPDATE battles SET damage=2104 WHERE arena_id='1'");
  const auto scaled = phase_damage_rows(store.conn(), "1");
  ASSERT_EQ(scaled.size(), 2u);
  EXPECT_EQ(scaled[0].dealt, 10);
  EXPECT_EQ(scaled[1].dealt, 94);
}

TEST_F(PhaseDamage, OnePhaseAndOddElements) {
  log(R"([{"t": 20, "label": "Phase 1"}])");
  store.event("1", 7, "hit", 10.0, 80);
  auto rows = phase_damage_rows(store.conn(), "1");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].from, 20);
  EXPECT_EQ(rows[0].to, 300);
  EXPECT_EQ(rows[0].received, 80);
  EXPECT_EQ(rows[0].dealt, 0);

  log(R"([7, {"x": 1}])");
  rows = phase_damage_rows(store.conn(), "1");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].label, "");
  EXPECT_EQ(rows[0].from, 0);
  // Both times read as 0: the first window ends at 0, the second holds the hit.
  EXPECT_EQ(rows[0].received, 0);
  EXPECT_EQ(rows[1].received, 80);
}

TEST_F(PhaseDamage, NothingToCut) {
  EXPECT_TRUE(phase_damage_rows(store.conn(), "1").empty());  // no log
  for (const char* text : {"[]", R"({"t": 0})", R"([{"t": 0}] [])"}) {
    log(text);
    EXPECT_TRUE(phase_damage_rows(store.conn(), "1").empty()) << text;
  }
  log(R"([{"t": 0, "label": "Phase 1"}])");
  EXPECT_TRUE(phase_damage_rows(store.conn(), "2").empty());  // no battle
  store.sql("DELETE FROM battle_players WHERE account_id=500");
  EXPECT_TRUE(phase_damage_rows(store.conn(), "1").empty());  // no row of the user
}

TEST_F(PhaseDamage, AMisfitShotRowOnlyEmptiesTheDealtSide) {
  log(R"([{"t": 0, "label": "Phase 1"}])");
  store.shot("1", 50, 7, 20, 300);
  store.sql("INSERT INTO shots(arena_id,t,attacker,damage) VALUES('1',NULL,7,50)");
  store.event("1", 7, "hit", 60.0, 250);
  const auto rows = phase_damage_rows(store.conn(), "1");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].dealt, 0);
  EXPECT_EQ(rows[0].received, 250);
}

}  // namespace
}  // namespace vantrel
