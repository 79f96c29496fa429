/*
 * Checks how compute_platoons splits the user's battles into solo and platoon play and ranks the
 * mates and line-ups found in them. Tests queue battles with battle() and other players' rows with
 * mate() or directly in players; nothing reaches the database until page() stores both queues,
 * empties them and computes the answer. Queued rows can therefore still be changed before page()
 * is called. A mate row belongs to a battle when the arena, the team and the platoon number agree,
 * so the helpers use platoon 7 on both sides.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/db/context.h"
#include "core/pages/platoons.h"
#include "tests/support/stats_fixture.h"

namespace vantrel::pages {
namespace {

using testing::StatsDb;
using testing::StoredBattle;
using testing::StoredPlayer;

// A platoon mate of the user in platoon 7, team 1, driving tank 2.
StoredPlayer mate_row(const std::string& arena, std::int64_t account, std::optional<std::string> name,
                      std::int64_t damage = 500, std::int64_t survived = 1) {
  StoredPlayer p;
  p.arena_id = arena;
  p.account_id = account;
  p.name = std::move(name);
  p.prebattle_id = 7;
  p.tank_id = 2;
  p.tank_tag = "ussr:R11_MS-1";
  p.damage = damage;
  p.assist = 100;
  p.kills = 1;
  p.spotted = 2;
  p.survived = survived;
  return p;
}

class Platoons : public ::testing::Test {
 protected:
  void SetUp() override {
    store.tank(1, "T-34", 5, "mediumTank");
    store.tank(2, "MS-1", 1, "lightTank");
    store.tank(3, "KV-1", 5, "heavyTank");
  }
  // A battle of the user (account 500, team 1); platoon_size 2 or more makes it a platoon battle
  // of platoon 7.
  StoredBattle& battle(const std::string& id, std::int64_t size, const std::string& result, std::int64_t tank = 1) {
    StoredBattle b;
    b.arena_id = id;
    // Each call is 1000 s newer than the one before, so the order of calls in a test is the order
    // of age; it starts again after page() has emptied the list.
    b.ts = 1700000000 + static_cast<std::int64_t>(battles.size()) * 1000;
    b.platoon_size = size;
    b.platoon_id = size >= 2 ? 7 : 0;
    b.result = result;
    b.tank_id = tank;
    battles.push_back(b);
    // The caller may change the queued battle through this reference before page() stores it, but
    // only until the next call, since push_back can move the elements.
    return battles.back();
  }
  void mate(const std::string& arena, std::int64_t account, std::optional<std::string> name, std::int64_t damage = 500,
            std::int64_t survived = 1) {
    players.push_back(mate_row(arena, account, std::move(name), damage, survived));
  }
  Json page(db::Filter filter = {}) {
    for (const auto& b : battles) store.battle(b);
    for (const auto& p : players) store.player(p);
    // Emptied so that a second page() in one test, with another filter, does not store the same
    // rows twice.
    battles.clear();
    players.clear();
    auto r = compute_platoons(store.conn(), std::move(filter));
    EXPECT_TRUE(r.ok()) << r.error().to_string();
    return r.ok() ? r.value() : Json();
  }

  StatsDb store;
  std::vector<StoredBattle> battles;
  std::vector<StoredPlayer> players;
};

TEST_F(Platoons, NoBattles) {
  const Json p = page();
  for (const char* key : {"solo", "platoon", "duo", "trio"}) EXPECT_EQ(p[key]["battles"], 0) << key;
  EXPECT_EQ(p["mates"], Json::array());
  EXPECT_EQ(p["lineups"], Json::array());
}

TEST_F(Platoons, MatesAndLineUps) {
  battle("s1", 1, "win");
  // Sizes 0 and 1 both make a solo battle; one win and one loss set the solo win rate at 50, which
  // the deltas below are measured against.
  battle("s2", 0, "loss");
  battle("p1", 2, "win");
  mate("p1", 600, "Ann", 300, 1);
  battle("p2", 3, "loss");
  mate("p2", 600, "Ann", 600, 0);
  mate("p2", 700, "Bob");
  battle("p3", 3, "win", 3).map_display = "Abbey";
  mate("p3", 600, "Ann", 900, 1);
  mate("p3", 700, "Bobby");
  // A trio battle with one recorded mate, and a duo battle without any.
  battle("p4", 3, "win");
  mate("p4", 700, "Bobby");
  battle("p5", 2, "win");
  // Rows that are no mates: an enemy in a platoon of the same number, another platoon of the own
  // team, and the user's own row.
  StoredPlayer enemy = mate_row("p1", 900, "Foe");
  // Each of the three rows fails on one point only: this one has the platoon number but the wrong
  // team, the next the right team but platoon 8, the last both right but the user's own account.
  enemy.team = 2;
  players.push_back(enemy);
  StoredPlayer other = enemy;
  other.account_id = 901;
  other.team = 1;
  other.prebattle_id = 8;
  players.push_back(other);
  StoredPlayer me = enemy;
  me.account_id = 500;
  me.team = 1;
  players.push_back(me);
  // The mate's tank in one battle is not in the tanks map: its name comes from the tag.
  players[3].tank_id = 99;
  players[3].tank_tag = "germany:G04_PzVI_Tiger_I";

  const Json p = page();
  EXPECT_EQ(p["solo"]["battles"], 2);
  EXPECT_EQ(p["platoon"]["battles"], 5);
  EXPECT_NEAR(p["platoon"]["winrate"].get<double>(), 80.0, 1e-9);
  EXPECT_EQ(p["duo"]["battles"], 2);
  EXPECT_EQ(p["trio"]["battles"], 3);

  // Equal counts: ascending account id.
  ASSERT_EQ(p["mates"].size(), 2u);
  const Json& ann = p["mates"][0];
  EXPECT_EQ(ann["account_id"], 600);
  EXPECT_EQ(ann["name"], "Ann");
  EXPECT_EQ(ann["battles"], 3);
  EXPECT_NEAR(ann["stats"]["winrate"].get<double>(), 200.0 / 3, 1e-9);
  EXPECT_NEAR(ann["wr_delta_vs_solo"].get<double>(), 200.0 / 3 - 50.0, 1e-9);
  // No expected values are stored in this test, so there is no wn8 on either side to subtract.
  EXPECT_TRUE(ann["wn8_delta_vs_solo"].is_null());
  EXPECT_NEAR(ann["their_damage"].get<double>(), 600.0, 1e-9);
  EXPECT_NEAR(ann["their_survival"].get<double>(), 200.0 / 3, 1e-9);
  EXPECT_NEAR(ann["their_assist"].get<double>(), 100.0, 1e-9);
  EXPECT_NEAR(ann["their_kills"].get<double>(), 1.0, 1e-9);
  EXPECT_NEAR(ann["their_spots"].get<double>(), 2.0, 1e-9);
  EXPECT_EQ(ann["last_played"], 1700000000 + 4000);
  EXPECT_EQ(ann["duo"], (Json{{"battles", 1}, {"damage", 1000.0}, {"winrate", 100.0}, {"wn8", nullptr}}));
  EXPECT_EQ(ann["trio"]["battles"], 2);
  // Abbey with one battle stands before Malinovka with two, so this list does not put the most
  // played first. The two there are p1, won, and p2, lost.
  EXPECT_EQ(ann["maps"], (Json{{{"battles", 1}, {"map", "Abbey"}, {"winrate", 100.0}},
                               {{"battles", 2}, {"map", "Malinovka"}, {"winrate", 50.0}}}));
  ASSERT_EQ(ann["pairs"].size(), 2u);
  EXPECT_EQ(ann["pairs"][0]["my_tank"], "KV-1");
  EXPECT_EQ(ann["pairs"][0]["their_tank"], db::name_from_tag("germany:G04_PzVI_Tiger_I"));
  EXPECT_EQ(ann["pairs"][1]["my_tank"], "T-34");
  EXPECT_EQ(ann["pairs"][1]["their_tank"], "MS-1");
  EXPECT_EQ(ann["pairs"][1]["battles"], 2);
  const Json& bob = p["mates"][1];
  EXPECT_EQ(bob["account_id"], 700);
  // Mate rows are read newest battle first: the name is the one of the newest battle.
  EXPECT_EQ(bob["name"], "Bobby");
  EXPECT_EQ(bob["duo"]["battles"], 0);
  EXPECT_EQ(bob["trio"]["battles"], 3);

  // Line-ups by battles, equal counts in key order ([600] before [700]); the names of a line-up
  // are those of its newest battle.
  ASSERT_EQ(p["lineups"].size(), 3u);
  const Json& both = p["lineups"][0];
  EXPECT_EQ(both["ids"], (Json{600, 700}));
  EXPECT_EQ(both["names"], (Json{"Ann", "Bobby"}));
  EXPECT_EQ(both["size"], 3);
  EXPECT_EQ(both["stats"]["battles"], 2);
  // Battle p2 was lost and p3 won, which is 50 percent, the same as solo.
  EXPECT_NEAR(both["wr_delta_vs_solo"].get<double>(), 0.0, 1e-9);
  EXPECT_EQ(both["last_played"], 1700000000 + 4000);
  EXPECT_EQ(both["my_tanks"], (Json{{{"battles", 1}, {"tank", "KV-1"}, {"winrate", 100.0}},
                                    {{"battles", 1}, {"tank", "T-34"}, {"winrate", 0.0}}}));
  EXPECT_EQ(p["lineups"][1]["ids"], (Json{600}));
  EXPECT_EQ(p["lineups"][2]["ids"], (Json{700}));
  // The size is the user plus the recorded mates, so p4 counts as 2 here although its platoon_size
  // is 3.
  EXPECT_EQ(p["lineups"][2]["size"], 2);
  EXPECT_EQ(p["lineups"][2]["names"], (Json{"Bobby"}));

  // The filter applies to the mate rows through the loaded battles.
  db::Filter heavy;
  heavy.tank_id = 3;
  const Json h = page(heavy);
  // Only p3 was fought in tank 3, and it holds both mates, so one battle each and one line-up
  // remain.
  ASSERT_EQ(h["mates"].size(), 2u);
  EXPECT_EQ(h["mates"][0]["battles"], 1);
  ASSERT_EQ(h["lineups"].size(), 1u);
  EXPECT_EQ(h["lineups"][0]["ids"], (Json{600, 700}));
}

TEST_F(Platoons, WithoutSoloBattlesNoDeltaAgainstSolo) {
  battle("p1", 2, "win");
  mate("p1", 600, "Ann");
  const Json p = page();
  EXPECT_EQ(p["solo"]["battles"], 0);
  EXPECT_TRUE(p["mates"][0]["wr_delta_vs_solo"].is_null());
  EXPECT_TRUE(p["lineups"][0]["wr_delta_vs_solo"].is_null());
}

TEST_F(Platoons, WinRateDeltaWithWn8) {
  // Expected values for the user's tank 1 let both the solo and the platoon battle have a wn8, so
  // that the difference is a number.
  store.expected(1, 1, 1, 1, 1000, 50);
  battle("s1", 1, "loss");
  battle("p1", 2, "win");
  mate("p1", 600, "Ann");
  const Json p = page();
  const Json& ann = p["mates"][0];
  EXPECT_NEAR(ann["wr_delta_vs_solo"].get<double>(), 100.0, 1e-9);
  ASSERT_TRUE(ann["stats"]["wn8"].is_number());
  EXPECT_NEAR(ann["wn8_delta_vs_solo"].get<double>(),
              ann["stats"]["wn8"].get<double>() - p["solo"]["wn8"].get<double>(), 1e-9);
  EXPECT_NEAR(p["lineups"][0]["wr_delta_vs_solo"].get<double>(), 100.0, 1e-9);
}

TEST_F(Platoons, UnreadableMateRowsAreSkipped) {
  battle("p1", 3, "win");
  mate("p1", 600, "Ann");
  mate("p1", 700, std::nullopt);  // no name: not a mate of this battle at all
  StoredPlayer untagged = mate_row("p1", 800, "Cid");
  untagged.tank_tag = std::nullopt;
  players.push_back(untagged);
  const Json p = page();
  ASSERT_EQ(p["mates"].size(), 1u);
  EXPECT_EQ(p["mates"][0]["account_id"], 600);
  ASSERT_EQ(p["lineups"].size(), 1u);
  EXPECT_EQ(p["lineups"][0]["ids"], (Json{600}));
  // Two of the three recorded rows were dropped, so a trio battle ends as a line-up of the user
  // and Ann.
  EXPECT_EQ(p["lineups"][0]["size"], 2);
}

TEST_F(Platoons, SoloBattleWithPlatoonRowsGivesAMateButNoLineUp) {
  // The helper sets platoon_id to 0 for a size of 1, so the number has to be put back for Ann's
  // row to match.
  battle("s1", 1, "win").platoon_id = 7;
  mate("s1", 600, "Ann");
  const Json p = page();
  // Mates are found by platoon number, while the platoon, duo and trio counts and the line-ups
  // need the size, here 1.
  EXPECT_EQ(p["platoon"]["battles"], 0);
  ASSERT_EQ(p["mates"].size(), 1u);
  EXPECT_EQ(p["mates"][0]["duo"]["battles"], 0);
  EXPECT_EQ(p["mates"][0]["trio"]["battles"], 0);
  EXPECT_EQ(p["lineups"], Json::array());
}

TEST_F(Platoons, LineUpListsItsFiveMostPlayedTanks) {
  // Tanks 10..16: tank 16 three times, tank 15 twice, the rest once (names "A".."G" by id).
  for (int t = 10; t <= 16; ++t) store.tank(t, std::string(1, static_cast<char>('A' + t - 10)), 5, "mediumTank");
  int n = 0;
  // Gives each battle a new id and the same mate, so all fall into one line-up; all are wins, so
  // the win rate cannot decide the order of tanks.
  auto add = [&](int tank) {
    const std::string id = "b" + std::to_string(n++);
    battle(id, 2, "win", tank);
    mate(id, 600, "Ann");
  };
  for (int t = 10; t <= 16; ++t) add(t);
  add(16);
  add(16);
  add(15);
  const Json p = page();
  std::vector<std::string> tanks;
  for (const auto& t : p["lineups"][0]["my_tanks"]) tanks.push_back(t["tank"].get<std::string>());
  // G has 3 battles and F 2. Five tanks have one each, but only three places are left, so A, B and
  // C stay and D and E fall out.
  EXPECT_EQ(tanks, (std::vector<std::string>{"G", "F", "A", "B", "C"}));
}

TEST_F(Platoons, MatesRankedByBattles) {
  battle("p1", 2, "win");
  mate("p1", 800, "Cid");
  battle("p2", 2, "win");
  mate("p2", 800, "Cid");
  battle("p3", 2, "win");
  mate("p3", 600, "Ann");
  battle("p4", 3, "win");
  mate("p4", 600, "Ann");
  mate("p4", 900, "Dan");
  battle("p5", 2, "win");
  mate("p5", 800, "Cid");
  const Json p = page();
  EXPECT_EQ(p["mates"][0]["account_id"], 800);
  EXPECT_EQ(p["mates"][1]["account_id"], 600);
  EXPECT_EQ(p["mates"][2]["account_id"], 900);
  // Line-ups of equal counts keep key order: a key before its extensions.
  ASSERT_EQ(p["lineups"].size(), 3u);
  EXPECT_EQ(p["lineups"][0]["ids"], (Json{800}));
  EXPECT_EQ(p["lineups"][1]["ids"], (Json{600}));
  EXPECT_EQ(p["lineups"][2]["ids"], (Json{600, 900}));
}

TEST_F(Platoons, DatabaseErrors) {
  battle("p1", 2, "win");
  // Stores the queued battle, so the next call has a battle whose mates it must look up.
  page();
  ASSERT_TRUE(store.conn().exec_batch("ALTER TABLE battle_players RENAME TO gone").ok());
  // Called directly, since page() would report the expected error as a test failure.
  EXPECT_FALSE(compute_platoons(store.conn(), {}).ok());
  ASSERT_TRUE(store.conn().exec_batch("ALTER TABLE gone RENAME TO battle_players; DROP TABLE battles").ok());
  EXPECT_FALSE(compute_platoons(store.conn(), {}).ok());
}

}  // namespace
}  // namespace vantrel::pages
