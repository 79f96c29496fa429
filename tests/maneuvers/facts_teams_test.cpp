// The facts of a skirmish (early figures, positions at 1:30, lone deaths, grid squares, early
// paths), the user's teams with their stored order and names, and the opponent clans.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/db/context.h"
#include "core/db/loader.h"
#include "core/maneuvers/facts.h"
#include "core/maneuvers/teams.h"
#include "tests/support/skirmish_fixture.h"

namespace vantrel {
namespace {

using maneuvers::ManeuversBattleFacts;
using testing::Skirmish;
using testing::SkirmishEvent;

// The stored battle's row and facts.
struct Analysed {
  // The facts type has a pointer to its battle's row, so the row is kept beside the facts. A test
  // that takes just the facts out of a temporary Analysed must not follow that pointer, because
  // the rows are destroyed with the temporary.
  std::vector<db::BattleRow> rows;
  ManeuversBattleFacts facts;
};

class Facts : public ::testing::Test {
 protected:
  Skirmish seven(const std::string& id) {
    Skirmish s;
    s.arena_id = id;
    s.players = testing::sides(s, 7);  // own vehicles 1-7 (the user 1, accounts 500, 1000-1005), enemy 8-14
    return s;
  }
  // Stores the skirmish, loads the battles back as the program would and analyses the one just
  // stored. Bounds and tanks that a test needs must be in the store before this call, because the
  // context is loaded here.
  Analysed analyse(const Skirmish& s) {
    testing::store_skirmish(store, s);
    auto context = db::load_stats_context(store.conn());
    // EXPECT is used throughout because the ASSERT macros work only in functions that return void.
    EXPECT_TRUE(context.ok());
    Analysed out;
    db::Filter every;
    every.clan = true;
    auto rows = db::load_battles(store.conn(), *context, every);
    EXPECT_TRUE(rows.ok());
    for (auto& r : *rows) {
      // A test may analyse several skirmishes in one store, so the row is picked by its arena id.
      if (r.arena_id == s.arena_id) out.rows.push_back(r);
    }
    EXPECT_EQ(out.rows.size(), 1u);
    auto made = maneuvers::analyze_maneuvers_battle(store.conn(), *context, out.rows[0]);
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().message());
    if (made.ok()) out.facts = std::move(made).value();
    return out;
  }
  // A track sample at t seconds and (x, z) metres.
  static db::TrackPoint at(std::int32_t vehicle, double t, double x, double z) {
    // Time and place are kept as whole tenths: 95.9 s becomes 959 and 1200.1 m becomes 12001. The
    // cast drops anything finer, so the samples use at most one decimal.
    return {vehicle, static_cast<std::int32_t>(t * 10), static_cast<std::int32_t>(x * 10),
            static_cast<std::int32_t>(z * 10)};
  }
  testing::StatsDb store;
};

TEST_F(Facts, TheFirstMinutesCountStrictlyBeforeTheirBounds) {
  Skirmish s = seven("early");
  // The events are listed out of time order on purpose of the check: "first" has to mean the
  // smallest time, not the first entry. Vehicle 99 belongs to neither side, and for a hit the
  // vehicle named is the one that took the damage.
  s.events = {{8, "death", 60.0, std::nullopt},
              {9, "death", 179.9, std::nullopt},
              {10, "death", 180.0, std::nullopt},
              {2, "death", 120.0, std::nullopt},
              {3, "death", 119.9, std::nullopt},
              {99, "death", 50.0, std::nullopt},
              {8, "hit", 10.0, 300},
              {9, "hit", 179.9, 200},
              {10, "hit", 180.0, 1000},
              {1, "hit", 20.0, 150},
              {99, "hit", 5.0, 5000},
              {2, "hit", 30.0, std::nullopt}};
  const auto a = analyse(s);
  const ManeuversBattleFacts& f = a.facts;
  EXPECT_EQ(f.own.size(), 7u);
  EXPECT_EQ(f.enemy.size(), 7u);
  EXPECT_EQ(f.first_kill, false) << "the first death is of a vehicle on neither side";
  // Vehicles 8 and 9 count, while vehicle 10 at exactly 180.0 s is too late.
  EXPECT_EQ(f.kills_3m, 2);
  EXPECT_EQ(f.losses_3m, 2);
  // Of the two own deaths, the one at 119.9 s counts and the one at exactly 120.0 s does not.
  EXPECT_EQ(f.losses_2m, 1);
  // 300 on vehicle 8 and 200 on vehicle 9. The 1000 at 180.0 s and the 5000 on vehicle 99 are left
  // out.
  EXPECT_EQ(f.damage_3m, 500);
  // The 150 on the user's vehicle; the hit on vehicle 2 has no amount and adds nothing.
  EXPECT_EQ(f.damage_taken_3m, 150);
  EXPECT_EQ(f.first_loss, 1001) << "vehicle 3 died first of the own side";
  EXPECT_TRUE(f.won);
  EXPECT_FALSE(f.draw);
  EXPECT_FALSE(f.capped);
  EXPECT_EQ(f.spread_90s, std::nullopt) << "no track";
  EXPECT_TRUE(f.openings.empty());
  EXPECT_TRUE(f.early_paths.empty());
  EXPECT_TRUE(f.lone_deaths.empty());
}

TEST_F(Facts, NoEventsAnOwnFirstDeathAndTheEnding) {
  Skirmish quiet = seven("quiet");
  quiet.result = "draw";
  // The finish reason decides capped, independently of the result, so a draw can be capped as
  // well.
  quiet.finish_reason = 2;
  // The samples are 2, 0 and 1 seconds away from 90 s, near enough to serve as positions at that
  // moment.
  quiet.track = {at(1, 88, 10, 10), at(2, 90, 20, 10), at(3, 91, 10, 30)};
  const auto q = analyse(quiet).facts;
  // No value means that nobody died, which differs from false, where a death came first but was
  // not an enemy's.
  EXPECT_EQ(q.first_kill, std::nullopt);
  EXPECT_EQ(q.first_loss, std::nullopt);
  EXPECT_EQ(q.kills_3m + q.losses_3m + q.damage_3m + q.damage_taken_3m, 0);
  EXPECT_TRUE(q.draw);
  EXPECT_FALSE(q.won);
  EXPECT_TRUE(q.capped);
  ASSERT_TRUE(q.spread_90s.has_value()) << "three positions at 1:30";

  Skirmish own_first = seven("own-first");
  own_first.result = "loss";
  // Vehicle 4, account 1002, dies ten seconds before the first enemy does, so the first kill went
  // to the other side.
  own_first.events = {{4, "death", 30.0, std::nullopt}, {8, "death", 40.0, std::nullopt}};
  const auto o = analyse(own_first).facts;
  EXPECT_EQ(o.first_kill, false);
  EXPECT_EQ(o.first_loss, 1002);
  EXPECT_FALSE(o.won || o.draw);
}

TEST_F(Facts, PositionsAtOneThirtyAndTheirSpread) {
  Skirmish s = seven("spread");
  // Vehicle 1 at 90 s, vehicle 2 5.9 s off, vehicle 3 exactly 6 s off, vehicle 4 5.5 s before and after.
  s.track = {at(1, 90, 0, 0), at(2, 95.9, 30, 0), at(3, 96, 99, 99), at(4, 84.5, 0, 40), at(4, 95.5, 500, 500)};
  const auto f = analyse(s).facts;
  // Three vehicles remain: the sample 5.9 s away is accepted and the one 6 s away is not. Vehicle
  // 4 has two samples 5.5 s away and the earlier one wins, or its (500, 500) would pull the centre
  // far off.
  ASSERT_TRUE(f.spread_90s.has_value());
  // (0,0), (30,0), (0,40): centre (10, 13.33).
  const double cx = 10, cz = 40.0 / 3;
  // The spread is the mean distance to the common centre: about 16.67, 24.04 and 28.48 m, which
  // gives about 23.06 m.
  const double want = (std::hypot(0 - cx, 0 - cz) + std::hypot(30 - cx, 0 - cz) + std::hypot(0 - cx, 40 - cz)) / 3;
  EXPECT_NEAR(*f.spread_90s, want, 1e-9);

  Skirmish two = seven("two");
  // Two positions are one short of the three that a spread needs.
  two.track = {at(1, 90, 0, 0), at(2, 90, 30, 0)};
  EXPECT_EQ(analyse(two).facts.spread_90s, std::nullopt);

  maneuvers::PositionLists lists;
  // Both samples lie 5 s from 90 s, one on each side of it.
  lists[5] = {{85.0, 1, 1}, {95.0, 2, 2}};
  EXPECT_EQ(maneuvers::position_at(lists, 5, 90), (std::pair{1.0, 1.0})) << "the first of two equally near";
  // The nearest sample to 79 s is the one at 85 s, and the limit of 6 s is itself excluded.
  EXPECT_EQ(maneuvers::position_at(lists, 5, 79), std::nullopt) << "exactly 6 s away";
  // A vehicle without a list gives no position, just like one whose samples are too far away in
  // time.
  EXPECT_EQ(maneuvers::position_at(lists, 6, 90), std::nullopt);
}

TEST_F(Facts, LoneDeaths) {
  Skirmish s = seven("lone");
  // Vehicle 2 dies at 100 s: vehicle 3 is 200 m away (not alone). Vehicle 4 dies at 110 s:
  // the nearest living mate is 200.1 m away, vehicle 5 (next to it) died in the same second.
  // Vehicle 6 has no position 1 s before its death.
  s.events = {{2, "death", 100, std::nullopt},
              {5, "death", 110, std::nullopt},
              {4, "death", 110, std::nullopt},
              {6, "death", 120, std::nullopt}};
  // The dying vehicle's place is looked up 1 s before its death: at 99 s for vehicle 2, at 109 s
  // for vehicle 4. Vehicle 6 would need one at 119 s, but its sample at 105 s is 14 s away.
  // Vehicle 5 is not alone either, since vehicle 7 is 199.1 m from it.
  s.track = {at(2, 99, 0, 0),       at(3, 100, 200, 0),  at(4, 109, 1000, 0), at(5, 110, 1001, 0),
             at(7, 110, 1200.1, 0), at(3, 110, 5000, 0), at(6, 105, 0, 0),    at(1, 0, -9000, -9000)};
  const auto f = analyse(s).facts;
  // Only a distance above 200 m makes a death lone: exactly 200 m still counts as company, 200.1 m
  // does not.
  EXPECT_EQ(f.lone_deaths, (std::vector<std::int64_t>{1002})) << "vehicle 4 alone; 2 had a mate at 200 m";
}

TEST_F(Facts, GridSquaresAndEarlyPaths) {
  // With these bounds a grid square is 100 m wide. The row must be in the store before analyse
  // loads the context.
  store.sql("INSERT INTO map_bounds(map_name, min_x, max_x, min_z, max_z) VALUES('02_malinovka', 0, 1000, 0, 1000)");
  store.tank(2, "Light One", 8, "lightTank");
  Skirmish s = seven("grid");
  // Vehicle 2 gets the one tank that the list knows, so its class is Light while the others fall
  // back to Other.
  s.players[1].tank_id = 2;
  // Vehicles 1 to 5 have a sample at exactly 90 s. Vehicles 6 and 7 have none within 6 s of it, so
  // they give no square and serve the path checks alone.
  s.track = {at(1, 90, 0, 0),     at(2, 90, 999.9, 999.9), at(3, 90, 1000, 500), at(4, 90, 500, 1000),
             at(5, 90, 450, 350), at(6, 0, 1.4, 2.5),      at(6, 50, 1.5, -2.5), at(6, 100, 3, 3),
             at(6, 150, 4, 4),    at(6, 151, 5, 5),        at(7, 0, 1, 1),       at(7, 75, 2, 2),
             at(7, 150, 3, 3)};
  const auto f = analyse(s).facts;
  ASSERT_EQ(f.openings.size(), 3u) << "the north and east edges lie outside";
  // Position (0, 0) is the south-west corner: K is the southernmost row and 1 the westernmost
  // column.
  EXPECT_EQ(f.openings[0].square, "K1");
  EXPECT_EQ(f.openings[0].class_label, "Other") << "a tank missing from the list";
  // Position (999.9, 999.9) is the north-east corner: the tenth column is written as 0. At 1000 a
  // position is already outside.
  EXPECT_EQ(f.openings[1].square, "A0");
  EXPECT_EQ(f.openings[1].class_label, "Light");
  EXPECT_EQ(f.openings[1].account_id, 1000);
  EXPECT_EQ(f.openings[2].square, "G5");
  ASSERT_EQ(f.early_paths.size(), 1u) << "4 samples up to 150 s give a path, 3 do not";
  // Vehicle 6 has samples at 0, 50, 100 and 150 s, the last one exactly on the bound and still
  // counted; the one at 151 s is dropped.
  EXPECT_EQ(f.early_paths[0].account_id, 1004);
  EXPECT_EQ(f.early_paths[0].points,
            (std::vector<std::pair<double, double>>{{1, 3}, {2, -3}, {3, 3}, {4, 4}}));  // halves away from zero

  // A map without a known square gives no squares.
  Skirmish elsewhere = seven("elsewhere");
  // No bounds are stored for this map, so a position alone cannot be turned into a square.
  elsewhere.map_name = "99_nowhere";
  elsewhere.track = {at(1, 90, 0, 0)};
  EXPECT_TRUE(analyse(elsewhere).facts.openings.empty());
}

TEST_F(Facts, OddStoredRowsGiveFactsNeverACrash) {
  Skirmish s = seven("odd");
  // The two amounts add up to more than 64 bits can hold, so a plain sum would overflow.
  s.events = {{8, "hit", 10, std::numeric_limits<std::int64_t>::max()}, {9, "hit", 11, 5}};
  testing::store_skirmish(store, s);
  // SQLite accepts a real number, a NULL or a text where the reader expects another type, so these
  // statements can put such rows into the tables.
  store.sql("UPDATE battle_players SET damage=1.5 WHERE arena_id='odd' AND vehicle_id=2");
  store.sql("UPDATE battle_players SET name=NULL WHERE arena_id='odd' AND vehicle_id=3");
  store.sql("INSERT INTO events(arena_id, vehicle_id, kind, t, amount) VALUES('odd', 'x', 'death', 1, 0)");
  // The stored track is replaced by a blob which the analysis has to get past without failing the
  // battle.
  store.sql("INSERT OR REPLACE INTO tracks(arena_id, data) VALUES('odd', x'56525431ffff')");
  auto context = db::load_stats_context(store.conn());
  db::Filter every;
  auto rows = db::load_battles(store.conn(), *context, every);
  ASSERT_TRUE(rows.ok());
  auto made = maneuvers::analyze_maneuvers_battle(store.conn(), *context, rows->at(0));
  ASSERT_TRUE(made.ok()) << made.error().message();
  EXPECT_EQ(made->own.size(), 5u) << "the rows with a real and a NULL name are skipped";
  EXPECT_EQ(made->damage_3m, std::numeric_limits<std::int64_t>::max()) << "saturates";
  // Had the row been taken as a vehicle of neither side, the answer would be false, as in the test
  // with vehicle 99.
  EXPECT_EQ(made->first_kill, std::nullopt) << "the death with a text vehicle is skipped";

  // An odd row is skipped, but a failed query is an error: it must not pass for a battle without
  // events.
  store.sql("DROP TABLE events");
  auto failed = maneuvers::analyze_maneuvers_battle(store.conn(), *context, rows->at(0));
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().message().find("events"), std::string::npos);
}

// Teams of hand-made facts.
class Teams : public ::testing::Test {
 protected:
  // A battle at `ts` whose own side holds these accounts (the user 1 first) with clan tags.
  void battle(const std::string& id, std::int64_t ts, std::vector<std::int64_t> accounts,
              const std::string& clan = "OWN", const std::string& odd_clan_for_last = "") {
    Skirmish s;
    s.arena_id = id;
    s.ts = ts;
    // The first account is also the one that recorded the battle, which makes it the user.
    s.account_id = accounts.front();
    std::int64_t vehicle = 1;
    for (std::size_t i = 0; i < accounts.size(); ++i) {
      testing::SkirmishPlayer p;
      p.account_id = accounts[i];
      p.vehicle_id = vehicle++;
      p.name = "P" + std::to_string(accounts[i]);
      // The last player gets the odd tag if one is given; with an empty one the whole side has the
      // same tag.
      p.clan = i + 1 == accounts.size() && !odd_clan_for_last.empty() ? odd_clan_for_last : clan;
      s.players.push_back(p);
    }
    testing::store_skirmish(store, s);
  }
  std::vector<maneuvers::ManeuversTeam> teams() {
    auto context = db::load_stats_context(store.conn());
    db::Filter every;
    every.clan = true;
    // The rows are kept in the fixture because the references built below are pointers into this
    // vector. A further call replaces them, so no pointer from an earlier call may be used
    // afterwards.
    rows = std::move(db::load_battles(store.conn(), *context, every)).value();
    db::BattleRefs refs;
    for (const auto& r : rows) refs.push_back(&r);
    // A new cache for each call, so facts from an earlier state of the store are not reused.
    maneuvers::FactsCache facts(store.conn(), *context);
    auto made = maneuvers::identify_teams(store.conn(), facts, refs);
    EXPECT_TRUE(made.ok());
    return made.ok() ? *made : std::vector<maneuvers::ManeuversTeam>{};
  }
  static std::vector<std::string> names(const std::vector<maneuvers::ManeuversTeam>& t) {
    std::vector<std::string> out;
    // Writes a team as name:key:number of battles, for example "Team 1:3:3".
    for (const auto& x : t) out.push_back(x.name + ":" + x.key + ":" + std::to_string(x.battles.size()));
    return out;
  }
  testing::StatsDb store;
  std::vector<db::BattleRow> rows;
};

TEST_F(Teams, OverlapsOfThreeOpenAndFourJoin) {
  // No battles give an empty list, not an error.
  EXPECT_TRUE(teams().empty());
  battle("a1", 100, {1, 2, 3, 4, 5, 6, 7});
  battle("a2", 200, {1, 2, 3, 40, 50, 60, 70});  // shares 3 with A: opens B
  battle("a3", 300, {1, 2, 3, 4, 41, 51, 61});   // shares 4 with A, 3 with B: joins A
  battle("a4", 400, {1, 2, 3, 40, 50, 4, 5});    // 5 with A, 5 with B: the later team, B
  const auto t = teams();
  // Both teams have two battles and the key 1, so a key does not tell teams apart.
  EXPECT_EQ(names(t), (std::vector<std::string>{"Team 1:1:2", "Team 2:1:2"}));
  EXPECT_EQ(t[0].battles, (std::vector<std::string>{"a1", "a3"}));
  EXPECT_EQ(t[1].battles, (std::vector<std::string>{"a2", "a4"}));
  // After a3 the accounts 1 to 4 have two battles with the first team and 5, 6, 7, 41, 51 and 61
  // have one. Three places of the core are left, and the lowest ids take them.
  EXPECT_EQ(maneuvers::team_overlap({1, 2, 3, 41, 51, 61, 99}, t[0]), 3) << "core: 1-4 twice, then 5-7; 41 left out";
}

TEST_F(Teams, TheCoreIsTheSevenMostFrequentAndTheKeyTheSmallestOfEqualCounts) {
  // Nine regulars: 8 and 9 play once each, so they are outside the core of seven.
  battle("b1", 100, {9, 2, 3, 4, 5, 6, 7, 8});
  // After b1 the core is 2 to 8, as the eight accounts are level and the highest id drops out. Six
  // of these seven players are in it, enough to join.
  battle("b2", 200, {2, 3, 4, 5, 6, 7, 1});
  battle("b3", 300, {2, 3, 4, 5, 6, 7, 1});
  const auto t = teams();
  ASSERT_EQ(t.size(), 1u);
  // Account 1 has the smaller id but just two battles, and the count comes before the id.
  EXPECT_EQ(t[0].key, "2") << "2 to 7 played three each: the smallest id";
  const auto core = maneuvers::team_core(t[0]);
  // The core is ordered by falling count and then by id, so 1 with its two battles stands last.
  EXPECT_EQ(core, (std::vector<std::int64_t>{2, 3, 4, 5, 6, 7, 1}));
  // 1 and 2 are in the core; 8 and 9 did play for the team but do not count.
  EXPECT_EQ(maneuvers::team_overlap({8, 9, 1, 2}, t[0]), 2);
}

TEST_F(Teams, TheStoredOrderAndNames) {
  battle("a1", 100, {1, 11, 12, 13, 14, 15, 16});
  battle("b1", 200, {2, 21, 22, 23, 24, 25, 26});
  battle("b2", 210, {2, 21, 22, 23, 24, 25, 26});
  battle("c1", 300, {3, 31, 32, 33, 34, 35, 36});
  battle("c2", 310, {3, 31, 32, 33, 34, 35, 36});
  battle("c3", 320, {3, 31, 32, 33, 34, 35, 36});
  EXPECT_EQ(names(teams()), (std::vector<std::string>{"Team 1:3:3", "Team 2:2:2", "Team 3:1:1"}))
      << "no setting: more battles first";
  // In the first case the listed teams come in their order and team 3, which is unlisted, follows.
  // A blank name falls back to the numbered one, while " Two " keeps its spaces. In the second,
  // the number 7 in the order and the number 5 as a name are passed over. The remaining settings
  // are not objects and leave the order by battles.
  struct Case {
    const char* setting;
    std::vector<std::string> teams;
  } cases[] = {
      {R"({"order":["2","1"],"names":{"1":"  ","2":" Two "}})", {" Two :2:2", "Team 2:1:1", "Team 3:3:3"}},
      {R"({"order":["3",7,"2"],"names":{"3":5}})", {"Team 1:3:3", "Team 2:2:2", "Team 3:1:1"}},
      {"not json", {"Team 1:3:3", "Team 2:2:2", "Team 3:1:1"}},
      {R"(["1","2"])", {"Team 1:3:3", "Team 2:2:2", "Team 3:1:1"}},
      {"5", {"Team 1:3:3", "Team 2:2:2", "Team 3:1:1"}},
  };
  for (const Case& c : cases) {
    // Each case overwrites the one setting, and teams() reads it again from the store.
    store.setting("maneuvers_teams", c.setting);
    EXPECT_EQ(names(teams()), c.teams) << c.setting;
  }
}

TEST_F(Teams, TheRosterIsTheUsersClanElseTheWholeSide) {
  // A mate whose tag differs in case is not in the roster; without a tag of the user's own, all are.
  battle("x1", 100, {1, 2, 3, 4, 5, 6, 7}, "OWN", "own");
  // Six of the seven accounts are in the first battle's roster, so this battle joins the same
  // team.
  battle("x2", 200, {1, 2, 3, 4, 5, 6, 7}, "");
  const auto t = teams();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].members.at(7), 1) << "only the untagged battle counts player 7";
  // The user is in both rosters, one found by tag and the other taken from the whole side.
  EXPECT_EQ(t[0].members.at(1), 2);
}

TEST(OpponentClans, HalfTheEnemySideNamesTheClan) {
  db::BattleRow row;
  row.ts = 100;
  // Builds facts in which the own side dealt 1000 and each enemy 100. They point at the shared row
  // above, which therefore has to outlive them.
  auto facts = [&](std::vector<std::string> tags, bool won) {
    ManeuversBattleFacts f;
    f.battle = &row;
    f.won = won;
    for (const auto& t : tags) {
      maneuvers::ManeuversPlayer p;
      p.clan = t;
      p.damage = 100;
      f.enemy.push_back(p);
    }
    maneuvers::ManeuversPlayer me;
    me.damage = 1000;
    f.own.push_back(me);
    return f;
  };
  const auto four_three = facts({"BBB", "BBB", "BBB", "BBB", "AAA", "AAA", "AAA"}, true);
  // The tags are split 3, 3 and 1: three of seven is less than half.
  const auto three_three_one = facts({"AAA", "AAA", "AAA", "BBB", "BBB", "BBB", ""}, false);
  // Three of six is exactly half, for both tags. BBB comes first in the list, yet AAA is the one
  // chosen.
  const auto three_three = facts({"BBB", "BBB", "BBB", "AAA", "AAA", "AAA"}, false);
  const auto untagged = facts({"", ""}, false);
  const Json rows = maneuvers::opponent_clans({&four_three, &three_three_one, &three_three, &untagged});
  // A side without tags gives no row, not a row with an empty clan.
  ASSERT_EQ(rows.size(), 2u) << rows;
  EXPECT_EQ(rows[0]["clan"], "AAA") << "equal counts of six: the first tag";
  // Damage received is the output of the seven enemies, 7 times 100, and damage dealt is the 1000
  // of the own side.
  EXPECT_EQ(rows[1], Json::parse(R"({"battles":1,"clan":"BBB","dealt":1000.0,"draws":0,"last":100,"losses":0,
                                      "received":700.0,"wins":1})"));
  EXPECT_EQ(maneuvers::opponent_clans({}), Json::array());
}

}  // namespace
}  // namespace vantrel
