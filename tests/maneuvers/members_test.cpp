// A team member's row: results, means and shares of the side's output, first and lone deaths,
// records per class and tank, the recommended class and tank with its reason, the squares held at
// 1:30, the user's marks and who the user is; and the line-up text of a side.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/db/context.h"
#include "core/db/loader.h"
#include "core/maneuvers/facts.h"
#include "core/maneuvers/members.h"
#include "core/status/feedback.h"

namespace vantrel {
namespace member_cases {

using maneuvers::ManeuversBattleFacts;
using maneuvers::ManeuversPlayer;

// The member and the user are two accounts, so a member's row is not the user's own unless a test
// changes the recorder or passes an account.
constexpr std::int64_t kMember = 7001;
constexpr std::int64_t kUser = 500;

// One battle of the member: its tank, damage and result.
struct Played {
  // The cases fill this type by position, as in {10, 3000, true}, so the order of the fields must
  // stay.
  std::int64_t tank_id = 1;
  double damage = 0;
  bool won = false;
};

// The tank list of the cases: heavies 10-13, mediums 20-21, light 30, TD 40, artillery 50.
db::StatsContext tank_list() {
  db::StatsContext context;
  // The given name serves as the short name too, so the checks cannot tell which of the two a row
  // shows.
  auto add = [&](std::int64_t id, const char* name, const char* type) {
    db::TankInfo t;
    t.tank_id = id;
    t.name = name;
    t.short_name = name;
    t.type = type;
    context.tanks[id] = t;
  };
  add(10, "IS-7", "heavyTank");
  add(11, "E 100", "heavyTank");
  add(12, "Maus", "heavyTank");
  add(13, "T110E5", "heavyTank");
  add(20, "Obj. 140", "mediumTank");
  add(21, "T-62A", "mediumTank");
  add(30, "T-100 LT", "lightTank");
  add(40, "Grille 15", "AT-SPG");
  add(50, "Conqueror GC", "SPG");
  return context;
}

// The member's battles, each with the member first on its side and a mate (account 7002) beside.
struct Member {
  db::StatsContext context = tank_list();
  // Deques, because adding at the end of one leaves references to its elements valid. The facts
  // point at their rows, and tests hold on to the facts returned by add() while they add more; a
  // vector could move both.
  std::deque<db::BattleRow> rows;
  std::deque<ManeuversBattleFacts> facts;
  // Filled by row(), as pointers into the facts above.
  std::vector<maneuvers::MemberBattle> battles;
  std::vector<const ManeuversBattleFacts*> analysed;

  // Returns the new facts so that a test can set further figures on them before row() is called.
  ManeuversBattleFacts& add(const Played& p, const std::string& map = "02_malinovka") {
    db::BattleRow& row = rows.emplace_back();
    row.arena_id = "b" + std::to_string(rows.size());
    row.map_name = map;
    // The recorder is the user and not the member, which is what makes "is_me" false by default.
    row.account_id = kUser;
    ManeuversBattleFacts& f = facts.emplace_back();
    f.battle = &row;
    f.won = p.won;
    ManeuversPlayer me;
    me.account_id = kMember;
    me.name = "Member";
    me.tank_id = p.tank_id;
    const auto it = context.tanks.find(p.tank_id);
    // A tank missing from the list gets an empty type, which later counts as the class Other.
    me.tank_type = it == context.tanks.end() ? "" : it->second.type;
    me.damage = p.damage;
    ManeuversPlayer mate;
    mate.account_id = 7002;
    mate.tank_id = 20;
    mate.tank_type = "mediumTank";
    // The member must stay at index 0, since row() takes that entry as the member's own line.
    f.own = {me, mate};
    return f;
  }
  // Fixes the list of the member's battles once every battle is added.
  Json row(double prior = 50, const std::map<std::int64_t, status::PlayerMarks>& marks = {},
           std::optional<std::int64_t> own_account = std::nullopt) {
    // Both lists are built anew, so row() can be called repeatedly on the same battles with other
    // marks or another account. The pointers go into each battle's own side, so that side must not
    // grow once they are taken.
    battles.clear();
    analysed.clear();
    for (const auto& f : facts) {
      battles.push_back({&f, &f.own[0]});
      analysed.push_back(&f);
    }
    return maneuvers::evaluate_member(context, prior, marks, analysed, kMember, battles, own_account);
  }
};

TEST(MemberRow, MeansSharesAndDeathsOverTheMembersBattles) {
  Member m;
  // The two heavy battles give 3000 and 0 damage, and the third, in a medium, gives 0. The means
  // below therefore divide by 3, even where a battle has no figure of its own.
  ManeuversBattleFacts& a = m.add({10, 3000, true});
  a.own[0].assist = 1000;
  a.own[0].blocked = 2000;
  a.own[0].kills = 3;
  a.own[0].spotted = 2;
  a.own[0].damage_received = 1500;
  a.own[0].life_time = 420;
  a.own[0].dropped_cap = 10;
  a.own[0].survived = true;
  a.own[1].damage = 1000;
  a.own[1].spotted = 6;
  a.first_loss = 7002;
  a.lone_deaths = {kMember, kMember};  // counted once
  ManeuversBattleFacts& b = m.add({10, 0, false}, "05_prohorovka");
  b.own[0].life_time = 100;
  b.own[0].name = "Renamed";
  b.own[1].assist = 400;
  b.first_loss = kMember;
  // A battle in which the whole side dealt nothing still counts in n.
  m.add({20, 0, false});
  const Json r = m.row();

  EXPECT_EQ(r.at("account_id"), kMember);
  EXPECT_EQ(r.at("battles"), 3);
  EXPECT_EQ(r.at("wins"), 1);
  // The rate is a percentage: 1 win in 3 battles is 33.3, not 0.333.
  EXPECT_DOUBLE_EQ(r.at("winrate").get<double>(), 100.0 / 3.0);
  EXPECT_DOUBLE_EQ(r.at("damage").get<double>(), 1000.0);
  EXPECT_DOUBLE_EQ(r.at("assist").get<double>(), 1000.0 / 3.0);
  EXPECT_DOUBLE_EQ(r.at("blocked").get<double>(), 2000.0 / 3.0);
  EXPECT_DOUBLE_EQ(r.at("kills").get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(r.at("spotted").get<double>(), 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(r.at("taken").get<double>(), 500.0);
  // 420 and 100 seconds, and 0 for the third battle, where no life time was set.
  EXPECT_DOUBLE_EQ(r.at("life").get<double>(), 520.0 / 3.0);
  EXPECT_DOUBLE_EQ(r.at("dropped_cap").get<double>(), 10.0 / 3.0);
  EXPECT_DOUBLE_EQ(r.at("survival").get<double>(), 100.0 / 3.0);
  // Battle a: 3000 of 4000 damage, output 4000 of 5000, 2 of 8 spots; battle b: no damage, output
  // 0 of 200, no spots; battle c: nothing at all.
  EXPECT_DOUBLE_EQ(r.at("damage_share").get<double>(), 0.75 / 3.0 * 100.0);
  // A share is worked out per battle and then averaged over the three. One battle gives 80 percent
  // and the others 0, so the result is about 26.7. A side that has nothing to share counts as 0,
  // which avoids a division by zero.
  EXPECT_DOUBLE_EQ(r.at("contribution").get<double>(), 80.0 / 3.0);
  EXPECT_DOUBLE_EQ(r.at("spot_share").get<double>(), 0.25 / 3.0 * 100.0);
  // The mate was the first loss in battle a and the member in battle b, so one of the two counts.
  EXPECT_EQ(r.at("first_deaths"), 1);
  EXPECT_EQ(r.at("lone_deaths"), 1);
  EXPECT_EQ(r.at("name"), "Member");  // the name in the first battle
  // Equal values pass whether they are whole or not, so the number types are checked separately.
  EXPECT_TRUE(r.at("winrate").is_number_float());
  EXPECT_TRUE(r.at("battles").is_number_integer());

  // The class with more battles stands first. The heavies' mean is 3000 and 0 over 2 battles,
  // their rate 1 win in 2.
  EXPECT_EQ(r.at("classes"), Json::parse(R"([
    {"battles":2,"class":"Heavy","damage":1500.0,"winrate":50.0,"wins":1},
    {"battles":1,"class":"Medium","damage":0.0,"winrate":0.0,"wins":0}])"));
  EXPECT_EQ(r.at("tanks"), Json::parse(R"([
    {"battles":2,"class":"Heavy","damage":1500.0,"name":"IS-7","tank_id":10,"winrate":50.0,"wins":1},
    {"battles":1,"class":"Medium","damage":0.0,"name":"Obj. 140","tank_id":20,"winrate":0.0,"wins":0}])"));
  // Heavy is the one class with 2 battles: the short reason.
  EXPECT_EQ(r.at("recommend"), Json::parse(R"({"class":"Heavy","sure":false,"tank":"IS-7","tank_id":10,
    "why":"1 of 2 won, 1,500 average damage"})"));
  // Without an entry in the marks the value is null; an entry without marks gives zeros instead.
  EXPECT_TRUE(r.at("marks").is_null());
  EXPECT_EQ(r.at("openings"), Json::object());
  EXPECT_EQ(r.at("is_me"), false);
  // Json objects keep their keys sorted, so the list is alphabetical. It names the complete set: a
  // field added to the row has to be added here too.
  const std::vector<std::string> keys = {"account_id",   "assist",   "battles",      "blocked",     "classes",
                                         "contribution", "damage",   "damage_share", "dropped_cap", "first_deaths",
                                         "is_me",        "kills",    "life",         "lone_deaths", "marks",
                                         "name",         "openings", "recommend",    "spot_share",  "spotted",
                                         "survival",     "taken",    "tanks",        "winrate",     "wins"};
  std::vector<std::string> written;
  for (const auto& item : r.items()) written.push_back(item.key());
  EXPECT_EQ(written, keys);
}

TEST(MemberRow, TheRecommendationWeighsEachClassTowardTheTeamsWinRate) {
  // A case gives the battles, the team's win rate as the prior and the whole expected
  // recommendation, whose null stands for none.
  struct Case {
    const char* what;
    std::vector<Played> played;
    double prior;
    Json recommend;
  };
  // Makes `count` battles with the same tank and damage, of which the first `wins` are won.
  auto runs = [](std::int64_t tank, double damage, int wins, int count) {
    std::vector<Played> out;
    for (int i = 0; i < count; ++i) out.push_back({tank, damage, i < wins});
    return out;
  };
  auto join = [](std::vector<Played> a, const std::vector<Played>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The score adds four battles at the prior. In "heavies against lights" at 60 percent, 5 of 6
  // becomes 7.4 of 10, or 74, and 1 of 4 becomes 3.4 of 8, or 42.5. A class with a single battle
  // is no candidate, and with one candidate the reason has no comparison. Averages are cut, not
  // rounded: 2345.7 is written 2,345. Four battles are not yet sure, five are.
  const Case cases[] = {
      {"one battle", runs(10, 2000, 1, 1), 50, nullptr},
      {"one battle per class", join(runs(10, 2000, 1, 1), runs(30, 500, 0, 1)), 50, nullptr},
      {"heavies against lights", join(runs(30, 900, 1, 4), join(runs(10, 2345.7, 3, 3), runs(11, 2345.7, 2, 3))), 60,
       Json::parse(R"({"class":"Heavy","sure":true,"tank":"IS-7","tank_id":10,
         "why":"5 of 6 won in heavies (2,345 average damage), against 1 of 4 in lights"})")},
      {"one candidate class", join(runs(21, 1234.5, 3, 4), runs(30, 100, 1, 1)), 50,
       Json::parse(R"({"class":"Medium","sure":false,"tank":"T-62A","tank_id":21,
         "why":"3 of 4 won, 1,234 average damage"})")},
      {"equal scores", join(runs(10, 1000, 1, 2), runs(20, 3000, 1, 2)), 50,
       Json::parse(R"({"class":"Medium","sure":false,"tank":"Obj. 140","tank_id":20,
         "why":"1 of 2 won in mediums (3,000 average damage), against 1 of 2 in heavies"})")},
      {"five battles are sure", join(runs(12, 1999.9, 2, 3), runs(13, 1999.9, 1, 2)), 50,
       Json::parse(R"({"class":"Heavy","sure":true,"tank":"Maus","tank_id":12,
         "why":"3 of 5 won, 1,999 average damage"})")},
      {"equal tank scores go to the higher id", join(runs(12, 999, 1, 2), runs(13, 999, 1, 2)), 50,
       Json::parse(R"({"class":"Heavy","sure":false,"tank":"T110E5","tank_id":13,
         "why":"2 of 4 won, 999 average damage"})")},
      {"a tank missing from the list", join(runs(999, 1234567, 2, 2), runs(40, 10, 0, 2)), 50,
       Json::parse(R"({"class":"Other","sure":false,"tank":"","tank_id":999,
         "why":"2 of 2 won in other tanks (1,234,567 average damage), against 0 of 2 in TDs"})")},
      {"an average beyond the 64-bit range", runs(10, 1e30, 1, 2), 50,
       Json::parse(R"({"class":"Heavy","sure":false,"tank":"IS-7","tank_id":10,
         "why":"1 of 2 won, 9,223,372,036,854,775,807 average damage"})")},
      {"artillery", join(runs(50, 10, 0, 2), runs(40, 10, 2, 2)), 0,
       Json::parse(R"({"class":"TD","sure":false,"tank":"Grille 15","tank_id":40,
         "why":"2 of 2 won in TDs (10 average damage), against 0 of 2 in artillery"})")},
  };
  for (const Case& c : cases) {
    // A new member for each case, since battles pile up in it.
    Member m;
    for (const Played& p : c.played) m.add(p);
    // The same prior weighs the tanks inside the chosen class: 2 of 3 in the Maus gives 4 of 7,
    // about 57, against 3 of 6, or 50, for the T110E5.
    const Json r = m.row(c.prior);
    EXPECT_EQ(r.at("recommend"), c.recommend) << c.what << ": " << r.at("recommend").dump();
  }
}

TEST(MemberRow, ABestClassWithoutAListedTankOfItHasNoTank) {
  Member m;
  // The stored line calls the tank a heavy one, the tank list a medium one.
  for (int i = 0; i < 2; ++i) m.add({20, 100, true}).own[0].tank_type = "heavyTank";
  const Json r = m.row();
  // The class is counted from the type stored with the battle, but the tank must belong to that
  // class by the tank list. Tank 20 is listed as a medium, so no heavy is left to name and both
  // tank fields are null.
  EXPECT_EQ(r.at("recommend").at("class"), "Heavy");
  EXPECT_TRUE(r.at("recommend").at("tank").is_null());
  EXPECT_TRUE(r.at("recommend").at("tank_id").is_null());
  EXPECT_EQ(r.at("tanks")[0].at("class"), "Medium");
}

TEST(MemberRow, OpeningSquaresPerMapInSquareOrder) {
  Member m;
  // A square held by the member; the class label plays no part in the counts below.
  auto square = [](const char* name) { return maneuvers::OpeningSquare{"Heavy", kMember, name}; };
  // The second entry belongs to the mate, so C1 must not appear in the member's squares.
  m.add({10, 0, true}, "05_prohorovka").openings = {square("B3"), {"Medium", 7002, "C1"}};
  m.add({10, 0, false}, "05_prohorovka").openings = {square("A1")};
  m.add({10, 0, true}, "05_prohorovka").openings = {square("A0")};
  // The second battle begun in B3, also won: the square then has 2 battles and 2 wins in one
  // entry.
  m.add({10, 0, true}, "05_prohorovka").openings = {square("B3")};
  m.add({10, 0, true}, "02_malinovka").openings = {square("K1")};
  const Json r = m.row();
  // Squares are sorted as plain text, so A0 precedes A1 although 0 marks the last column of the
  // grid.
  EXPECT_EQ(r.at("openings"), Json::parse(R"({
    "02_malinovka":[{"battles":1,"square":"K1","wins":1}],
    "05_prohorovka":[{"battles":1,"square":"A0","wins":1},{"battles":1,"square":"A1","wins":0},
                     {"battles":2,"square":"B3","wins":2}]})"));
}

TEST(MemberRow, MarksAndWhoTheUserIs) {
  status::PlayerMarks marked;
  marked.good = 2;
  marked.bad = 1;
  marked.reasons = {{"calls", 2}, {"toxic", -1}};
  // The user's entry is there so that picking the wrong account would show up as zeros.
  const std::map<std::int64_t, status::PlayerMarks> marks = {{kMember, marked}, {kUser, {}}};
  {
    Member m;
    m.add({10, 0, true});
    const Json r = m.row(50, marks);
    // A reason keeps its sign: the count for "toxic" stays negative.
    EXPECT_EQ(r.at("marks"), Json::parse(R"({"bad":1,"good":2,"reasons":{"calls":2,"toxic":-1}})"));
    // This battle was recorded by the user, another account than the member, and no own account is
    // given.
    EXPECT_EQ(r.at("is_me"), false);
  }
  {
    // The member is the recorder of the first analysed battle: the user, unless the user's
    // account is known and is another one (a clan mate's imported battle).
    Member m;
    m.add({10, 0, true});
    // Turns the battle into one that the member recorded, which is the sole hint at who the user
    // is as long as no account is passed.
    m.rows.front().account_id = kMember;
    EXPECT_EQ(m.row(50, marks).at("is_me"), true);
    // A known account outranks the recorder, so the member is not taken for the user here.
    EXPECT_EQ(m.row(50, marks, kUser).at("is_me"), false);
    EXPECT_EQ(m.row(50, marks, kMember).at("is_me"), true);
  }
  {
    Member m;
    m.add({10, 0, true});
    const std::map<std::int64_t, status::PlayerMarks> bare = {{kMember, {}}};
    EXPECT_EQ(m.row(50, bare).at("marks"), Json::parse(R"({"bad":0,"good":0,"reasons":{}})"));
    // The reverse case: the recorder is someone else, but the known account is the member's.
    EXPECT_EQ(m.row(50, bare, kMember).at("is_me"), true);
  }
}

TEST(MemberRow, OneBattleGivesWholeRatesAndNoRecommendation) {
  // Both outcomes are run because one battle gives the two extreme rates, 0 and 100.
  for (bool won : {true, false}) {
    Member m;
    m.add({10, 500, won}).own[0].survived = won;
    const Json r = m.row();
    EXPECT_DOUBLE_EQ(r.at("winrate").get<double>(), won ? 100.0 : 0.0);
    EXPECT_DOUBLE_EQ(r.at("survival").get<double>(), won ? 100.0 : 0.0);
    // Even a single win is no ground for a recommendation, as a class needs two battles.
    EXPECT_TRUE(r.at("recommend").is_null());
  }
}

TEST(MemberRow, ClassHelpers) {
  const db::StatsContext context = tank_list();
  EXPECT_TRUE(maneuvers::tank_in_class(context.tanks, "Heavy", 10));
  // Labels are compared exactly, including their case.
  EXPECT_FALSE(maneuvers::tank_in_class(context.tanks, "heavy", 10));
  // A tank that the list doesn't know belongs to Other, and an empty label does not stand for that
  // class.
  EXPECT_TRUE(maneuvers::tank_in_class(context.tanks, "Other", 12345));
  EXPECT_FALSE(maneuvers::tank_in_class(context.tanks, "", 12345));
  // Empty and unknown labels share the wording of Other, so a reason text has a noun even then.
  const std::map<std::string, std::string> plurals = {
      {"Heavy", "heavies"},       {"Medium", "mediums"},    {"Light", "lights"}, {"TD", "TDs"},
      {"Artillery", "artillery"}, {"Other", "other tanks"}, {"", "other tanks"}, {"heavy", "other tanks"}};
  for (const auto& [label, plural] : plurals) EXPECT_EQ(maneuvers::class_plural(label), plural) << label;
  // Four extra battles at 60 percent are 2.4 wins, so 5 of 6 scores 74 instead of the plain 83.3.
  // This keeps a short run of wins from outweighing a long record.
  EXPECT_DOUBLE_EQ(maneuvers::member_score(5, 6, 60), (5 + 2.4) / 10 * 100);
}

TEST(LineUp, ClassesInTheirOrderWithoutUnknownTanks) {
  // Sets just the tank type of each player, the one field these cases vary.
  auto side = [](const std::vector<std::string>& types) {
    std::vector<ManeuversPlayer> out;
    for (const auto& t : types) {
      ManeuversPlayer p;
      p.tank_type = t;
      out.push_back(p);
    }
    return out;
  };
  // The separator is a middle dot with a space on either side, placed between parts but not after
  // the last.
  const std::string dot = " \u00b7 ";
  // The classes come as Heavy, Medium, TD, Light and Artillery whatever the order of the players.
  // A class without a player is left out, and an empty or unknown type is dropped where a member's
  // row would call it Other. A side of such tanks alone gives the same empty text as no side at
  // all.
  struct Case {
    std::vector<std::string> types;
    std::string text;
  } cases[] = {
      {{"AT-SPG", "heavyTank", "mediumTank", "heavyTank", "AT-SPG", "heavyTank", "mediumTank"},
       "3 Heavy" + dot + "2 Medium" + dot + "2 TD"},
      {{"", "", "", "", "", "", ""}, ""},
      {{}, ""},
      {{"SPG", "lightTank", "unknown", "AT-SPG", "mediumTank", "heavyTank"},
       "1 Heavy" + dot + "1 Medium" + dot + "1 TD" + dot + "1 Light" + dot + "1 Artillery"},
      {{"lightTank", "lightTank"}, "2 Light"},
  };
  for (const Case& c : cases) EXPECT_EQ(maneuvers::lineup_text(side(c.types)), c.text);
}

}  // namespace member_cases
}  // namespace vantrel
