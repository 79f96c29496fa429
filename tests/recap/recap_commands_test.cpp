// The two recap commands on fixture databases (TZ=UTC): the period lists through the command tool,
// play days past midnight, the filter's time range left out, the previous period, the routes of a
// busy map, bad arguments, and a failing database against a damaged track.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/state.h"
#include "core/db/tracks.h"
#include "tests/app/helpers.h"
#include "tests/support/invoke.h"
#include "tests/support/local_time.h"
#include "tests/support/stats_fixture.h"
#include "tests/support/temp_dir.h"

namespace vantrel::testing {
namespace {
namespace recap_commands {

namespace fs = std::filesystem;

// Stores hand-made battles in the fixture's database, sends the two commands JSON arguments and
// compares the JSON that comes back. A test fills the store first, mostly through store_season(),
// and then asks through invoke(); one test instead runs the command tool on a copy of the
// database. The expected totals are sums over the season and the defaults of add(), so a change to
// either moves numbers in several tests.
class RecapCommands : public PageTest {
 protected:
  void SetUp() override {
    // Play days and period borders follow the process's time zone, so it is fixed before any
    // battle is stored; tzset() makes the C library take up the new TZ.
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // The defaults count in the totals below: g, h and i each add 300 seconds and 1,000 damage
  // without naming them.
  void add(const std::string& arena, std::int64_t ts, std::int64_t tank_id = 1, std::int64_t duration = 300,
           std::int64_t damage = 1000) {
    StoredBattle b;
    b.arena_id = arena;
    b.ts = ts;
    b.tank_id = tank_id;
    b.duration = duration;
    b.damage = damage;
    store.battle(b);
  }
  // Battles from December 2024 to 8 March 2025; an evening of 4 March runs past midnight.
  void store_season() {
    store.tank(1, "T-34", 5, "mediumTank");
    store.tank(2, "IS-3", 8, "heavyTank");
    add("a", local_time(2024, 12, 30, 19, 0), 2);
    add("b", local_time(2025, 2, 10, 19, 0), 2);
    add("c", local_time(2025, 3, 1, 20, 0), 1, 300, 1700);
    add("d", local_time(2025, 3, 4, 22, 0), 1, 600);
    add("e", local_time(2025, 3, 4, 23, 10), 1, 600);  // ends 23:20
    add("f", local_time(2025, 3, 5, 0, 40), 1, 600);   // 80 minutes after: still 4 March; ends 00:50
    add("g", local_time(2025, 3, 5, 1, 30));           // 40 minutes after: still 4 March
    add("h", local_time(2025, 3, 7, 23, 50));          // ends 23:55
    add("i", local_time(2025, 3, 8, 1, 26));           // a 91-minute break: its own date
  }
};

// Keeps the order of the list, so comparing the result also checks how the periods are sorted.
std::vector<std::string> keys(const Json& list) {
  std::vector<std::string> out;
  for (const Json& p : list) out.push_back(p["key"].get<std::string>());
  return out;
}

TEST_F(RecapCommands, PeriodListsThroughTheCommandTool) {
  store_season();
  TempDir home;
  const fs::path db = home / ".local/share/app.vantrel.desktop/vantrel.db";
  fs::create_directories(db.parent_path());
  // VACUUM INTO writes a full copy of the open database to a new file. SQLite makes no folders, so
  // the parent has to exist by now.
  store.sql("VACUUM INTO ?1", {db.string()});
  TempDir io;
  // HOME leads the tool to the copy made above; TZ is handed over too, so that its days break
  // where the fixture's do.
  Outcome r = run_invoke({"recap_periods", R"({"filter":{}})"}, {"HOME=" + home.str(), "TZ=UTC"}, io);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Json periods = Json::parse(r.out);
  // Nine battles make six days: d, e, f and g fold into 4 March, while h and i stay apart.
  // 2025-03-05 must not appear, although f and g start on that date.
  EXPECT_EQ(keys(periods["day"]), (std::vector<std::string>{"2025-03-08", "2025-03-07", "2025-03-04", "2025-03-01",
                                                            "2025-02-10", "2024-12-30"}));
  EXPECT_EQ(periods["day"][2], Json::parse(R"({"battles":4,"key":"2025-03-04","label":"Tuesday 4 March 2025"})"));
  // A week's key is its Monday: the battle of Saturday 1 March falls under 2025-02-24, and the
  // week that runs into 2025 keeps its December key.
  EXPECT_EQ(keys(periods["week"]), (std::vector<std::string>{"2025-03-03", "2025-02-24", "2025-02-10", "2024-12-30"}));
  EXPECT_EQ(periods["week"][0]["battles"], 6);
  EXPECT_EQ(periods["week"][0]["label"], "Week 10 \u00b7 3\u20139 March 2025");
  EXPECT_EQ(keys(periods["month"]), (std::vector<std::string>{"2025-03", "2025-02", "2024-12"}));
  EXPECT_EQ(periods["month"][0]["label"], "March 2025");
  EXPECT_EQ(keys(periods["year"]), (std::vector<std::string>{"2025", "2024"}));
  // Eight of the nine battles; only a, played in December, belongs to 2024.
  EXPECT_EQ(periods["year"][0], Json::parse(R"({"battles":8,"key":"2025","label":"2025"})"));
}

TEST_F(RecapCommands, PeriodListsIgnoreTheTimeRangeOnly) {
  store_season();
  const Json all = invoke("recap_periods", R"({"filter":{}})");
  // The since value is 3 March 2025, 11:06:40 UTC. If it were applied, battles a, b and c would
  // drop out, and with them whole days, weeks and months.
  EXPECT_EQ(invoke("recap_periods", R"({"filter":{"days":7,"since":1741000000}})"), all);
  // The rest of the filter still counts: tank 2 played only a and b, which leaves one day in each
  // year.
  const Json tank = invoke("recap_periods", R"({"filter":{"tank_id":2}})");
  EXPECT_EQ(keys(tank["day"]), (std::vector<std::string>{"2025-02-10", "2024-12-30"}));
  EXPECT_EQ(keys(tank["year"]), (std::vector<std::string>{"2025", "2024"}));
  const Json none = invoke("recap_periods", R"({"filter":{"tank_id":9}})");
  EXPECT_EQ(none, Json::parse(R"({"day":[],"month":[],"week":[],"year":[]})"));
  EXPECT_TRUE(invoke("recap_periods", R"({"filter":5})")["error"].get<std::string>().starts_with(
      "invalid args `filter` for command `recap_periods`"));
}

TEST_F(RecapCommands, ARecapAgainstThePreviousPeriod) {
  store_season();
  // The day after midnight belongs to 4 March; the day before with battles is 1 March.
  Json day = invoke("recap", R"({"filter":{"days":1},"kind":"day","key":"2025-03-04"})");
  ASSERT_FALSE(day.contains("error")) << day;
  EXPECT_EQ(day["label"], "Tuesday 4 March 2025");
  EXPECT_EQ(day["stats"]["battles"], 4);
  // Three battles of 600 s and g with its default 300 s.
  EXPECT_EQ(day["stats"]["seconds"], 2100);
  EXPECT_EQ(day["stats"]["total_damage"], 4000);
  EXPECT_EQ(day["prev"]["battles"], 1);
  EXPECT_EQ(day["prev"]["total_damage"], 1700);
  EXPECT_EQ(day["player"], 500);
  EXPECT_EQ(day["player_name"], "Me");
  // One series point per battle start.
  ASSERT_EQ(day["series"].size(), 4u);
  // Within a day the key is the battle's start time in seconds, written as text; longer periods
  // use day or month keys.
  EXPECT_EQ(day["series"][0]["key"], std::to_string(local_time(2025, 3, 4, 22, 0)));
  EXPECT_EQ(day["tanks"].size(), 1u);
  EXPECT_EQ(day["tanks"][0]["type"], "mediumTank");
  EXPECT_EQ(day["best_map"], "02_malinovka");
  EXPECT_EQ(day["map_count"], 1);

  const Json week = invoke("recap", R"({"filter":{},"kind":"week","key":"2025-03-03"})");
  EXPECT_EQ(week["stats"]["battles"], 6);
  EXPECT_EQ(week["prev"]["total_damage"], 1700);  // the week of 24 February
  ASSERT_EQ(week["series"].size(), 3u);           // one point per play day
  EXPECT_EQ(week["series"][0], Json::parse(R"({"battles":4,"damage":4000,"key":"2025-03-04","wins":4})"));
  const Json month = invoke("recap", R"({"filter":{},"kind":"month","key":"2025-01"})");
  EXPECT_EQ(month["error"], "no battles in this period");
  // January has no battles, so February has no previous month, although December has one. Months
  // compare with the calendar neighbour, whereas the day above went back over empty dates to 1
  // March.
  EXPECT_EQ(invoke("recap", R"({"filter":{},"kind":"month","key":"2025-02"})")["prev"], nullptr);
  const Json year = invoke("recap", R"({"filter":{},"kind":"year","key":"2025"})");
  EXPECT_EQ(year["prev"]["battles"], 1);
  // A year gets one point per month with battles, oldest first, the reverse of the period lists.
  EXPECT_EQ(keys(year["series"]), (std::vector<std::string>{"2025-02", "2025-03"}));
  // The oldest battle has nothing before it.
  const Json first = invoke("recap", R"({"filter":{},"kind":"day","key":"2024-12-30"})");
  EXPECT_EQ(first["prev"], nullptr);
  EXPECT_EQ(first["records"]["damage_before"], 0);
  EXPECT_EQ(first["tanks"][0]["type"], "heavyTank");

  // In turn: a month's key given for a week, an empty key, a date whose battles all belong to the
  // evening before, and a tank without battles. All four get the same answer as an empty month.
  for (const char* args : {R"({"filter":{},"kind":"week","key":"2025-03"})", R"({"filter":{},"kind":"day","key":""})",
                           R"({"filter":{},"kind":"day","key":"2025-03-05"})",
                           R"({"filter":{"tank_id":9},"kind":"day","key":"2025-03-04"})"}) {
    EXPECT_EQ(invoke("recap", args)["error"], "no battles in this period") << args;
  }
}

TEST_F(RecapCommands, BadArgumentsAreTheShellsArgumentErrors) {
  store_season();
  // A missing key is checked to the letter; for the wrong types below only the start of the
  // message is fixed.
  EXPECT_EQ(invoke("recap", R"({"filter":{},"key":"2025"})")["error"],
            "invalid args `kind` for command `recap`: command recap missing required key kind");
  EXPECT_TRUE(invoke("recap", R"({"filter":5,"kind":"year","key":"2025"})")["error"].get<std::string>().starts_with(
      "invalid args `filter` for command `recap`: "));
  EXPECT_TRUE(invoke("recap", R"({"filter":{},"kind":"year","key":2025})")["error"].get<std::string>().starts_with(
      "invalid args `key` for command `recap`: "));
}

// A track of `n` points of the user's vehicle (id 1) and some of another's.
db::Blob track(int n) {
  std::vector<db::TrackPoint> points;
  for (int i = 0; i < n; ++i) {
    // Vehicle 1 moves by 100 a step on both axes while vehicle 2 stays at 0, 0, so a route taken
    // from the wrong vehicle would fail the path check.
    points.push_back({1, i * 10, i * 100, -i * 100});
    points.push_back({2, i * 10, 0, 0});
  }
  return db::encode_track(points);
}

TEST_F(RecapCommands, ABusyMapShowsItsThirtyNewestRoutes) {
  // Starts are seven minutes apart, from 10:00 to 14:33, so all forty battles share one day. Odd
  // ones are wins, and the last, r139, gets the short track.
  for (int i = 0; i < 40; ++i) {
    const std::string arena = "r" + std::to_string(100 + i);
    StoredBattle b;
    b.arena_id = arena;
    b.ts = local_time(2025, 3, 20, 10, 0) + i * 420;
    b.map_name = "05_prohorovka";
    b.has_telemetry = 1;
    b.result = i % 2 ? "win" : "loss";
    store.battle(b);
    store.player({.arena_id = arena, .vehicle_id = 1});
    store.sql("INSERT INTO tracks(arena_id,data) VALUES(?1,?2)", {arena, track(i == 39 ? 3 : 100)});
  }
  const Json recap = invoke("recap", R"({"filter":{},"kind":"day","key":"2025-03-20"})");
  ASSERT_TRUE(recap.contains("maps")) << recap;
  const Json& routes = recap["maps"][0]["routes"];
  // The newest battle's own vehicle has 3 points: no route; the 29 after it give one each.
  ASSERT_EQ(routes.size(), 29u);
  EXPECT_EQ(routes[0]["win"], false);  // battle 38
  EXPECT_EQ(routes[0]["path"].size(), 101u);
  // The second point was stored as 100, -100: the route gives a tenth of the stored values.
  EXPECT_EQ(routes[0]["path"][1], Json::parse("[10.0,-10.0]"));
  EXPECT_EQ(routes[1]["win"], true);

  // A damaged track only drops its route.
  store.sql("UPDATE tracks SET data=?2 WHERE arena_id=?1", {std::string("r138"), db::Blob{'b', 'a', 'd'}});
  // The same request as before has to show the changed track, so an answer kept from the first
  // call would fail here. Battle 38 goes and no older one takes its place.
  const Json damaged = invoke("recap", R"({"filter":{},"kind":"day","key":"2025-03-20"})");
  ASSERT_TRUE(damaged.contains("maps")) << damaged;
  EXPECT_EQ(damaged["maps"][0]["routes"].size(), 28u);
}

TEST_F(RecapCommands, AFailingDatabaseFailsTheRecapAndNothingIsCached) {
  store_season();
  store.player({.arena_id = "c", .vehicle_id = 1});
  store.player({.arena_id = "d", .vehicle_id = 1});
  store.sql("UPDATE battles SET has_telemetry=1 WHERE arena_id='d'");  // its shots are read
  store.sql("DROP TABLE shots");
  const Json failed = invoke("recap", R"({"filter":{},"kind":"week","key":"2025-03-03"})");
  // SQLite's own message reaches the caller unchanged.
  EXPECT_EQ(failed["error"], "no such table: shots");
  app::AppState* state = app::lookup_app_state(*app);
  ASSERT_NE(state, nullptr);
  // The cache is shared state, so its lock is held while the entries are read.
  std::lock_guard lock(state->view_cache.lock);
  // An entry left here could answer a later request with the failure.
  EXPECT_TRUE(state->view_cache.cache.entries.empty());
}

}  // namespace recap_commands
}  // namespace
}  // namespace vantrel::testing
