// The win-probability model: which battles it reads and how, the battle state and its features,
// the fit and the process-wide slot that keeps the fitted model.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/coaching/win_model.h"
#include "tests/coaching/contribution_fixture.h"

namespace vantrel::coaching::contribution_testing {

class WinModelTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_win_model_cache(); }
  void TearDown() override { reset_win_model_cache(); }

  std::optional<ContributionBattle> load(const std::string& arena_id) {
    auto loaded = load_contribution_battle(store.conn(), arena_id);
    EXPECT_TRUE(loaded.ok()) << loaded.error().to_string();
    return loaded.ok() ? *loaded : std::nullopt;
  }
  WinSamples samples() {
    auto read = read_win_samples(store.conn());
    EXPECT_TRUE(read.ok()) << read.error().to_string();
    return read.ok() ? *read : WinSamples{};
  }
  WinModel fit() {
    auto fitted = fit_win_model(store.conn());
    EXPECT_TRUE(fitted.ok()) << fitted.error().to_string();
    return fitted.ok() ? *fitted : WinModel{};
  }

  testing::StatsDb store;
};

bool all_zero(const WinModel& m) {
  for (double w : m.w) {
    if (w != 0.0) return false;
  }
  return true;
}

TEST_F(WinModelTest, AnEmptyDatabaseFitsAllZeroWeightsThatPredictOneHalf) {
  const WinModel m = fit();
  EXPECT_TRUE(all_zero(m));
  for (const BattleState s : {BattleState{0, 0}, BattleState{1, 1}, BattleState{0.8, 0.2}}) {
    EXPECT_EQ(win_probability(m, s, 10, 300), 0.5);
    EXPECT_EQ(win_probability(m, s, 900, 300), 0.5);
  }
}

TEST_F(WinModelTest, ABattleIsSampledEveryTenSecondsOfAtLeastAMinute) {
  // 45 s counts as 60 s: samples at 0, 10, …, 50 s with progress t / 60. The enemies start with
  // half the hit points (h = 1/3); a hit at exactly 10 s counts from the 10 s sample on, one at
  // 0 s from the first sample.
  store_battle(store, "a", Sides{{1000, 1000, 1000, 1000}, {500, 500, 500, 500}}, "win", 45);
  hit(store, "a", kFirstEnemy, 0, 100);
  hit(store, "a", kFirstEnemy + 1, 10, 500);
  const WinSamples s = samples();
  ASSERT_EQ(s.battles, 1u);
  ASSERT_EQ(s.size(), 6u);
  const double h0 = 2 * (4000.0 / 5900.0) - 1;
  const double h1 = 2 * (4000.0 / 5400.0) - 1;
  const double a1 = 2 * (4.0 / 7.0) - 1;
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const double t = 10.0 * static_cast<double>(i);
    const double h = i == 0 ? h0 : h1;
    const double a = i == 0 ? 0.0 : a1;
    const auto x = s.features(i);
    EXPECT_EQ(x[0], 1.0);
    EXPECT_DOUBLE_EQ(x[1], h);
    EXPECT_DOUBLE_EQ(x[2], a);
    EXPECT_DOUBLE_EQ(x[3], h * t / 60);
    EXPECT_DOUBLE_EQ(x[4], a * t / 60);
    EXPECT_EQ(s.outcome(i), 1.0);
  }
  // 61 s: one more sample, at 60 s.
  store.sql("UPDATE battles SET duration=61, result='loss'");
  const WinSamples longer = samples();
  ASSERT_EQ(longer.size(), 7u);
  EXPECT_DOUBLE_EQ(longer.features(6)[3], h1 * 60 / 61);
  EXPECT_EQ(longer.outcome(6), 0.0);
}

TEST_F(WinModelTest, PlayersAreReadAsTheModelNeedsThem) {
  // max_health 0 starts with 1 hit point; a NULL one leaves the player out of every side.
  store_battle(store, "a", Sides{{1000, 0, 1000, 1000}, {1000, 1000, 1000, 1000, 1000}});
  store.sql("UPDATE battle_players SET max_health=NULL WHERE vehicle_id=?1", {kFirstEnemy + 4});
  hit(store, "a", kFirstEnemy, 12.5, 300);
  hit(store, "a", kFirstEnemy, 11, 0);  // no hit point lost: not a hit
  store.sql("INSERT INTO events(arena_id,vehicle_id,kind,t,amount) VALUES('a',?1,'hit','soon',50)", {kFirstEnemy});
  store.event("a", kFirstEnemy + 1, "death", 20.0, 0);
  hit(store, "a", kFirstEnemy + 2, 3, 40);  // the earlier time comes first
  const auto b = load("a");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->user_vehicles, std::vector<std::int64_t>{kMe});
  EXPECT_EQ(b->team, 1);
  EXPECT_EQ(b->teams.size(), 8u);
  EXPECT_EQ(b->start_hp.size(), 8u);
  EXPECT_EQ(b->start_hp.at(kMe + 1), 1);
  EXPECT_EQ(b->start_hp.count(kFirstEnemy + 4), 0u);
  EXPECT_EQ(b->outcome, BattleOutcome::Win);
  EXPECT_EQ(b->duration, 300.0);
  ASSERT_EQ(b->hits.size(), 2u);
  EXPECT_EQ(b->hits[0].vehicle_id, kFirstEnemy + 2);
  EXPECT_EQ(b->hits[0].t, 3.0);
  EXPECT_EQ(b->hits[1].amount, 300);
  EXPECT_EQ(b->hits[1].t, 12.5);
}

TEST_F(WinModelTest, OnlyUsableBattlesAreRead) {
  const struct {
    const char* name;
    Sides sides;
    const char* change;  // a statement run on the stored battle, or ""
    bool usable;
  } cases[] = {
      {"4 against 4", Sides{}, "", true},
      {"7 against 6", Sides{std::vector<std::int64_t>(7, 500), std::vector<std::int64_t>(6, 500)}, "", true},
      {"7 against 5", Sides{std::vector<std::int64_t>(7, 500), std::vector<std::int64_t>(5, 500)}, "", false},
      {"3 players", Sides{{500, 500}, {500}}, "", false},
      {"bots", Sides{}, "UPDATE battles SET bots=2", false},
      {"no telemetry", Sides{}, "UPDATE battles SET has_telemetry=0", false},
      {"duration stored as a real", Sides{}, "UPDATE battles SET duration=300.5", false},
      {"no result", Sides{}, "UPDATE battles SET result=NULL", false},
      {"the user not among the players", Sides{}, "UPDATE battle_players SET account_id=499 WHERE vehicle_id=1", false},
      {"the battle of another account", Sides{}, "UPDATE battles SET account_id=501", true},
      {"the battle of nobody playing", Sides{}, "UPDATE battles SET account_id=1", false},
      {"a draw", Sides{}, "UPDATE battles SET result='draw'", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store.sql("DELETE FROM battles");
    store.sql("DELETE FROM battle_players");
    store_battle(store, "a", c.sides);
    if (*c.change) store.sql(c.change);
    EXPECT_EQ(load("a").has_value(), c.usable);
  }
  EXPECT_FALSE(load("missing"));
  // A draw is read, but neither trains the model.
  EXPECT_EQ(load("a")->outcome, BattleOutcome::Other);
  EXPECT_EQ(samples().battles, 0u);
}

TEST_F(WinModelTest, TheStateCountsOnlyPositiveHitPointsOfEachSide) {
  store_battle(store, "a", Sides{{1000, 1000}, {500, 500}});
  const auto b = load("a");
  ASSERT_TRUE(b);
  HitPoints hp = b->start_hp;
  BattleState s = battle_state_at(hp, *b, 1);
  EXPECT_DOUBLE_EQ(s.hp_share, 2000.0 / 3000.0);
  EXPECT_EQ(s.alive_share, 0.5);
  // A hit on a vehicle that is no player adds a negative entry on the enemy side: nothing changes.
  apply_hit(hp, HitEvent{5, 999, 300});
  EXPECT_EQ(hp.at(999), -300);
  const BattleState same = battle_state_at(hp, *b, 1);
  EXPECT_EQ(same.hp_share, s.hp_share);
  EXPECT_EQ(same.alive_share, s.alive_share);
  // Overkill goes below 0 and counts as 0.
  apply_hit(hp, HitEvent{6, kFirstEnemy, 800});
  EXPECT_EQ(hp.at(kFirstEnemy), -300);
  s = battle_state_at(hp, *b, 1);
  EXPECT_DOUBLE_EQ(s.hp_share, 2000.0 / 2500.0);
  EXPECT_DOUBLE_EQ(s.alive_share, 2.0 / 3.0);
  // Seen from the other team.
  s = battle_state_at(hp, *b, 2);
  EXPECT_DOUBLE_EQ(s.hp_share, 500.0 / 2500.0);
  // Nobody left: both shares 0.5, so h and a are 0.
  for (auto& [vehicle, points] : hp) points = 0;
  s = battle_state_at(hp, *b, 1);
  EXPECT_EQ(s.hp_share, 0.5);
  EXPECT_EQ(s.alive_share, 0.5);
  const auto x = win_features(s, 30, 60);
  EXPECT_EQ(x[1], 0.0);
  EXPECT_EQ(x[2], 0.0);
  // Progress stops at 1 after the battle's duration.
  EXPECT_EQ(win_features(BattleState{1, 1}, 120, 60)[3], 1.0);
}

// Battles won by the side that keeps more hit points: half of them the enemies lose hit points
// late and the user's side wins, the other half the other way round.
void store_lead_battles(testing::StatsDb& store, int count, int first = 0) {
  for (int i = first; i < first + count; ++i) {
    const std::string arena = "lead" + std::to_string(i);
    const bool won = i % 2 == 0;
    store_battle(store, arena, Sides{}, won ? "win" : "loss", 300, 1700000000 + i);
    const std::int64_t victim = won ? kFirstEnemy : kMe + 1;
    for (int k = 0; k < 3; ++k) hit(store, arena, victim + k, 100.0 + 40 * k + i % 7, 1000);
  }
}

TEST_F(WinModelTest, TheFitPredictsTheSideThatLeadsLate) {
  store_lead_battles(store, 20);
  const WinModel m = fit();
  EXPECT_GT(win_probability(m, BattleState{0.8, 0.8}, 280, 300), 0.5);
  EXPECT_LT(win_probability(m, BattleState{0.2, 0.2}, 280, 300), 0.5);
  // Even at the start neither side is favoured much: every battle starts level.
  EXPECT_NEAR(win_probability(m, BattleState{0.5, 0.5}, 0, 300), 0.5, 0.05);
  // The fit on the same samples is the fit itself: nothing of the slot leaks in.
  const WinModel again = train_win_model(samples());
  for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(again.w[k], m.w[k]) << k;
}

TEST_F(WinModelTest, TheFittedModelIsKeptUntilFiftyMoreRandomBattlesWithTelemetry) {
  EXPECT_TRUE(all_zero(fit()));  // kept with the count 0
  store_lead_battles(store, 49);
  // Battles without telemetry or of other modes do not count.
  store_battle(store, "other-mode", Sides{}, "win", 300, 1700000000, 7);
  store_battle(store, "no-telemetry", Sides{}, "win");
  store.sql("UPDATE battles SET has_telemetry=0 WHERE arena_id='no-telemetry'");
  EXPECT_TRUE(all_zero(fit()));
  store_lead_battles(store, 1, 49);
  const WinModel refitted = fit();
  EXPECT_FALSE(all_zero(refitted));
  // Ten battles deleted and ten others stored: the count is the same, the model stays.
  store.sql(
      "DELETE FROM battles WHERE arena_id IN ('lead0','lead1','lead2','lead3','lead4','lead5','lead6','lead7',"
      "'lead8','lead9')");
  for (int i = 0; i < 10; ++i) store_battle(store, "draw" + std::to_string(i), Sides{}, "draw");
  const WinModel kept = fit();
  for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(kept.w[k], refitted.w[k]) << k;
}

TEST_F(WinModelTest, ADatabaseErrorFailsTheFitAndKeepsTheSlot) {
  store_lead_battles(store, 4);
  store.sql("ALTER TABLE events RENAME TO events_gone");
  auto failed = fit_win_model(store.conn());
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().message().find("events"), std::string::npos) << failed.error().message();
  auto read = load_contribution_battle(store.conn(), "lead0");
  EXPECT_FALSE(read.ok());
  store.sql("ALTER TABLE events_gone RENAME TO events");
  // Nothing was stored by the failed fit: the next one fits.
  EXPECT_FALSE(all_zero(fit()));
}

// Many training battles are read in runs side by side: the samples are those of the single read
// (a transaction on the connection keeps it reading alone), in the same order.
TEST_F(WinModelTest, ManyBattlesReadSideBySideGiveTheSamplesOfOneRead) {
  store_many_battles(store, "w", 1100);
  const WinSamples side_by_side = samples();
  store.sql("BEGIN");
  const WinSamples alone = samples();
  store.sql("COMMIT");
  EXPECT_EQ(side_by_side.battles, 1100u);
  EXPECT_EQ(side_by_side.battles, alone.battles);
  EXPECT_EQ(side_by_side.h, alone.h);
  EXPECT_EQ(side_by_side.a, alone.a);
  EXPECT_EQ(side_by_side.p, alone.p);
  EXPECT_EQ(side_by_side.won, alone.won);
}

}  // namespace vantrel::coaching::contribution_testing
