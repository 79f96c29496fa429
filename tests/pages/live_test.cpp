// The live session page: where the session starts and ends, whether it is still going, the
// running figures, the streak, the gun-mark changes and the summary line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/runtime.h"
#include "core/db/context.h"
#include "core/pages/live.h"
#include "tests/pages/battle_rows.h"

namespace vantrel::pages {
namespace {

using testing::MoneyBattle;
using testing::StatsDb;

// A battle of a case: seconds before now, its result, tank, damage and mark percentage.
struct Played {
  // The trailing defaults keep the cases short: {60} alone is a win 60 seconds ago by tank 9001
  // with 1000 damage, bonus type 1 and no mark percentage.
  Played(std::int64_t a, std::string r = "win", std::int64_t tank = 9001, std::int64_t dmg = 1000,
         std::optional<std::int64_t> mark = std::nullopt, std::int64_t bonus = 1)
      : ago(a), result(std::move(r)), tank_id(tank), damage(dmg), pct(mark), bonus_type(bonus) {}
  std::int64_t ago;
  std::string result;
  std::int64_t tank_id;
  std::int64_t damage;
  // Absent means the battle is stored without a percentage, which a mark's start must skip:
  // absent, 61, 63 gives start 61 and now 63.
  std::optional<std::int64_t> pct;
  std::int64_t bonus_type;
};

// One row of the table test. The battles must be listed oldest first, because the checks take
// battles.back() as the newest one.
struct LiveCase {
  const char* name;
  std::vector<Played> battles;
  std::size_t session;  // battles in the answer
  bool active;
  // Signed run at the newest end: positive counts wins, negative counts battles that were not won,
  // so win, draw, unknown gives -2.
  std::int64_t streak;
  std::string summary;  // checked when not empty
  Json moe;             // checked when not null
};

// Holds a fresh store and one fixed "now" per test, so that the ages written in the cases and the
// time handed to the page refer to the same instant.
class Live : public ::testing::Test {
 protected:
  // The zone is pinned to UTC so that day boundaries do not depend on the machine; tzset makes the
  // C library take up the changed variable. Two of the tanks share a name on purpose, to show that
  // marks are kept apart by id.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    now_ = testing::wall_now();
    store_.tank(9001, "Twin", 8, "heavyTank");
    store_.tank(9002, "Twin", 8, "mediumTank");
    store_.tank(9003, "Solo", 6, "lightTank");
  }
  // Stores the battles in the order given. Arena ids restart at 500 on each call, so a second call
  // on the same store needs the battles table emptied first.
  void put(const std::vector<Played>& battles) {
    int n = 0;
    for (const auto& p : battles) {
      MoneyBattle m;
      // The increment here makes n one-based for the money below: the first battle is arena 500
      // with 1000 credits and 100 xp, the second is 501 with 2000 and 200.
      m.arena_id = std::to_string(500 + n++);
      m.ts = now_ - p.ago;
      m.result = p.result;
      m.tank_id = p.tank_id;
      m.damage = p.damage;
      m.damage_rating = p.pct;
      m.bonus_type = p.bonus_type;
      m.credits_net = 1000 * n;
      m.xp = 100 * n;
      testing::store_money_battle(store_, m);
    }
  }
  // On an error the failure is recorded but the test goes on with a null Json, so a caller that
  // indexes the answer should check it first.
  Json live(std::int64_t now) {
    auto page = compute_live(store_.conn(), db::Filter{}, now);
    EXPECT_TRUE(page.ok()) << page.error().to_string();
    return page.ok() ? *page : Json();
  }

  StatsDb store_;
  std::int64_t now_ = 0;
};

// The two uses of this limit differ at the edge: a gap of exactly 21600 s still joins two battles
// and 21601 s splits them, while a newest battle exactly 21600 s old already makes the session
// inactive.
constexpr std::int64_t kSixHours = 21600;

TEST_F(Live, Cases) {
  const std::vector<LiveCase> cases = {
      {"six hours between two starts join", {{100 + kSixHours}, {100}}, 2, true, 2, "", nullptr},
      {"six hours and a second split", {{101 + kSixHours}, {100}}, 1, true, 1, "", nullptr},
      {"active at 5 h 59 min", {{kSixHours - 60}}, 1, true, 1, "", nullptr},
      {"over at 6 h, still shown", {{kSixHours}}, 1, false, 1, "", nullptr},
      {"win, win, loss", {{300}, {200}, {100, "loss"}}, 3, true, -1, "", nullptr},
      {"loss, win, win", {{300, "loss"}, {200}, {100}}, 3, true, 2, "", nullptr},
      {"a draw and a left battle are not wins", {{300}, {200, "draw"}, {100, "unknown"}}, 3, true, -2, "", nullptr},
      {"mean damage rounded half away from zero",
       {{200, "win", 9003, 1234}, {100, "loss", 9003, 1235}},
       2,
       true,
       -1,
       "2 battles, 50% wins, 1,235 avg damage",
       nullptr},
      {"one battle", {{100, "win", 9003, 999}}, 1, true, 1, "1 battles, 100% wins, 999 avg damage", nullptr},
      {"mark start from before the session, ignoring other modes",
       {{4 * 86400, "win", 9003, 1000, 70},
        {3 * 86400, "win", 9003, 1000, 65, 2},
        {200, "win", 9003, 1000, 72},
        {100, "win", 9003, 1000, 74}},
       2,
       true,
       2,
       "",
       Json::parse(R"([{"now":74,"start":70,"tank":"Solo","tank_id":9003}])")},
      {"no earlier mark: the first session value",
       {{200, "win", 9003, 1000, std::nullopt}, {150, "win", 9003, 1000, 61}, {100, "win", 9003, 1000, 63}},
       3,
       true,
       3,
       "",
       Json::parse(R"([{"now":63,"start":61,"tank":"Solo","tank_id":9003}])")},
      {"two tanks of one name keep two rows",
       {{3 * 86400, "win", 9002, 1000, 40},
        {300, "win", 9001, 1000, 80},
        {200, "win", 9002, 1000, 45},
        {100, "win", 9001, 1000, 82}},
       3,
       true,
       3,
       "",
       Json::parse(R"([{"now":82,"start":80,"tank":"Twin","tank_id":9001},
                        {"now":45,"start":40,"tank":"Twin","tank_id":9002}])")},
  };
  // The cases share one store, so each starts by clearing the battles of the one before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_.sql("DELETE FROM battles");
    put(c.battles);
    const Json page = live(now_);
    ASSERT_TRUE(page.is_object());
    // Fatal, because the checks below index the first and the last battle of the session.
    ASSERT_EQ(page["battles"].size(), c.session);
    EXPECT_EQ(page["active"], c.active);
    EXPECT_EQ(page["streak"], c.streak);
    EXPECT_EQ(page["stats"]["battles"], static_cast<std::int64_t>(c.session));
    EXPECT_EQ(page["started"], page["battles"][0]["ts"]);
    if (!c.summary.empty()) {
      EXPECT_EQ(page["summary"], c.summary);
    }
    if (!c.moe.is_null()) {
      EXPECT_EQ(page["moe"], c.moe);
    }
    // Oldest first; the newest battle is the last point.
    EXPECT_EQ(page["battles"][c.session - 1]["ts"], now_ - c.battles.back().ago);
    // With a single battle the running mean is simply that battle's damage, compared as a float.
    if (c.session == 1) {
      EXPECT_EQ(page["battles"][0]["run_damage"], static_cast<double>(c.battles.back().damage));
    }
  }
}

// The two figures round differently: the rate goes 62.5 to 62 and 63.5 to 64, while the damage
// goes 1234.5 to 1,235, where half to even would give 1,234.
TEST(LiveSummary, RoundsTheRateHalfToEven) {
  analytics::BattleStats s;
  s.battles = 8;
  s.winrate = 62.5;
  s.damage = 999.4;
  EXPECT_EQ(live_summary(s), "8 battles, 62% wins, 999 avg damage");
  s.battles = 200;
  s.winrate = 63.5;
  s.damage = 1234.5;
  EXPECT_EQ(live_summary(s), "200 battles, 64% wins, 1,235 avg damage");
  // Zero battles gives an empty text even though the rate and damage are still set.
  s.battles = 0;
  EXPECT_EQ(live_summary(s), "");
}

// Battles five hours apart over three days: the gaps never split them, so the session is the
// battles of the loader's two play days, today and the day before.
TEST_F(Live, SessionEndsAtTheTwoDayWindow) {
  std::vector<Played> battles;
  // Fifteen battles, oldest first, from 70 hours and a minute ago to a minute ago. Each gap is
  // 18000 s, under the six-hour limit, so only the day window can cut the session.
  for (std::int64_t k = 14; k >= 0; --k) battles.push_back({60 + k * 5 * 3600});
  put(battles);
  const Json page = live(now_);
  auto ctx = db::load_stats_context(store_.conn());
  ASSERT_TRUE(ctx.ok());
  const std::string first_day = db::window_start_date(ctx->today, 2);
  std::size_t in_window = 0;
  // Counts the expected battles from the loader's own play days, as the number depends on the hour
  // at which the test runs.
  for (const auto& [arena, day] : ctx->play_days) in_window += day >= first_day ? 1 : 0;
  // Guards the test itself: if the window held all the battles, the cut would not be exercised.
  EXPECT_LT(in_window, battles.size());
  EXPECT_EQ(page["battles"].size(), in_window);
  // Credits and experience are the session's own sums.
  std::int64_t xp = 0;
  // The n-th stored battle has 100 * n xp and 1000 * n credits, and the session is the newest
  // in_window of them. With 10 of 15 inside, n runs from 6 to 15, giving 10500 xp and 105000
  // credits.
  for (std::size_t n = battles.size() - in_window + 1; n <= battles.size(); ++n)
    xp += 100 * static_cast<std::int64_t>(n);
  EXPECT_EQ(page["credits"], 10 * xp);
  EXPECT_EQ(page["xp"], xp);
  // The baseline reaches back 90 days.
  EXPECT_EQ(page["baseline"]["battles"], static_cast<std::int64_t>(battles.size()));
}

// Each point's running figures are those of the statistics record of the battles up to it.
TEST_F(Live, RunningFiguresMatchTheRecordOfEachPrefix) {
  // Only 9001 gets expected values here; every third battle, the first included, is played in
  // 9003, so the prefixes mix tanks with and without them.
  store_.expected(9001, 1.2, 1.1, 1.3, 1500, 52);
  static const char* kResults[] = {"win", "loss", "unknown", "draw", "win", "win", "loss"};
  std::vector<Played> battles;
  // Stepping by 5 modulo 7 visits all seven results before repeating. The battles lie 90 s apart,
  // from 4000 s to 490 s ago, well inside one session.
  for (int i = 0; i < 40; ++i)
    battles.push_back({4000 - i * 90, kResults[(i * 5) % 7], i % 3 ? 9001 : 9003, 300 + 97 * i});
  put(battles);
  const Json page = live(now_);
  ASSERT_EQ(page["battles"].size(), battles.size());
  db::Filter f;
  // Two days is the window the session is cut to, so the rows loaded here are the ones behind the
  // page.
  f.days = 2;
  auto ctx = db::load_stats_context(store_.conn());
  ASSERT_TRUE(ctx.ok());
  auto rows = db::load_battles(store_.conn(), *ctx, f);
  ASSERT_TRUE(rows.ok());
  analytics::RowRefs prefix;
  for (std::size_t i = 0; i < battles.size(); ++i) {
    // Rows come newest first, so the index runs from the back to grow the prefix oldest first. The
    // prefix holds pointers into rows, which must stay unchanged during the loop.
    prefix.push_back(&(*rows)[rows->size() - 1 - i]);
    const Json expect = analytics::serialize_stats(analytics::aggregate_stats(*ctx, prefix));
    const Json& point = page["battles"][i];
    EXPECT_EQ(point["run_winrate"], expect["winrate"]) << i;
    EXPECT_EQ(point["run_damage"], expect["damage"]) << i;
    EXPECT_EQ(point["run_wn8"], expect["wn8"]) << i;
  }
  // Without this the comparisons above could pass with null on both sides throughout.
  EXPECT_FALSE(page["battles"].back()["run_wn8"].is_null());
  EXPECT_TRUE(page["battles"][0]["run_winrate"].is_number());
}

// The command takes its time from the application's clock.
TEST_F(Live, CommandUsesTheClock) {
  put({{60}});
  // At an offset of seven hours the battle is 25260 s old, past the limit: the session turns
  // inactive but its battle is still listed.
  for (const auto& [offset, active] : {std::pair{0, true}, std::pair{7 * 3600, false}}) {
    app::App a(std::make_shared<app::ManualClock>(now_ + offset));
    testing::register_bare_state(a, store_.path(), 1);
    auto reply = testing::call_json(a, "live", R"({"filter":{"_v":3}})");
    ASSERT_FALSE(reply.is_error()) << reply.error;
    const Json page = Json::parse(reply.json);
    EXPECT_EQ(page["active"], active);
    EXPECT_EQ(page["battles"].size(), 1u);
    EXPECT_EQ(testing::call_json(a, "live", R"({"filter":[]})").is_error(), true);
  }
}

}  // namespace
}  // namespace vantrel::pages
