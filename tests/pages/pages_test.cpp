/*
 * Stores hand-picked battles in a test database and checks the JSON answers for the battle list,
 * the sessions and the overview. Tests built on Pages put rows in through store, ask with invoke
 * by command name and argument text, and read the answer or its error key; the plain tests call
 * split_sessions and extra_rates directly on rows in memory. Times are fixed where only the order
 * matters and taken from the present clock where a days filter is involved.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "app/app.h"
#include "core/pages/battles.h"
#include "core/pages/overview.h"
#include "core/pages/sessions.h"
#include "tests/app/helpers.h"
#include "tests/support/stats_fixture.h"

namespace vantrel::pages {
namespace {

using testing::local_time;
using testing::StatsDb;
using testing::StoredBattle;

// Gives fractional hours before the present in Unix seconds; 0.1 becomes 360 s. Needed where the
// page measures from today, as a days filter does.
std::int64_t hours_ago(double h) {
  return static_cast<std::int64_t>(std::time(nullptr)) - static_cast<std::int64_t>(h * 3600);
}

class Pages : public testing::PageTest {};

TEST_F(Pages, BattleListWindowOverSeventyBattles) {
  for (int i = 0; i < 70; ++i) {
    StoredBattle b;
    b.arena_id = std::to_string(1000 + i);
    b.ts = 1700000000 + i * 1000;
    store.battle(b);
  }
  // The limit of 50 reaches past the end: 70 battles less the 40 skipped leave 30 rows, while
  // total still counts all 70.
  Json page = invoke("battles", R"({"filter":{},"limit":50,"offset":40})");
  ASSERT_FALSE(page.contains("error")) << page;
  EXPECT_EQ(page["total"], 70);
  ASSERT_EQ(page["rows"].size(), 30u);
  // The 41st newest battle is the 30th oldest (index 29).
  EXPECT_EQ(page["rows"][0]["arena_id"], "1029");
  EXPECT_EQ(page["rows"][29]["arena_id"], "1000");
  EXPECT_EQ(page["rows"][0].size(), 57u);
  EXPECT_TRUE(page["rows"][0]["sniper_damage"].is_null());
  EXPECT_TRUE(page["rows"][0]["phase"].is_null());
  EXPECT_EQ(page["rows"][0]["tanks"], Json::array());
  EXPECT_EQ(page["rows"][0]["lives"], Json::array());

  for (const char* args : {R"({"filter":{},"limit":0,"offset":0})", R"({"filter":{},"limit":5,"offset":70})",
                           R"({"filter":{"tank_id":99},"limit":5,"offset":0})"}) {
    SCOPED_TRACE(args);
    Json empty = invoke("battles", args);
    EXPECT_EQ(empty["rows"], Json::array());
    // The total counts the battles that match the filter and ignores the window, so it stays 70
    // with a limit of 0 or an offset at the end; only tank 99, in no battle, brings it to 0.
    EXPECT_EQ(empty["total"], std::string(args).find("99") == std::string::npos ? 70 : 0);
  }
}

// The phase text is shown only for battles with event phases, whatever the stored column holds.
TEST_F(Pages, BattleRowPhase) {
  StoredBattle phased;
  phased.arena_id = "1";
  phased.ts = 1700000100;
  phased.phase_reached = 2;
  phased.phases_total = 3;
  store.battle(phased);
  StoredBattle plain;
  plain.arena_id = "2";
  store.battle(plain);
  // The stored text contradicts the numbers 2 and 3 of the first battle, so Phase 2/3 can only
  // have been built from the numbers.
  store.sql("UPDATE battles SET phase='Phase 1/2'");
  Json page = invoke("battles", R"({"filter":{},"limit":5,"offset":0})");
  ASSERT_FALSE(page.contains("error")) << page;
  ASSERT_EQ(page["rows"].size(), 2u);
  EXPECT_EQ(page["rows"][0]["phase"], "Phase 2/3");
  EXPECT_TRUE(page["rows"][1]["phase"].is_null()) << page["rows"][1]["phase"];
  EXPECT_EQ(page["rows"][1]["phase_reached"], 0);
  EXPECT_EQ(page["rows"][1]["phases_total"], 0);
}

TEST_F(Pages, ArgumentErrors) {
  EXPECT_EQ(invoke("battles", R"({"filter":{},"limit":-1,"offset":0})")["error"],
            "invalid args `limit` for command `battles`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(invoke("battles", R"({"filter":{},"limit":1.5,"offset":0})")["error"],
            "invalid args `limit` for command `battles`: invalid type: floating point `1.5`, expected u64");
  // The largest 64-bit hour count no longer fits 64 bits once multiplied by 3600 to seconds, so it
  // has to be refused as an argument. Only the start of the message is fixed here.
  Json overflow = invoke("sessions", R"({"filter":{},"gapHours":9223372036854775807})");
  ASSERT_TRUE(overflow.contains("error"));
  EXPECT_EQ(overflow["error"].get<std::string>().rfind("invalid args `gapHours` for command `sessions`: ", 0), 0u);
  EXPECT_FALSE(invoke("sessions", R"({"filter":{},"gapHours":null})").contains("error"));
}

TEST_F(Pages, DatabaseErrorIsAnErrorAnswerAndNotCached) {
  StoredBattle b;
  b.arena_id = "1";
  store.battle(b);
  // Renaming the table makes the query fail without losing the stored battle, so the same call can
  // succeed once the name is back; a cached error would be returned again instead.
  ASSERT_TRUE(store.conn().exec_batch("ALTER TABLE battles RENAME TO battles_gone").ok());
  EXPECT_TRUE(invoke("battles", R"({"filter":{},"limit":5,"offset":0})").contains("error"));
  ASSERT_TRUE(store.conn().exec_batch("ALTER TABLE battles_gone RENAME TO battles").ok());
  EXPECT_EQ(invoke("battles", R"({"filter":{},"limit":5,"offset":0})")["total"], 1);
}

TEST(Sessions, SplitExactlyAtTheGap) {
  const std::int64_t one = local_time(2024, 5, 1, 13, 0);
  auto split = [](std::vector<std::int64_t> times, std::int64_t gap) {
    std::vector<db::BattleRow> rows;
    for (auto t : times) {
      db::BattleRow r;
      r.ts = t;
      rows.push_back(r);
    }
    std::vector<std::size_t> sizes;
    for (const auto& s : split_sessions(rows, gap)) sizes.push_back(s.size());
    return sizes;
  };
  // A pause of exactly the gap keeps the session together, a minute more splits it.
  EXPECT_EQ(split({one + 6 * 3600, one}, 6 * 3600), (std::vector<std::size_t>{2}));
  EXPECT_EQ(split({one + 6 * 3600 + 60, one}, 6 * 3600), (std::vector<std::size_t>{1, 1}));
  // With a gap of 0 only battles of the very same second stay together, so the two at the earlier
  // time form a pair and the later one stands alone.
  EXPECT_EQ(split({one + 1, one, one}, 0), (std::vector<std::size_t>{1, 2}));
  EXPECT_TRUE(split({}, 10).empty());
}

TEST_F(Pages, SessionsStreaksBucketsAndSummaries) {
  // One session (newest first as stored order does not matter): win, loss, loss, loss, loss, win,
  // then 11 more wins: 17 battles a minute apart.
  const char* results[] = {"win", "loss", "loss", "loss", "loss", "win"};
  const std::int64_t start = local_time(2024, 5, 1, 10, 0);
  for (int i = 0; i < 17; ++i) {
    StoredBattle b;
    b.arena_id = std::to_string(i);
    b.ts = start + i * 60;
    b.result = i < 6 ? results[i] : "win";
    store.battle(b);
  }
  // A second session a day later.
  StoredBattle later;
  later.arena_id = "late";
  later.ts = start + 86400;
  store.battle(later);

  Json page = invoke("sessions", R"({"filter":{}})");
  ASSERT_FALSE(page.contains("error")) << page;
  ASSERT_EQ(page["sessions"].size(), 2u);
  // Sessions come newest first: the lone later battle is entry 0, so it starts and ends at one
  // moment, and the run of 17 is entry 1.
  EXPECT_EQ(page["sessions"][0]["start"], page["sessions"][0]["end"]);
  EXPECT_EQ(page["sessions"][1]["start"], start);
  EXPECT_EQ(page["sessions"][1]["end"], start + 16 * 60);
  EXPECT_EQ(page["sessions"][1]["arena_ids"].size(), 17u);
  EXPECT_EQ(page["sessions"][1]["arena_ids"][0], "16");
  EXPECT_EQ(page["sessions"][1]["tanks"].size(), 1u);
  EXPECT_EQ(page["sessions"][1]["stats"]["battles"], 17);

  // after_losses 0: battles 1, 2, 7..17 and the later one; 1: 3; 2: 4; 3: 5 and 6.
  ASSERT_EQ(page["tilt"].size(), 4u);
  EXPECT_EQ(page["tilt"][0]["after_losses"], 0);
  EXPECT_EQ(page["tilt"][0]["battles"], 14);
  EXPECT_EQ(page["tilt"][1]["battles"], 1);
  EXPECT_EQ(page["tilt"][2]["battles"], 1);
  // The count of losses in a row is capped at 3: battle 5 follows three losses and is lost, battle
  // 6 follows four and is won, hence 2 battles and 50 percent.
  EXPECT_EQ(page["tilt"][3]["battles"], 2);
  EXPECT_EQ(page["tilt"][3]["winrate"], 50.0);

  ASSERT_EQ(page["fatigue"].size(), 5u);
  const char* names[] = {"1-3", "4-6", "7-10", "11-15", "16+"};
  // Buckets go by a battle's place within its own session. The 17 split into 3, 3, 4, 5 and 2, and
  // the later session's only battle is again a first one, which adds 1 to the bucket 1-3.
  const int counts[] = {3 + 1, 3, 4, 5, 2};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(page["fatigue"][i]["bucket"], names[i]);
    EXPECT_EQ(page["fatigue"][i]["battles"], counts[i]);
  }
  // The second session starts exactly 86400 s later, so both fall in the hour from 10:00, and
  // hours without battles are not listed.
  ASSERT_EQ(page["hours"].size(), 1u);
  EXPECT_EQ(page["hours"][0]["hour"], 10);

  Json none = invoke("sessions", R"({"filter":{"tank_id":5}})");
  EXPECT_EQ(
      none,
      (Json{
          {"sessions", Json::array()}, {"tilt", Json::array()}, {"fatigue", Json::array()}, {"hours", Json::array()}}));
}

TEST_F(Pages, OverviewFiguresOnASmallFixture) {
  store.tank(1, "T-34", 5, "mediumTank");
  store.tank(2, "SU-26", 3, "SPG");
  // Only tank 1 gets expected values, so the SPG battle has no wn8 and coverage is two battles of
  // three.
  store.expected(1, 1, 1, 1, 1000, 50);
  // Newest first: an SPG battle now, a medium 2 h ago, a medium 9 h ago (a pause of 7 h).
  StoredBattle a;
  a.arena_id = "a";
  a.ts = hours_ago(0.1);
  a.tank_id = 2;
  a.damage = 300;
  a.assist = 700;
  a.result = "loss";
  a.damage_received = 0;
  a.sniper_damage = 100;
  a.stuns = 6;
  a.first_blood = 1;
  a.bonds = 4;
  a.player_name = "Newest";
  store.battle(a);
  StoredBattle b;
  b.arena_id = "b";
  b.ts = hours_ago(2);
  b.damage = 1000;
  b.spotted = 1;
  b.kills = 1;
  b.sniper_damage = 300;
  b.damage_unseen = 250;
  b.damage_received = 500;
  b.bounces = 2;
  store.battle(b);
  StoredBattle c;
  c.arena_id = "c";
  c.ts = hours_ago(9);
  c.damage = 2000;
  c.result = "win";
  store.battle(c);

  Json o = invoke("overview", R"({"filter":{}})");
  ASSERT_FALSE(o.contains("error")) << o;
  EXPECT_EQ(o["stats"]["battles"], 3);
  EXPECT_EQ(o["stats"]["wins"], 2);
  EXPECT_NEAR(o["stats"]["damage"].get<double>(), 1100.0, 1e-9);
  EXPECT_NEAR(o["stats"]["assist"].get<double>(), 700.0 / 3, 1e-9);
  EXPECT_NEAR(o["stats"]["wn8_coverage"].get<double>(), 200.0 / 3, 1e-9);
  EXPECT_NEAR(o["stats"]["avg_tier"].get<double>(), 13.0 / 3, 1e-9);
  EXPECT_TRUE(o["previous"].is_null());
  EXPECT_EQ(o["account_id"], 500);
  EXPECT_EQ(o["player_name"], "Newest");
  EXPECT_EQ(o["total_battles_in_db"], 3);
  EXPECT_EQ(o["class_mix"], (Json{{"SPG", 1}, {"mediumTank", 2}}));
  // The 7 h pause before b cuts c off, while the pause of just under 2 h keeps a and b together.
  ASSERT_EQ(o["last_session"]["arena_ids"], (Json{"a", "b"}));
  EXPECT_EQ(o["last_session"]["tanks"], (Json{"SU-26", "T-34"}));
  ASSERT_EQ(o["series"].size(), 3u);
  EXPECT_EQ(o["series"][0]["damage"], 2000);
  EXPECT_EQ(o["series"][2]["win"], false);
  EXPECT_TRUE(o["series"][2]["wn8"].is_null());

  // Extended fields on a and b: sniper 400 of 1300 damage, unseen 250 of 500 received.
  const Json& all = o["extra"]["all"];
  // Battle c has none of the extended fields and is left out of the divisor, so 400 sniper damage
  // gives 200 per battle, not 133.
  EXPECT_EQ(all["battles"], 2);
  EXPECT_NEAR(all["sniper_share"].get<double>(), 100.0 * 400 / 1300, 1e-9);
  EXPECT_NEAR(all["sniper_per_battle"].get<double>(), 200.0, 1e-9);
  EXPECT_NEAR(all["unseen_share"].get<double>(), 50.0, 1e-9);
  EXPECT_NEAR(all["first_blood_rate"].get<double>(), 50.0, 1e-9);
  EXPECT_NEAR(all["bounces_per_battle"].get<double>(), 1.0, 1e-9);
  EXPECT_NEAR(all["stuns_per_spg_battle"].get<double>(), 6.0, 1e-9);
  EXPECT_NEAR(all["bonds"].get<double>(), 4.0, 1e-9);
  EXPECT_EQ(o["extra"]["by_class"], Json::array());

  // Days of today only, with nothing in the day before.
  Json windowed = invoke("overview", R"({"filter":{"days":1,"tank_id":2}})");
  ASSERT_FALSE(windowed.contains("error")) << windowed;
  // With a window set, the previous period is an object even when it held no battles; its wn8 is
  // null as there is nothing to rate.
  EXPECT_EQ(windowed["previous"]["battles"], 0);
  EXPECT_TRUE(windowed["previous"]["wn8"].is_null());

  Json none = invoke("overview", R"({"filter":{"tank_id":77}})");
  EXPECT_EQ(none["stats"]["battles"], 0);
  EXPECT_TRUE(none["last_session"].is_null());
  EXPECT_TRUE(none["account_id"].is_null());
  EXPECT_TRUE(none["extra"]["all"].is_null());
  EXPECT_EQ(none["class_mix"], Json::object());
  // The player name and the database total do not follow the filter, unlike account_id, which is
  // null when no battle matches.
  EXPECT_EQ(none["player_name"], "Newest");
  EXPECT_EQ(none["total_battles_in_db"], 3);
}

// The previous window of a 3-day filter holds the three days before it, including a battle
// just after midnight on the window's first day that still counts towards the evening before.
TEST_F(Pages, OverviewPreviousWindowKeepsTheNightAfterItsLastDay) {
  std::time_t now = std::time(nullptr);
  std::tm today{};
  localtime_r(&now, &today);
  // Local clock time on a day counted back from today. Early in a month the day number can be 0 or
  // negative, which local_time has to carry into the month before.
  auto at = [&](int days_back, int h, int mi) {
    return local_time(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday - days_back, h, mi);
  };
  struct Case {
    const char* id;
    std::int64_t ts;
  };
  // The window's first day is two days back.
  for (const Case& c : {Case{"early", at(5, 12, 0)}, Case{"evening", at(3, 23, 50)}, Case{"night", at(2, 0, 30)},
                        Case{"current", at(2, 12, 0)}}) {
    StoredBattle b;
    b.arena_id = c.id;
    b.ts = c.ts;
    store.battle(b);
  }
  Json o = invoke("overview", R"({"filter":{"days":3}})");
  ASSERT_FALSE(o.contains("error")) << o;
  // Days 0 to 2 back are the window and 3 to 5 the one before. At 00:30 two days back, night is
  // counted to day 3, so early, evening and night make 3 and only current is left.
  EXPECT_EQ(o["stats"]["battles"], 1);
  EXPECT_EQ(o["previous"]["battles"], 3);
}

// A class needs 10 battles with extended result fields to be listed by class; a battle whose
// tank is missing from the reference data counts as "unknown" in the mix and has no class entry.
TEST_F(Pages, OverviewClassesOfExtendedResults) {
  store.tank(1, "IS", 7, "heavyTank");
  store.tank(2, "MT-25", 6, "lightTank");
  int id = 0;
  auto add = [&](std::int64_t tank, int count) {
    for (int i = 0; i < count; ++i, ++id) {
      StoredBattle b;
      b.arena_id = std::to_string(id);
      b.ts = 1700000000 + id * 60;
      b.tank_id = tank;
      // Setting this one field is enough to make the battle count as extended.
      b.sniper_damage = 10;
      store.battle(b);
    }
  };
  add(1, 10);
  add(2, 9);
  add(99, 12);
  Json o = invoke("overview", R"({"filter":{}})");
  ASSERT_FALSE(o.contains("error")) << o;
  EXPECT_EQ(o["class_mix"], (Json{{"heavyTank", 10}, {"lightTank", 9}, {"unknown", 12}}));
  EXPECT_EQ(o["extra"]["all"]["battles"], 31);
  ASSERT_EQ(o["extra"]["by_class"].size(), 1u);
  EXPECT_EQ(o["extra"]["by_class"][0]["class"], "heavyTank");
  EXPECT_EQ(o["extra"]["by_class"][0]["battles"], 10);
  EXPECT_TRUE(o["extra"]["by_class"][0]["stuns_per_spg_battle"].is_null());
}

TEST(Overview, ExtraRatesWithoutDamageOrArtillery) {
  std::vector<db::BattleRow> rows(19);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].sniper_damage = 0;
    rows[i].tank_type = i < 10 ? "heavyTank" : "lightTank";
  }
  const Json rates = extra_rates(analytics::row_refs(rows));
  EXPECT_EQ(rates["battles"], 19);
  EXPECT_TRUE(rates["stuns_per_spg_battle"].is_null());
  // No damage was dealt, so the share would be 0 / 0; null stands for it.
  EXPECT_TRUE(rates["sniper_share"].is_null());
  EXPECT_TRUE(extra_rates({}).is_null());
}

}  // namespace
}  // namespace vantrel::pages
