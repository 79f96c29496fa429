// One line-up of the Platoons page: the advice rules, the detail over stored battles (which
// battles belong to a line-up, first deaths, early HP, staying together, the rolling trend), its
// squares on a map, and the three commands (arguments and cache keys).
#include "core/lineups/lineup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/analytics/stats.h"
#include "core/db/snapshot.h"
#include "core/db/tracks.h"
#include "tests/app/helpers.h"
#include "tests/app/started_app.h"
#include "tests/support/invoke.h"
#include "tests/support/stats_fixture.h"
#include "tests/support/temp_dir.h"

namespace vantrel::lineups {
namespace {

using testing::OneSnapshot;
using testing::StatsDb;
using testing::StoredBattle;
using testing::StoredPlayer;

// The user's account id. battle() leaves account_id at StoredPlayer's default for the user's own
// row and the SQL below spells out 500, so this constant must agree with both.
constexpr std::int64_t kMe = 500;

// ---- Advice ----

struct AdviceCase {
  // Printed when a case fails. Both lists are compared whole, so an empty list asserts that no
  // rule spoke, and a case that sets too much input fails on the extra sentence.
  const char* what;
  LineupAdviceInput in;
  std::vector<std::string> good, work;
};

// Carries just the keys the first-death rule needs; the damage and spotting keys are absent, so
// the advice code has to cope with partial member rows.
Json member(double battles, double first_dead, const char* name, bool me = false) {
  return Json{{"battles", battles}, {"first_dead", first_dead}, {"name", name}, {"is_me", me}};
}
// The counterpart for the damage-share rule: no battles, first_dead or is_me key, so the
// first-death rule has nothing to go on.
Json share(double damage_share, double spotted, double assist, double damage, const char* name) {
  return Json{
      {"damage_share", damage_share}, {"spotted", spotted}, {"assist", assist}, {"damage", damage}, {"name", name}};
}
// Starts from a default input and lets the case set what its rule needs. Whatever stays at its
// default must not trigger another rule.
LineupAdviceInput with(std::function<void(LineupAdviceInput&)> f) {
  LineupAdviceInput in;
  f(in);
  return in;
}

TEST(LineupAdvice, EachRuleAtItsEdges) {
  // The middle of both support-role sentences, shared so that those two cases differ just in the
  // numbers around it.
  const std::string support = " of the platoon's damage but adds ";
  const std::vector<AdviceCase> cases = {
      {"nothing at all", {}, {}, {}},
      {"more than solo",
       with([](auto& in) {
         // Each pair is battles, then win rate: 55.0 - 50.5 = 4.5 points.
         in.lineup = {40, 55.0}, in.solo = {100, 50.5};
       }),
       {"You win 55.0% together, 4.5 points more than your solo 50.5%."},
       {}},
      {"exactly 2.0 more",
       with([](auto& in) {
         // 52.5 and 50.5 are exact in binary, so the difference is exactly 2.0 and shows that the
         // edge itself counts.
         in.lineup = {40, 52.5}, in.solo = {100, 50.5};
       }),
       {"You win 52.5% together, 2.0 points more than your solo 50.5%."},
       {}},
      {"1.99 more",
       with([](auto& in) {
         // The difference of 1.99 would print as 2.0 with one decimal, so this fails if the rule
         // compares rounded values.
         in.lineup = {40, 52.49}, in.solo = {100, 50.5};
       }),
       {},
       {}},
      {"9 solo battles",
       with([](auto& in) {
         // A gap of 4.5 points is not enough by itself: with 9 solo battles the rule stays silent,
         // while the 10 and 10 of the "less than solo" case are enough.
         in.lineup = {40, 55.0}, in.solo = {9, 50.5};
       }),
       {},
       {}},
      {"9 line-up battles",
       with([](auto& in) {
         in.lineup = {9, 55.0}, in.solo = {100, 50.5};
       }),
       {},
       {}},
      {"less than solo",
       with([](auto& in) {
         // The smallest sample that speaks on both sides, 10 battles each, and the negative
         // direction: 45.0 - 50.0 gives 5.0 points less, worded as work to do.
         in.lineup = {10, 45.0}, in.solo = {10, 50.0};
       }),
       {},
       {"You win 45.0% together, 5.0 points less than your solo 50.0%: the platoon is not yet adding value."}},
      {"together beats split",
       with([](auto& in) {
         // One input triggers two rules. 60% against 50% praises staying together, and 10 split
         // battles out of 20 make the 50% that asks for less splitting.
         in.together = {10, 60}, in.split = {10, 50};
       }),
       {"Playing together works: 60% wins when you stay within ~200 m of each other (10 battles) vs 50% when you "
        "split up (10)."},
       {"You split up in 50% of battles. Pick one flank together and support each other's shots."}},
      {"split beats together",
       with([](auto& in) {
         // Six split battles are enough for the comparison. They are 6 of 16, or 37.5%, so the
         // advice against splitting up does not join in.
         in.together = {10, 40}, in.split = {6, 50};
       }),
       {"Covering different flanks works for you: 50% wins when split vs 40% together."},
       {}},
      {"five split battles",
       with([](auto& in) {
         // One split battle fewer than above silences the comparison, although 60% against 50% is
         // the same gap that spoke with ten battles each.
         in.together = {6, 60}, in.split = {5, 50};
       }),
       {},
       {}},
      {"first to die, three rows, 48.3",
       with([](auto& in) {
         // The edge moves with the number of rows and fits an even share plus 15 points: 100 / 3 +
         // 15 = 48.33 for three rows, 100 / 2 + 15 = 65 for two. So 48.3 is just short.
         in.members = {member(10, 48.3, "You", true), member(10, 10, "A"), member(10, 10, "B")};
       }),
       {},
       {}},
      {"first to die, three rows, 48.4",
       with([](auto& in) {
         // Just past 48.33. The row with is_me set is addressed as "cover you"; a mate gets "cover
         // them", as in the next case.
         in.members = {member(10, 48.4, "You", true), member(10, 10, "A"), member(10, 10, "B")};
       }),
       {},
       {"You is the first of you to die in 48% of battles: let a teammate take first contact, and the others should "
        "cover you early."}},
      {"first to die, two rows, 65",
       with([](auto& in) {
         // 100 / 2 + 15 is exactly 65, and the edge counts. The 64.9 case below is the same input
         // just under it.
         in.members = {member(10, 20, "You", true), member(10, 65, "Ann")};
       }),
       {},
       {"Ann is the first of you to die in 65% of battles: let a teammate take first contact, and the others should "
        "cover them early."}},
      {"first to die, two rows, 64.9",
       with([](auto& in) {
         in.members = {member(10, 20, "You", true), member(10, 64.9, "Ann")};
       }),
       {},
       {}},
      {"first to die, 4 battles",
       with([](auto& in) {
         // Ann's 90% is far over the edge of 65, but it rests on 4 battles, too few for the rule
         // to name her.
         in.members = {member(10, 0, "You", true), member(4, 90, "Ann")};
       }),
       {},
       {}},
      {"early HP 40",
       with([](auto& in) { in.early_hp = 40, in.total_hp = 100; }),
       {},
       {"40% of the HP your platoon loses goes in the first 3 minutes: you trade too early. Wait for spots and the "
        "enemy's reload before peeking."}},
      {"early HP 25",
       with([](auto& in) { in.early_hp = 25, in.total_hp = 100; }),
       {"Only 25% of your platoon's HP loss happens in the first 3 minutes: you keep HP for the late game."},
       {}},
      {"early HP 30", with([](auto& in) { in.early_hp = 30, in.total_hp = 100; }), {}, {}},
      {"support by spotting",
       with([](auto& in) {
         // The assist threshold is relative to this total, so the support cases set it even when
         // spotting decides.
         in.platoon_damage = 3000;
         // B has no assist at all, so 1.5 spots alone make the support role. The share of 19.9 is
         // under the limit but prints as 20%.
         in.members = {share(40.1, 0, 0, 1200, "You"), share(40, 0, 0, 1200, "A"), share(19.9, 1.5, 0, 400, "B")};
       }),
       {"B deals only 20%" + support + "0 assist and 1.5 spots a battle: a real support role."},
       {}},
      {"support by assist",
       with([](auto& in) {
         in.platoon_damage = 3000;
         // The other way in: 1.4 spots fall short, but 300 assist is a tenth of the platoon's 3000
         // damage and is enough.
         in.members = {share(40.1, 0, 0, 1200, "You"), share(40, 0, 0, 1200, "A"), share(19.9, 1.4, 300, 400, "B")};
       }),
       {"B deals only 20%" + support + "300 assist and 1.4 spots a battle: a real support role."},
       {}},
      {"too little damage",
       with([](auto& in) {
         in.platoon_damage = 3000;
         // Both ways fail, 1.4 spots and 200 assist on 3000 damage, so the same low share turns
         // from praise into work to do.
         in.members = {share(40.1, 0, 0, 1200, "You"), share(40, 0, 0, 1200, "A"), share(19.9, 1.4, 200, 400, "B")};
       }),
       {},
       {"B deals only 20% of the platoon's damage. A tank with more damage per shot, or a position with clearer "
        "firing lines, would help."}},
      {"spotting 1.19 over 10",
       with([](auto& in) {
         // The members' spots are added up: 0.6 + 0.59 = 1.19, printed as 1.2. Ten battles are
         // enough for the rule.
         in.battles = 10;
         in.members = {Json{{"spotted", 0.6}}, Json{{"spotted", 0.59}}};
       }),
       {},
       {"Together you spot only 1.2 enemies a battle. On open maps, one of you in a light or a fast medium would "
        "give the others shots."}},
      {"spotting 1.19 over 9",
       with([](auto& in) {
         // The same spotting over one battle fewer gives no advice, which puts the minimum at 10.
         in.battles = 9;
         in.members = {Json{{"spotted", 0.6}}, Json{{"spotted", 0.59}}};
       }),
       {},
       {}},
      {"the later of two equal mixes",
       with([](auto& in) {
         // Both mixes tie on winrate_lo at 35.0, and the second is named although it has 6 battles
         // against 9. A change of the comparison that keeps the first of equals fails here.
         in.combos = {Json{{"combo", "Heavy + Medium"}, {"battles", 9}, {"winrate", 66.7}, {"winrate_lo", 35.0}},
                      Json{{"combo", "Heavy + TD"}, {"battles", 6}, {"winrate", 83.3}, {"winrate_lo", 35.0}}};
       }),
       {"Your most reliable mix is Heavy + TD (83% wins over 6 battles)."},
       {}},
      {"weakest map at 41.9",
       with([](auto& in) {
         // Zero battles keep the comparison with solo quiet, while the win rate of 52 still serves
         // as the reference for the maps: 41.9 is more than 10 points under it.
         in.lineup = {0, 52};
         in.maps = {Json{{"map", "Mines"}, {"battles", 8}, {"winrate", 60.0}},
                    Json{{"map", "Malinovka"}, {"battles", 5}, {"winrate", 41.9}}};
       }),
       {},
       {"Malinovka is your weakest map together (42% over 5 battles). Check \"Where to go\" for what strong players "
        "of your classes do there."}},
      {"weakest map at 42",
       with([](auto& in) {
         // 52 - 42 is exactly 10, and here the edge does not count, unlike the 2.0 points of the
         // solo comparison.
         in.lineup = {0, 52};
         in.maps = {Json{{"map", "Mines"}, {"battles", 8}, {"winrate", 60.0}},
                    Json{{"map", "Malinovka"}, {"battles", 5}, {"winrate", 42.0}}};
       }),
       {},
       {}},
  };
  for (const auto& c : cases) {
    // The case's input goes through all the rules at once, so each case also proves that the other
    // rules keep quiet.
    const LineupAdvice got = lineup_advice(c.in);
    EXPECT_EQ(got.good, c.good) << c.what;
    EXPECT_EQ(got.work, c.work) << c.what;
  }
}

// ---- Detail ----

// Points of one vehicle at the ten sample times (60 to 240 s), all at (x, z) metres.
std::vector<db::TrackPoint> still(std::int32_t vehicle, double x, double z, double offset = 0) {
  // Track points hold times and places in tenths. For k = 9 the time is (60 + 180) * 10 = 2400,
  // and 150 m becomes 1500; an offset of 8 s moves the first point from 600 to 680.
  std::vector<db::TrackPoint> out;
  for (int k = 0; k < 10; ++k) {
    out.push_back(db::TrackPoint{vehicle, static_cast<std::int32_t>((60 + 20 * k + offset) * 10),
                                 static_cast<std::int32_t>(x * 10), static_cast<std::int32_t>(z * 10)});
  }
  return out;
}

// GoogleTest makes a new fixture object for each test, so every test starts with its own store and
// can reuse arena names.
class LineupDetail : public ::testing::Test {
 protected:
  // A platoon battle of the user (vehicle 1) with the mates (vehicles 2, 3, ... in order).
  void battle(const std::string& arena, std::int64_t ts, const std::vector<std::int64_t>& mates,
              const std::string& result = "win", bool telemetry = false) {
    StoredBattle b;
    b.arena_id = arena;
    b.ts = ts;
    b.result = result;
    // A platoon is marked by an equal prebattle id on the players' rows. Battles with mates all
    // use 7, and 0 means the user played alone; ids may repeat across battles because rows are
    // matched within an arena.
    b.platoon_id = mates.empty() ? 0 : 7;
    b.platoon_size = 1 + static_cast<std::int64_t>(mates.size());
    b.has_telemetry = telemetry ? 1 : 0;
    store.battle(b);
    // The account, vehicle and name stay at the defaults of StoredPlayer, which stand for the
    // user. The tracks and events in the tests refer to this row as vehicle 1.
    StoredPlayer me;
    me.arena_id = arena;
    me.prebattle_id = b.platoon_id;
    store.player(me);
    // Vehicle numbers follow the order of the mates argument, not their account ids: {17, 3} puts
    // mate 17 in vehicle 2. Tracks and events must be written with that in mind.
    std::int64_t vehicle = 2;
    for (std::int64_t mate : mates) {
      StoredPlayer p;
      p.arena_id = arena;
      p.account_id = mate;
      p.vehicle_id = vehicle++;
      p.name = "P" + std::to_string(mate);
      p.prebattle_id = 7;
      store.player(p);
    }
  }
  // Takes a database value instead of points, so that a test can also store a blob or a text that
  // is no track.
  void track(const std::string& arena, const db::Value& data) {
    store.sql("INSERT INTO tracks(arena_id,data) VALUES(?1,?2)", {arena, data});
  }
  Json detail(const std::vector<std::int64_t>& members) {
    auto r = build_lineup_detail(store.conn(), db::Filter{}, members);
    // EXPECT lets the test go on after a failure, so the next line hands back a null Json where
    // there is no value to take.
    EXPECT_TRUE(r.ok()) << r.error().to_string();
    return r.ok() ? r.value() : Json();
  }

  StatsDb store;
};

TEST_F(LineupDetail, ExactlyTheseMatesAndTheMemberRows) {
  battle("ab", 1700000400, {3, 17});
  battle("abc", 1700000300, {3, 17, 20});
  battle("a", 1700000200, {3});
  battle("solo", 1700000100, {});
  // In "ab" the user and mate 3 both die at 100 s: the earlier row of the players query (by
  // account id, mate 3's) is first to die.
  store.sql("UPDATE battle_players SET survived=0, life_time=100 WHERE arena_id='ab' AND account_id IN (500,3)");
  // In "a" the user dies first, at 90 s.
  store.sql("UPDATE battle_players SET survived=0, life_time=90 WHERE arena_id='a' AND account_id=500");
  // Ten seconds after the user, so in "a" the order of deaths is plain and no tie has to be
  // broken.
  store.sql("UPDATE battle_players SET survived=0, life_time=100 WHERE arena_id='a' AND account_id=3");
  // A player of another platoon and the other team count nowhere.
  store.player(StoredPlayer{.arena_id = "ab", .account_id = 99, .vehicle_id = 9, .team = 2, .prebattle_id = 7});
  // Together with the next event this pins the edge of the early phase: 179.9 s is early and 180.0
  // s is not, so the share is 100 / (100 + 300) = 25%.
  store.event("ab", 1, "hit", 179.9, 100);
  store.event("ab", 1, "hit", 180.0, 300);
  // Vehicle 9 belongs to the enemy added above. Had its 500 counted, the early share would be 600
  // / 900, about 67%, instead of 25%.
  store.event("ab", 9, "hit", 10.0, 500);

  const Json ab = detail({3, 17});
  // The order in which the caller names the mates must not change the answer.
  EXPECT_EQ(ab, detail({17, 3}));
  EXPECT_EQ(ab["battles"], 1);
  EXPECT_EQ(ab["arena_ids"], Json::array({"ab"}));
  // The one battle without mates; the platoon battles with other mates do not count as solo.
  EXPECT_EQ(ab["solo"]["battles"], 1);
  EXPECT_EQ(ab["last_played"], 1700000400);
  ASSERT_EQ(ab["members"].size(), 3u);
  // The user's row comes first, and the mates follow by account id, 3 before 17, whatever order
  // was asked for.
  const Json& you = ab["members"][0];
  EXPECT_EQ(you["name"], "You");
  EXPECT_EQ(you["is_me"], true);
  EXPECT_EQ(you["account_id"], kMe);
  // The tie at 100 s goes to mate 3 alone: the user gets 0 here and the mate 100 below, so one
  // battle never has two first deaths.
  EXPECT_EQ(you["first_dead"], 0.0);
  EXPECT_EQ(you["early_hp_share"], 25.0);
  EXPECT_EQ(you["hp_lost"], 400.0);
  EXPECT_EQ(you["battles"], 1.0);
  EXPECT_EQ(ab["members"][1]["account_id"], 3);
  EXPECT_EQ(ab["members"][1]["first_dead"], 100.0);
  // A member who lost no HP gets 0.0 as long as the line-up has hits. Without hits in any of its
  // battles the line-up's own share is null, as checked for "a" below.
  EXPECT_EQ(ab["members"][1]["early_hp_share"], 0.0);
  EXPECT_EQ(ab["members"][1]["name"], "P3");
  EXPECT_EQ(ab["members"][2]["account_id"], 17);
  EXPECT_EQ(ab["early_hp_share"], 25.0);
  // The three rows have the same default damage, so each has a third. That is not exact in binary,
  // hence the comparison with a tolerance.
  EXPECT_DOUBLE_EQ(ab["members"][0]["damage_share"].get<double>(), 100.0 / 3);
  EXPECT_EQ(ab["combos"][0]["combo"], "Other + Other + Other");

  // Lists without a matching battle: empty, the user himself, a mate named twice, four mates, and
  // mate 17, who never played with the user alone. The answer holds the battles key and nothing
  // else.
  for (const auto& members : std::vector<std::vector<std::int64_t>>{{}, {kMe}, {3, 3}, {3, 17, 20, 21}, {17}}) {
    EXPECT_EQ(detail(members), (Json{{"battles", 0}})) << Json(members);
  }
  EXPECT_EQ(detail({20, 3, 17})["arena_ids"], Json::array({"abc"}));
  const Json a = detail({3});
  EXPECT_EQ(a["early_hp_share"], nullptr) << "no hits in the line-up's battles";
  // The user died at 90 s and the mate at 100 s, so the user has all the first deaths of this
  // single battle.
  EXPECT_EQ(a["members"][0]["first_dead"], 100.0);
  EXPECT_EQ(a["members"][1]["first_dead"], 0.0);
}

TEST_F(LineupDetail, TogetherSplitAndDamagedTracks) {
  battle("near", 1700000900, {3}, "win", true);
  // The lambda is called on the spot: it joins the points of both vehicles into one list, because
  // a battle has a single encoded track for all its vehicles.
  track("near", db::Value(db::encode_track([] {
          auto p = still(1, 0, 0);
          auto q = still(2, 150, 0);
          p.insert(p.end(), q.begin(), q.end());
          return p;
        }())));
  battle("edge", 1700000800, {3}, "loss", true);
  // Exactly 200 m apart, and on the other axis. The edge still counts as together, which the two
  // battles expected below depend on.
  track("edge", db::Value(db::encode_track([] {
          auto p = still(1, 0, 0);
          auto q = still(2, 0, 200);
          p.insert(p.end(), q.begin(), q.end());
          return p;
        }())));
  // The mate's points are exactly 8 s off every sample time: no sample has two positions.
  battle("late", 1700000700, {3}, "win", true);
  // The mate has points at 68 s, 88 s and so on. For the sample at 80 s the nearest is 8 s away,
  // so a point must be closer than that to give a position.
  track("late", db::Value(db::encode_track([] {
          auto p = still(1, 0, 0);
          auto q = still(2, 500, 0, 8);
          p.insert(p.end(), q.begin(), q.end());
          return p;
        }())));
  battle("junk", 1700000600, {3}, "win", true);
  // Three bytes that do not decode as a track, and below a text where a blob belongs. Neither may
  // fail the whole answer; the battle just has no distance.
  track("junk", db::Value(db::Blob{1, 2, 3}));
  battle("text", 1700000500, {3}, "win", true);
  track("text", db::Value(std::string("not a track")));
  battle("none", 1700000400, {3}, "win", true);  // telemetry but no tracks row

  const Json one = detail({3});
  // All six battles count for the line-up, though only "near" and "edge" have usable tracks.
  EXPECT_EQ(one["battles"], 6);
  EXPECT_EQ(one["together"]["battles"], 2);
  // One win and one loss among the two measured battles. The four wins without a usable distance
  // would raise this if they leaked in.
  EXPECT_EQ(one["together"]["winrate"], 50.0);
  EXPECT_EQ(one["split"]["battles"], 0);
  // (150 + 200) / 2 = 175: battles that could not be measured do not pull the average towards
  // zero.
  EXPECT_DOUBLE_EQ(one["avg_spread"].get<double>(), 175.0);

  battle("three", 1700000300, {3, 17}, "win", true);
  // The places form a right triangle with sides of 300, 400 and 500 m. The three distances average
  // 400 m, which is over 200 and makes the battle split.
  track("three", db::Value(db::encode_track([] {
          auto p = still(1, 0, 0);
          auto q = still(2, 300, 0);
          auto r = still(3, 0, 400);
          p.insert(p.end(), q.begin(), q.end());
          p.insert(p.end(), r.begin(), r.end());
          return p;
        }())));
  const Json two = detail({3, 17});
  EXPECT_EQ(two["split"]["battles"], 1);
  EXPECT_EQ(two["together"]["battles"], 0);
  EXPECT_DOUBLE_EQ(two["avg_spread"].get<double>(), 400.0);
}

TEST_F(LineupDetail, RollingTrendAndTheNewestThirty) {
  // Oldest first: wins at positions 0 to 4, losses after.
  for (int i = 0; i < 31; ++i) battle("b" + std::to_string(i), 1700000000 + 100 * i, {3}, i < 5 ? "win" : "loss");
  const Json d = detail({3});
  // The trend keeps every battle, while arena_ids below stops at 30.
  ASSERT_EQ(d["trend"].size(), 31u);
  EXPECT_EQ(d["trend"][0]["rolling"], 100.0);
  EXPECT_EQ(d["trend"][0]["ts"], 1700000000);
  EXPECT_EQ(d["trend"][9]["rolling"], 50.0);
  // The window is the last ten battles: positions 1 to 10 hold four wins, so 40%. An average over
  // the whole history would give 5 / 11, about 45%.
  EXPECT_EQ(d["trend"][10]["rolling"], 40.0);
  ASSERT_EQ(d["arena_ids"].size(), 30u);
  // Newest first, the reverse of the trend's order, so the battle that drops out is the oldest,
  // b0.
  EXPECT_EQ(d["arena_ids"][0], "b30");
  EXPECT_EQ(d["arena_ids"][29], "b1");
  EXPECT_EQ(d["last_played"], 1700003000);
  // The limit of thirty applies to the list of arena ids alone; the counts per map still cover all
  // 31.
  EXPECT_EQ(d["maps"][0]["battles"], 31);
  EXPECT_EQ(d["maps"][0]["map"], "Malinovka");
}

// The battles a page takes from the shared snapshot give the detail the loader's rows give, byte
// for byte, for every member list and filter; the first mate playing elsewhere (on the other team,
// in another platoon, in a solo battle) makes no battle the line-up's.
TEST_F(LineupDetail, TheSnapshotGivesTheLoadersAnswer) {
  battle("ab", 1700000400, {3, 17});
  // The same mates as in "ab" but in swapped vehicles, with another result and with telemetry, so
  // both ways of loading must also agree on tracks.
  battle("ba", 1700000350, {17, 3}, "loss", true);
  track("ba", db::Value(db::encode_track([] {
          auto p = still(1, 0, 0);
          auto q = still(2, 150, 0);
          p.insert(p.end(), q.begin(), q.end());
          return p;
        }())));
  battle("abc", 1700000300, {3, 17, 20});
  battle("a", 1700000200, {3});
  battle("a2", 1700000150, {3}, "loss");
  battle("solo", 1700000100, {});
  // Mate 17 plays on the other team in "a2", and mate 3 in a platoon of its own in the user's solo battle.
  store.player(StoredPlayer{.arena_id = "a2", .account_id = 17, .vehicle_id = 9, .team = 2, .prebattle_id = 7});
  // Both players are in the battle, but their prebattle ids differ (0 and 40), so it must stay a
  // solo battle of the user.
  store.player(StoredPlayer{.arena_id = "solo", .account_id = 3, .vehicle_id = 8, .prebattle_id = 40});
  store.event("ab", 1, "hit", 120.0, 100);
  store.event("ba", 2, "hit", 200.0, 250);

  // Declared outside the loops so that one source serves all filters and member lists, as it would
  // for the commands of one page.
  OneSnapshot source;
  int battles = 0;
  for (const char* filter : {"{}", R"({"platoon":"platoon"})", R"({"map":"02_malinovka"})", R"({"mate":17})"}) {
    auto f = db::read_filter(Json::parse(filter));
    ASSERT_TRUE(f.ok()) << filter;
    for (const auto& members : std::vector<std::vector<std::int64_t>>{
             {3, 17}, {17, 3}, {3}, {17}, {3, 17, 20}, {}, {kMe}, {3, 3}, {20}, {99}}) {
      SCOPED_TRACE(std::string(filter) + " " + Json(members).dump());
      // Must run before the scoped source below exists, or both answers would come from the
      // snapshot and the comparison would prove nothing. Each call gets its own clone because the
      // filter is needed again.
      auto before = build_lineup_detail(store.conn(), analytics::clone_filter(*f), members);
      Result<Json> after = Json();
      {
        // The source is in force for as long as this object lives, so the inner block limits it to
        // the one call that follows.
        db::ScopedBattleSource scoped(&source);
        after = build_lineup_detail(store.conn(), analytics::clone_filter(*f), members);
      }
      ASSERT_TRUE(before.ok()) << before.error().to_string();
      ASSERT_TRUE(after.ok()) << after.error().to_string();
      // Compared as text, because Json equality takes 1 and 1.0 for the same while the page would
      // receive different bytes.
      EXPECT_EQ(after->dump(), before->dump());
      battles += before->at("battles").get<int>();
    }
  }
  // Several lists match nothing, and equal empty answers would pass. This makes sure that some
  // combinations really had battles.
  EXPECT_GT(battles, 0);
  const Json a = detail({3});
  // "a2" stays a battle of the user and mate 3 although mate 17 is on the enemy team with the same
  // prebattle id.
  EXPECT_EQ(a["arena_ids"], Json::array({"a", "a2"}));
}

// ---- Map ----

TEST(LineupMapSquares, TopSquaresAndStrongSquares) {
  // Three squares at most, the highest count first and equal counts by name, so D2 with its single
  // battle falls out.
  EXPECT_EQ(top_squares_json({{"B3", 2}, {"A1", 2}, {"C5", 2}, {"D2", 1}}),
            Json::parse(R"([{"n":2,"square":"A1"},{"n":2,"square":"B3"},{"n":2,"square":"C5"}])"));
  // "dead" takes part like any square and wins on count, even though C4 would come first by name.
  EXPECT_EQ(top_squares_json({{"dead", 2}, {"C4", 1}}),
            Json::parse(R"([{"n":2,"square":"dead"},{"n":1,"square":"C4"}])"));
  EXPECT_EQ(top_squares_json({}), Json::array());

  // The walk keeps the given order. A1 is passed over for its n of 2 despite the largest share,
  // 3.0 shows that a floating-point count is accepted, and A5 and A6, with shares under A4's 5, do
  // not come out.
  const Json squares = Json::parse(R"([
    {"square":"A1","strong_share":30,"n":2},
    {"square":"A2","strong_share":20,"n":5},
    {"square":"A3","strong_share":10,"n":3.0},
    {"square":"A4","strong_share":5,"n":4},
    {"square":"A5","strong_share":0,"n":9},
    {"square":"A6","strong_share":4,"n":9}])");
  // Holds a place in the list: each call continues after the last square given, and null ends the
  // walk. It is given a pointer so that a missing list can be passed as null, as below.
  StrongSquares walk(&squares);
  std::vector<std::string> got;
  while (const Json* q = walk.next_strong_square()) got.push_back((*q)["square"]);
  EXPECT_EQ(got, (std::vector<std::string>{"A2", "A3", "A4"}));
  StrongSquares none(nullptr);
  EXPECT_EQ(none.next_strong_square(), nullptr);
}

// Builds on the line-up fixture because a map answer needs both the stored battles and the bench
// rows with the squares.
class LineupMap : public LineupDetail {
 protected:
  // Each row has E5 in the first phase and NULL in the second; a test chooses just the third.
  void bench(const std::string& arena, std::int64_t account, std::int64_t team, std::int64_t win, const db::Value& sq2,
             const std::string& cls = "heavyTank") {
    // The values follow the numbers in the SQL, not the order of the parameters: the class is ?3
    // and the account ?4. Keep both in step when adding a column.
    store.sql(
        "INSERT INTO bench(arena_id,map_name,gameplay,team,class,tier,account_id,mine,rdmg,win,survived,life,sq0,sq1,"
        "sq2,reference) VALUES(?1,'02_malinovka','ctf',?2,?3,8,?4,1,1.0,?5,0,100,'E5',NULL,?6,0)",
        {arena, team, cls, account, win, sq2});
  }
};

TEST_F(LineupMap, SquaresBySideInWonAndLostBattles) {
  store.sql("INSERT INTO map_bounds VALUES('05_prohorovka',-300,300,-200,450)");
  battle("w1", 1700000500, {3}, "win");
  battle("w2", 1700000400, {3}, "win");
  battle("w3", 1700000300, {3}, "win");
  battle("l1", 1700000200, {3}, "loss");
  // Two wins in which the user was dead by the third phase. With C4 in w3 they give the counts of
  // 2 and 1 checked below.
  for (const char* arena : {"w1", "w2"}) bench(arena, kMe, 2, 1, std::string("dead"));
  bench("w3", kMe, 2, 1, std::string("C4"));
  // The only loss, with no square in the third phase. Its medium tank is one battle against three
  // in a heavy, so the member's class stays Heavy.
  bench("l1", kMe, 2, 0, nullptr, "mediumTank");
  // The mate has a row for one of the four battles and is on the other side, so his spawns must
  // come from his own rows and not from the user's.
  bench("w1", 3, 1, 1, std::string("B2"), "AT-SPG");

  auto r = build_lineup_map(store.conn(), db::Filter{}, {3}, "02_malinovka");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  const Json& m = r.value();
  EXPECT_EQ(m["map"], "02_malinovka");
  EXPECT_EQ(m["battles"], 4);
  EXPECT_TRUE(m["stats"].is_object());
  ASSERT_EQ(m["members"].size(), 2u);
  const Json& you = m["members"][0];
  EXPECT_EQ(you["account_id"], kMe);
  EXPECT_EQ(you["name"], "You");
  EXPECT_EQ(you["class"], "Heavy");
  ASSERT_EQ(you["spawns"].size(), 1u);
  const Json& side = you["spawns"][0];
  EXPECT_EQ(side["team"], 2);
  EXPECT_EQ(side["battles"], 4);
  // The rows are the line-up's own, so there are no other players to compare with, and the list of
  // strong squares is empty too.
  EXPECT_EQ(side["bench_players"], 0);
  ASSERT_EQ(side["phases"].size(), 3u);
  EXPECT_EQ(side["phases"][0]["label"], "1:30");
  EXPECT_EQ(side["phases"][0]["wins"], Json::parse(R"([{"n":3,"square":"E5"}])"));
  // E5 is in all four rows, and the result of the battle divides them into 3 wins and 1 loss.
  EXPECT_EQ(side["phases"][0]["losses"], Json::parse(R"([{"n":1,"square":"E5"}])"));
  EXPECT_EQ(side["phases"][1]["wins"], Json::array()) << "NULL squares count in no list";
  EXPECT_EQ(side["phases"][2]["wins"], Json::parse(R"([{"n":2,"square":"dead"},{"n":1,"square":"C4"}])"));
  EXPECT_EQ(side["phases"][2]["losses"], Json::array());
  EXPECT_EQ(side["phases"][2]["strong"], Json::array());
  EXPECT_EQ(m["members"][1]["class"], "TD");
  EXPECT_EQ(m["members"][1]["spawns"][0]["team"], 1);
  EXPECT_TRUE(m["meta"].is_object());

  // No line-up battle on the map: the map's description all the same.
  r = build_lineup_map(store.conn(), db::Filter{}, {3}, "05_prohorovka");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r.value()["battles"], 0);
  // Null where a map with battles has an object, while members is an empty list and not null.
  EXPECT_EQ(r.value()["stats"], nullptr);
  EXPECT_EQ(r.value()["members"], Json::array());
  EXPECT_TRUE(r.value()["meta"].is_object());
  // The stored bounds reach at most 450 from the origin and are not square; the answer describes
  // an area starting at -500, -500 with 1000 as its third number.
  EXPECT_EQ(r.value()["bounds"], Json::parse("[-500,-500,1000]"));
}

// ---- Commands ----

TEST(LineupCommands, EmptyAnswersAndArgumentsOnAFreshHome) {
  // A home of its own keeps the run away from real data and makes sure there are no battles yet.
  testing::TempDir home, io;
  auto invoke = [&](const std::string& command, const std::string& args) {
    return testing::run_invoke({command, args}, {"HOME=" + home.str()}, io);
  };
  auto r = invoke("platoon_roles", R"({"filter":{}})");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Json roles = Json::parse(r.out);
  EXPECT_EQ(roles["battles"], 0);
  EXPECT_EQ(roles["players"], Json::array());
  EXPECT_EQ(roles["combos"], Json::array());
  // With no mixes at all, best and worst are null, and the command still succeeds.
  EXPECT_EQ(roles["best_combo"], nullptr);
  EXPECT_EQ(roles["worst_combo"], nullptr);
  r = invoke("lineup_detail", R"({"filter":{},"members":[]})");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out), (Json{{"battles", 0}}));

  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // The exact wording is part of what callers see. The case with two bad arguments shows that the
  // filter is reported before the members, and the first case that an array is read as the
  // filter's twelve fields in order.
  const Case cases[] = {
      {"platoon_roles", R"({"filter":[null,null,null,null,null,null,null,null]})",
       "invalid args `filter` for command `platoon_roles`: invalid length 8, expected struct Filter with 12 elements"},
      {"lineup_detail", R"({"filter":{},"members":null})",
       "invalid args `members` for command `lineup_detail`: invalid type: null, expected a sequence"},
      {"lineup_detail", R"({"filter":{}})",
       "invalid args `members` for command `lineup_detail`: command lineup_detail missing required key members"},
      {"lineup_detail", R"({"filter":5,"members":"x"})",
       "invalid args `filter` for command `lineup_detail`: invalid type: integer `5`, expected struct Filter"},
      {"lineup_detail", R"({"filter":{},"members":[1,2.5]})",
       "invalid args `members` for command `lineup_detail`: invalid type: floating point `2.5`, expected i64"},
      {"lineup_map", R"({"filter":{},"members":[3]})",
       "invalid args `map` for command `lineup_map`: command lineup_map missing required key map"},
  };
  // Bad arguments must end in exit code 1 and an error line, never in an empty answer that looks
  // like no battles.
  for (const Case& c : cases) {
    r = invoke(c.command, c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args;
    EXPECT_EQ(testing::error_line(r), c.error) << c.args;
  }
}

// Runs the commands inside the test process, since the cache keys have to be read from the app
// after the calls.
class LineupCommandsInProcess : public testing::StartedApp {
 protected:
  Json call(const std::string& command, const std::string& args) {
    auto r = testing::call_json(*app, command, args);
    EXPECT_FALSE(r.is_error()) << r.error;
    return r.is_error() ? Json() : Json::parse(r.json);
  }
};

TEST_F(LineupCommandsInProcess, CacheKeys) {
  // The filter as the keys spell it: all twelve fields in fixed order with their defaults. "_v" is
  // missing from it, so a filter sent as {} and one with "_v" lead to the same text.
  const std::string f = R"({"days":null,"bonus_types":null,"tank_id":null,"map":null,"platoon":null,"tier":null,)"
                        R"("mate":null,"since":null,"until":null,"difficulties":null,"clan":false,"family":null})";
  // The answers are equal, yet the two calls leave two keys below, because the key keeps the
  // members in the order they were sent.
  EXPECT_EQ(call("lineup_detail", R"({"filter":{"_v":1},"members":[3,17]})"),
            call("lineup_detail", R"({"filter":{"_v":1},"members":[17,3]})"));
  call("platoon_roles", R"({"filter":{"_v":1}})");
  // A second value of "_v" adds no key, so the set below has a single entry for platoon_roles.
  call("platoon_roles", R"({"filter":{"_v":2}})");
  call("lineup_map", R"({"filter":{},"members":[3],"map":"02_malinovka"})");
  const std::set<std::string> keys = {"lineup_detail:[" + f + ",[3,17]]", "lineup_detail:[" + f + ",[17,3]]",
                                      "platoon_roles:[" + f + "]", "lineup_map:[" + f + ",[3],\"02_malinovka\"]"};
  // The whole set is compared, so an extra entry fails as surely as a missing one: five calls
  // leave four keys.
  EXPECT_EQ(cache_keys(), keys);
  // The helper's key is the argument part alone, without the command's name and colon. It is
  // rebuilt here from the filter's own writer, so both must stay in the same format.
  std::string key = "[";
  db::write_filter_json(key, db::Filter{});
  key += ",[3,17]]";
  EXPECT_EQ(db::filter_ids_cache_key(db::Filter{}, {3, 17}), key);
}

}  // namespace
}  // namespace vantrel::lineups
