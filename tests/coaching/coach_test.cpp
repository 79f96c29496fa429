// The coach report over stored battles: a week on which every rule makes its finding, every text
// compared in full; the previous period of a one-day window; and the `coach` command's argument
// error, its cache key and the clock it dates the period by.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/runtime.h"
#include "core/coaching/coach.h"
#include "core/db/filter.h"
#include "tests/app/helpers.h"
#include "tests/support/invoke.h"
#include "tests/support/local_time.h"
#include "tests/support/real_import.h"
#include "tests/support/stats_fixture.h"

namespace vantrel::coaching {
namespace {

using testing::StatsDb;
using testing::StoredBattle;
using testing::StoredPlayer;

// Stores battles in a test database and compares the coach's finished report with whole expected
// texts. The CoachReport fixture fills the store through save, save_run and save_week, and
// report() then reads a filter and builds the answer for a given moment. Further tests send the
// same question through the `coach` command, to check the clock, the cache and the error text, and
// through the command tool on imported replays. The fixture sets the time zone before any battle
// is stored, because the battle times and the day windows both depend on local time.
constexpr std::int64_t kCoachMe = 500;
constexpr std::int64_t kCoachVehicle = 11;
constexpr std::int64_t kCoachMate = 700;

class CoachReport : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixes local time for the whole process, so day boundaries fall at the same instants on every
    // machine; tzset makes the C library pick up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    store.tank(1, "Alpha", 8, "mediumTank");
    store.tank(2, "Bravo", 8, "heavyTank");
    store.tank(3, "Charlie", 8, "lightTank");
    store.tank(4, "Delta", 8, "AT-SPG");
    // The same values for all four tanks, so a WN8 difference between them comes from their
    // battles: Alpha reaches 996 by winning and Bravo 735 by losing, at the same average damage.
    for (std::int64_t id = 1; id <= 4; ++id) store.expected(id, 1.0, 1.0, 1.0, 1500.0, 50.0);
  }

  // Stores one battle as the coached player sees it: the battle row, its penetration count, and
  // the player's own row in the line-up of that arena. The account id of the given battle is
  // overwritten.
  void save(StoredBattle b, std::int64_t pens = 4) {
    b.account_id = kCoachMe;
    store.battle(b);
    // Has to follow the insert, since it updates the row by its arena id.
    store.sql("UPDATE battles SET pens=?2 WHERE arena_id=?1", {b.arena_id, pens});
    StoredPlayer me;
    me.arena_id = b.arena_id;
    me.account_id = kCoachMe;
    me.vehicle_id = kCoachVehicle;
    me.team = b.team;
    // Shared with the mate's row in save_week; the common platoon id is what ties the two players
    // together.
    me.prebattle_id = b.platoon_id;
    me.tank_id = b.tank_id;
    me.damage = b.damage;
    store.player(me);
  }

  // `count` battles six minutes apart from `start`, the first `wins` of them won.
  void save_run(const std::string& prefix, std::int64_t start, int count, int wins) {
    // The prefix keeps runs apart: two runs with the same one would produce the same arena ids.
    for (int k = 0; k < count; ++k) {
      StoredBattle b;
      b.arena_id = prefix + std::to_string(k);
      b.ts = start + 360 * k;
      b.result = k < wins ? "win" : "loss";
      save(b);
    }
  }

  // Returns a null Json when the build fails, so a caller checks is_object() before it reads any
  // field.
  Json report(const std::string& filter, std::int64_t now) {
    auto f = db::read_filter(Json::parse(filter));
    EXPECT_TRUE(f.ok());
    auto r = build_coach_report(store.conn(), *f, now);
    EXPECT_TRUE(r.ok()) << r.error().to_string();
    return r.ok() ? *r : Json();
  }

  // Seven days of one session each, twenty battles at 12:00: the first ten won, the last ten lost.
  // The first three of a session on Ensk, the last three on Mines; Alpha plays the wins and Bravo
  // the losses of two sessions; battles 11 to 13 with a platoon mate; only the first five of a
  // session survived; the hits of the first thirty come early; Alpha takes most of its damage
  // unseen. Twelve battles of the week before, two of them won, with three times the damage.
  void save_week() {
    // Counts up over all seven days and gives the arenas 1001 to 1140, clear of the 500 to 511
    // used for the week before.
    int arena = 0;
    for (int day = 4; day <= 10; ++day) {
      for (int k = 0; k < 20; ++k) {
        StoredBattle b;
        b.arena_id = std::to_string(1000 + ++arena);
        b.ts = testing::local_time(2025, 12, day, 12, 0) + 360 * k;
        b.result = k < 10 ? "win" : "loss";
        // Two days give Alpha 20 wins and Bravo 20 losses. On the other five Charlie plays, except
        // for the opening battle of four days, which goes to Delta; its 4 battles stay below the
        // threshold of 10 and put it in the note.
        b.tank_id = day <= 5 ? (k < 10 ? 1 : 2) : (k == 0 && day <= 9 ? 4 : 3);
        b.map_display = k < 3 ? "Ensk" : k >= 17 ? "Mines" : "Himmelsdorf";
        b.map_name = k < 3 ? "ensk" : k >= 17 ? "mines" : "himmelsdorf";
        b.survived = k < 5 ? 1 : 0;
        // Against 500 lost per battle this is 60% for Alpha and 10% for Charlie. Bravo and Delta
        // get no figure and stay out of the comparison; counted as zero they would pull the 10%
        // down to 8%.
        if (b.tank_id == 1) b.damage_unseen = 300;
        if (b.tank_id == 3) b.damage_unseen = 50;
        // Three lost battles a day make 21 in a duo at 0%. The remaining 119 solo battles hold all
        // 70 wins, hence 58.8%.
        if (k >= 10 && k <= 12) {
          b.platoon_id = 90000 + arena;
          b.platoon_size = 2;
        }
        save(b);
        if (b.platoon_id) {
          StoredPlayer mate;
          mate.arena_id = b.arena_id;
          mate.account_id = kCoachMate;
          mate.vehicle_id = 12;
          mate.name = "Ann";
          mate.prebattle_id = b.platoon_id;
          store.player(mate);
        }
        // Covers the first day and half of the second, 30 battles. Each loses 300 at one minute
        // and 200 after more than six, so 60% falls before 3:00.
        if (arena <= 30) {
          store.event(b.arena_id, kCoachVehicle, "hit", 60.0, 300);
          store.event(b.arena_id, kCoachVehicle, "hit", 400.0, 200);
        }
      }
    }
    // December 1 lies outside the seven days that end on the 10th but inside the seven before
    // them. Two wins of 12 are 16.7%, which makes the rise to 50.0% come out at 33.3 points.
    for (int k = 0; k < 12; ++k) {
      StoredBattle b;
      b.arena_id = std::to_string(500 + k);
      b.ts = testing::local_time(2025, 12, 1, 12, 0) + 360 * k;
      b.result = k < 2 ? "win" : "loss";
      b.tank_id = 3;
      b.damage = 3000;
      save(b);
    }
  }

  StatsDb store;
};

TEST_F(CoachReport, EveryRuleOnAStoredWeek) {
  save_week();
  const std::int64_t now = testing::local_time(2025, 12, 10, 21, 0);
  const Json r = report(R"({"days":7})", now);
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["battles"], 140);
  EXPECT_EQ(r["winrate"], 50.0);
  EXPECT_EQ(r["min_tank_battles"], 10);
  EXPECT_EQ(r["min_map_battles"], 8);
  EXPECT_EQ(r["note"], "Not judged yet (fewer than 10 battles): Delta.");
  // Flattens each finding to one line, with "-" for a null action, so a single comparison covers
  // tone, area, confidence, all texts and the ranking.
  const std::vector<std::string> texts = [&] {
    std::vector<std::string> out;
    for (const Json& f : r["findings"]) {
      out.push_back(f["tone"].get<std::string>() + " " + f["area"].get<std::string>() + " " +
                    f["confidence"].get<std::string>() + " | " + f["title"].get<std::string>() + " | " +
                    f["detail"].get<std::string>() + " | " +
                    (f["action"].is_null() ? "-" : f["action"].get<std::string>()));
    }
    return out;
  }();
  // Ordered by falling impact, so a changed weight can reorder this list without changing a word.
  // The tilt numbers follow from the session shape: battle 1 and the ten that follow a win are 11
  // a day, 77 in all, with 10 of 11 won, or 90.9%. Battle 12 follows a single loss and counts on
  // neither side.
  const std::vector<std::string> expected = {
      "bad habits strong | You tilt: 0.0% wins after 2+ losses in a row | That is 90.9 points lower than battles not "
      "following a losing streak (90.9%, 77 battles). | Take a break after two losses in a row.",
      "bad habits strong | Long sessions cost you: 0.0% wins after battle 10 | Versus 100.0% in the first three "
      "battles of a session (70 and 21 battles). | Cap sessions at about 10 battles.",
      "bad survival likely | 60% of the HP you lose goes in the first 3 minutes | Measured over 30 battles with "
      "replays: about 300 HP per battle before 3:00. | Early trades decide your HP pool; take less exposed opening "
      "positions.",
      "good tanks strong | Alpha is one of your best tanks: 100.0% wins | 20 battles at 100.0% wins vs 50.0% overall, "
      "1,000 average damage, WN8 996. | Play Alpha more when you want to win; it is 50.0 points above your average.",
      "bad tanks strong | Bravo is costing you wins: 0.0% wins | 20 battles at 0.0% vs 50.0% overall, 1,000 average "
      "damage, WN8 735. | Review your replays in Bravo or bench it for a while; it is 50.0 points below your average.",
      "bad maps strong | Weakest map: Mines (0.0% wins) | 21 battles, 50.0 points below your average, 500 HP lost per "
      "battle. | Open Maps \u2192 Mines \u2192 \"Where you lose HP\" to see which squares cost you the most.",
      "good platoon strong | You win most solo: 58.8% | Win rate solo 58.8% (119 battles), in a duo 0.0% (21 battles). "
      "The gap is larger than normal variance. | Prefer playing solo when you can.",
      "good maps strong | Strongest map: Ensk (100.0% wins) | 21 battles, 50.0 points above your average, 1,000 "
      "average damage. | -",
      "bad survival weak | In the Alpha you're often shot by enemies you can't see | 60% of the damage you take in it "
      "comes from unseen enemies, against 10% in your other tanks (20 battles). | Its view range or your positions "
      "leave you outspotted: play it closer to cover or behind team-mates who spot.",
      "good overall likely | Win rate up 33.3 points vs the previous 7 days | Win rate is up from 16.7% to 50.0% (140 "
      "battles now, 12 before). | -",
      "bad overall weak | WN8 down 1,991 (2,871 \u2192 880) | Average damage went from 3,000 to 1,000 per battle. | -",
      "bad gunnery likely | Only 57% of your hits penetrate | Accuracy is 88% but 43% of hits bounce or don't "
      "penetrate. | Aim at weak spots or carry more premium rounds for frontal targets.",
      "bad survival likely | You survive only 25% of battles | Average life time is 4:10. | Trade HP more carefully in "
      "the first minutes; see \"When you lose HP\" in Dashboard \u2192 Breakdown.",
      "info platoon strong | Best lineup: you + Ann (0.0% wins) | 21 battles together, average damage 1,000. | -",
  };
  // On a mismatch this prints the actual lines as quoted strings ready to compare with the list
  // above.
  EXPECT_EQ(texts, expected) << [&] {
    std::string all;
    for (const auto& t : texts) all += "      \"" + t + "\",\n";
    return all;
  }();
}

TEST_F(CoachReport, TheDayBeforeAOneDayWindowIsThePreviousPeriod) {
  // Ten battles yesterday evening and five this morning, looked at at 09:00.
  save_run("y", testing::local_time(2025, 12, 9, 20, 0), 10, 4);
  // Five battles are the least that get a report and the ten of yesterday the least that give a
  // trend, so both periods sit on their lower bound.
  save_run("t", testing::local_time(2025, 12, 10, 8, 0), 5, 3);
  // A window of the last 24 hours would start at 09:00 yesterday and take in the evening as well,
  // 15 battles in all. The expected 5 and 10 hold only if the one-day window starts at midnight.
  const std::int64_t nine = testing::local_time(2025, 12, 10, 9, 0);
  const std::string trend_detail =
      "Win rate is up from 40.0% to 60.0% (5 battles now, 10 before). With these sample "
      "sizes the change could be normal variance.";
  // Takes the first finding of the area, so the win-rate trend has to rank ahead of any WN8
  // change; null when there is none.
  const auto trend_of = [](const Json& r) -> Json {
    for (const Json& f : r["findings"]) {
      if (f["area"] == "overall") return f;
    }
    return nullptr;
  };
  const Json direct = trend_of(report(R"({"days":1})", nine));
  ASSERT_TRUE(direct.is_object());
  EXPECT_EQ(direct["title"], "Win rate up 20.0 points vs the previous 1 days");
  EXPECT_EQ(direct["detail"], trend_detail);

  // The command dates the period by the App's clock.
  app::App a(std::make_shared<app::ManualClock>(nine));
  // Points the App at the fixture's own database, so the command sees the battles stored above.
  testing::register_bare_state(a, store.path(), 1);
  auto reply = testing::call_json(a, "coach", R"({"filter":{"days":1}})");
  ASSERT_FALSE(reply.is_error()) << reply.error;
  const Json answered = Json::parse(reply.json);
  EXPECT_EQ(answered["battles"], 5);
  EXPECT_EQ(trend_of(answered)["detail"], trend_detail);
}

class CoachCommand : public testing::PageTest {};

// A filter may come as an object or as an array of values by position, and both forms must end up
// under one cache key.
TEST_F(CoachCommand, RefusesAMissingFilterAndSharesTheEntryOfAnArray) {
  for (int k = 0; k < 6; ++k) {
    StoredBattle b;
    b.arena_id = std::to_string(k + 1);
    b.ts = 1700000000 + 600 * k;
    store.battle(b);
  }
  EXPECT_EQ(invoke("coach", "{}")["error"],
            "invalid args `filter` for command `coach`: command coach missing required key filter");
  // The extra "_v" entry is no filter field; it is accepted here and does not appear in the key
  // checked at the end.
  const Json object = invoke("coach", R"({"filter":{"tank_id":1,"_v":3}})");
  EXPECT_EQ(object["battles"], 6);
  app::AppState* state = app::lookup_app_state(*app);
  ASSERT_NE(state, nullptr);
  // Takes the lock just for the read and releases it on return, so the following command can use
  // the cache.
  const auto computed = [&] {
    std::lock_guard lock(state->view_cache.lock);
    return state->view_cache.computed["coach"];
  };
  EXPECT_EQ(computed(), 1u);
  // The third position is the tank id and the eleventh the clan flag, matching the field order in
  // the key below. The count staying at 1 proves the answer came from the cache and was not
  // computed again.
  const Json array = invoke("coach", R"({"filter":[null,null,1,null,null,null,null,null,null,null,false,null]})");
  EXPECT_EQ(array, object);
  EXPECT_EQ(computed(), 1u);
  // Held until the end of the test, so computed(), which takes the same lock, must not be called
  // after this point.
  std::lock_guard lock(state->view_cache.lock);
  EXPECT_EQ(state->view_cache.cache.entries.count(
                "coach:[{\"days\":null,\"bonus_types\":null,\"tank_id\":1,\"map\":null,\"platoon\":null,\"tier\":null,"
                "\"mate\":null,\"since\":null,\"until\":null,\"difficulties\":null,\"clan\":false,\"family\":null}]"),
            1u);
}

// The real replay files through vantrel-invoke: four battles are too few; with the older clients'
// three beside them every finding is a whole text.
TEST(CoachRealReplays, TooFewThenWholeTexts) {
  if (testing::real_replays_dir().empty()) GTEST_SKIP() << testing::real_replays_skip_reason();
  testing::TempDir home;
  // A fatal failure inside the helper only leaves the helper; the wrapper makes it end this test
  // too.
  ASSERT_NO_FATAL_FAILURE(testing::import_real_replays_at_home(home, {testing::real_replays_dir()}));
  // Runs the tool as its own process with HOME set to the temporary folder, so it reads the
  // database the import just filled and not the user's.
  const auto coach = [&] {
    const testing::Outcome r = testing::run_invoke({"coach", R"({"filter":{}})"}, {"HOME=" + home.str()}, home);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.exit_code == 0 ? Json::parse(r.out) : Json();
  };
  EXPECT_EQ(coach().dump(),
            R"({"battles":4,"findings":[],"note":"Play at least 5 battles in this period for a coach report."})");
  const testing::Outcome refused = testing::run_invoke({"coach", "{}"}, {"HOME=" + home.str()}, home);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(testing::error_line(refused),
            "invalid args `filter` for command `coach`: command coach missing required key filter");

  // Returns instead of skipping, so the test still counts as passed on the strength of the first
  // half.
  if (testing::older_replays_dir().empty()) return;
  ASSERT_NO_FATAL_FAILURE(testing::import_real_replays_at_home(home, {testing::older_replays_dir()}));
  // The second import adds to the same home: 4 battles and 3 more give 7, which clears the minimum
  // of 5.
  const Json report = coach();
  EXPECT_EQ(report["battles"], 7);
  EXPECT_TRUE(report["findings"].is_array());
  for (const Json& f : report["findings"]) {
    for (const char* key : {"title", "detail", "action"}) {
      // Only the action may be null; a title or detail without text is a failure.
      if (f[key].is_null() && std::string(key) == "action") continue;
      ASSERT_TRUE(f[key].is_string()) << f;
      const std::string text = f[key].get<std::string>();
      EXPECT_FALSE(text.empty()) << f;
      // Traces of a failed format: a placeholder left unfilled, or a rate computed from a division
      // by zero.
      for (const char* broken : {"{}", "nan", "inf"}) EXPECT_EQ(text.find(broken), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace vantrel::coaching
