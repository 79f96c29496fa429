// The contribution of one battle (its curve, moments and sums) and of every battle of a period.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/coaching/contribution.h"
#include "core/coaching/win_model.h"
#include "core/db/filter.h"
#include "core/db/snapshot.h"
#include "tests/coaching/contribution_fixture.h"

namespace vantrel::coaching::contribution_testing {

// Weights that make every feature count.
const WinModel kModel{{0.0, 2.0, 1.0, 1.0, 0.5}};
// With all weights 0 the exponent is 0 at any features, so the chance is 1 / (1 + 1), which
// percent_of gives as 50.0.
const WinModel kZero{};

// Rounds a probability to a percentage with one decimal, halves away from zero: 0.55533 becomes
// 555.33, then 555, then 55.5. The expected curve points need the same rounding as the code under
// test because they are compared exactly.
double percent_of(double p) { return std::round(1000 * p) / 10; }

// The win model cache is reset on both sides of a test, so a model left there by one test's
// database cannot decide the figures of another.
class BattleContribution : public ::testing::Test {
 protected:
  void SetUp() override { reset_win_model_cache(); }
  void TearDown() override { reset_win_model_cache(); }

  // Gives a null Json both for an error, which also fails the test, and for a battle without a
  // contribution. Tests that look up keys in the result should check is_object() first, since a
  // const null value has no keys to index.
  Json contribution(const std::string& arena_id, const WinModel& model = kModel) {
    auto c = battle_contribution_of(store.conn(), arena_id, model);
    EXPECT_TRUE(c.ok()) << c.error().to_string();
    if (!c.ok() || !*c) return Json();
    return **c;
  }

  testing::StatsDb store;
};

// The user's 2000 hit points make it 5000 against 4000, so h = (5000 - 4000) / 9000 = 1/9 and the
// start is about 55.5 %. The check against 50.0 makes sure the uneven sides really move the model;
// otherwise the curve would prove nothing.
TEST_F(BattleContribution, WithoutHitsTheCurveIsTheStartAlone) {
  store_battle(store, "a", Sides{{2000, 1000, 1000, 1000}, {1000, 1000, 1000, 1000}});
  const Json c = contribution("a");
  const double p0 = percent_of(predicted(kModel, 1.0 / 9, 0, 0));
  EXPECT_NE(p0, 50.0);
  // Compared as text because Json values 0 and 0.0 are equal to each other: the text pins
  // damage_counted as an integer and the sums as floating point. The share is null, not 0, as
  // there is no change to take a share of.
  const Json expected{{"curve", Json::array({Json::array({0.0, p0})})},
                      {"damage_counted", 0},
                      {"dealt", 0.0},
                      {"lost", 0.0},
                      {"moments", Json::array()},
                      {"score", 0.0},
                      {"share", nullptr}};
  EXPECT_EQ(to_compact(c), to_compact(expected));
}

TEST_F(BattleContribution, TheUsersShotsClaimTheHitsCloseToThem) {
  store_battle(store, "a", Sides{}, "loss", 400);
  hit(store, "a", kFirstEnemy, 100, 500);
  store.shot("a", 99.5, kMe, kFirstEnemy, 500);  // 0.5 s before: the user's
  hit(store, "a", kFirstEnemy + 1, 200, 500);
  store.shot("a", 200.6, kMe, kFirstEnemy + 1, 500);  // 0.6 s after: the user's
  hit(store, "a", kFirstEnemy + 2, 300, 500);
  store.shot("a", 300.7, kMe, kFirstEnemy + 2, 500);  // 0.7 s after: not
  hit(store, "a", kFirstEnemy + 3, 350, 500);
  store.shot("a", 350, kMe, kFirstEnemy + 2, 500);      // another target: not
  store.shot("a", 350, kMe, kFirstEnemy + 3, 0);        // no damage: not a damaging shot
  store.shot("a", 350, kMe + 1, kFirstEnemy + 3, 500);  // an ally's
  const Json c = contribution("a");
  ASSERT_TRUE(c.is_object());

  // h after each hit: the enemies hold 3500, 3000, 2500 and 2000 of their 4000 hit points.
  const double hs[] = {0, 1.0 / 15, 1.0 / 7, 3.0 / 13, 1.0 / 3};
  // h is the difference of the sides' hit points over their sum: after the first hit (4000 - 3500)
  // / 7500 = 1/15, after the second 1000 / 7000 = 1/7. No vehicle is destroyed, so the feature a
  // stays 0 throughout.
  const double ts[] = {0, 100, 200, 300, 350};
  std::vector<double> changes;
  // Both sides of a hit are taken at the progress of that hit, so the drift of the chance between
  // hits is credited to nobody. At 200 s of 400, p is 0.5 and h goes from 1/15 to 1/7: about 54.16
  // % to 58.83 %, a change of 4.68 points. The first hit gives about 3.74.
  for (int i = 1; i <= 4; ++i) {
    const double p = ts[i] / 400;
    changes.push_back((predicted(kModel, hs[i], 0, p) - predicted(kModel, hs[i - 1], 0, p)) * 100);
  }
  ASSERT_EQ(c["moments"].size(), 2u);
  EXPECT_EQ(c["moments"][0]["kind"], "hit");
  EXPECT_EQ(c["moments"][0]["damage"], 500);
  EXPECT_EQ(c["damage_counted"], 1000);
  // The second hit moved the chance more (later in the battle): it comes first.
  EXPECT_EQ(c["moments"][0]["t"], 200.0);
  EXPECT_NEAR(c["moments"][0]["change"].get<double>(), changes[1], 1e-9);
  EXPECT_EQ(c["moments"][1]["t"], 100.0);
  EXPECT_NEAR(c["moments"][1]["change"].get<double>(), changes[0], 1e-9);
  const double dealt = changes[0] + changes[1];
  // The base of the share is every hit on an enemy, claimed or not: about 8.42 of 20.35 points, so
  // a share near 41 %.
  const double enemy = changes[0] + changes[1] + changes[2] + changes[3];
  EXPECT_NEAR(c["dealt"].get<double>(), dealt, 1e-9);
  EXPECT_EQ(c["lost"].get<double>(), 0.0);
  EXPECT_NEAR(c["score"].get<double>(), dealt, 1e-9);
  EXPECT_NEAR(c["share"].get<double>(), dealt / enemy * 100, 1e-9);
  // The start and one point for each of the four hits; the curve does not depend on who fired.
  ASSERT_EQ(c["curve"].size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(c["curve"][i][0], ts[i]) << i;
    EXPECT_EQ(c["curve"][i][1], percent_of(predicted(kModel, hs[i], 0, ts[i] / 400))) << i;
  }
}

TEST_F(BattleContribution, KillsHitsTakenAndHitsOnAlliesAndTheDead) {
  store_battle(store, "a", Sides{});
  hit(store, "a", kFirstEnemy, 50, 1000);
  // One shot may claim several hits: this one lies 0.1 s after the first and 0.2 s before the
  // second.
  store.shot("a", 50.1, kMe, kFirstEnemy, 1000);
  hit(store, "a", kFirstEnemy, 50.3, 200);  // already at 0: the same shot claims it
  hit(store, "a", kMe, 60, 400);
  // 400 + 600 uses up the user's 1000 hit points, which turns this hit from "hit_taken" into
  // "destroyed".
  hit(store, "a", kMe, 70, 600);
  hit(store, "a", kMe + 1, 80, 300);          // an ally: the curve moves, no sum does
  hit(store, "a", kFirstEnemy + 1, 90, 300);  // an ally's hit on an enemy: the share's base only
  const Json c = contribution("a");
  ASSERT_TRUE(c.is_object());
  EXPECT_EQ(c["curve"].size(), 7u);
  // Keying by kind works only while each kind occurs once, as a second moment of a kind would
  // overwrite the first. The size check on the moments guards that.
  std::map<std::string, Json> by_kind;
  for (const Json& m : c["moments"]) by_kind[m["kind"].get<std::string>()] = m;
  ASSERT_EQ(c["moments"].size(), 4u) << c["moments"];
  EXPECT_EQ(by_kind["kill"]["damage"], 1000);
  EXPECT_GT(by_kind["kill"]["change"].get<double>(), 0);
  EXPECT_EQ(by_kind["hit"]["t"], 50.3);
  EXPECT_EQ(to_compact(by_kind["hit"]["change"]), "0.0");
  EXPECT_EQ(by_kind["hit_taken"]["damage"], 400);
  EXPECT_EQ(by_kind["destroyed"]["damage"], 600);
  EXPECT_LT(by_kind["destroyed"]["change"].get<double>(), by_kind["hit_taken"]["change"].get<double>());
  // The 200 on the vehicle already at 0 still counts as damage, 1000 + 200, although it changes
  // the chance by nothing.
  EXPECT_EQ(c["damage_counted"], 1200);
  const double lost = by_kind["hit_taken"]["change"].get<double>() + by_kind["destroyed"]["change"].get<double>();
  EXPECT_NEAR(c["lost"].get<double>(), lost, 1e-12);
  EXPECT_NEAR(c["dealt"].get<double>(), by_kind["kill"]["change"].get<double>(), 1e-12);
  EXPECT_NEAR(c["score"].get<double>(), lost + c["dealt"].get<double>(), 1e-12);
  // The ally's 300 damage is in the base, so the share is below 100; the user's kill took 1000 hit
  // points and a vehicle, so it still holds more than half.
  EXPECT_LT(c["share"].get<double>(), 100.0);
  EXPECT_GT(c["share"].get<double>(), 50.0);
}

// Two claimed hits of the largest 64-bit value: adding them or subtracting both from the hit
// points would overflow, which is undefined for signed integers. The sum must stay at the maximum,
// and the vehicle must stay destroyed.
TEST_F(BattleContribution, HugeStoredAmountsStopAtTheLimitsInsteadOfWrappingAround) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  store_battle(store, "a", Sides{});
  hit(store, "a", kFirstEnemy, 30, kMax);
  hit(store, "a", kFirstEnemy, 31, kMax);
  store.shot("a", 30.5, kMe, kFirstEnemy, 100);
  const Json c = contribution("a");
  ASSERT_TRUE(c.is_object());
  EXPECT_EQ(c["damage_counted"], kMax);
  ASSERT_EQ(c["moments"].size(), 2u);
  EXPECT_EQ(c["moments"][0]["kind"], "kill");
  EXPECT_EQ(c["moments"][1]["kind"], "hit");  // still at the lowest hit points, not wrapped to alive
  EXPECT_EQ(to_compact(c["moments"][1]["change"]), "0.0");
}

// Every change is 0 here, so size cannot order the moments and time does: the hit at 30 s before
// the one at 40 s. The share would divide by 0 and is null instead.
TEST_F(BattleContribution, TheAllZeroModelDrawsAFlatCurveAndStillListsTheMoments) {
  store_battle(store, "a", Sides{});
  hit(store, "a", kFirstEnemy, 30, 400);
  store.shot("a", 30, kMe, kFirstEnemy, 400);
  hit(store, "a", kMe, 40, 250);
  const Json c = contribution("a", kZero);
  ASSERT_TRUE(c.is_object());
  for (const Json& point : c["curve"]) EXPECT_EQ(to_compact(point[1]), "50.0");
  ASSERT_EQ(c["moments"].size(), 2u);
  EXPECT_EQ(c["moments"][0]["kind"], "hit");
  EXPECT_EQ(c["moments"][1]["kind"], "hit_taken");
  for (const Json& m : c["moments"]) EXPECT_EQ(to_compact(m["change"]), "0.0");
  EXPECT_TRUE(c["share"].is_null());  // no hit on an enemy moved the chance
}

// 120 s in a battle of 45 s would be a progress of 2.67; it is held at 1. With h = 1/15 the change
// is then about 4.98 points, while the unlimited progress would give about 7.7.
TEST_F(BattleContribution, AHitAfterTheEndCountsAtFullProgress) {
  store_battle(store, "a", Sides{}, "win", 45);
  hit(store, "a", kFirstEnemy, 120, 500);
  store.shot("a", 120, kMe, kFirstEnemy, 500);
  const Json c = contribution("a");
  ASSERT_EQ(c["moments"].size(), 1u);
  EXPECT_NEAR(c["moments"][0]["change"].get<double>(),
              (predicted(kModel, 1.0 / 15, 0, 1) - predicted(kModel, 0, 0, 1)) * 100, 1e-9);
}

// The order goes by the size of the change regardless of sign. -5 at 2 s and 5 at 6 s tie and keep
// their time order, and of the seven moments -1 and 1 are dropped.
TEST_F(BattleContribution, TheFiveBiggestMomentsStayInTimeOrderWhenEqual) {
  std::vector<Moment> moments;
  const double changes[] = {3, -1, -5, 1, 4, -2, 5};
  for (int i = 0; i < 7; ++i) moments.push_back(Moment{changes[i], 100, "hit", static_cast<double>(i)});
  keep_biggest_moments(moments);
  std::vector<double> kept;
  for (const Moment& m : moments) kept.push_back(m.change);
  EXPECT_EQ(kept, (std::vector<double>{-5, 5, 4, 3, -2}));
  EXPECT_EQ(moments[0].t, 2.0);
  EXPECT_EQ(moments[1].t, 6.0);

  // NaN compares false with everything, which would break the consistent ordering a sort needs.
  // Fewer than five moments are all kept.
  std::vector<Moment> odd{
      {std::numeric_limits<double>::quiet_NaN(), 1, "hit", 0}, {-0.25, 1, "hit", 1}, {0, 1, "hit", 2}};
  keep_biggest_moments(odd);
  EXPECT_EQ(odd[0].t, 1.0);
  EXPECT_EQ(odd[1].t, 0.0);  // not a number sorts as 0, before the later 0
  EXPECT_EQ(odd[2].t, 2.0);
}

TEST_F(BattleContribution, UnusableBattlesGiveNothingAndDatabaseFailuresAnError) {
  store_battle(store, "a", Sides{});
  // Text in a numeric column makes the battle unreadable. That gives an empty result, the same as
  // an unknown arena id, and not an error.
  store.sql("UPDATE battles SET team='one'");
  auto typed = battle_contribution_of(store.conn(), "a", kModel);
  ASSERT_TRUE(typed.ok());
  EXPECT_FALSE(*typed);
  auto missing = battle_contribution_of(store.conn(), "none", kModel);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(*missing);
  store.sql("UPDATE battles SET team=1");
  // Shot rows whose values cannot be read are passed over.
  hit(store, "a", kFirstEnemy, 30, 400);
  store.sql("INSERT INTO shots(arena_id,t,attacker,target,damage) VALUES('a',30,1,'that one',400)");
  EXPECT_EQ(contribution("a")["damage_counted"], 0);
  // A missing table is a failure of the query itself, so it must come back as an error that names
  // the table. This step is last because the battle cannot be read afterwards.
  store.sql("ALTER TABLE shots RENAME TO shots_gone");
  auto failed = battle_contribution_of(store.conn(), "a", kModel);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().message().find("shots"), std::string::npos) << failed.error().message();
}

// Runs the listing for a filter written as JSON text. No model is passed in: the page reports the
// one it used under "model". The filter must be a valid one, as it is dereferenced even when the
// check on it fails.
class ContributionOver : public BattleContribution {
 protected:
  Json over(const std::string& filter) {
    auto f = db::read_filter(Json::parse(filter));
    EXPECT_TRUE(f.ok());
    auto page = contribution_over(store.conn(), *f);
    EXPECT_TRUE(page.ok()) << page.error().to_string();
    return page.ok() ? *page : Json();
  }
};

TEST_F(ContributionOver, AnEmptyDatabaseListsNothingWithTheZeroModel) {
  EXPECT_EQ(to_compact(over("{}")), R"({"battles":[],"model":[0.0,0.0,0.0,0.0,0.0]})");
}

TEST_F(ContributionOver, ListsTheUsableBattlesWithTelemetryNewestFirst) {
  store.tank(1, "T-34", 5, "mediumTank");
  store_battle(store, "old", Sides{}, "loss", 300, 1700000000);
  hit(store, "old", kFirstEnemy, 30, 400);
  store.shot("old", 30, kMe, kFirstEnemy, 400);
  // Shots that claim nothing: an ally's, one without damage, one of no vehicle, one of another battle.
  hit(store, "old", kFirstEnemy + 1, 31, 300);
  store.shot("old", 31, kMe + 1, kFirstEnemy + 1, 300);
  store.shot("old", 31, kMe, kFirstEnemy + 1, 0);
  store.sql("INSERT INTO shots(arena_id,t,attacker,target,damage) VALUES('old',31,'me',?1,300)", {kFirstEnemy + 1});
  // Same time, target and damage as the unclaimed hit of "old", but stored for "draw": claims must
  // be matched within one arena.
  store.shot("draw", 31, kMe, kFirstEnemy + 1, 300);
  // Quotes, a backslash and two-byte UTF-8 letters must come through the listing unchanged.
  store.sql("UPDATE battles SET map_display=?1 WHERE arena_id='old'",
            {std::string("Ruinberg \"on fire\" \\ \xC3\xA9t\xC3\xA9")});
  store_battle(store, "plain", Sides{}, "win", 300, 1700001000);
  store.sql("UPDATE battles SET has_telemetry=0 WHERE arena_id='plain'");
  // Bonus type 22 sets this battle apart from "old", which has type 1, for the filter check at the
  // end.
  store_battle(store, "draw", Sides{}, "draw", 300, 1700002000, 22);
  store_battle(store, "bots", Sides{}, "win", 300, 1700003000);
  store.sql("UPDATE battles SET bots=3 WHERE arena_id='bots'");
  const Json page = over("{}");
  ASSERT_EQ(page["battles"].size(), 2u) << page;
  const Json& draw = page["battles"][0];
  const Json& old = page["battles"][1];
  EXPECT_EQ(draw["arena_id"], "draw");
  EXPECT_EQ(draw["result"], "draw");
  EXPECT_TRUE(draw["share"].is_null());
  EXPECT_EQ(old["arena_id"], "old");
  EXPECT_EQ(old["ts"], 1700000000);
  // The battle's stored damage, which is separate from damage_counted: only 400 of it is matched
  // by a claimed hit.
  EXPECT_EQ(old["damage"], 1000);
  EXPECT_EQ(old["map"], "Ruinberg \"on fire\" \\ \xC3\xA9t\xC3\xA9");
  EXPECT_EQ(draw["map"], "Malinovka");
  EXPECT_EQ(old["result"], "loss");
  EXPECT_EQ(old["tank_type"], "mediumTank");
  EXPECT_TRUE(old["tank"].is_string());
  EXPECT_FALSE(old["tank"].get<std::string>().empty());
  // The contribution's own figures, as the battle's contribution gives them with the same model.
  WinModel model;
  // The weights are read back from the page so that both calculations use the same model, and the
  // figures can then be compared exactly.
  for (std::size_t k = 0; k < 5; ++k) model.w[k] = page["model"][k].get<double>();
  const Json c = contribution("old", model);
  for (const char* key : {"damage_counted", "dealt", "lost", "score", "share"}) EXPECT_EQ(old[key], c[key]) << key;
  EXPECT_EQ(old["damage_counted"], 400);
  // The twelve keys are the ones checked above; a key added to the row has to be added here too.
  EXPECT_EQ(old.size(), 12u);
  // Each listed row is the battle's own row; a battle without telemetry has none.
  auto rows = db::page_battles(store.conn(), *db::read_filter(Json::object()));
  ASSERT_TRUE(rows.ok());
  std::size_t listed = 0;
  for (const db::BattleRow* row : rows->rows) {
    auto own = contribution_row_json(store.conn(), *row, model);
    ASSERT_TRUE(own.ok());
    // Rows that give nothing do not advance the index, so the two lists stay aligned only if they
    // share the same order.
    if (!*own) continue;
    EXPECT_EQ(to_compact(**own), to_compact(page["battles"][listed])) << row->arena_id;
    ++listed;
  }
  EXPECT_EQ(listed, 2u);
  // The filter decides which battles are listed.
  EXPECT_EQ(over(R"({"bonus_types":[1]})")["battles"].size(), 1u);
  EXPECT_EQ(over(R"({"tank_id":9})")["battles"], Json::array());
}

// Many battles with telemetry are loaded in runs side by side: the listing is the one of a single
// read (a transaction on the connection keeps it reading alone), in the same order.
TEST_F(ContributionOver, ManyBattlesLoadedInRunsListWhatOneReadLists) {
  store_many_battles(store, "c", 1100, true);
  // Must run before the BEGIN below, since an open transaction would make this read a single one
  // too.
  const Json side_by_side = over("{}");
  store.sql("BEGIN");
  const Json alone = over("{}");
  store.sql("COMMIT");
  ASSERT_EQ(side_by_side["battles"].size(), 1100u);
  // Battle i is stored i seconds after the first, so newest first runs from c1099 down to c0.
  EXPECT_EQ(side_by_side["battles"][0]["arena_id"], "c1099");
  EXPECT_EQ(side_by_side["battles"][1099]["arena_id"], "c0");
  EXPECT_EQ(to_compact(side_by_side), to_compact(alone));
}

// A failed read must reach the caller as an error and not look like a period without battles.
TEST_F(ContributionOver, ADatabaseErrorFailsTheListing) {
  store_battle(store, "a", Sides{}, "draw");
  store.sql("ALTER TABLE battle_players RENAME TO players_gone");
  auto f = db::read_filter(Json::object());
  auto page = contribution_over(store.conn(), *f);
  ASSERT_FALSE(page.ok());
  EXPECT_NE(page.error().message().find("battle_players"), std::string::npos) << page.error().message();
}

}  // namespace vantrel::coaching::contribution_testing
