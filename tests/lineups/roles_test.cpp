/*
 * Pins the figures, labels and advice that role scoring gives for hand-made battles, from single
 * formulas up to whole profiles. The helpers build a plain battle that on its own earns the label
 * Survivor and no advice, so a test changes just the fields it is about and reads the effect in
 * the returned JSON. Group figures take pointers to battles, while profiles go through the scoring
 * call with a tanks map. Sentences are compared as full text, so wording, rounding and order all
 * count.
 */
#include "core/lineups/roles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/db/tanks.h"
#include "core/lineups/platoon_roles.h"

namespace vantrel::lineups {
namespace {

// A battle at the tank's expected damage (1000), lived through and won, in a medium tank.
RoleBattle battle(std::int64_t tank_id = 1, std::string type = "mediumTank") {
  // Damage equal to the expected damage is a ratio of 100 %, which just earns Survivor; 99.9 %
  // already loses it. Position, spotting, assist and blocked keep their defaults, so no other
  // label appears unless a test sets them.
  RoleBattle b;
  b.tank_id = tank_id;
  b.tank_type = std::move(type);
  b.exp_damage = 1000;
  b.damage = 1000;
  b.duration = 400;
  b.life_time = 400;
  b.survived = true;
  b.win = true;
  return b;
}

// The pointers refer to the caller's elements, so that vector has to outlive the result and must
// not grow while they are in use.
std::vector<const RoleBattle*> refs(const std::vector<RoleBattle>& battles) {
  std::vector<const RoleBattle*> out;
  for (const auto& b : battles) out.push_back(&b);
  return out;
}

// Tank 3, played as a light tank in the class tests, is not in this map: its class label comes
// from the battle's own type.
db::StatsContext context_with_tanks() {
  db::StatsContext c;
  c.tanks[1] = db::TankInfo{1, "T-34 full", "T-34", 5, "mediumTank", "ussr", false, "ussr:R04_T-34", ""};
  c.tanks[2] = db::TankInfo{2, "KV-1 full", "KV-1", 5, "heavyTank", "ussr", false, "ussr:R05_KV-1", ""};
  return c;
}

Json score(const std::vector<RoleBattle>& battles, std::int64_t me = 7, std::int64_t id = 7) {
  return score_roles(context_with_tanks(), me, id, RoleProfile{"Mate", battles});
}

TEST(RoleClassLabel, MatchesTheWholeTypeExactly) {
  // Another letter case or a trailing space falls through to Other, so the text is neither trimmed
  // nor case-folded.
  const std::pair<const char*, const char*> cases[] = {
      {"lightTank", "Light"}, {"mediumTank", "Medium"}, {"heavyTank", "Heavy"}, {"AT-SPG", "TD"},     {"SPG", "SPG"},
      {"", "Other"},          {"HeavyTank", "Other"},   {"spg", "Other"},       {"AT-SPG ", "Other"},
  };
  for (const auto& [type, label] : cases) EXPECT_EQ(db::role_class_label(type), label) << type;
}

TEST(RoleFigures, WinRatesAndScores) {
  // A battle at its tank's expected values.
  db::Exp exp{1, 1.0, 1.0, 2.0, 1000.0, 50.0};
  // Damage, spots and kills at their expected values bring 1345. A win against an expected 50 % is
  // a ratio of 2, which runs into the cap on the win term and adds 261.
  EXPECT_NEAR(*single_battle_wn8(exp, 1000, 2, 1, true), 1606, 1e-9);
  EXPECT_NEAR(*single_battle_wn8(exp, 1000, 2, 1, false), 1345, 1e-9);
  // The win ratio is now 1, below the cap, so the win term is 145 and 1345 + 145 = 1490.
  exp.expWinRate = 100;
  EXPECT_NEAR(*single_battle_wn8(exp, 1000, 2, 1, true), 1490, 1e-9);
  // The defence points play no part, whatever the expected defence.
  exp.expDef = 0;
  EXPECT_NEAR(*single_battle_wn8(exp, 1000, 2, 1, true), 1490, 1e-9);
  exp.expDamage = 0;
  EXPECT_EQ(single_battle_wn8(exp, 1000, 2, 1, true), std::nullopt);

  // The bounds are a 95 % Wilson interval, which is not centred on the rate: from 62.5 it reaches
  // about 32 points down and 24 up.
  const Json five_of_eight = combo_stats_json("Heavy + Medium", {true, true, false, true, false, true, false, true});
  EXPECT_EQ(five_of_eight["combo"], "Heavy + Medium");
  EXPECT_EQ(five_of_eight["battles"], 8);
  EXPECT_DOUBLE_EQ(five_of_eight["winrate"].get<double>(), 62.5);
  EXPECT_NEAR(five_of_eight["winrate_lo"].get<double>(), 30.57, 0.005);
  EXPECT_NEAR(five_of_eight["winrate_hi"].get<double>(), 86.32, 0.005);
  // No battles means no win rate, hence null, and the bounds open to the full range. The group
  // figures answer 0.0 in the same case.
  const Json none = combo_stats_json("Light", {});
  EXPECT_EQ(
      none,
      (Json{{"combo", "Light"}, {"battles", 0}, {"winrate", nullptr}, {"winrate_lo", 0.0}, {"winrate_hi", 100.0}}));

  // The numbers fit WN8 plus ten times the win rate, 1500 + 550, with the damage figure ignored.
  // When WN8 is null the damage figure stands in: 100 brings 1500 and the win rate another 500.
  EXPECT_DOUBLE_EQ(role_row_score(Json{{"wn8", 1500}, {"damage_vs_expected", 120}, {"winrate", 55}}), 2050);
  EXPECT_DOUBLE_EQ(role_row_score(Json{{"wn8", nullptr}, {"damage_vs_expected", 100}, {"winrate", 50}}), 2000);
  // WN8 held as text does not count as a number, and null or absent figures bring 0 instead of an
  // error.
  EXPECT_DOUBLE_EQ(role_row_score(Json{{"wn8", "1500"}, {"winrate", nullptr}}), 0);
}

TEST(RoleGroupStats, EmptyGroupHasSixteenKeys) {
  const Json empty = role_group_stats_json({});
  EXPECT_EQ(empty, (Json{{"battles", 0},
                         {"winrate", 0.0},
                         {"winrate_lo", 0.0},
                         {"winrate_hi", 100.0},
                         {"damage", nullptr},
                         {"damage_vs_expected", nullptr},
                         {"assist", nullptr},
                         {"spotted", nullptr},
                         {"kills", nullptr},
                         {"blocked", nullptr},
                         {"survival", 0.0},
                         {"early_death", 0.0},
                         {"life_share", nullptr},
                         {"forward", nullptr},
                         {"support_share", 0.0},
                         {"wn8", nullptr}}));
  EXPECT_EQ(empty.size(), 16u);
}

TEST(RoleGroupStats, MeansSharesAndLifeShare) {
  std::vector<RoleBattle> b(4, battle());
  // Died after 100 s of 400: early and a quarter of the battle; its tank's expected damage is 0.
  b[0].survived = false;
  b[0].life_time = 100;
  b[0].exp_damage = 0;
  b[0].forward = 0.5;
  b[0].wn8 = 1000;
  // Died at 200 s of a battle of unknown length: life share 1, not early.
  b[1].survived = false;
  b[1].life_time = 200;
  b[1].duration = 0;
  b[1].damage = 500;
  b[1].assist = 500;
  b[1].win = false;
  // Lived through, whatever its life time says.
  b[2].life_time = 10;
  // An absent expected damage is left out of the ratio, like the 0 of the first battle.
  b[2].exp_damage.reset();
  b[2].forward = 0.1;
  b[3].damage = 2000;
  b[3].blocked = 400;
  const Json s = role_group_stats_json(refs(b));
  EXPECT_EQ(s["battles"], 4);
  EXPECT_DOUBLE_EQ(s["winrate"].get<double>(), 75);
  // (1000 + 500 + 1000 + 2000) / 4: battles without a usable expected damage still count here.
  EXPECT_DOUBLE_EQ(s["damage"].get<double>(), 1125);
  // Only the battles with an expected damage above 0: 50 % and 200 %.
  EXPECT_DOUBLE_EQ(s["damage_vs_expected"].get<double>(), 125);
  EXPECT_DOUBLE_EQ(s["assist"].get<double>(), 125);
  EXPECT_DOUBLE_EQ(s["blocked"].get<double>(), 100);
  EXPECT_DOUBLE_EQ(s["survival"].get<double>(), 50);
  EXPECT_DOUBLE_EQ(s["early_death"].get<double>(), 25);
  EXPECT_DOUBLE_EQ(s["life_share"].get<double>(), 100.0 * (0.25 + 1 + 1 + 1) / 4);
  // Only the two battles with a position count, (0.5 + 0.1) / 2; taking the others as 0 would give
  // 0.15.
  EXPECT_DOUBLE_EQ(s["forward"].get<double>(), 0.3);
  EXPECT_DOUBLE_EQ(s["wn8"].get<double>(), 1000);
  // A share of the sums: 500 assist in 4500 damage plus 500 assist is 10 %. The mean of the
  // battles' own shares would be 12.5 %.
  EXPECT_DOUBLE_EQ(s["support_share"].get<double>(), 100.0 * 500 / 5000);

  std::vector<RoleBattle> idle(2, battle());
  // With neither damage nor assist the share's divisor is 0, and the answer has to be 0.0.
  for (auto& i : idle) i.damage = 0;
  EXPECT_EQ(role_group_stats_json(refs(idle))["support_share"], 0.0);
}

// One battle, so that every mean is exactly the value set.
struct ThresholdCase {
  const char* what;
  // Changes the plain battle in place. The lambdas convert to a function pointer only as long as
  // they capture nothing.
  void (*set)(RoleBattle&);
  // The complete list in order, so an extra, missing or moved label fails the case.
  std::vector<std::string> style;
  std::vector<std::string> tips;
};

TEST(ScoreRoles, ThresholdsMeetTheirRules) {
  // Limits are tested from both sides: 0.42 is already front line, 0.25 still back line and 0.3
  // lies between; 900 blocked counts and 899.9 does not.
  const ThresholdCase cases[] = {
      {"front line at 0.42", [](RoleBattle& b) { b.forward = 0.42; }, {"Aggressive / front line", "Survivor"}, {}},
      {"back line at 0.25", [](RoleBattle& b) { b.forward = 0.25; }, {"Defensive / back line", "Survivor"}, {}},
      {"second line at 0.3", [](RoleBattle& b) { b.forward = 0.3; }, {"Second line", "Survivor"}, {}},
      {"spotter at 1.6",
       [](RoleBattle& b) { b.spotted = 1.6; },
       {"Spotter", "Survivor"},
       {"Spots 1.6 enemies per battle: a light tank in this platoon pays off on open maps."}},
      {"support at 35",
       [](RoleBattle& b) {
         // 35 / (65 + 35) is exactly 35 %. Lowering the expected damage to 65 keeps the damage
         // ratio at 100 %, and with it Survivor.
         b.damage = 65;
         b.assist = 35;
         b.exp_damage = 65;
       },
       {"Support", "Survivor"},
       {"35% of their impact is assist: pair them with a high-alpha damage dealer who can use the spots and tracks."}},
      {"armour at 900", [](RoleBattle& b) { b.blocked = 900; }, {"Armour tank", "Survivor"}, {}},
      {"no armour at 899.9", [](RoleBattle& b) { b.blocked = 899.9; }, {"Survivor"}, {}},
      {"no survivor without living",
       [](RoleBattle& b) {
         // Death at 300 s is too late to count as early, so no sentence appears.
         b.survived = false;
         b.life_time = 300;
       },
       {},
       {}},
      {"no survivor below expectation", [](RoleBattle& b) { b.damage = 999; }, {}, {}},
      {"no survivor without an expected damage", [](RoleBattle& b) { b.exp_damage = 0; }, {}, {}},
      {"early death",
       [](RoleBattle& b) {
         b.survived = false;
         b.life_time = 179;
       },
       {},
       {"Dies in the first 3 minutes in 100% of battles: let a heavier tank take first contact and play the second "
        "line until the enemy has used its shots."}},
      {"front line that works",
       [](RoleBattle& b) {
         b.forward = 0.5;
         b.damage = 1050;
       },
       {"Aggressive / front line", "Survivor"},
       {"The front-line style works (damage 105% of expected for the tanks played): keep leading the pushes."}},
      {"front line below expectation",
       [](RoleBattle& b) {
         // 89.5 % is below the limit of 90 although the sentence prints 90: the limit is checked
         // before rounding.
         b.forward = 0.9;
         b.damage = 895;
       },
       {"Aggressive / front line"},
       {"Plays far forward but deals 90% of the expected damage: trade from cover instead of exposing early."}},
      {"front line in between",
       [](RoleBattle& b) {
         // Exactly 90 % is no longer too low and not yet enough for praise.
         b.forward = 0.9;
         b.damage = 900;
       },
       {"Aggressive / front line"},
       {}},
      {"back line below expectation",
       [](RoleBattle& b) {
         // 94.5 % prints as 94 because halves round to the even number, just as 89.5 prints as 90
         // above.
         b.forward = -0.2;
         b.damage = 945;
       },
       {"Defensive / back line"},
       {"Stays far back and deals 94% of expected damage: move up to the second line to get more shots in."}},
      {"strong back line",
       [](RoleBattle& b) {
         b.forward = 0.0;
         b.damage = 1500;
       },
       {"Defensive / back line", "Survivor"},
       {"A strong back-line damage dealer (150% of expected): give them TDs or snipers and cover their flank."}},
      {"second line gets no position advice",
       [](RoleBattle& b) {
         b.forward = 0.3;
         b.damage = 2000;
       },
       {"Second line", "Survivor"},
       {}},
  };
  for (const auto& c : cases) {
    RoleBattle b = battle();
    c.set(b);
    const Json p = score({b});
    EXPECT_EQ(p["style"], Json(c.style)) << c.what;
    EXPECT_EQ(p["tips"], Json(c.tips)) << c.what;
  }

  // Early deaths of exactly 30 % (3 of 10) give the sentence, rounded to no decimals.
  std::vector<RoleBattle> ten(10, battle());
  for (int i = 0; i < 3; ++i)
    ten[static_cast<std::size_t>(i)].survived = false, ten[static_cast<std::size_t>(i)].life_time = 60;
  const Json early = score(ten);
  ASSERT_FALSE(early["tips"].empty());
  // Ten battles in one class also bring the best-class sentence, but that one is put last and the
  // early deaths come first.
  EXPECT_EQ(early["tips"][0],
            "Dies in the first 3 minutes in 30% of battles: let a heavier tank take first contact and play the second "
            "line until the enemy has used its shots.");
}

TEST(ScoreRoles, BestClassSentence) {
  // Battles are laid out heavy, medium, light and the first `wins` of them are won, so losses fall
  // on the later classes.
  auto of = [](std::int64_t heavy, std::int64_t medium, std::int64_t light, std::int64_t wins) {
    std::vector<RoleBattle> out;
    for (std::int64_t i = 0; i < heavy; ++i) out.push_back(battle(2, "heavyTank"));
    for (std::int64_t i = 0; i < medium; ++i) out.push_back(battle(1, "mediumTank"));
    for (std::int64_t i = 0; i < light; ++i) out.push_back(battle(3, "lightTank"));
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(out.size()); ++i)
      out[static_cast<std::size_t>(i)].win = i < wins;
    return out;
  };
  auto last_tip = [](const Json& p) { return p["tips"].empty() ? std::string() : p["tips"].back().get<std::string>(); };

  // Seven battles, but no class reaches the five it needs to be named.
  EXPECT_EQ(score(of(4, 3, 0, 7))["tips"], Json::array());
  EXPECT_EQ(last_tip(score(of(0, 2, 5, 7))), "Best class in platoon: Light (100% wins over 5 battles).");
  // Equal scores: the later label in ascending order is named.
  EXPECT_EQ(last_tip(score(of(5, 5, 0, 10))), "Best class in platoon: Medium (100% wins over 5 battles).");
  // Halfway cases round to even: 2.5 % and 33.5 %.
  EXPECT_EQ(last_tip(score(of(0, 0, 40, 1))), "Best class in platoon: Light (2% wins over 40 battles).");
  EXPECT_EQ(last_tip(score(of(0, 0, 200, 67))), "Best class in platoon: Light (34% wins over 200 battles).");

  // The class list is in ascending label order and carries the label.
  const Json p = score(of(1, 1, 1, 3));
  // One battle is enough for this list; the minimum of five applies to the sentence alone.
  ASSERT_EQ(p["classes"].size(), 3u);
  EXPECT_EQ(p["classes"][0]["class"], "Heavy");
  EXPECT_EQ(p["classes"][1]["class"], "Light");
  EXPECT_EQ(p["classes"][2]["class"], "Medium");
}

TEST(ScoreRoles, TanksAndBestTanks) {
  // Tank k (1 to 15) played 16 - k times, so 13 to 15 fall out of the list of 12; tank 20 is
  // unknown to the tanks map.
  db::StatsContext ctx;
  std::vector<RoleBattle> battles;
  for (std::int64_t k = 1; k <= 15; ++k) {
    ctx.tanks[k] = db::TankInfo{k, "", "Tank " + std::to_string(k), k % 10 + 1, "heavyTank", "ussr", false, "", ""};
    for (std::int64_t i = 0; i < 16 - k; ++i) {
      RoleBattle b = battle(k, "heavyTank");
      // Tank 14 (2 battles) would score best: it still never counts.
      b.wn8 = k == 14 ? 5000.0 : 100.0 * static_cast<double>(k);
      battles.push_back(b);
    }
  }
  battles.push_back(battle(20, ""));
  const Json p = score_roles(ctx, 1, 2, RoleProfile{"Mate", battles});
  EXPECT_EQ(p["account_id"], 2);
  EXPECT_EQ(p["is_me"], false);
  EXPECT_EQ(p["name"], "Mate");
  ASSERT_EQ(p["tanks"].size(), 12u);
  EXPECT_EQ(p["tanks"][0]["tank_id"], 1);
  EXPECT_EQ(p["tanks"][0]["tank"], "Tank 1");
  EXPECT_EQ(p["tanks"][0]["tier"], 2);
  EXPECT_EQ(p["tanks"][0]["class"], "Heavy");
  // The order is by battles played: tank 1 has 15, tank 12 has 4, and tank 13 with 3 is the first
  // one cut.
  EXPECT_EQ(p["tanks"][11]["tank_id"], 12);
  // The best tanks are the highest WN8 among tanks with at least 3 battles: 13, 12, 11.
  ASSERT_EQ(p["best_tanks"].size(), 3u);
  // Tank 13 leads although the list above dropped it, so the best tanks are picked before the cut
  // to 12. Tanks 14 and 15 have higher WN8, 5000 and 1500 against 1300, but only 2 and 1 battles.
  EXPECT_EQ(p["best_tanks"][0]["tank_id"], 13);
  EXPECT_EQ(p["best_tanks"][1]["tank_id"], 12);
  EXPECT_EQ(p["best_tanks"][2]["tank_id"], 11);

  // An unknown tank is still listed, with tier 0 and class Other; its two battles are one short
  // for the best tanks.
  const Json unknown = score_roles(ctx, 1, 1, RoleProfile{"Me", {battle(20, ""), battle(20, "")}});
  EXPECT_EQ(unknown["is_me"], true);
  ASSERT_EQ(unknown["tanks"].size(), 1u);
  EXPECT_EQ(unknown["tanks"][0]["tank"], "");
  EXPECT_EQ(unknown["tanks"][0]["tier"], 0);
  EXPECT_EQ(unknown["tanks"][0]["class"], "Other");
  EXPECT_EQ(unknown["best_tanks"], Json::array());
}

}  // namespace
}  // namespace vantrel::lineups
