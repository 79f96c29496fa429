// The coach report's rules on battle rows held in memory, the other pages' answers handed in: the
// short answer, the thresholds, the trend, tanks and the note, maps, platoons and line-ups, tilt
// and fatigue, gunnery, survival, the hit-point timing, unseen damage and the ranking.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/coaching/coach.h"
#include "tests/support/stats_fixture.h"

namespace vantrel::coaching {
namespace {

// Builds battle rows in memory, turns them into a CoachInput and checks which findings the coach
// draws from them. Period collects Groups of like battles, and input() hands out pointers into its
// rows, so a test adds its groups first and calls input() afterwards. The tests then overwrite
// single fields of that input, such as the statistics, the previous period or the session rows, to
// bring one rule to its bound. of_area picks that rule's findings out of the ranked list. Many
// bounds are tried from both sides, so a moved threshold shows up as one finding too many or too
// few.
struct Group {
  int battles = 0;
  int wins = 0;
  std::int64_t tank = 1;
  std::string map = "Himmelsdorf";
  std::int64_t platoon = 1;
  std::optional<std::int64_t> unseen = std::nullopt;
  std::int64_t received = 500;
};

// Battle rows of the period, kept at fixed addresses.
class Period {
 public:
  Period& add(const Group& g) {
    for (int i = 0; i < g.battles; ++i) {
      // The wins come first, so {4, 2} gives win, win, loss, loss.
      db::BattleRow r = testing::row(i < g.wins ? "win" : "loss", 1000);
      // Numbering continues over later add() calls, which keeps the arena ids distinct within a
      // Period: after a group of 79 the next one starts at 80.
      r.arena_id = std::to_string(rows_.size() + 1);
      r.tank_id = g.tank;
      r.tank_name = "Tank " + std::to_string(g.tank);
      r.map_display = g.map;
      r.platoon_size = g.platoon;
      r.damage_unseen = g.unseen;
      r.damage_received = g.received;
      rows_.push_back(std::move(r));
    }
    return *this;
  }
  // The input covers the rows present at this call; rows added later are not among its refs. The
  // refs own nothing, so the Period has to stay alive while they are in use.
  CoachInput input() const {
    analytics::RowRefs refs;
    for (const auto& r : rows_) refs.push_back(&r);
    return CoachInput::of(context_, refs);
  }

 private:
  db::StatsContext context_;
  std::deque<db::BattleRow> rows_;
};

// Keeps the order of the input list, so an index into the result still reflects the coach's
// ranking.
std::vector<CoachFinding> of_area(const std::vector<CoachFinding>& all, const std::string& area) {
  std::vector<CoachFinding> out;
  for (const auto& f : all) {
    if (f.area == area) out.push_back(f);
  }
  return out;
}

// A period of 100 battles, half won, with `days` 7 and a previous period of `before` battles, half won.
CoachInput with_previous(const Period& p, std::int64_t before) {
  CoachInput in = p.input();
  in.days = 7;
  analytics::BattleStats prev;
  prev.battles = before;
  prev.wins = before / 2;
  // Set by hand and not derived from the wins: with 9 battles the integer division gives 4 wins,
  // yet the rate stays at 50, so only the battle count differs between the cases.
  prev.winrate = 50;
  in.previous = prev;
  return in;
}

// Session rows for the tilt rule. The streak's battles are split evenly over the rows for two and
// three losses, as doubles, so 19 becomes 9.5 and 9.5 and still adds up to 19. The row for one
// loss is bait: its 500 battles at 10% would drag down whichever side counted them, and the
// expected texts show neither side does.
Json tilt_rows(double streak_battles, double streak_rate, double base_battles, double base_rate) {
  return Json{
      {"tilt", Json::array({Json{{"after_losses", 0}, {"battles", base_battles}, {"winrate", base_rate}},
                            Json{{"after_losses", 1}, {"battles", 500}, {"winrate", 10.0}},
                            Json{{"after_losses", 2}, {"battles", streak_battles / 2}, {"winrate", streak_rate}},
                            Json{{"after_losses", 3}, {"battles", streak_battles / 2}, {"winrate", streak_rate}}})}};
}

TEST(CoachRules, FourBattlesGiveTheShortAnswer) {
  Period p;
  p.add({4, 2});
  EXPECT_EQ(coach_report(p.input()).dump(),
            R"({"battles":4,"findings":[],"note":"Play at least 5 battles in this period for a coach report."})");
}

// The expected values fit 3% of the battles with a floor of 10 for tanks, and 2% with a floor of 8
// for maps. At 400 battles that is 12 and 8, at 1000 it is 30 and 20, and at 100 both floors
// apply.
TEST(CoachRules, ThresholdsFollowTheBattleCount) {
  struct Case {
    int battles;
    int tank;
    int map;
  };
  for (const Case& c : {Case{100, 10, 8}, Case{400, 12, 8}, Case{1000, 30, 20}}) {
    Period p;
    p.add({c.battles, c.battles / 2});
    const Json report = coach_report(p.input());
    EXPECT_EQ(report["min_tank_battles"], c.tank) << c.battles;
    EXPECT_EQ(report["min_map_battles"], c.map) << c.battles;
    EXPECT_EQ(report["battles"], c.battles);
    EXPECT_EQ(report["winrate"], 50.0);
    // All battles are in one tank, far above its threshold, so there is no tank left to name and
    // the note is null.
    EXPECT_EQ(report["note"], nullptr);
  }
}

TEST(CoachRules, TrendNeedsTenBattlesBeforeAndDays) {
  Period p;
  p.add({100, 50});
  // Nine earlier battles are one too few and ten are enough.
  for (int before : {9, 10}) {
    CoachInput in = with_previous(p, before);
    EXPECT_EQ(of_area(coach_findings(in), "overall").size(), before < 10 ? 0u : 1u) << before;
    // Same input with enough earlier battles, so the lost day count alone silences the trend.
    in.days.reset();
    EXPECT_TRUE(of_area(coach_findings(in), "overall").empty()) << "without days";
  }
}

// Pins the zero case: a difference of exactly 0 takes the "up" wording and the good tone, and
// still carries an impact of 0.5 and no action.
TEST(CoachRules, UnchangedWinRateIsUpWithTheVarianceSentence) {
  Period p;
  p.add({100, 50});
  CoachInput in = with_previous(p, 40);
  const auto overall = of_area(coach_findings(in), "overall");
  ASSERT_EQ(overall.size(), 1u);
  const CoachFinding& f = overall[0];
  EXPECT_EQ(f.tone, Tone::Good);
  EXPECT_EQ(f.title, "Win rate up 0.0 points vs the previous 7 days");
  EXPECT_EQ(f.detail,
            "Win rate is up from 50.0% to 50.0% (100 battles now, 40 before). With these sample sizes the change "
            "could be normal variance.");
  EXPECT_EQ(f.confidence, "weak");
  EXPECT_DOUBLE_EQ(f.impact, 0.5);
  EXPECT_FALSE(f.action);
}

// The bound of 75 is inclusive and applies in both directions: 925 to 1,000 counts, 925.1 gives
// 74.9 and does not, 1,075 to 1,000 counts as a drop. With 49 earlier battles the finding remains
// but its confidence falls from likely to weak.
TEST(CoachRules, Wn8ChangeOf75Counts) {
  struct Case {
    double before;
    int before_battles;
    bool found;
    const char* confidence;
  };
  for (const Case& c : {Case{925, 60, true, "likely"}, Case{925.1, 60, false, ""}, Case{925, 49, true, "weak"},
                        Case{1075, 60, true, "likely"}}) {
    Period p;
    p.add({100, 50});
    CoachInput in = p.input();
    in.days = 7;
    in.stats.wn8 = 1000;
    analytics::BattleStats prev;
    prev.battles = c.before_battles;
    prev.wins = c.before_battles / 2;
    prev.winrate = 50;
    prev.wn8 = c.before;
    // The half shows the rounding: 1234.5 has to print as 1,235, where rounding half to even would
    // give 1,234.
    prev.damage = 1234.5;
    in.previous = prev;
    const auto overall = of_area(coach_findings(in), "overall");
    // The win-rate trend is present in each case because there are at least ten earlier battles,
    // so the WN8 finding is the second one when it exists.
    ASSERT_EQ(overall.size(), c.found ? 2u : 1u) << c.before;
    if (!c.found) continue;
    // rfind with position 0 can only match at the start, so this is a prefix test that finds the
    // WN8 entry whichever of the two ranks first.
    const CoachFinding& f = overall[0].title.rfind("WN8", 0) == 0 ? overall[0] : overall[1];
    EXPECT_EQ(f.confidence, c.confidence);
    // The impact is the change divided by 200, here 0.375, and is positive for a drop too.
    EXPECT_DOUBLE_EQ(f.impact, 75.0 / 200);
    if (c.before < 1000) {
      EXPECT_EQ(f.title, "WN8 up 75 (925 \u2192 1,000)");
      EXPECT_EQ(f.tone, Tone::Good);
    } else {
      EXPECT_EQ(f.title, "WN8 down 75 (1,075 \u2192 1,000)");
      EXPECT_EQ(f.tone, Tone::Bad);
    }
    EXPECT_EQ(f.detail, "Average damage went from 1,235 to 1,000 per battle.");
  }
}

TEST(CoachRules, TanksAtTheThresholdAreJudgedAndTheNoteNamesTheOthers) {
  Period p;
  // 100 battles with 50 wins, so the overall rate is 50%. Tank 1 wins 40 of 79, about 50.6%, and
  // earns no finding. Tank 2 sits exactly on the threshold of 10 and is judged. Tank 3 has 9
  // battles and goes to the note, while Tank 4 with 2 is too rarely played even to be named.
  p.add({79, 40, 1}).add({10, 10, 2}).add({9, 0, 3}).add({2, 0, 4});
  const CoachInput in = p.input();
  const Json report = coach_report(in);
  EXPECT_EQ(report["note"], "Not judged yet (fewer than 10 battles): Tank 3.");
  const auto tanks = of_area(coach_findings(in), "tanks");
  ASSERT_EQ(tanks.size(), 1u);
  EXPECT_EQ(tanks[0].title, "Tank 2 is one of your best tanks: 100.0% wins");
  EXPECT_EQ(tanks[0].detail, "10 battles at 100.0% wins vs 50.0% overall, 1,000 average damage.");
  EXPECT_EQ(tanks[0].action, "Play Tank 2 more when you want to win; it is 50.0 points above your average.");
  EXPECT_EQ(tanks[0].confidence, "strong");

  Period nine;
  nine.add({100, 50, 100});
  // Nine tanks with three battles each, added from the highest id down. The note lists them from
  // the lowest and stops after eight, so Tank 20 drops out although it was added first.
  for (int id = 20; id >= 12; --id) nine.add({3, 1, id});
  EXPECT_EQ(coach_report(nine.input())["note"],
            "Not judged yet (fewer than 10 battles): Tank 12, Tank 13, Tank 14, Tank 15, Tank 16, Tank 17, Tank 18, "
            "Tank 19.");
}

TEST(CoachRules, MapAtExactlyTheBoundIsNotTheStrongest) {
  // 50 wins of 110: a map with 18 of 30 has z exactly 1.6.
  Period p;
  // With a share of 50/110 over 30 battles, Ensk is expected to win 150/11 and wins 18, a surplus
  // of 48/11. The standard deviation is 30/11, and 48/30 is 1.6. No finding may follow, so the
  // bound itself is excluded. Lakeville, at about -0.98, stays inside on the other side.
  p.add({30, 18, 1, "Ensk"}).add({80, 32, 1, "Lakeville"});
  EXPECT_TRUE(of_area(coach_findings(p.input()), "maps").empty());

  Period q;
  // Again 50 wins of 110, now with two clear outliers: Ensk lies about 4.2 standard deviations
  // above its expected wins and Mines about 3.2 below, while Lakeville stays within one.
  q.add({30, 25, 1, "Ensk"}).add({30, 5, 1, "Mines"}).add({50, 20, 1, "Lakeville"});
  const auto maps = of_area(coach_findings(q.input()), "maps");
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_EQ(maps[0].title, "Strongest map: Ensk (83.3% wins)");
  EXPECT_EQ(maps[1].title, "Weakest map: Mines (16.7% wins)");
  EXPECT_EQ(maps[1].action,
            "Open Maps \u2192 Mines \u2192 \"Where you lose HP\" to see which squares cost you the most.");
}

TEST(CoachRules, PlatoonSizeAndLineup) {
  Period small;
  // The duo wins 10 of 14, a wider gap to solo than the 10 of 16 used below, so what keeps it
  // silent is the number of battles and not the size of the gap.
  small.add({20, 10, 1, "Ensk", 1}).add({14, 10, 1, "Ensk", 2});
  EXPECT_TRUE(of_area(coach_findings(small.input()), "platoon").empty());

  Period p;
  p.add({20, 10, 1, "Ensk", 1}).add({16, 10, 1, "Ensk", 3});
  CoachInput in = p.input();
  // 10 wins of 16 against the period's share of 20 of 36 would not be z 1: use a share of one half.
  in.stats.wins = 18;
  // With 18 wins of 36 the share is one half, so 16 battles expect 8 wins with a standard
  // deviation of 2, and 10 wins lie one deviation above. The second line-up has the far better
  // rate but only 14 battles, so it must not be picked. Neither carries a damage figure, which is
  // why the text says 0.
  in.platoons =
      Json{{"lineups",
            Json::array({Json{{"names", {"Ann", "Bob"}}, {"stats", {{"battles", 16}, {"wins", 10}, {"winrate", 62.5}}}},
                         Json{{"names", {"Cy"}}, {"stats", {{"battles", 14}, {"winrate", 99.0}}}}})}};
  const auto platoon = of_area(coach_findings(in), "platoon");
  ASSERT_EQ(platoon.size(), 2u);
  // Told apart by the title's prefix, so the test does not depend on how the two rank against each
  // other.
  const CoachFinding* lineup = platoon[0].title.rfind("Best", 0) == 0 ? &platoon[0] : &platoon[1];
  const CoachFinding* size = lineup == &platoon[0] ? &platoon[1] : &platoon[0];
  EXPECT_EQ(lineup->title, "Best lineup: you + Ann + Bob (62.5% wins)");
  EXPECT_EQ(lineup->detail, "16 battles together, average damage 0.");
  EXPECT_EQ(lineup->tone, Tone::Info);
  EXPECT_DOUBLE_EQ(lineup->impact, 0.7);
  EXPECT_EQ(size->title, "You win most in a full platoon: 62.5%");
  EXPECT_EQ(size->detail,
            "Win rate in a full platoon 62.5% (16 battles), solo 50.0% (20 battles). The gap is within normal "
            "variance so far.");
  EXPECT_EQ(size->tone, Tone::Info);
  EXPECT_FALSE(size->action);
}

TEST(CoachRules, TiltAndFatigue) {
  Period p;
  p.add({100, 50});
  CoachInput in = p.input();
  // A gap of 50 points, but only 19 battles after a streak: the count alone has to keep the rule
  // quiet.
  in.sessions = tilt_rows(19, 10, 200, 60);
  EXPECT_TRUE(of_area(coach_findings(in), "habits").empty());

  // Twenty battles on each side are just enough to be judged. Ten points between such small groups
  // can easily be chance, so the answer is the reassuring text and not a tilt warning.
  in.sessions = tilt_rows(20, 45, 20, 55);
  auto habits = of_area(coach_findings(in), "habits");
  ASSERT_EQ(habits.size(), 1u);
  EXPECT_EQ(habits[0].title, "Losing streaks don't hurt your next battle");
  EXPECT_EQ(habits[0].detail, "45.0% wins after 2+ losses vs 55.0% otherwise.");
  EXPECT_EQ(habits[0].confidence, "weak");
  EXPECT_DOUBLE_EQ(habits[0].impact, 0.3);

  in.sessions = tilt_rows(200, 30, 400, 60);
  habits = of_area(coach_findings(in), "habits");
  ASSERT_EQ(habits.size(), 1u);
  EXPECT_EQ(habits[0].title, "You tilt: 30.0% wins after 2+ losses in a row");
  EXPECT_EQ(habits[0].detail,
            "That is 30.0 points lower than battles not following a losing streak (60.0%, 400 battles).");
  EXPECT_EQ(habits[0].confidence, "strong");

  // Long sessions: without a "1-3" row never judged.
  in.sessions = Json{{"fatigue", Json::array({Json{{"bucket", "16+"}, {"battles", 25}, {"winrate", 20.0}},
                                              Json{{"bucket", "4-10"}, {"battles", 40}, {"winrate", 80.0}}})}};
  EXPECT_TRUE(of_area(coach_findings(in), "habits").empty());
  // The same long-session row as before, now with the opening battles to compare against; that row
  // alone makes the finding possible.
  in.sessions = Json{{"fatigue", Json::array({Json{{"bucket", "16+"}, {"battles", 25}, {"winrate", 20.0}},
                                              Json{{"bucket", "1-3"}, {"battles", 40}, {"winrate", 80.0}}})}};
  habits = of_area(coach_findings(in), "habits");
  ASSERT_EQ(habits.size(), 1u);
  EXPECT_EQ(habits[0].title, "Long sessions cost you: 20.0% wins after battle 10");
  EXPECT_EQ(habits[0].detail, "Versus 80.0% in the first three battles of a session (25 and 40 battles).");
  EXPECT_EQ(habits[0].action, "Cap sessions at about 10 battles.");
}

TEST(CoachRules, GunnerySurvivalAndHitPointTiming) {
  Period p;
  p.add({100, 50});
  struct Gun {
    double pen_rate;
    std::int64_t battles;
    std::optional<double> impact;
  };
  // The first three guns stay silent for different reasons: 72% is the bound itself, a rate of 0
  // is not taken as a finding, and 19 battles are too few. The last gives (72 - 60) / 6 = 2.0.
  for (const Gun& g :
       {Gun{72, 100, std::nullopt}, Gun{0, 100, std::nullopt}, Gun{60, 19, std::nullopt}, Gun{60, 20, 2.0}}) {
    CoachInput in = p.input();
    in.stats.accuracy = 80;
    in.stats.pen_rate = g.pen_rate;
    in.stats.battles = g.battles;
    const auto gunnery = of_area(coach_findings(in), "gunnery");
    ASSERT_EQ(gunnery.size(), g.impact ? 1u : 0u) << g.pen_rate << " " << g.battles;
    if (!g.impact) continue;
    EXPECT_DOUBLE_EQ(gunnery[0].impact, *g.impact);
    EXPECT_EQ(gunnery[0].title, "Only 60% of your hits penetrate");
    EXPECT_EQ(gunnery[0].detail, "Accuracy is 80% but 40% of hits bounce or don't penetrate.");
  }

  CoachInput in = p.input();
  // 30% is the bound and still raises nothing; at 22% the impact is (30 - 22) / 8 = 1.0.
  in.stats.survival = 30;
  EXPECT_TRUE(of_area(coach_findings(in), "survival").empty());
  in.stats.survival = 22;
  // The fraction is cut, not rounded: 185.7 seconds print as 3:05.
  in.stats.life_time = 185.7;
  auto survival = of_area(coach_findings(in), "survival");
  ASSERT_EQ(survival.size(), 1u);
  EXPECT_DOUBLE_EQ(survival[0].impact, 1.0);
  EXPECT_EQ(survival[0].title, "You survive only 22% of battles");
  EXPECT_EQ(survival[0].detail, "Average life time is 3:05.");
  EXPECT_EQ(survival[0].action,
            "Trade HP more carefully in the first minutes; see \"When you lose HP\" in Dashboard \u2192 Breakdown.");

  // Lifts survival well above its bound, so a finding in this area can now come only from the
  // hit-point timing.
  in.stats.survival = 60;
  // Of 1,000 hit points lost, 200 + 150 fall before 180 seconds. The row at exactly 180 belongs to
  // the later part, giving 35% and an impact of (35 - 30) / 6. With 19 replay battles the same
  // numbers are not judged.
  for (int battles : {19, 20}) {
    in.insights = Json{{"hp_battles", battles},
                       {"hp_timing", Json::array({Json{{"t", 0}, {"hp", 200.0}}, Json{{"t", 150}, {"hp", 150.0}},
                                                  Json{{"t", 180}, {"hp", 650.0}}})}};
    survival = of_area(coach_findings(in), "survival");
    ASSERT_EQ(survival.size(), battles < 20 ? 0u : 1u);
    if (survival.empty()) continue;
    EXPECT_NEAR(survival[0].impact, 5.0 / 6, 1e-12);
    EXPECT_EQ(survival[0].title, "35% of the HP you lose goes in the first 3 minutes");
    EXPECT_EQ(survival[0].detail, "Measured over 20 battles with replays: about 350 HP per battle before 3:00.");
  }
}

TEST(CoachRules, UnseenDamage) {
  struct Case {
    int rows;
    std::int64_t unseen;  // of 500 taken in each battle of tank 2; the others take 25 %
    const char* confidence;
  };
  for (const Case& c :
       {Case{19, 400, nullptr}, Case{20, 200, "weak"}, Case{20, 199, nullptr}, Case{40, 400, "likely"}}) {
    Period p;
    // Tank 1 sets the comparison at 125 of 500, which is 25%. Tank 3 has no unseen figure and tank
    // 4 took no damage, so both must be left out: counting tank 3's damage would lower the share
    // to about 16.7%, and counting tank 4's unseen damage would raise it to 75%.
    p.add({60, 30, 1, "Ensk", 1, 125, 500})
        .add({c.rows, c.rows / 2, 2, "Ensk", 1, c.unseen, 500})
        .add({30, 15, 3, "Ensk", 1, std::nullopt, 500})
        .add({30, 15, 4, "Ensk", 1, 500, 0});
    const auto survival = of_area(coach_findings(p.input()), "survival");
    ASSERT_EQ(survival.size(), c.confidence ? 1u : 0u) << c.rows << " " << c.unseen;
    if (!c.confidence) continue;
    // Dividing by 5 turns a share of 500 into percent: 200 is 40%, exactly 15 points above the
    // others and enough, while 199 gives 14.8 and is not. Below 40 battles the impact is halved,
    // so the first found case has 15 * 0.125 * 0.5 = 0.9375.
    const double diff = static_cast<double>(c.unseen) / 5 - 25;
    EXPECT_EQ(survival[0].confidence, c.confidence);
    EXPECT_NEAR(survival[0].impact, diff * 0.125 * (c.rows >= 40 ? 1 : 0.5), 1e-9);
    EXPECT_EQ(survival[0].title, "In the Tank 2 you're often shot by enemies you can't see");
    EXPECT_EQ(survival[0].detail, fmt::format("{:.0f}% of the damage you take in it comes from unseen enemies, "
                                              "against 25% in your other tanks ({} battles).",
                                              diff + 25, c.rows));
  }
}

TEST(CoachRules, EqualImpactsKeepRuleOrder) {
  Period p;
  p.add({100, 50});
  CoachInput in = with_previous(p, 40);
  in.stats.accuracy = 80;
  in.stats.pen_rate = 69;                                                                               // impact 0.5
  in.stats.survival = 26;                                                                               // impact 0.5
  in.sessions = tilt_rows(20, 45, 20, 55);                                                              // impact 0.3
  in.insights = Json{{"hp_battles", 30}, {"hp_timing", Json::array({Json{{"t", 0}, {"hp", 100.0}}})}};  // 70/6
  std::vector<std::string> areas;
  for (const auto& f : coach_findings(in)) areas.push_back(f.area);
  // The hit-point timing leads with about 11.7. The three findings tied at 0.5 stay in the order
  // overall, gunnery, survival, which an unstable sort would not guarantee, and habits close with
  // 0.3.
  EXPECT_EQ(areas, (std::vector<std::string>{"survival", "overall", "gunnery", "survival", "habits"}));
}

}  // namespace
}  // namespace vantrel::coaching
