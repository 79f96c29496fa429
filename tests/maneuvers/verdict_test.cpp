// The Maneuvers verdict: the season calendar, UTC dates, the context loaded from the database (the
// tier setting, the user's corrections, the size of the recording player's side) and the
// automatic test with its reasons.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/maneuvers/verdict.h"
#include "tests/support/local_time.h"
#include "tests/support/skirmish_fixture.h"
#include "tests/support/sql_battles.h"

namespace vantrel {
namespace {

using maneuvers::ManeuversContext;
using testing::Skirmish;
using testing::StatsDb;

// Checks how a battle is judged to be a Maneuvers battle or not. The verdict tests build a battle
// row and a context by hand, the context holding season tiers, side sizes and corrections, and
// compare the decision and its reason text. The automatic test looks at the row and the context
// but not at corrections; the final verdict and the choice of battles by kind put corrections
// first. The last tests fill the same context from a database, including settings that cannot be
// used and a table that is gone.
constexpr std::int64_t kNov2026 = 1794312000;  // 2026-11-10 12:00 UTC
constexpr std::int64_t kNov2025 = 1762948800;  // 2025-11-12 12:00 UTC

// Mode and bonus type already qualify. The default tier 10 does not meet November 2026, which asks
// for 11, so cases meant to pass then give 11 themselves.
db::BattleRow skirmish_row(const std::string& id, std::int64_t ts, std::int64_t tier = 10) {
  db::BattleRow row;
  row.arena_id = id;
  row.ts = ts;
  row.gameplay = "domination";
  row.bonus_type = 20;
  row.tier = tier;
  return row;
}

ManeuversContext sized(std::int64_t players, const std::string& id = "a") {
  ManeuversContext context;
  context.tiers = maneuvers::default_maneuvers_tiers();
  // The size is found by arena id, so `id` has to match the row being judged; a battle without an
  // entry counts as 0 players.
  context.team_sizes[id] = players;
  return context;
}

TEST(ManeuversSeasons, TheCalendarsFourSeasonsAndTheirDates) {
  const auto seasons = maneuvers::maneuvers_seasons();
  // Stops before index 3 is read if the calendar has fewer seasons.
  ASSERT_EQ(seasons.size(), 4u);
  EXPECT_EQ(seasons[0].name, "Maneuvers March 2025");
  EXPECT_EQ(seasons[0].first_day, "2025-03-09");
  EXPECT_EQ(seasons[0].last_day, "2025-03-24");
  EXPECT_EQ(seasons[3].name, "Maneuvers November 2026");
  EXPECT_EQ(seasons[3].last_day, "2026-11-24");

  EXPECT_EQ(maneuvers::maneuvers_date(0), "1970-01-01");
  EXPECT_EQ(maneuvers::maneuvers_date(kNov2026), "2026-11-10");
  // One second before 1970 belongs to the day before: the division into days has to round down,
  // not towards zero.
  EXPECT_EQ(maneuvers::maneuvers_date(-1), "1969-12-31");
  // Times too far out for a date give an empty text instead of overflowing, and the empty text
  // below finds no season, so such a battle lies outside the seasons.
  EXPECT_EQ(maneuvers::maneuvers_date(std::numeric_limits<std::int64_t>::max()), "");
  EXPECT_EQ(maneuvers::maneuvers_date(std::numeric_limits<std::int64_t>::min()), "");
  EXPECT_EQ(maneuvers::find_maneuvers_season(""), std::nullopt);
}

// The current season is the latest one that has begun. It stays current through the gap that
// follows, so 1 May 2025 still answers March, and there is none before the first season.
TEST(ManeuversSeasons, TheCurrentSeason) {
  struct Case {
    std::int64_t now;
    std::optional<std::string> season;
  } cases[] = {
      {1741435200, std::nullopt},               // 2025-03-08: before every season
      {1741478400, "Maneuvers March 2025"},     // its first day
      {1746100800, "Maneuvers March 2025"},     // 2025-05-01, between seasons
      {1794225600, "Maneuvers November 2026"},  // 2026-11-09, inside
      {1795564800, "Maneuvers November 2026"},  // 2026-11-25, after the last
      {1797465600, "Maneuvers November 2026"},  // 2026-12-17
  };
  for (const Case& c : cases) EXPECT_EQ(maneuvers::current_maneuvers_season(c.now), c.season) << c.now;
}

// The local zone is set ahead of UTC to show that season limits follow UTC dates, unlike the play
// days of the review.
TEST(ManeuversVerdict, TheAutomaticTestAndItsReasons) {
  testing::ScopedTz tz("XXT-1");  // one hour ahead of UTC all year
  const std::int64_t local_half_past = testing::local_time(2025, 3, 25, 0, 30);
  // Fixes the instant by number, so a time zone that did not take effect fails here and not in a
  // case below. It lies 1799 seconds before the season's last second.
  ASSERT_EQ(local_half_past, 1742859000);  // 2025-03-24 23:30 UTC

  struct Case {
    const char* what;
    db::BattleRow row;
    ManeuversContext context;
    bool maneuvers;
    std::string reason;
  };
  // Takes the row by value and returns the changed copy, so a case can alter one field within the
  // table.
  auto with = [](db::BattleRow row, auto change) {
    change(row);
    return row;
  };
  // Has tiers but no side sizes, as for a battle without player rows.
  ManeuversContext no_rows;
  no_rows.tiers = maneuvers::default_maneuvers_tiers();
  // An empty tier table means that no season asks for a tier, so tier 10 passes even in November
  // 2026.
  ManeuversContext any_tier = sized(7);
  any_tier.tiers.clear();
  // A refused case breaks one condition and meets the others, so its reason text shows which check
  // refused it. March 2025 runs from 1741478400 through 1742860799, 16 whole UTC days, and the
  // cases sit on both sides of both limits.
  const std::vector<Case> cases = {
      {"six a side", skirmish_row("a", kNov2026, 11), sized(6), false, "6 players per team, not 7"},
      {"no player rows", skirmish_row("a", kNov2026, 11), no_rows, false, "0 players per team, not 7"},
      {"ctf", with(skirmish_row("a", kNov2026, 11), [](auto& r) { r.gameplay = "ctf"; }), sized(7), false,
       "ctf mode, not Encounter"},
      {"Encounter spelled otherwise", with(skirmish_row("a", kNov2026, 11), [](auto& r) { r.gameplay = "Domination"; }),
       sized(7), false, "Domination mode, not Encounter"},
      {"random battle", with(skirmish_row("a", kNov2026, 11), [](auto& r) { r.bonus_type = 1; }), sized(7), false,
       "not a skirmish"},
      {"bonus type 21", with(skirmish_row("a", kNov2026, 11), [](auto& r) { r.bonus_type = 21; }), sized(7), true,
       "7 v 7 Encounter skirmish in Maneuvers November 2026, tier 11"},
      {"tier 10 in November 2026", skirmish_row("a", kNov2026, 10), sized(7), false,
       "tier 10 tank; Maneuvers November 2026 is tier 11"},
      {"tier 11 in November 2026", skirmish_row("a", kNov2026, 11), sized(7), true,
       "7 v 7 Encounter skirmish in Maneuvers November 2026, tier 11"},
      {"November 2025, any tier", skirmish_row("a", kNov2025, 6), sized(7), true,
       "7 v 7 Encounter skirmish in Maneuvers November 2025 (any tier)"},
      {"a season's first UTC day", skirmish_row("a", 1741478400, 8), sized(7), true,
       "7 v 7 Encounter skirmish in Maneuvers March 2025 (any tier)"},
      {"a season's last UTC second", skirmish_row("a", 1742860799, 8), sized(7), true,
       "7 v 7 Encounter skirmish in Maneuvers March 2025 (any tier)"},
      {"the second before a season", skirmish_row("a", 1741478399, 8), sized(7), false, "outside a Maneuvers season"},
      {"the day after a season", skirmish_row("a", 1742860800, 8), sized(7), false, "outside a Maneuvers season"},
      {"00:30 local on 25 March, 24 March in UTC", skirmish_row("a", local_half_past, 8), sized(7), true,
       "7 v 7 Encounter skirmish in Maneuvers March 2025 (any tier)"},
      {"the default tier removed", skirmish_row("a", kNov2026, 10), any_tier, true,
       "7 v 7 Encounter skirmish in Maneuvers November 2026 (any tier)"},
      {"a time beyond the calendar", skirmish_row("a", std::numeric_limits<std::int64_t>::max(), 11), sized(7), false,
       "outside a Maneuvers season"},
  };
  for (const Case& c : cases) {
    const auto verdict = maneuvers::classify_maneuvers_battle(c.context, c.row);
    EXPECT_EQ(verdict.maneuvers, c.maneuvers) << c.what;
    EXPECT_EQ(verdict.reason, c.reason) << c.what;
    // The contexts here hold no corrections, so the final verdict has to agree with the automatic
    // test.
    EXPECT_EQ(maneuvers::maneuvers_verdict(c.context, c.row), c.maneuvers) << c.what;
  }
}

// Four battles, one for each way to be sorted: one that passes the test, one training battle and
// two random ones, of which one is later corrected.
TEST(ManeuversVerdict, CorrectionsComeFirstAndPickTheKind) {
  ManeuversContext context = sized(7, "passes");
  const db::BattleRow passes = skirmish_row("passes", kNov2026, 11);
  db::BattleRow random = skirmish_row("random", kNov2026, 11);
  random.bonus_type = 1;
  db::BattleRow training = skirmish_row("training", kNov2026, 11);
  training.bonus_type = 13;
  db::BattleRow other_random = skirmish_row("other", kNov2026, 11);
  other_random.bonus_type = 1;
  // Holds pointers to the rows above, which must outlive the lists made from it.
  const db::BattleRefs all = {&passes, &random, &training, &other_random};

  auto ids = [](const db::BattleRefs& refs) {
    std::vector<std::string> out;
    for (const auto* r : refs) out.push_back(r->arena_id);
    return out;
  };
  EXPECT_EQ(ids(maneuvers::select_kind_battles(all, context, "maneuvers")), (std::vector<std::string>{"passes"}));
  // Random battles belong to neither kind, so `random` and `other` are missing from both lists.
  EXPECT_EQ(ids(maneuvers::select_kind_battles(all, context, "skirmish")), (std::vector<std::string>{"training"}));
  // The kind is matched exactly; the capital letter makes it another text, which selects the
  // skirmishes.
  EXPECT_TRUE(maneuvers::select_kind_battles(all, context, "Maneuvers") ==
              maneuvers::select_kind_battles(all, context, "skirmish"));

  // One correction in each direction: a random battle becomes a Maneuvers battle despite its bonus
  // type, and the passing one is taken out.
  context.overrides["random"] = true;
  context.overrides["passes"] = false;
  EXPECT_TRUE(maneuvers::maneuvers_verdict(context, random));
  EXPECT_FALSE(maneuvers::maneuvers_verdict(context, passes));
  EXPECT_TRUE(maneuvers::classify_maneuvers_battle(context, passes).maneuvers) << "the test itself ignores corrections";
  EXPECT_EQ(ids(maneuvers::select_kind_battles(all, context, "maneuvers")), (std::vector<std::string>{"random"}));
  // The battle taken out joins the skirmishes, in the order of the input. The uncorrected random
  // battle stays in neither list.
  EXPECT_EQ(ids(maneuvers::select_kind_battles(all, context, "skirmish")),
            (std::vector<std::string>{"passes", "training"}));
  EXPECT_TRUE(maneuvers::select_kind_battles({}, context, "maneuvers").empty());
  EXPECT_TRUE(maneuvers::select_kind_battles({}, context, "skirmish").empty());
}

class ManeuversContextLoad : public ::testing::Test {
 protected:
  // Stores a battle with the given number of players on each side; the side size is later counted
  // from these rows.
  void skirmish(const std::string& id, int per_side, std::int64_t bonus_type = 20) {
    Skirmish s;
    s.arena_id = id;
    s.bonus_type = bonus_type;
    s.players = testing::sides(s, per_side);
    testing::store_skirmish(store, s);
  }
  StatsDb store;
};

TEST_F(ManeuversContextLoad, TiersCorrectionsAndSideSizes) {
  skirmish("seven", 7);
  skirmish("six", 6, 21);
  // Has full sides but bonus type 1, so it must not appear among the side sizes.
  skirmish("random", 7, 1);
  // The corrections x and y name battles that are not stored and are loaded all the same. The
  // third holds text where a number belongs.
  store.sql(
      "INSERT INTO mode_overrides(arena_id, maneuvers, note, ts) VALUES('x', 1, NULL, 0), ('y', 0, 'n', 0), "
      "('odd', 'yes', NULL, 0)");
  // The setting is laid over the defaults: spring 2026 is added, the -1 leaves November 2025
  // without a tier, and November 2026, which is not named, keeps its default 11.
  store.setting("maneuvers_tiers", R"( {"Maneuvers Spring 2026":10,"Maneuvers November 2025":-1} )");

  auto context = maneuvers::load_maneuvers_context(store.conn());
  ASSERT_TRUE(context.ok()) << context.error().to_string();
  EXPECT_EQ(context->team_sizes.size(), 2u) << "only skirmishes with player rows";
  EXPECT_EQ(context->team_sizes.at("seven"), 7);
  EXPECT_EQ(context->team_sizes.at("six"), 6);
  EXPECT_EQ(context->overrides.size(), 2u) << "a correction that is not an integer is skipped";
  EXPECT_TRUE(context->overrides.at("x"));
  EXPECT_FALSE(context->overrides.at("y"));
  EXPECT_EQ(context->tiers, (db::ManeuversTiers{{"Maneuvers November 2026", 11}, {"Maneuvers Spring 2026", 10}}));

  // A 0 removes the season's default tier and 9 replaces it, while text that is not JSON or a
  // fraction such as 1.5 leaves the default 11 in force.
  struct TierCase {
    const char* setting;
    std::optional<std::int64_t> november_2026;
  } tier_cases[] = {
      {R"({"Maneuvers November 2026":0})", std::nullopt},
      {R"({"Maneuvers November 2026":9})", 9},
      {"not json", 11},
      {R"({"Maneuvers November 2026":1.5})", 11},
      {"", 11},
  };
  for (const TierCase& c : tier_cases) {
    store.setting("maneuvers_tiers", c.setting);
    // Reads the setting again in each round, so a new value applies without loading a whole
    // context.
    auto tier = maneuvers::season_tier(store.conn(), "Maneuvers November 2026");
    ASSERT_TRUE(tier.ok());
    EXPECT_EQ(*tier, c.november_2026) << c.setting;
  }
}

// A missing table has to fail the whole load and be named in the message. A context without its
// corrections would otherwise look complete and give wrong verdicts.
TEST_F(ManeuversContextLoad, AStatementThatFailsFailsTheLoad) {
  store.sql("DROP TABLE mode_overrides");
  auto context = maneuvers::load_maneuvers_context(store.conn());
  ASSERT_FALSE(context.ok());
  EXPECT_NE(context.error().message().find("mode_overrides"), std::string::npos) << context.error().message();
}

}  // namespace
}  // namespace vantrel
