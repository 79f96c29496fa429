// The armour hits page: each hit's side, part, face, shell and point, counted from the stored
// shots of the user's battles, and the command's answer on an empty database.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/pages/armor.h"
#include "tests/support/stats_fixture.h"

namespace vantrel::pages {
namespace {

using testing::StatsDb;
using testing::StoredBattle;
using testing::StoredPlayer;

// One row of shots; the defaults are an enemy's (vehicle 20) AP penetration of the user's hull
// (vehicle 1), entering the front band.
struct Shot {
  // Matches the battle that `shots` stores, so a case names an arena only when it needs a second
  // battle.
  std::string arena = "1";
  db::Value t = 10.0;
  // The numbers are `db::Value` so that a case can store a NULL or a mistyped value in a single
  // column.
  db::Value attacker = 20, target = 1, component = 1, effect = 4;
  // The s values are where the shell enters the hit box and the e values where its path ends. Here
  // z falls from 252 to 240, a travel of 12 inward from the front band, while x and y stay in the
  // middle.
  db::Value sx = 128, sy = 128, sz = 252, ex = 128, ey = 128, ez = 240;
  db::Value shell = 2, damage = 100;
};

void add_shot(StatsDb& store, const Shot& s) {
  store.sql(
      "INSERT INTO shots(arena_id,t,attacker,target,component,effect,sx,sy,sz,ex,ey,ez,shell,caliber,damage,x,z) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,100.0,?14,1.0,2.0)",
      {s.arena, s.t, s.attacker, s.target, s.component, s.effect, s.sx, s.sy, s.sz, s.ex, s.ey, s.ez, s.shell,
       s.damage});
}

// A battle of the user (account 500, vehicle 1, team 1) in tank 1, with a team-mate (vehicle 2)
// and two enemies (vehicles 20 and 21).
void add_battle(StatsDb& store, const std::string& arena, std::int64_t ts = 1700000000) {
  StoredBattle b;
  b.arena_id = arena;
  b.ts = ts;
  // Only battles with telemetry are counted in `replay_battles`.
  b.has_telemetry = 1;
  store.battle(b);
  // Hits are told apart by vehicle id, and the user's own id comes from the row of account 500.
  // Without that row, none of the battle's shots can be assigned to a side.
  for (auto [account, vehicle, team] : {std::tuple{500, 1, 1}, {600, 2, 1}, {700, 20, 2}, {701, 21, 2}}) {
    StoredPlayer p;
    p.arena_id = arena;
    p.account_id = account;
    p.vehicle_id = vehicle;
    p.team = team;
    store.player(p);
  }
}

Json tally(std::int64_t hits, std::int64_t pens, std::int64_t bounces, std::int64_t damage) {
  // The expected value goes through the page's own conversion, so comparing with it cannot reveal
  // a wrong `pen_rate`. The rate is therefore also checked against plain numbers in the effect
  // cases.
  return tally_to_json(HitTally{hits, pens, bounces, damage});
}

// `setup` fills a fresh database and `check` receives the whole answer of `compute_armor`, so a
// case may look at both sides.
struct ArmourCase {
  std::string name;
  std::function<void(StatsDb&)> setup;
  std::function<void(const Json&)> check;
};

// The case's shots, on one battle of the user.
std::function<void(StatsDb&)> shots(std::vector<Shot> list) {
  // The list is captured by copy because the returned function runs long after `shots` has ended.
  return [list](StatsDb& store) {
    add_battle(store, "1");
    for (const Shot& s : list) add_shot(store, s);
  };
}

// Both points are given as x, y, z. Everything else keeps its default, so the shot stays a hit
// received by the user.
Shot with_face(HitBoxPoint entry, HitBoxPoint end) {
  Shot s;
  s.sx = entry[0], s.sy = entry[1], s.sz = entry[2];
  s.ex = end[0], s.ey = end[1], s.ez = end[2];
  return s;
}

// The face of the one received hit, in its point and in its face row.
std::function<void(const Json&)> face_is(const std::string& face) {
  return [face](const Json& a) {
    // The check below reads the first point, so a wrong count has to stop here. The assertion
    // leaves only this function, and the remaining cases still run.
    ASSERT_EQ(a["received"]["points"].size(), 1u) << a;
    EXPECT_EQ(a["received"]["points"][0][5], face);
    EXPECT_EQ(a["received"]["faces"][0]["face"], face);
  };
}

std::vector<ArmourCase> armour_cases() {
  std::vector<ArmourCase> cases;
  // The face: the band of the entry point with the deepest travel inward, z before x before y.
  cases.push_back({"x deeper than z", shots({with_face({3, 128, 252}, {40, 128, 240})}), face_is("side")});
  // The entry lies in both the x and the z band. Here x travels 7 and z 22, so the front wins; in
  // the case above x travels 37 against 12 and the side wins.
  cases.push_back({"z deeper than x", shots({with_face({3, 128, 252}, {10, 128, 230})}), face_is("front")});
  // Both axes travel 22, and the tie goes to z.
  cases.push_back({"equal depths keep z", shots({with_face({3, 128, 252}, {25, 128, 230})}), face_is("front")});
  // Outside every band: the axis of the largest travel, z before y before x.
  cases.push_back({"no band, along z", shots({with_face({100, 100, 100}, {100, 100, 90})}), face_is("front")});
  // Both x and z travel 10 and z wins the tie. The direction then picks the face: rising z means
  // rear, falling z means front.
  cases.push_back({"no band, x ties z", shots({with_face({100, 100, 100}, {110, 100, 110})}), face_is("rear")});
  cases.push_back({"no band, x ties y", shots({with_face({100, 100, 100}, {110, 90, 100})}), face_is("top")});
  // The longest travel is along z, 68 against 52 for y, but only y starts inside a band. Bands are
  // looked at first, so the answer is top and not front.
  cases.push_back({"top band", shots({with_face({128, 252, 128}, {140, 200, 60})}), face_is("top")});

  cases.push_back({"an enemy's penetration of the hull", shots({Shot{}}), [](const Json& a) {
                     const Json& r = a["received"];
                     EXPECT_EQ(r["total"], tally(1, 1, 0, 100));
                     EXPECT_EQ(r["battles"], 1);
                     EXPECT_EQ(r["components"], Json::array({{{"bounces", 0},
                                                              {"component", "Hull"},
                                                              {"damage", 100},
                                                              {"hits", 1},
                                                              {"id", 1},
                                                              {"pen_rate", 100.0},
                                                              {"pens", 1}}}));
                     EXPECT_EQ(r["shells"][0]["shell"], "AP");
                     EXPECT_EQ(r["faces"][0]["component"], "Hull");
                     EXPECT_EQ(r["tanks"][0]["tank"], "T-34");
                     // The point keeps the end of the path, z 240, and not the entry at 252. The
                     // face is at index 5 and the whole second of the hit at index 8; other checks
                     // read these positions by number.
                     EXPECT_EQ(r["points"], Json::array({Json::array({1, 128, 128, 240, 4, "front", 100, 2, 10})}));
                     EXPECT_EQ(a["dealt"]["total"], tally(0, 0, 0, 0));
                     EXPECT_EQ(a["dealt"]["battles"], 0);
                   }});
  // Part codes outside the table are each their own "Other" row, in code order.
  {
    // Stored as 7, -1, 0 and expected back as -1, 0, 7, so the order comes from the code and not
    // from storage. The two unknown codes share a label but are not merged.
    Shot a, b, c;
    a.component = 7;
    b.component = -1;
    c.component = 0;
    cases.push_back({"part codes -1, 0 and 7", shots({a, b, c}), [](const Json& r) {
                       const Json& rows = r["received"]["components"];
                       ASSERT_EQ(rows.size(), 3u) << rows;
                       EXPECT_EQ(rows[0]["component"], "Other");
                       EXPECT_EQ(rows[0]["id"], -1);
                       EXPECT_EQ(rows[1]["component"], "Tracks");
                       EXPECT_EQ(rows[1]["id"], 0);
                       EXPECT_EQ(rows[2]["component"], "Other");
                       EXPECT_EQ(rows[2]["id"], 7);
                     }});
  }
  {
    Shot s;
    s.shell = 6;
    cases.push_back(
        {"shell code 6", shots({s}), [](const Json& r) { EXPECT_EQ(r["received"]["shells"][0]["shell"], "Other"); }});
  }
  // Effects 1 to 3 bounce, 0 and 4 to 6 penetrate, 7 is neither but still a hit.
  {
    std::vector<Shot> list;
    for (int effect = 0; effect <= 7; ++effect) {
      Shot s;
      s.effect = effect;
      // Damage equals the effect code, so the sum 0 + 1 + ... + 7 = 28 shows that each effect's
      // damage is counted, bounces and effect 7 included.
      s.damage = effect;
      list.push_back(s);
    }
    cases.push_back({"effects 0 to 7", shots(list), [](const Json& r) {
                       EXPECT_EQ(r["received"]["total"], tally(8, 4, 3, 28));
                       // Effects 0, 4, 5 and 6 penetrate: 4 of 8 hits. Effect 7 stays in the
                       // divisor although it is neither a penetration nor a bounce.
                       EXPECT_DOUBLE_EQ(r["received"]["total"]["pen_rate"].get<double>(), 50.0);
                     }});
    Shot seven;
    seven.effect = 7;
    cases.push_back({"effect 7 alone", shots({seven}), [](const Json& r) {
                       EXPECT_EQ(r["received"]["total"], tally(1, 0, 0, 100));
                       EXPECT_EQ(r["received"]["total"]["pen_rate"], 0.0);
                     }});
  }
  {
    Shot before, late;
    before.t = -1.0;
    late.t = 12.9;
    cases.push_back({"whole seconds of t", shots({before, late}), [](const Json& r) {
                       // A time before the start is raised to 0, and a fraction is cut off rather
                       // than rounded, so 12.9 gives 12.
                       EXPECT_EQ(r["received"]["points"][0][8], 0);
                       EXPECT_EQ(r["received"]["points"][1][8], 12);
                     }});
  }
  {
    Shot others, on_mate, on_enemy;
    others.attacker = 20;
    others.target = 2;
    on_mate.attacker = 1;
    on_mate.target = 2;
    on_enemy.attacker = 1;
    on_enemy.target = 21;
    on_enemy.damage = 50;
    cases.push_back(
        {"hits between others, on a team-mate, on an enemy", shots({others, on_mate, on_enemy}), [](const Json& r) {
           EXPECT_EQ(r["received"]["total"], tally(0, 0, 0, 0));
           // Hits on a team-mate count as dealt, 100 + 50 = 150. The enemy's hit on the team-mate
           // belongs to neither side.
           EXPECT_EQ(r["dealt"]["total"], tally(2, 2, 0, 150));
           EXPECT_EQ(r["dealt"]["battles"], 1);
         }});
  }
  // Points stop at 4000 a side; the tallies go on, and the other side keeps its own points.
  cases.push_back({"the 4,001st hit",
                   [](StatsDb& store) {
                     add_battle(store, "1");
                     // One recursive statement stores all 4001 rows. `t` is the row's number and
                     // damage is 1, so the last point kept can be recognised and the damage total
                     // equals the hit count.
                     store.sql(
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<4001) "
                         "INSERT INTO shots(arena_id,t,attacker,target,component,effect,sx,sy,sz,ex,ey,ez,shell,"
                         "damage) SELECT '1',i,20,1,1,4,128,128,252,128,128,240,2,1 FROM n");
                     Shot mine;
                     mine.attacker = 1;
                     mine.target = 20;
                     add_shot(store, mine);
                   },
                   [](const Json& r) {
                     EXPECT_EQ(r["received"]["points"].size(), kMaxHitPoints);
                     // The first 4000 hits are the ones kept: the last point is from second 4000,
                     // and the hit at 4001 appears only in the tally.
                     EXPECT_EQ(r["received"]["points"].back()[8], 4000);
                     EXPECT_EQ(r["received"]["total"], tally(4001, 4001, 0, 4001));
                     EXPECT_EQ(r["dealt"]["points"].size(), 1u);
                   }});
  cases.push_back({"a battle without a tank name",
                   [](StatsDb& store) {
                     add_battle(store, "1");
                     // Tank 99 is not in the tanks table, and clearing the tag removes the other
                     // source of a name. The hit still counts everywhere except in the list of
                     // tanks.
                     store.sql("UPDATE battles SET tank_id=99, tank_tag='' WHERE arena_id='1'");
                     add_shot(store, Shot{});
                   },
                   [](const Json& r) {
                     EXPECT_EQ(r["received"]["total"]["hits"], 1);
                     EXPECT_EQ(r["received"]["components"].size(), 1u);
                     EXPECT_EQ(r["received"]["tanks"], Json::array());
                   }});
  // Tanks by hits, the most first.
  cases.push_back({"tanks by hits",
                   [](StatsDb& store) {
                     add_battle(store, "1");
                     add_battle(store, "2", 1700001000);
                     // Both battles start in tank 1; this moves the second to the IS-3, which gets
                     // two hits against one for the T-34.
                     store.sql("UPDATE battles SET tank_id=2 WHERE arena_id='2'");
                     add_shot(store, Shot{});
                     Shot second;
                     second.arena = "2";
                     add_shot(store, second);
                     add_shot(store, second);
                   },
                   [](const Json& r) {
                     const Json& tanks = r["received"]["tanks"];
                     ASSERT_EQ(tanks.size(), 2u) << tanks;
                     EXPECT_EQ(tanks[0]["tank"], "IS-3");
                     EXPECT_EQ(tanks[0]["hits"], 2);
                     EXPECT_EQ(tanks[1]["tank"], "T-34");
                     EXPECT_EQ(r["received"]["battles"], 2);
                   }});
  // A battle with telemetry but no shots counts among the replay battles only; a battle whose
  // recording account has no row gives no hits.
  cases.push_back({"battles without shots or without the user's row",
                   [](StatsDb& store) {
                     add_battle(store, "1");
                     // This battle has telemetry and a shot but no player rows, so the user's
                     // vehicle is unknown and the shot is not counted.
                     StoredBattle lone;
                     lone.arena_id = "3";
                     lone.has_telemetry = 1;
                     store.battle(lone);
                     Shot s;
                     s.arena = "3";
                     add_shot(store, s);
                     StoredBattle plain;
                     plain.arena_id = "4";
                     store.battle(plain);
                   },
                   [](const Json& r) {
                     // Battles "1" and "3" have telemetry; "4" was stored without it.
                     EXPECT_EQ(r["replay_battles"], 2);
                     EXPECT_EQ(r["received"]["total"]["hits"], 0);
                     EXPECT_EQ(r["received"]["battles"], 0);
                   }});
  // NULLs, as a Maneuvers pack import can store them: a shot with a NULL number is passed over,
  // and a battle whose own row has a NULL vehicle id gives no hits; the rest still counts.
  cases.push_back({"rows holding NULLs",
                   [](StatsDb& store) {
                     add_battle(store, "1");
                     add_battle(store, "2", 1700001000);
                     store.sql("UPDATE battle_players SET vehicle_id=NULL WHERE arena_id='2' AND account_id=500");
                     // A missing name or clan must not cost the battle its hits, as neither is
                     // needed to assign a shot.
                     store.sql("UPDATE battle_players SET name=NULL, clan=NULL WHERE arena_id='1'");
                     add_shot(store, Shot{});
                     Shot no_damage, no_time, in_two;
                     no_damage.damage = nullptr;
                     no_time.t = nullptr;
                     in_two.arena = "2";
                     add_shot(store, no_damage);
                     add_shot(store, no_time);
                     add_shot(store, in_two);
                   },
                   [](const Json& r) {
                     // Of the four shots only the complete one in battle "1" is left: two lack a
                     // number, and the fourth lies in the battle without a vehicle id.
                     EXPECT_EQ(r["received"]["total"], tally(1, 1, 0, 100));
                     EXPECT_EQ(r["received"]["battles"], 1);
                   }});
  return cases;
}

TEST(ArmourHits, Cases) {
  for (const ArmourCase& c : armour_cases()) {
    SCOPED_TRACE(c.name);
    // A new database for each case, because most of them reuse arena "1".
    StatsDb store;
    store.tank(1, "T-34", 5, "mediumTank");
    store.tank(2, "IS-3", 8, "heavyTank");
    c.setup(store);
    auto answer = compute_armor(store.conn(), db::Filter{});
    ASSERT_TRUE(answer.ok()) << answer.error().to_string();
    c.check(*answer);
  }
}

// The filter keeps other battles' shots out, and a shot of another kind than the column's is the
// page's error (a NULL is not).
TEST(ArmourHits, FilterAndMistypedShots) {
  StatsDb store;
  store.tank(1, "T-34", 5, "mediumTank");
  add_battle(store, "1");
  add_battle(store, "2", 1700001000);
  store.sql("UPDATE battles SET tank_id=2 WHERE arena_id='2'");
  add_shot(store, Shot{});
  Shot other;
  other.arena = "2";
  other.damage = 7;
  add_shot(store, other);
  db::Filter only_one;
  only_one.tank_id = 1;
  auto answer = compute_armor(store.conn(), only_one);
  ASSERT_TRUE(answer.ok()) << answer.error().to_string();
  EXPECT_EQ((*answer)["received"]["total"], tally(1, 1, 0, 100));

  // SQLite keeps text that is not a number as text even in a numeric column, so the update
  // succeeds and the trouble appears only on reading.
  store.sql("UPDATE shots SET damage='lots' WHERE arena_id='2'");
  // The bad row belongs to battle "2", which the filter leaves out, so it does not fail this
  // answer.
  EXPECT_TRUE(compute_armor(store.conn(), only_one).ok());
  auto failed = compute_armor(store.conn(), db::Filter{});
  ASSERT_FALSE(failed.ok());
  // The message holds the column's position in the query, counted from 0, so adding or moving a
  // selected column before `damage` changes this text.
  EXPECT_EQ(failed.error().message(), "Invalid column type Text at index: 12, name: damage");
}

// The shared page fixture supplies `store` and `invoke`, so these checks go through the command
// layer instead of calling `compute_armor` directly.
class ArmourCommand : public testing::PageTest {};

TEST_F(ArmourCommand, AnswersEmptyAndThroughTheCache) {
  const Json empty = invoke("armor", R"({"filter":{}})");
  // Both sides keep their full shape without battles: empty arrays and a zero tally rather than
  // missing keys or nulls.
  const Json side = Json{{"battles", 0},
                         {"components", Json::array()},
                         {"faces", Json::array()},
                         {"points", Json::array()},
                         {"shells", Json::array()},
                         {"tanks", Json::array()},
                         {"total", tally(0, 0, 0, 0)}};
  EXPECT_EQ(empty, (Json{{"dealt", side}, {"received", side}, {"replay_battles", 0}}));
  // Json compares 0 and 0.0 as equal, so only the printed text shows that the rate stays a
  // floating-point number.
  EXPECT_EQ(empty["dealt"]["total"]["pen_rate"].dump(), "0.0");
  add_battle(store, "1");
  add_shot(store, Shot{});
  // The same request was answered as empty before the battle was stored, so an answer kept from
  // then would still say 0 here.
  EXPECT_EQ(invoke("armor", R"({"filter":{}})")["received"]["total"]["hits"], 1);
  EXPECT_EQ(invoke("armor", R"({"filter":{"tank_id":9}})")["received"]["total"]["hits"], 0);
  EXPECT_EQ(invoke("armor", "{}")["error"],
            "invalid args `filter` for command `armor`: command armor missing required key filter");
}

}  // namespace
}  // namespace vantrel::pages
