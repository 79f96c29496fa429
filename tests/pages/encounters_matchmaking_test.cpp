// The players met and matchmaking pages: who the user met, with and against, and their clans;
// where the matchmaker placed the user by tier, spread, artillery and platoons, every battle
// counted once on the offset scale's counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/state.h"
#include "core/pages/armor.h"
#include "core/pages/encounters.h"
#include "core/pages/matchmaking.h"
#include "tests/support/stats_fixture.h"

namespace vantrel::pages {
namespace {

using testing::StatsDb;
using testing::StoredBattle;
using testing::StoredPlayer;

// The user's account in the stored rows. The other accounts in these tests start at 600, so no
// listed player can be taken for the user.
constexpr std::int64_t kMe = 500;

// A listed player of a battle: account, team, tank, prebattle id.
struct Listed {
  // Not explicit, so that a test can write {601, 2} inside a list. With the defaults the player is
  // on team 1, in tank 7 and in no platoon.
  Listed(std::int64_t account_, std::int64_t team_ = 1, std::int64_t tank_ = 7, std::int64_t prebattle_ = 0,
         std::string name_ = "", std::string clan_ = "")
      : account(account_),
        team(team_),
        tank(tank_),
        prebattle(prebattle_),
        name(std::move(name_)),
        clan(std::move(clan_)) {}
  std::int64_t account;
  std::int64_t team;
  std::int64_t tank;
  std::int64_t prebattle;
  std::string name;
  std::string clan;
};

// The defaults make a won battle of the user on team 1 in tank 7. The arena id has no default and
// must differ within one store, because it ties the player rows to their battle.
struct Battle {
  std::string arena;
  std::int64_t ts = 1700000000;
  std::int64_t tank = 7;  // the user's
  std::int64_t team = 1;
  // Battles of type 1 are sorted by their tiers on the offset scale; the cases use 2 and 24 for
  // battles that go to other_modes instead.
  std::int64_t bonus = 1;
  std::string result = "win";
  std::int64_t platoon = 0;
  std::vector<Listed> others;
};

// Stores the battle with the user's own row (account 500, the battle's tank, team and platoon)
// first, then the others.
void store_battle(StatsDb& store, const Battle& b) {
  StoredBattle row;
  row.arena_id = b.arena;
  row.ts = b.ts;
  row.tank_id = b.tank;
  row.team = b.team;
  row.bonus_type = b.bonus;
  row.result = b.result;
  row.platoon_id = b.platoon;
  // The size is 2 for any platoon, however many players the list puts into it.
  row.platoon_size = b.platoon > 0 ? 2 : 1;
  store.battle(row);
  // The user goes first and so gets vehicle id 1; the shots stored in later tests count on that
  // number. The others follow from 2 in list order.
  std::vector<Listed> all = {{kMe, b.team, b.tank, b.platoon, "Me", ""}};
  all.insert(all.end(), b.others.begin(), b.others.end());
  std::int64_t vehicle = 1;
  for (const Listed& l : all) {
    StoredPlayer p;
    p.arena_id = b.arena;
    p.account_id = l.account;
    p.vehicle_id = vehicle++;
    p.team = l.team;
    p.tank_id = l.tank;
    p.prebattle_id = l.prebattle;
    // A player without a name gets one from the account, such as "P601", so names differ between
    // players by default.
    p.name = l.name.empty() ? "P" + std::to_string(l.account) : l.name;
    p.clan = l.clan;
    // Worked out from the left: account 601 gives 60100 % 1000 = 100, and the user's 500 gives 0.
    p.damage = 100 * l.account % 1000;
    store.player(p);
  }
}

// Tanks 5 to 10 of their tier, 0 of tier 0, 107 a tier-7 SPG; 99 is unknown.
void add_tanks(StatsDb& store) {
  // Id and tier are the same number for these tanks, so the tank lists in the cases can be read as
  // tiers.
  for (std::int64_t tier = 5; tier <= 10; ++tier) store.tank(tier, "T" + std::to_string(tier), tier, "heavyTank");
  // This tank is listed, but its tier 0 counts as unknown, just like tank 99, which has no row at
  // all.
  store.tank(100, "T0", 0, "heavyTank");
  store.tank(107, "Arty", 7, "SPG");
}

// A random battle of the user in `tank`, with the other tanks listed (accounts from 601, the
// first on the enemy team, then alternating).
Battle tiers(const std::string& arena, std::int64_t tank, std::vector<std::int64_t> others) {
  Battle b;
  b.arena = arena;
  b.tank = tank;
  for (std::size_t i = 0; i < others.size(); ++i) {
    // 601 is an enemy, 602 a team-mate, 603 an enemy again; the user stays on team 1 by default.
    b.others.push_back({601 + static_cast<std::int64_t>(i), i % 2 == 0 ? 2 : 1, others[i]});
  }
  return b;
}

// One row of the table. Both pages are computed for every case, and the check leaves the one it
// does not need unnamed.
struct PageCase {
  std::string name;
  std::vector<Battle> battles;
  std::function<void(const Json& encounters, const Json& matchmaking)> check;
  // The fewest battles together for a player to be listed; 1 lists everyone met. It stands last so
  // that a case can leave it out.
  std::int64_t min = 1;
};

// The pointer leads into the page, which must outlive it. Null means that the account is not
// listed.
const Json* find_player(const Json& page, std::int64_t account) {
  for (const Json& p : page["players"]) {
    if (p["account_id"] == account) return &p;
  }
  return nullptr;
}

// Cuts the groups down to [key, battles] pairs in page order. Comparing the whole array therefore
// also fails on a wrong order or on an extra group with no battles.
Json keys_of(const Json& groups) {
  Json out = Json::array();
  for (const Json& g : groups) out.push_back(Json::array({g["key"], g["battles"]}));
  return out;
}

// -1 stands for an offset that has no row, which keeps it apart from a row with 0 battles.
std::int64_t offset_battles(const Json& mm, std::int64_t offset) {
  for (const Json& r : mm["offsets"]["rows"]) {
    if (r["offset"] == offset) return r["battles"].get<std::int64_t>();
  }
  return -1;
}

// The four counters are checked together because a battle put into the wrong one changes two of
// them. The whole offsets object is printed on a failure.
void expect_counters(const Json& mm, std::int64_t eligible, std::int64_t unknown, std::int64_t unsupported,
                     std::int64_t other_modes) {
  const Json& o = mm["offsets"];
  EXPECT_EQ(o["eligible"], eligible) << o;
  EXPECT_EQ(o["unknown"], unknown) << o;
  EXPECT_EQ(o["unsupported"], unsupported) << o;
  EXPECT_EQ(o["other_modes"], other_modes) << o;
}

std::vector<PageCase> page_cases() {
  std::vector<PageCase> cases;
  {
    Battle a, b;
    a.arena = "1";
    // One loss and, by default, one win against 601 make the 50 percent below. The two are never
    // on one team, so the rate with this player is null and not 0.
    a.result = "loss";
    a.others = {{601, 2}};
    b.arena = "2";
    b.ts += 100;
    b.others = {{601, 2}};
    cases.push_back({"an opponent met twice", {a, b}, [](const Json& e, const Json&) {
                       const Json* p = find_player(e, 601);
                       ASSERT_NE(p, nullptr) << e;
                       EXPECT_EQ((*p)["battles"], 2);
                       EXPECT_EQ((*p)["ally"], 0);
                       EXPECT_EQ((*p)["enemy"], 2);
                       EXPECT_EQ((*p)["wr_with"], nullptr);
                       EXPECT_EQ((*p)["wr_against"], 50.0);
                       EXPECT_EQ((*p)["last"], 1700000100);
                     }});
  }
  {
    std::vector<Battle> three;
    for (int i = 0; i < 3; ++i) {
      Battle b;
      b.arena = std::to_string(10 + i);
      b.ts += i;
      // Won, lost, won: two of three gives 200 / 3 percent.
      b.result = i == 1 ? "loss" : "win";
      b.others = {{602, 1}};
      three.push_back(b);
    }
    cases.push_back({"a team-mate in three battles, two won", three, [](const Json& e, const Json&) {
                       const Json* p = find_player(e, 602);
                       ASSERT_NE(p, nullptr) << e;
                       EXPECT_EQ((*p)["ally"], 3);
                       EXPECT_DOUBLE_EQ((*p)["wr_with"].get<double>(), 200.0 / 3.0);
                       EXPECT_EQ((*p)["wr_against"], nullptr);
                       EXPECT_EQ(e["battles"], 3);
                     }});
  }
  {
    // The newer battle is stored first: its name and tag still win.
    Battle newer, older;
    newer.arena = "21";
    newer.ts += 500;
    newer.others = {{603, 2, 7, 0, "NewName", "NEW"}};
    older.arena = "20";
    older.others = {{603, 2, 7, 0, "OldName", "OLD"}};
    cases.push_back(
        {"name and tag of the latest battle", {newer, older}, [](const Json& e, const Json&) {
           const Json* p = find_player(e, 603);
           ASSERT_NE(p, nullptr) << e;
           EXPECT_EQ((*p)["name"], "NewName");
           EXPECT_EQ((*p)["clan"], "NEW");
           // The clan's counts follow the latest tag: both battles go to NEW, and OLD gets no row.
           // The player is counted once, the meetings twice.
           EXPECT_EQ(e["clans"], Json::array({{{"ally", 0}, {"clan", "NEW"}, {"enemy", 2}, {"players", 1}}}));
         }});
  }
  {
    Battle b;
    b.arena = "30";
    b.platoon = 0;
    // The user has no platoon here. 604 shares only the 0 with the user, and 605 is in a platoon
    // the user is not in, so neither counts as platooned.
    b.others = {{604, 1, 7, 0}, {605, 1, 7, 77}};
    Battle platoon;
    platoon.arena = "31";
    platoon.platoon = 77;
    // 605 has the user's platoon id on the user's team and counts. 606 has the same id on the
    // enemy team and does not.
    platoon.others = {{605, 1, 7, 77}, {606, 2, 7, 77}};
    cases.push_back({"the own row and platoons", {b, platoon}, [](const Json& e, const Json&) {
                       EXPECT_EQ(find_player(e, kMe), nullptr);
                       EXPECT_EQ(e["players"].size(), 3u) << e;
                       EXPECT_EQ((*find_player(e, 604))["platooned"], 0);
                       EXPECT_EQ((*find_player(e, 605))["platooned"], 1);
                       EXPECT_EQ((*find_player(e, 606))["platooned"], 0);
                     }});
  }
  {
    // Sixteen clans: the one with the fewest battles together is left out.
    Battle b;
    b.arena = "40";
    for (int i = 0; i < 16; ++i) {
      b.others.push_back({700 + i, 2, 7, 0, "", "C" + std::to_string(i)});
      // C0 gets no team-mate, so it has one player and the other fifteen clans have two. That
      // makes it the one to drop.
      if (i > 0) b.others.push_back({800 + i, 1, 7, 0, "", "C" + std::to_string(i)});
    }
    cases.push_back({"sixteen clans", {b}, [](const Json& e, const Json&) {
                       ASSERT_EQ(e["clans"].size(), kMaxEncounterClans);
                       for (const Json& c : e["clans"]) EXPECT_NE(c["clan"], "C0");
                       EXPECT_EQ(e["clans"][0]["players"], 2);
                     }});
  }
  {
    Battle lacks_one = tiers("50", 8, {8, 8});
    // Only the user's row is left in this battle, so 601 and 602 are met once, below the minimum
    // of 2. The page's battle count still includes both battles.
    lacks_one.others = {};
    cases.push_back({"players below the minimum",
                     {tiers("51", 7, {6, 8}), lacks_one},
                     [](const Json& e, const Json&) {
                       EXPECT_EQ(e["players"], Json::array());
                       EXPECT_EQ(e["battles"], 2);
                     },
                     2});
  }

  cases.push_back({"tiers 6, 7 and 8 at 7", {tiers("60", 7, {6, 8, 7})}, [](const Json&, const Json& m) {
                     // The middle tier is placed by the tier above it, 7 - 8 = -1, and not by the
                     // tier 6 below, which would give 1.
                     EXPECT_EQ(offset_battles(m, -1), 1);
                     EXPECT_EQ(keys_of(m["position"]), Json::parse(R"([["Middle tier",1]])"));
                     EXPECT_EQ(keys_of(m["spread"]), Json::parse(R"([["3",1]])"));
                     expect_counters(m, 1, 0, 0, 0);
                   }});
  cases.push_back({"tiers 9 and 10 at 10 and at 9",
                   {tiers("61", 10, {9, 9}), tiers("62", 9, {10, 9})},
                   [](const Json&, const Json& m) {
                     // At the top the offset is the distance down, 10 - 9 = 1; at the bottom it is
                     // the distance up, 9 - 10 = -1.
                     EXPECT_EQ(offset_battles(m, 1), 1);
                     EXPECT_EQ(offset_battles(m, -1), 1);
                     EXPECT_EQ(keys_of(m["position"]), Json::parse(R"([["Top tier",1],["Bottom tier",1]])"));
                     EXPECT_EQ(keys_of(m["spread"]), Json::parse(R"([["2",2]])"));
                     // Row 1 is offset -1 and holds one of the two eligible battles. Row 0 holds
                     // none, so its win rate is null.
                     EXPECT_DOUBLE_EQ(m["offsets"]["rows"][1]["share"].get<double>(), 50.0);
                     EXPECT_EQ(m["offsets"]["rows"][0]["winrate"], nullptr);
                   }});
  cases.push_back({"one tier", {tiers("63", 8, {8, 8})}, [](const Json&, const Json& m) {
                     EXPECT_EQ(offset_battles(m, 0), 1);
                     EXPECT_EQ(keys_of(m["position"]), Json::parse(R"([["Single tier",1]])"));
                     EXPECT_EQ(keys_of(m["spread"]), Json::parse(R"([["1",1]])"));
                   }});
  cases.push_back({"tiers 5 to 8", {tiers("64", 6, {5, 7, 8})}, [](const Json&, const Json& m) {
                     // Four tiers do not fit the offset scale, so the battle is unsupported there.
                     // It still counts in the page's battles and in all the groups below.
                     expect_counters(m, 0, 0, 1, 0);
                     EXPECT_EQ(m["battles"], 1);
                     EXPECT_EQ(keys_of(m["position"]), Json::parse(R"([["Middle tier",1]])"));
                     EXPECT_EQ(keys_of(m["spread"]), Json::parse(R"([["4",1]])"));
                     EXPECT_EQ(keys_of(m["arty"]), Json::parse(R"([["0",1]])"));
                     // No platoon on either side is also a tie.
                     EXPECT_EQ(keys_of(m["platoons"]), Json::parse(R"([["Equal platoons",1]])"));
                   }});
  {
    Battle no_rows;
    no_rows.arena = "67";
    cases.push_back({"unknown tiers and missing lists",
                     {tiers("65", 100, {8}), tiers("66", 8, {99}), tiers("68", 99, {8})},
                     [](const Json&, const Json& m) {
                       // Three ways to an unknown tier: the user's tank has tier 0, another
                       // player's tank is not in the list, the user's tank is not in the list.
                       // Such battles stay out of the page's count and of its groups.
                       expect_counters(m, 0, 3, 0, 0);
                       EXPECT_EQ(m["battles"], 0);
                       EXPECT_EQ(m["position"], Json::array());
                       EXPECT_EQ(m["arty"], Json::array());
                     }});
    // A battle with no rows at all (not even the user's) is unknown too.
    cases.push_back({"no rows", {}, [](const Json&, const Json& m) { expect_counters(m, 0, 1, 0, 0); }});
  }
  {
    Battle other = tiers("70", 8, {8, 9});
    other.bonus = 2;
    Battle incomplete = tiers("71", 8, {99});
    incomplete.bonus = 2;
    cases.push_back({"bonus type 2", {other, incomplete}, [](const Json&, const Json& m) {
                       // The mode is decided before the tiers: the second battle lists the unknown
                       // tank 99 and still goes to other_modes, not to unknown. Only the first has
                       // a complete list, so the page counts one battle.
                       expect_counters(m, 0, 0, 0, 2);
                       EXPECT_EQ(m["battles"], 1);
                       EXPECT_EQ(keys_of(m["position"]), Json::parse(R"([["Bottom tier",1]])"));
                       EXPECT_EQ(keys_of(m["spread"]), Json::parse(R"([["2",1]])"));
                     }});
  }
  // The user's SPG and six more make seven, four on the user's team and three on the other. The
  // battle is filed under the key "6".
  cases.push_back({"seven SPGs", {tiers("72", 107, {107, 107, 107, 107, 107, 107, 7})}, [](const Json&, const Json& m) {
                     EXPECT_EQ(keys_of(m["arty"]), Json::parse(R"([["6",1]])"));
                   }});
  {
    Battle b = tiers("73", 8, {});
    b.platoon = 5;
    // The user's team has platoons 5 and 6, and 604 is in none. The enemy team has platoon 9
    // alone: the id -3 must not add a second one, or the teams would be equal.
    b.others = {{601, 1, 8, 5}, {602, 1, 8, 6}, {603, 1, 8, 6}, {604, 1, 8, 0},
                {605, 2, 8, 9}, {606, 2, 8, 9}, {607, 2, 8, -3}};
    cases.push_back({"two platoons against one", {b}, [](const Json&, const Json& m) {
                       EXPECT_EQ(keys_of(m["platoons"]), Json::parse(R"([["More platoons on your team",1]])"));
                     }});
  }
  {
    // Every kind at once: each battle lands in exactly one counter.
    std::vector<Battle> mix = {tiers("80", 7, {6, 8}), tiers("81", 6, {5, 8}), tiers("82", 99, {8}),
                               tiers("83", 8, {8})};
    // This makes arena 83 a battle of another mode although its tiers are all known.
    mix[3].bonus = 24;
    Battle b = tiers("84", 8, {7});
    b.result = "loss";
    mix.push_back(b);
    cases.push_back({"each battle counted once", mix, [](const Json&, const Json& m) {
                       // Eligible are arenas 80 and 84, unknown is 82 and another mode is 83.
                       // Arena 81 lists only the tiers 5, 6 and 8 but is unsupported, because the
                       // distance from 5 to 8 decides and not the number of different tiers.
                       expect_counters(m, 2, 1, 1, 1);
                       // Only arena 82, with its unknown tank, is left out: unsupported battles
                       // and other modes are part of this count.
                       EXPECT_EQ(m["battles"], 4);
                       // Row 3 is offset 1, where arena 84 lands with 8 - 7. The share is taken of
                       // the two eligible battles, not of all five.
                       EXPECT_DOUBLE_EQ(m["offsets"]["rows"][3]["share"].get<double>(), 50.0);
                       EXPECT_EQ(m["offsets"]["rows"][3]["winrate"], 0.0);
                       EXPECT_EQ(m["offsets"]["rows"][1]["winrate"], 100.0);
                     }});
  }
  return cases;
}

TEST(PlayersMetAndMatchmaking, Cases) {
  for (const PageCase& c : page_cases()) {
    SCOPED_TRACE(c.name);
    // A new store for each case, so arena ids and players cannot carry over from one to the next.
    StatsDb store;
    add_tanks(store);
    for (const Battle& b : c.battles) store_battle(store, b);
    // A case with no battles means one battle without player rows. Its tank has a known tier, so
    // the missing list alone makes it unknown.
    if (c.battles.empty()) {
      StoredBattle lone;
      lone.arena_id = "90";
      lone.tank_id = 8;
      store.battle(lone);
    }
    auto encounters = compute_encounters(store.conn(), db::Filter{}, c.min);
    ASSERT_TRUE(encounters.ok()) << encounters.error().to_string();
    auto matchmaking = compute_matchmaking(store.conn(), db::Filter{});
    ASSERT_TRUE(matchmaking.ok()) << matchmaking.error().to_string();
    c.check(*encounters, *matchmaking);
  }
}

db::Filter of_tank(std::int64_t tank) {
  db::Filter f;
  f.tank_id = tank;
  return f;
}

// NULLs in battle_players (a Maneuvers pack import can store them): a NULL text reads as empty, a
// NULL number passes over the row; all three pages answer for every filter.
TEST(PlayersMetAndMatchmaking, NullRowsLeaveThePagesAnswering) {
  StatsDb store;
  add_tanks(store);
  store_battle(store, tiers("1", 8, {9, 8, 8}));
  store.sql("UPDATE battle_players SET name=NULL, clan=NULL WHERE account_id=601");
  store.sql("UPDATE battle_players SET team=NULL WHERE account_id=602");
  store.sql("UPDATE battle_players SET tank_id=NULL WHERE account_id=603");
  // This takes the vehicle id from the user's row, so the user can no longer be matched to shots
  // by it.
  store.sql("UPDATE battle_players SET vehicle_id=NULL WHERE account_id=500");
  // The shot has no time, and its target is the vehicle id the user's row has just lost. The armor
  // page must answer without counting it as a received hit.
  store.sql(
      "INSERT INTO shots(arena_id,t,attacker,target,component,effect,sx,sy,sz,ex,ey,ez,shell,damage) "
      "VALUES('1',NULL,2,1,1,4,0,0,0,0,0,0,2,100)");
  // The user's tank is 8, so the battle passes both filters and both must give the same answers.
  for (const db::Filter& f : {db::Filter{}, of_tank(8)}) {
    auto e = compute_encounters(store.conn(), f, 1);
    ASSERT_TRUE(e.ok()) << e.error().to_string();
    const Json* nameless = find_player(*e, 601);
    ASSERT_NE(nameless, nullptr) << *e;
    EXPECT_EQ((*nameless)["name"], "");
    EXPECT_EQ((*nameless)["clan"], "");
    // Without a team, 602 is neither ally nor enemy and is passed over. 603 lacks only the tank,
    // which this page does not need to list a player.
    EXPECT_EQ(find_player(*e, 602), nullptr);
    EXPECT_NE(find_player(*e, 603), nullptr);
    auto m = compute_matchmaking(store.conn(), f);
    ASSERT_TRUE(m.ok()) << m.error().to_string();
    // The team list without the two passed-over rows: tiers 8 and 9, the user at 8.
    EXPECT_EQ(keys_of((*m)["position"]), Json::parse(R"([["Bottom tier",1]])"));
    auto a = compute_armor(store.conn(), f);
    ASSERT_TRUE(a.ok()) << a.error().to_string();
    EXPECT_EQ((*a)["received"]["total"]["hits"], 0);
  }
  // Another kind than the column's is the error of the pages that show the battle.
  store.sql("UPDATE battle_players SET damage='x' WHERE account_id=601");
  // The same row now has a text in two number columns, and each page below reports the one that
  // stops it.
  store.sql("UPDATE battle_players SET prebattle_id='x' WHERE account_id=601");
  auto e = compute_encounters(store.conn(), db::Filter{}, 1);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().message(), "Invalid column type Text at index: 5, name: damage");
  auto m = compute_matchmaking(store.conn(), db::Filter{});
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().message(), "Invalid column type Text at index: 3, name: prebattle_id");
  // The user has no battle in tank 9, so the broken row is outside the filter and does no harm.
  EXPECT_TRUE(compute_matchmaking(store.conn(), of_tank(9)).ok());
}

// Over many battles the players and the shots are read in runs side by side: the three pages
// answer as with the single read (a transaction on the connection keeps it reading alone). The
// same players meet the user in battles whose times repeat out of storage order, with another name
// in each, so that the latest name comes from the right run; tanks of unknown tier, SPGs and
// platoons spread the team lists over the runs' edges; more hits than the page shows as points.
TEST(PlayersMetAndMatchmaking, ReadInRunsTheyAnswerAsReadAlone) {
  StatsDb store;
  add_tanks(store);
  // One transaction around all the inserts avoids a commit for each. It must be closed before the
  // first three reads, or they would read alone too.
  store.sql("BEGIN");
  for (int i = 0; i < 4500; ++i) {
    Battle b;
    b.arena = std::to_string(100000 + i);
    // 7919 and 1500 have no common factor, so the 4500 battles use each of the 1500 times exactly
    // three times, in a scattered order: 0, 419, 838 and so on.
    b.ts = 1700000000 + (i * 7919) % 1500;
    b.tank = 5 + i % 6;
    b.team = 1 + i % 2;
    b.result = i % 3 == 0 ? "loss" : "win";
    b.platoon = i % 5 == 0 ? 40 + i % 7 : 0;
    for (int k = 0; k < 6; ++k) {
      // Steps of 11 give the six players of a battle different accounts, and steps of 3 from
      // battle to battle go through all 40, from 600 to 639.
      const std::int64_t account = 600 + (i * 3 + k * 11) % 40;
      // The second player drives the SPG in every fourth battle and the unknown tank 99 in the
      // others; this alone decides whether a battle's list is complete.
      const std::int64_t tank = k == 1 ? (i % 4 == 0 ? 107 : 99) : 5 + (i + k) % 6;
      // Even positions are on the user's team, odd ones on the other: 3 - team turns 1 into 2 and
      // 2 into 1.
      const std::int64_t team = k % 2 == 0 ? b.team : 3 - b.team;
      // The first player shares the user's platoon, or has 0 when there is none. The fourth, an
      // enemy, always has a platoon id from 70 to 72.
      b.others.push_back({account, team, tank, k == 0 ? b.platoon : (k == 3 ? 70 + i % 3 : 0),
                          "N" + std::to_string(account) + "-" + std::to_string(i), "C" + std::to_string(i % 9)});
    }
    store_battle(store, b);
    // Hits on the user (vehicle 1) and by the user, of several kinds.
    for (int k = 0; k < 3; ++k) {
      // Two of the three shots hit vehicle 1, from vehicles 2 and 4, and the middle one goes from
      // vehicle 1 to vehicle 3. In all that is 9000 shots at the user and 4500 by the user.
      store.sql(
          "INSERT INTO shots(arena_id,t,attacker,target,component,effect,sx,sy,sz,ex,ey,ez,shell,damage) "
          "VALUES(?1,?2,?3,?4,?5,?6,10,20,30,?7,100,200,?8,?9)",
          {b.arena, 10.5 * k + i % 60, k == 1 ? 1 : 2 + k, k == 1 ? 3 : 1, i % 4, (i + k) % 7, (i * 13) % 256, k % 5,
           100 + i % 50});
    }
  }
  store.sql("COMMIT");
  auto armor = compute_armor(store.conn(), db::Filter{});
  ASSERT_TRUE(armor.ok()) << armor.error().to_string();
  auto encounters = compute_encounters_text(store.conn(), db::Filter{}, 1);
  ASSERT_TRUE(encounters.ok()) << encounters.error().to_string();
  auto matchmaking = compute_matchmaking(store.conn(), db::Filter{});
  ASSERT_TRUE(matchmaking.ok()) << matchmaking.error().to_string();
  // The open transaction makes the same three calls read alone, over unchanged rows, for the
  // comparison below.
  store.sql("BEGIN");
  auto encounters_alone = compute_encounters_text(store.conn(), db::Filter{}, 1);
  auto matchmaking_alone = compute_matchmaking(store.conn(), db::Filter{});
  auto armor_alone = compute_armor(store.conn(), db::Filter{});
  store.sql("COMMIT");
  ASSERT_TRUE(encounters_alone.ok() && matchmaking_alone.ok() && armor_alone.ok());
  EXPECT_EQ(*armor, *armor_alone);
  EXPECT_EQ((*armor)["received"]["points"].size(), kMaxHitPoints);
  EXPECT_EQ((*armor)["dealt"]["total"]["hits"], 4500);
  // These are compared as text, so the order of the players and the way numbers are written must
  // match as well.
  EXPECT_EQ(*encounters, *encounters_alone);
  EXPECT_EQ(*matchmaking, *matchmaking_alone);
  EXPECT_EQ(Json::parse(*encounters)["players"].size(), 40u);
  // Complete are the battles with an SPG listed (every fourth): the others list a tank of no tier.
  EXPECT_EQ((*matchmaking)["battles"], 1125);
}

class PlayersMetCommand : public testing::PageTest {};

// `min` absent and 3 answer alike under two keys; another min is another answer; a fraction is
// an argument error.
TEST_F(PlayersMetCommand, MinAndItsCacheKey) {
  // Three battles with the same two players put both exactly at 3 meetings: the default minimum
  // lists them, 4 lists nobody.
  add_tanks(store);
  Battle a = tiers("1", 8, {8, 8});
  store_battle(store, a);
  a.arena = "2";
  a.ts += 10;
  store_battle(store, a);
  a.arena = "3";
  a.ts += 10;
  store_battle(store, a);
  const Json absent = invoke("encounters", R"({"filter":{}})");
  ASSERT_FALSE(absent.contains("error")) << absent;
  EXPECT_EQ(absent["players"].size(), 2u);
  EXPECT_EQ(invoke("encounters", R"({"filter":{},"min":3})"), absent);
  EXPECT_EQ(invoke("encounters", R"({"filter":{},"min":null})"), absent);
  EXPECT_EQ(invoke("encounters", R"({"filter":{},"min":4})")["players"], Json::array());
  std::vector<std::string> keys;
  {
    app::AppState* state = app::lookup_app_state(*app);
    ASSERT_NE(state, nullptr);
    // The cache is read under its lock, and the braces release it before the next command is
    // invoked.
    std::lock_guard lock(state->view_cache.lock);
    for (const auto& [key, view] : state->view_cache.cache.entries) {
      if (key.starts_with("encounters:")) keys.push_back(key);
    }
  }
  // The order of the cache entries is not part of the test, so the keys are sorted: 3, 4, then
  // null.
  std::sort(keys.begin(), keys.end());
  // The key spells out the filter with every field at its default, although the commands sent an
  // empty object.
  const std::string filter =
      R"({"days":null,"bonus_types":null,"tank_id":null,"map":null,"platoon":null,"tier":null,"mate":null,)"
      R"("since":null,"until":null,"difficulties":null,"clan":false,"family":null})";
  // Four calls leave three keys: a missing min and a null one share the last, while 3 has its own
  // although its answer is the same.
  EXPECT_EQ(keys, (std::vector<std::string>{"encounters:[" + filter + ",3]", "encounters:[" + filter + ",4]",
                                            "encounters:[" + filter + ",null]"}));
  EXPECT_EQ(invoke("encounters", R"({"filter":{},"min":2.5})")["error"],
            "invalid args `min` for command `encounters`: invalid type: floating point `2.5`, expected i64");
  // All tanks in the three battles are tier 8, so each battle is eligible.
  EXPECT_EQ(invoke("matchmaking", R"({"filter":{}})")["offsets"]["eligible"], 3);
}

}  // namespace
}  // namespace vantrel::pages
