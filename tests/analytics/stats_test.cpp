/*
 * Checks the figures that battle rows add up to, mostly through one table. cases() pairs rows with
 * results worked out by hand, and TableOfCases sends them through aggregate_stats and
 * serialize_stats and compares the keys each case names. The WN8 cases lean on
 * context_with_expected(), which knows tanks 1, 2 and 3, while tank 77 serves as one without an
 * entry. The later tests look closer at single parts: the last bit of percentages, the raw WN8
 * sums, the Wilson interval and the independence of a copied filter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/analytics/stats.h"
#include "core/db/wn8_sums.h"
#include "tests/support/stats_fixture.h"

namespace vantrel::analytics {
namespace {

using testing::row;

// Tank 77 must stay out of this table, because several cases use it as the tank without expected
// values.
db::StatsContext context_with_expected() {
  db::StatsContext ctx;
  // def, frag, spot, damage, win rate
  ctx.expected[1] = db::Exp{};
  ctx.expected[1].expDef = 1;
  ctx.expected[1].expFrag = 1;
  ctx.expected[1].expSpot = 1;
  ctx.expected[1].expDamage = 1000;
  ctx.expected[1].expWinRate = 50;
  ctx.expected[2] = db::Exp{};
  ctx.expected[2].expDef = 0.5;
  ctx.expected[2].expFrag = 0.5;
  ctx.expected[2].expSpot = 2;
  ctx.expected[2].expDamage = 400;
  ctx.expected[2].expWinRate = 40;
  // A tank expected to spot nothing.
  ctx.expected[3] = ctx.expected[1];
  ctx.expected[3].expSpot = 0;
  return ctx;
}

// Matches tank 1's expected damage, spots, frags and defence exactly, so those four ratios are 1.
// The win is 1 against an expected 0.5, a ratio of 2.
db::BattleRow ordinary_wn8_battle() {
  db::BattleRow r = row("win", 1000);
  r.tank_id = 1;
  r.spotted = 1;
  r.kills = 1;
  r.dropped_cap = 1;
  return r;
}

// One win fought with two tanks, whose 600 + 300 damage gives the row's 900. Deaths of 3 and 0
// become WN8 weights of 3 and 1, so a tank that never died still counts once. The dropped points
// stand on the battle row, and first_tank decides whether the tank they go with has expected
// values.
db::BattleRow respawn_battle(std::int64_t first_tank) {
  db::BattleRow r = row("win", 900);
  r.tank_id = first_tank;
  r.dropped_cap = 5;
  db::BattleTankRow a;
  a.tank_id = first_tank;
  a.damage = 600;
  a.spotted = 2;
  a.kills = 1;
  a.deaths = 3;
  db::BattleTankRow b;
  b.tank_id = 2;
  b.damage = 300;
  b.spotted = 1;
  b.kills = 0;
  b.deaths = 0;
  r.tanks = {a, b};
  return r;
}

struct Case {
  std::string name;
  std::vector<db::BattleRow> rows;
  Json expected;  // keys of the record with their values; null means written as null
};

// Keys a case leaves out are not compared. The kind of number matters: the test takes 0 as a
// demand for a JSON integer, but 0.0 as any number within 1e-9.
std::vector<Case> cases() {
  std::vector<Case> out;
  out.push_back({"no rows",
                 {},
                 {{"battles", 0},
                  {"with_results", 0},
                  {"winrate", nullptr},
                  {"damage", nullptr},
                  {"dpm", nullptr},
                  {"avg_tier", nullptr},
                  {"wn8", nullptr},
                  {"damage_vs_expected", nullptr},
                  {"team_rank", nullptr},
                  {"team_share", nullptr},
                  {"top3_rate", nullptr},
                  {"carry_rate", nullptr}}});
  // N = 2, p = 0.5: centre 0.5 + 0.9604, margin 1.96 * sqrt((0.4802 + 0.25) / 2), denominator 2.9208.
  out.push_back({"win, loss, unknown",
                 {row("win"), row("loss"), row("unknown")},
                 {{"wins", 1}, {"losses", 1}, {"draws", 0}, {"winrate", 50.0},
                  {"winrate_lo", 100 * (1.4604 - 1.96 * std::sqrt(0.7302 / 2)) / 2.9208},
                  {"winrate_hi", 100 * (1.4604 + 1.96 * std::sqrt(0.7302 / 2)) / 2.9208}}});
  // A draw is a result and stays in the divisor, so 0 wins of 1 is 0.0 and not null.
  out.push_back({"one draw", {row("draw")}, {{"draws", 1}, {"winrate", 0.0}}});
  // Battles left before their end count, and have no figure: none, not 0.
  {
    std::vector<db::BattleRow> rows = {row("unknown"), row("unknown")};
    // A tier needs no result, so avg_tier is 8.0 while the result figures are null. The second row
    // sets no tier and must not pull the mean down.
    rows[0].tier = 8;
    out.push_back({"only unknown",
                   rows,
                   {{"battles", 2},
                    {"with_results", 0},
                    {"winrate", nullptr},
                    {"winrate_lo", nullptr},
                    {"winrate_hi", nullptr},
                    {"damage", nullptr},
                    {"survival", nullptr},
                    {"dpm", nullptr},
                    {"wn8_coverage", nullptr},
                    {"avg_tier", 8.0}}});
  }
  {
    // The left-early battle's zeros stay out of every mean and rate.
    db::BattleRow left = row("unknown", 0);
    // These values would show if they leaked in: survival would be 50, damage 1500, team_rank 2
    // and carry_rate 50. The tier does count, (8 + 6) / 2 = 7.
    left.survived = true;
    left.tier = 6;
    left.dmg_rank = 1;
    db::BattleRow won = row("win", 3000);
    won.survived = false;
    won.tier = 8;
    won.dmg_rank = 3;
    out.push_back({"left early beside one with results",
                   {won, left},
                   {{"battles", 2},
                    {"with_results", 1},
                    {"winrate", 100.0},
                    {"damage", 3000.0},
                    {"survival", 0.0},
                    {"avg_tier", 7.0},
                    {"team_rank", 3.0},
                    {"carry_rate", 0.0}}});
  }
  {
    db::BattleRow died = row("loss", 700);
    // A 20-second battle counts as half a minute, not a third, so dpm is 1050 / 7.5 = 140. The
    // divisor comes from duration; life_time has its own mean, (10 + 100) / 2 = 55.
    died.duration = 20;
    died.life_time = 10;
    died.survived = false;
    died.shots = 3;
    db::BattleRow lived = row("win", 350);
    lived.duration = 420;
    lived.life_time = 100;
    lived.shots = 12;
    // 0.5 + 7 minutes.
    out.push_back({"per-minute rates", {died, lived},
                   {{"dpm", 1050 / 7.5}, {"shots_per_min", 15 / 7.5}, {"survival", 50.0}, {"life_time", 55.0}}});
  }
  {
    db::BattleRow r = row("win");
    // Zero hits and zero shots as divisors must give 0.0, neither infinity nor null, even with 4
    // pens above the line.
    r.hits = 0;
    r.pens = 4;
    r.shots = 0;
    out.push_back({"pens without hits", {r}, {{"pen_rate", 0.0}, {"accuracy", 0.0}, {"damage_ratio", 0.0}}});
  }
  // rDAMAGE 1, rSPOT 1, rFRAG 1, rDEF 1 give 980 + 210 + 155 + 75; rWIN 2 is capped at 1.8.
  out.push_back({"WN8 of an ordinary battle", {ordinary_wn8_battle()},
                 {{"wn8", 980 + 210 + 155 + 75 + 145 * 1.8}, {"wn8_coverage", 100.0}}});
  {
    // 0 spotted of 0 expected is a 0/0 ratio: the spotting term counts as 0, not as its cap.
    db::BattleRow r = ordinary_wn8_battle();
    // Tank 3 differs from tank 1 just in expecting no spots. Spotting enters WN8 through 155 *
    // frag * spot, so that one term vanishes and the result is 1526 instead of 1681.
    r.tank_id = 3;
    r.spotted = 0;
    out.push_back({"WN8 with a 0/0 spotting ratio", {r}, {{"wn8", 980 + 210 + 0 + 75 + 145 * 1.8}}});
  }
  {
    db::BattleRow other = row("win", 500);
    // This battle has a result, so coverage is 0 of 1 and gives 0.0. The unknown battles above
    // leave nothing to divide by and give null.
    other.tank_id = 77;
    out.push_back({"tanks without expected values", {other}, {{"wn8", nullptr}, {"wn8_coverage", 0.0}}});
  }
  {
    // Tank 1 counts three times, tank 2 once; the dropped points are added once, with tank 1.
    // damage 900 / (3000 + 400), spot 3 / (3 + 2), frag 1 / (3 + 0.5), def 5 / (3 + 0.5),
    // wins 4 / (1.5 + 0.4).
    const double d = std::max(0.0, (900.0 / 3400 - 0.22) / (1 - 0.22));
    // Spotting scales to 0.22 / 0.62, about 0.355, and is cut to d + 0.1, about 0.157. The caps
    // depend on d, so d has to come first.
    const double s = std::min(d + 0.1, std::max(0.0, (3.0 / 5 - 0.38) / (1 - 0.38)));
    // Frags reach about 0.188 and stay under their cap of d + 0.2, about 0.257.
    const double f = std::min(d + 0.2, std::max(0.0, (1 / 3.5 - 0.12) / (1 - 0.12)));
    const double df = std::min(d + 0.1, std::max(0.0, (5 / 3.5 - 0.10) / (1 - 0.10)));
    // The one win is repeated by weight, 3 + 1 = 4. Against 1.9 expected wins it scales to about
    // 4.8 and is cut to 1.8.
    const double w = std::min(1.8, std::max(0.0, (4 / 1.9 - 0.71) / (1 - 0.71)));
    out.push_back({"WN8 of a respawn battle weighted by deaths", {respawn_battle(1)},
                   {{"wn8", 980 * d + 210 * d * f + 155 * f * s + 75 * df * f + 145 * w}, {"wn8_coverage", 100.0}}});
  }
  {
    // The first tank has no expected values: only tank 2 counts, without the dropped points.
    const double d = std::max(0.0, (300.0 / 400 - 0.22) / (1 - 0.22));
    // Tank 2 has no kills, and (0 - 0.12) / 0.88 is raised to 0. The three terms multiplied by
    // frags therefore drop out, whatever s is.
    const double s = std::min(d + 0.1, std::max(0.0, (1.0 / 2 - 0.38) / (1 - 0.38)));
    const double w = std::min(1.8, std::max(0.0, (1 / 0.4 - 0.71) / (1 - 0.71)));
    // Coverage counts battles, not tanks: one tank with expected values is enough for 100.
    out.push_back({"respawn battle whose first tank has no expected values", {respawn_battle(77)},
                   {{"wn8", 980 * d + 145 * w + 0 * s}, {"wn8_coverage", 100.0}}});
  }
  {
    // The fourth row has no rank and the last two have no share, so the divisors are 3 and 2. Rank
    // 3 still belongs to the top three, while carry_rate takes rank 1 alone.
    std::vector<db::BattleRow> rows(4, row("win"));
    rows[0].dmg_rank = 1;
    rows[1].dmg_rank = 3;
    rows[2].dmg_rank = 4;
    rows[0].dmg_share = 30;
    rows[1].dmg_share = 10;
    out.push_back({"team ranks", rows,
                   {{"team_rank", 8.0 / 3}, {"top3_rate", 200.0 / 3}, {"carry_rate", 100.0 / 3},
                    {"team_share", 20.0}}});
  }
  {
    std::vector<db::BattleRow> rows(3, row("win", 100));
    // Tier averages the 2 rows that have one, damage_vs_expected sets 100 against 50 in the single
    // row with an expected value, and combined spreads 300 damage + 60 assist over all 3 battles.
    rows[0].tier = 8;
    rows[1].tier = 10;
    rows[0].exp_damage = 50;
    rows[0].assist = 60;
    out.push_back({"tiers, expected damage, combined", rows,
                   {{"avg_tier", 9.0}, {"damage_vs_expected", 200.0}, {"combined", 360.0 / 3}}});
  }
  return out;
}

TEST(BattleStats, TableOfCases) {
  const db::StatsContext ctx = context_with_expected();
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Json got = serialize_stats(aggregate_stats(ctx, row_refs(c.rows)));
    // Pins the number of keys, so adding or dropping one in the record fails here until this count
    // is changed too.
    ASSERT_EQ(got.size(), 34u);
    for (auto it = c.expected.begin(); it != c.expected.end(); ++it) {
      SCOPED_TRACE(it.key());
      // operator[] on a const Json must not be given a missing key, so a miss ends the test here.
      ASSERT_TRUE(got.contains(it.key()));
      const Json& v = got[it.key()];
      if (it->is_null()) {
        EXPECT_TRUE(v.is_null()) << v;
      } else if (it->is_number_integer()) {
        EXPECT_TRUE(v.is_number_integer()) << v;
        EXPECT_EQ(v, *it);
      } else {
        ASSERT_TRUE(v.is_number()) << v;
        EXPECT_NEAR(v.get<double>(), it->get<double>(), 1e-9);
      }
    }
  }
}

// Rates over the battle count scale the count first and then divide, as every percentage of the
// record does: 1 of 3 is 100 / 3 to the last bit (33.333333333333336, not 33.33333333333333).
TEST(BattleStats, PercentagesOfTheBattleCountAreExact) {
  const db::StatsContext ctx = context_with_expected();
  std::vector<db::BattleRow> rows(3, row("win"));
  rows[0].tank_id = 1;
  rows[1].tank_id = 77;
  rows[2].tank_id = 77;
  rows[1].survived = false;
  rows[2].survived = false;
  rows[0].dmg_rank = 1;
  rows[1].dmg_rank = 5;
  rows[2].dmg_rank = 6;
  const BattleStats st = aggregate_stats(ctx, row_refs(rows));
  // Compared without tolerance, since EXPECT_DOUBLE_EQ would accept the neighbouring value that
  // 100 * (1.0 / 3) gives.
  EXPECT_EQ(st.survival, 100.0 / 3);
  EXPECT_EQ(st.wn8_coverage, 100.0 / 3);
  EXPECT_EQ(*st.carry_rate, 100.0 / 3);
  EXPECT_EQ(st.winrate, 100.0);
}

TEST(BattleStats, RespawnSumsCountEachTankByItsDeaths) {
  const db::StatsContext ctx = context_with_expected();
  db::Wn8Sums sums{};
  ASSERT_TRUE(db::add_wn8_sums(sums, ctx, respawn_battle(1)));
  // Expected values and wins are multiplied by the weights 3 and 1; damage and dropped points are
  // added once.
  EXPECT_DOUBLE_EQ(sums[db::kWn8Weight], 4);
  EXPECT_DOUBLE_EQ(sums[db::kWn8Wins], 4);
  EXPECT_DOUBLE_EQ(sums[db::kWn8ExpDamage], 3 * 1000 + 400);
  EXPECT_DOUBLE_EQ(sums[db::kWn8Def], 5);
  EXPECT_DOUBLE_EQ(sums[db::kWn8Damage], 900);
}

TEST(BattleStats, WilsonUsesTheDoubleProductOfZ) {
  // Zero battles must not divide by zero. The expected upper bound is the formula at n = 1 and p =
  // 0, about 0.79.
  const WilsonInterval w = wilson_interval(0, 0);
  const double z2 = 1.96 * 1.96;
  EXPECT_DOUBLE_EQ(w.hi, (z2 / 2 + 1.96 * std::sqrt(z2 / 4)) / (1 + z2));
  EXPECT_EQ(w.lo, 0.0);
  // For 10 of 10 the upper bound is exactly 1 on paper, and rounding must not carry it past that.
  const WilsonInterval all = wilson_interval(10, 10);
  EXPECT_LE(all.hi, 1.0);
}

TEST(BattleStats, CloneFilterIsIndependent) {
  db::Filter f;
  f.bonus_types = std::vector<std::int64_t>{1, 2};
  f.map = "x";
  db::Filter copy = clone_filter(f);
  // Storage shared with f would show below as a size of 3 or a map of y.
  copy.bonus_types->push_back(3);
  *copy.map = "y";
  EXPECT_EQ(f.bonus_types->size(), 2u);
  EXPECT_EQ(*f.map, "x");
}

}  // namespace
}  // namespace vantrel::analytics
