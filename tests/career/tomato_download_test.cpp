// The Tomato archive download inside a started program (manual clock, the local fake as the
// service, events captured): the plan's requests in order, its progress, the events, the restart
// with `again`, stop and resume, an incomplete run; and the commands through vantrel-invoke.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "app/setup.h"
#include "app/state.h"
#include "core/db/settings.h"
#include "core/online/hosts.h"
#include "core/online/region.h"
#include "core/util/text.h"
#include "tests/app/helpers.h"
#include "tests/app/started_app.h"
#include "tests/support/fake_server.h"
#include "tests/support/invoke.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::FakeReply;
using testing::FakeRequest;
using testing::FakeServer;
using testing::TempDir;

// The text is distinctive so that a search for it in events, archive rows and the log file cannot
// hit by chance; those searches are how the tests notice the key turning up in them.
constexpr const char* kKey = "SENTINEL-DOWNLOAD-KEY-0d4c";
constexpr const char* kApi = "/api/player/";

// n importable log records from arena id `first` on, each changed by `patch`.
Json records(std::int64_t first, int n, const Json& patch = Json::object()) {
  // Ids and times run on together from `first`, so a test can work out both: records(1000, 3)
  // gives ids 1000 to 1002 and times 1'690'001'000 to 1'690'001'002. Pages meant to hold different
  // battles need ranges that do not overlap.
  Json out = Json::array();
  for (int i = 0; i < n; ++i) {
    Json it{{"arena_id", std::to_string(first + i)},
            {"battle_time", 1'690'000'000 + first + i},
            {"tank_id", 1},
            {"map_name", "Ensk"},
            {"result", "win"}};
    // A JSON merge patch: a member of `patch` adds or replaces one here, a null member removes it,
    // and the default empty object changes nothing.
    it.merge_patch(patch);
    out.push_back(std::move(it));
  }
  return out;
}
// `extra` lands inside `data`, beside `battles`. The plans use it for `total`, which decides
// whether a short page is the last one.
FakeReply page(const Json& items, const Json& extra = Json::object()) {
  Json data{{"battles", items}};
  data.merge_patch(extra);
  return FakeReply{200, Json{{"data", data}}.dump()};
}
// The points go out as [x, y] pairs under a top-level `positions`, without a `data` wrapper. The
// import skips routes of fewer than ten points, so a test that counts a route must ask for at
// least that many.
FakeReply route(int points) {
  Json pts = Json::array();
  for (int i = 0; i < points; ++i) pts.push_back({i * 3.0, -i * 2.0});
  return FakeReply{200, Json{{"positions", pts}}.dump()};
}

// The manual clock, with a look at the download at each 1.6 s pause (the one before every request
// that goes out, after its progress was set; no worker sleeps that long).
class PaceClock final : public app::Clock {
 public:
  explicit PaceClock(std::shared_ptr<app::ManualClock> inner) : inner(std::move(inner)) {}
  std::chrono::steady_clock::time_point steady_now() const override { return inner->steady_now(); }
  std::int64_t unix_now() const override { return inner->unix_now(); }
  // The hook runs on the sleeping thread before the inner clock takes the sleep. run_to_end waits
  // for four sleepers, so it cannot count this one until the hook has returned.
  bool sleep_for(std::chrono::milliseconds d) override {
    // The length must match exactly. With another pause `progress` would stay empty and Stop would
    // never be pressed, so this value, the step in run_to_end and the download's own pause have to
    // change together.
    if (d == 1600ms && on_pace) on_pace();
    return inner->sleep_for(d);
  }
  void shutdown() override { inner->shutdown(); }
  std::shared_ptr<app::ManualClock> inner;
  std::function<void()> on_pace;  // set before the App starts
};

// The fixture is shared by the test's thread and the app's threads: `events` is guarded by
// `events_lock`, and the pause counter, the stop point and `progress` are written under
// `pace_lock`. A test prepares its answers with serve or serve_log, calls start, then run_to_end,
// and only then looks at events, requests and rows.
class TomatoDownload : public testing::StartedApp {
 public:
  void configure(app::App& a) override {
    // Events can arrive while the test's thread reads them, hence the lock. The name is copied
    // because a string_view need not outlive the call.
    a.set_event_sink([this](std::string_view e, const Json& p) {
      std::lock_guard lock(events_lock);
      events.push_back(Json{{"event", std::string(e)}, {"payload", p}});
    });
    // Only the commands start downloads here: the account sync's own start is the workers' test.
    a.services().start_tomato_archive = [](app::App&, bool) -> Status { return {}; };
  }
  std::shared_ptr<app::Clock> app_clock() override {
    // It wraps the fixture's own `clock` rather than a new one, so that advance() in run_to_end
    // wakes the sleeps that came in through the wrapper.
    auto pace = std::make_shared<PaceClock>(clock);
    pace->on_pace = [this] {
      std::lock_guard lock(pace_lock);
      ++paces;
      progress.push_back(state->tomato_job->progress());
      // `paces` was raised first and is at least 1, so a stop point of 0 never matches. It counts
      // across all downloads of a test: after a stop at 7 the next run begins at 8 and is not
      // stopped again.
      if (paces == stop_at_pace) (void)state->tomato_job->stop.exchange(true);
    };
    return pace;
  }
  void SetUp() override {
    StartedApp::SetUp();
    // A fatal failure in the base SetUp leaves only that function. Without this check the lines
    // below would go on with an app that may not have started.
    if (HasFatalFailure()) return;
    online::OnlineHosts hosts;
    // This root and kApi must name the same path, here without and there with the final slash;
    // otherwise the download would ask for paths that no test has served.
    hosts.tomato_api_root = server->root() + "/api/player";
    online::set_hosts(hosts);
    online::set_region("eu");
    // The account id 5 and the region set above are the `5` and `eu` in every expected path. The
    // key below is stored with a space on each side, while check_plans expects the header without
    // them.
    exec("INSERT OR REPLACE INTO settings(key, value) VALUES ('account_id', '5'), ('career_synced', '99999999999');");
    set("tomato_key", std::string(" ") + kKey + " ");
  }
  void TearDown() override {
    // The hosts are not part of the fixture, so without this a later test in the same process
    // would still point at this fixture's server.
    online::set_hosts(online::OnlineHosts{});
    StartedApp::TearDown();
  }
  void serve(const std::string& path, FakeReply reply) {
    // The path carries no query, so one handler answers every query of it. It is remembered for
    // forget_served, which lets several plans share one server.
    served.push_back(path);
    server->on(kApi + path, std::move(reply));
  }
  // Every path served so far answers 404 again.
  void forget_served() {
    for (const std::string& path : served) server->on(kApi + path, FakeReply{404, "no"});
    served.clear();
  }
  // A battle log answering page p with pages[p] (a 404 past the last).
  void serve_log(const std::string& path, std::map<std::string, FakeReply> pages) {
    served.push_back(path);
    // The page number is matched as text, so the map's keys are "0", "1" and so on. The handler
    // owns the map because requests arrive after serve_log has returned.
    server->on(kApi + path, [pages = std::move(pages)](const FakeRequest& r) {
      auto it = pages.find(r.param("page"));
      return it == pages.end() ? FakeReply{404, "no"} : it->second;
    });
  }
  std::vector<Json> seen() {
    // Callers get a copy, so they can loop over it without the lock while further events come in.
    std::lock_guard lock(events_lock);
    return events;
  }
  // The events counted first: a run over stored answers alone sleeps nowhere, so it may have
  // ended and told so before run_to_end begins to wait.
  app::CommandReply start(bool again) {
    told_before_start = count_events("tomato-archive");
    changed_before_start = count_events("data-changed");
    return testing::call(*app, "tomato_archive_start", Json{{"again", again}});
  }
  // Moves the clock on whenever every sleeper waits (the three workers and the download) until the
  // download started last has ended and told so.
  void run_to_end() {
    const std::size_t told = told_before_start;
    // This is real time, since the manual clock stands still unless this loop moves it. A download
    // that hangs fails the test after 120 s instead of blocking it.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (count_events("tomato-archive") == told && std::chrono::steady_clock::now() < deadline) {
      // The clock moves only when all four wait. Moved during a request, the step could be over
      // before the download began its next pause. The 20 ms limit lets the loop look for the end
      // event again, because a finished download never becomes the fourth sleeper.
      if (!state->tomato_job->running.load() || !clock->wait_for_sleepers(4, 20ms)) continue;
      clock->advance(1600ms);  // one pause; the longer waits take several
    }
    // A failed ASSERT returns from this helper only; the calling test goes on with its own checks.
    ASSERT_GT(count_events("tomato-archive"), told) << "the download did not end";
    // Every end but a failed download tells "data-changed" just after: waited for too, so that a
    // test sees every event the run tells.
    Json told_last;
    for (const Json& e : seen()) {
      if (e["event"] == "tomato-archive") told_last = e["payload"];
    }
    // For example, "stopped" and a rejected key count as failed and return below, while "1
    // requests got no answer; ..." is an incomplete run: its answers are still imported, so
    // "data-changed" follows and is waited for.
    const bool failed =
        told_last["ok"] == false && told_last.value("error", std::string()).find("got no answer") == std::string::npos;
    if (failed) return;
    while (count_events("data-changed") == changed_before_start && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_GT(count_events("data-changed"), changed_before_start) << "the download's end did not tell data-changed";
  }
  std::size_t count_events(const std::string& name) {
    std::size_t n = 0;
    for (const Json& e : seen()) n += e["event"] == name;
    return n;
  }
  // The archive keys asked, in order, from request `from` of the server's log on.
  std::vector<std::string> asked(std::size_t from = 0) {
    std::vector<std::string> out;
    auto log = server->requests();
    for (std::size_t i = from; i < log.size(); ++i) {
      // A request for /api/player/map-stats/5 with the query days=36500 becomes
      // "map-stats/5?days=36500". The query stays escaped as it was sent, which is why the
      // expected paths contain %2C.
      std::string p = log[i].path.substr(std::string(kApi).size());
      if (!log[i].query.empty()) p += "?" + log[i].query;
      out.push_back(p);
    }
    return out;
  }
  Json status() {
    auto reply = testing::call(*app, "tomato_archive_status");
    EXPECT_EQ(reply.error, "");
    // An empty reply is not valid JSON and would make parse throw, so it is read as null; the
    // check above has already reported the error.
    return Json::parse(reply.json.empty() ? std::string("null") : reply.json.str());
  }

  std::unique_ptr<FakeServer> server = std::make_unique<FakeServer>();
  // Both counters are atomic because OfTwoStartsAtOnceOneRuns calls start from two threads.
  std::atomic<std::size_t> told_before_start{0};
  std::atomic<std::size_t> changed_before_start{0};
  std::vector<std::string> served;
  std::mutex events_lock;
  std::vector<Json> events;
  std::mutex pace_lock;
  int paces = 0;
  int stop_at_pace = 0;        // the pause at which the test presses Stop (0: never)
  std::vector<Json> progress;  // at each pause: the progress of the request about to go out
};

// The order matters as much as the content: check_plans compares whole lists, and the stop test
// takes index 7 as the eighth request. A new profile request also changes each 16 in the progress
// and status checks.
std::vector<std::string> profile_paths() {
  const std::string recents =
      "recents/eu/5?days=1%2C3%2C7%2C14%2C30%2C60%2C90%2C180%2C365%2C730%2C1095%2C1825&battles=100%2C250%2C500%2C1000%"
      "2C2500%2C5000%2C10000";
  return {"overall/eu/5",
          "overall-tracker/eu/5",
          recents,
          "sessions/eu/5?days=36500&showTanks=true",
          "rankings/eu/5/overall",
          "rankings/eu/5/recent",
          "map-stats/5?days=36500",
          "map-stats/5?days=36500&detailed=true",
          "onslaught/5",
          "equipment/5",
          "mod-sessions/5?limit=1000",
          "map-stats/5?days=36500&classes=HT",
          "map-stats/5?days=36500&classes=MT",
          "map-stats/5?days=36500&classes=LT",
          "map-stats/5?days=36500&classes=TD",
          "map-stats/5?days=36500&classes=SPG"};
}
// Any source but `common` gives the `battles` path; the tests call that log `advanced`, as the
// progress messages do. Pages count from 0.
std::string log_path(const std::string& source, int page, int size) {
  return fmt::format("{}/5?page={}&pageSize={}&days=36500", source == "common" ? "common-battles" : "battles", page,
                     size);
}
// Two or three requests for each tank. The plans expect the `moe-progression` one for tanks of
// tier 5 and 8 and for tanks missing from the `tanks` table, but not for tier 3.
std::vector<std::string> tank_paths(std::int64_t t, bool moe) {
  std::vector<std::string> out = {fmt::format("tank-sessions/eu/5/{}", t)};
  if (moe) out.push_back(fmt::format("moe-progression/5/{}", t));
  out.push_back(fmt::format("map-stats/5?days=36500&tankId={}", t));
  return out;
}

// A plan: the database and answers it is made from, and the requests after the sixteen profile ones.
struct PlanCase {
  const char* name;
  std::function<void(TomatoDownload&)> setup;
  std::vector<std::string> after_profile;
};

// Runs each plan's download from an emptied database: it asks exactly its requests, in order,
// every one with the key, and ends having imported nothing.
void check_plans(TomatoDownload& t, const std::vector<PlanCase>& cases) {
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    t.forget_served();
    // The server's log keeps growing over all cases, so only the requests from here on belong to
    // this one.
    const std::size_t from = t.server->request_count();
    // Rows of an earlier case would change the next plan: a left-over `wg:tanks` row would hide
    // the overall answer's tanks, and a stored battle would drop its replay request.
    t.exec("DELETE FROM tanks; DELETE FROM remote_raw; DELETE FROM battles;");
    c.setup(t);
    // `again` empties the archive. Otherwise the profile answers of the case before would count as
    // stored and would not be asked again.
    auto started = t.start(true);
    ASSERT_EQ(started.error, "");
    t.run_to_end();
    std::vector<std::string> want = profile_paths();
    want.insert(want.end(), c.after_profile.begin(), c.after_profile.end());
    EXPECT_EQ(t.asked(from), want);
    for (const auto& r : t.server->requests()) ASSERT_EQ(r.header("x-api-key"), kKey);
    const Json last = t.seen().back();
    EXPECT_EQ(last["event"], "data-changed");
    // Both figures stay 0 even for cases whose log pages hold a hundred records or more: battles
    // from the log are not counted here.
    EXPECT_EQ(last["payload"], (Json{{"imported", 0}, {"new_battles", 0}}));
  }
}

TEST_F(TomatoDownload, OneTableOfPlans) {
  const auto concat = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::vector<PlanCase> cases = {
      {"the count and tier rules, most battles first",
       [](TomatoDownload& t) {
         t.exec(
             "INSERT INTO tanks VALUES(13,'A','A',3,'mediumTank','ussr',0,'a',''),"
             "(14,'B','B',8,'heavyTank','ussr',0,'b',''),(16,'C','C',5,'AT-SPG','ussr',0,'c','');");
         // At least 20 battles are needed. Tank 13 has 40; 11 has 0 random ones, so its 35 of
         // `all` count; 14 has 30 and 16 exactly 20, which gives the order 13, 11, 14, 16. Tank 12
         // is out with 19 random battles despite 500 in `all`, 17 because its count is a text, id
         // 0 and the bare 7 because they are no tanks.
         t.exec(
             R"(INSERT INTO remote_raw VALUES('wg:tanks',1,'[{"tank_id":11,"random":{"battles":0},"all":{"battles":35}},
             {"tank_id":12,"random":{"battles":19},"all":{"battles":500}},{"tank_id":13,"random":{"battles":40}},
             {"tank_id":14,"random":{"battles":30}},{"tank_id":16,"random":{"battles":20}},
             {"tank_id":17,"random":{"battles":"90"}},{"tank_id":0,"random":{"battles":99}},7]');)");
       },
       concat({tank_paths(13, false),
               tank_paths(11, true),
               tank_paths(14, true),
               tank_paths(16, true),
               {log_path("common", 0, 100), log_path("advanced", 0, 100)}})},
      {"no tank list: the overall answer's tanks",
       [](TomatoDownload& t) {
         // Tank 21 passes with 25 battles and 22 fails with 5. Tank 21 is not in the `tanks`
         // table, so its tier is unknown and it gets all three requests.
         t.serve("overall/eu/5", FakeReply{200, R"({"data":{"tanks":[{"tank_id":21,"battles":25},
             {"tank_id":22,"battles":5}]}})"});
       },
       concat({tank_paths(21, true), {log_path("common", 0, 100), log_path("advanced", 0, 100)}})},
      {"page sizes: 100 then 50; 37 with a total, then on; eight route tries",
       [](TomatoDownload& t) {
         // The first page is full with 100 records, so page 1 follows; its 50 are fewer than the
         // 100 asked for and end this log.
         t.serve_log("common-battles/5", {{"0", page(records(1000, 100))}, {"1", page(records(2000, 50))}});
         // 37 records of a total of 1200 mean that the service gives 37 a page, so the next pages
         // are asked with that size until an empty one ends the log. No record says whether it has
         // a replay, so the first eight are tried, and as all eight answer 404 the rest are left.
         t.serve_log("battles/5", {{"0", page(records(3000, 37), {{"total", 1200}})},
                                   {"1", page(records(3100, 37))},
                                   {"2", page(Json::array())}});
       },
       concat({{log_path("common", 0, 100), log_path("common", 1, 100), log_path("advanced", 0, 100),
                log_path("advanced", 1, 37), log_path("advanced", 2, 37)},
               {"battle-replay/5/1000", "battle-replay/5/1001", "battle-replay/5/1002", "battle-replay/5/1003",
                "battle-replay/5/1004", "battle-replay/5/1005", "battle-replay/5/1006", "battle-replay/5/1007"}})},
      {"page sizes: 50 without a total; 30 of 30; 37 without a total ends",
       [](TomatoDownload& t) {
         // Exactly 50 on the first page without a total is taken as the service's page size: page
         // 1 is asked with 50, and its 20 records end the log. In the plan above, 50 ended the log
         // because a page of 100 had come before.
         t.serve_log("common-battles/5", {{"0", page(records(1000, 50))}, {"1", page(records(1100, 20))}});
         // The first page already holds all 30 of the total, so page 1 is served but must not be
         // asked.
         t.serve_log("battles/5", {{"0", page(records(3000, 30), {{"total", 30}})}, {"1", page(records(3100, 30))}});
         // The third try succeeds, within the first eight.
         t.serve("battle-replay/5/1002", route(12));  // a route found: every candidate is tried
       },
       [] {
         std::vector<std::string> out = {log_path("common", 0, 100), log_path("common", 1, 50),
                                         log_path("advanced", 0, 100)};
         // All 50 + 20 + 30 = 100 records follow, in the order in which the pages gave them.
         for (int i = 0; i < 50; ++i) out.push_back(fmt::format("battle-replay/5/{}", 1000 + i));
         for (int i = 0; i < 20; ++i) out.push_back(fmt::format("battle-replay/5/{}", 1100 + i));
         for (int i = 0; i < 30; ++i) out.push_back(fmt::format("battle-replay/5/{}", 3000 + i));
         return out;
       }()},
      {"markers: only records with a replay; stored and unusable ids never asked",
       [](TomatoDownload& t) {
         // Once any record carries a marker, records without one, such as 1003 and 1004, are not
         // asked. Of the marked ones 1001, 1005 and 1009 remain: 1000 is stored, 1002 says false,
         // and items 6 and 7 have unusable ids.
         Json items = records(1000, 12);
         items[0]["hasReplay"] = true;  // stored below as an own battle
         items[1]["hasReplay"] = true;
         items[2]["hasReplay"] = false;
         items[5]["replay"] = 1;
         // The id becomes part of the request's path, where slashes and dots would lead to a
         // different one.
         items[6]["arena_id"] = "12/../../overall";
         items[6]["hasReplay"] = true;
         // These are 21 digits, more than any 64-bit integer has.
         items[7]["arena_id"] = "123456789012345678901";
         items[7]["hasReplay"] = true;
         items[9]["hasReplay"] = true;
         items.push_back(items[9]);  // a repeated battle is asked once
         t.serve_log("common-battles/5", {{"0", page(items)}});
         t.exec("INSERT INTO battles(arena_id, ts, account_id) VALUES('1000', 1, 5);");
       },
       {log_path("common", 0, 100), log_path("advanced", 0, 100), "battle-replay/5/1001", "battle-replay/5/1005",
        "battle-replay/5/1009"}},
      {"every marker false: no replay request",
       [](TomatoDownload& t) {
         // Fifteen records would be enough for the eight tries, so the missing replay requests
         // come from the markers and not from a lack of candidates.
         t.serve_log("common-battles/5", {{"0", page(records(1000, 15, {{"hasReplay", false}}))}});
       },
       {log_path("common", 0, 100), log_path("advanced", 0, 100)}},
  };
  check_plans(*this, cases);
}

// The cap alone, for its 800 requests: 450 tanks of tier 3, the 400 with most battles asked.
TEST_F(TomatoDownload, AtMostFourHundredTanksArePlanned) {
  std::vector<std::string> cap;  // 450 tanks of tier 3: the 400 with most battles, two requests each
  for (std::int64_t t = 1; t <= 400; ++t) {
    // Tank i has id 10'000 - i and 1000 - i battles, so most battles first means ids from 9999
    // down. The 400th is 9600 with 600 battles; 9599 with 599 is the first one cut.
    for (auto& p : tank_paths(10'000 - t, false)) cap.push_back(p);
  }
  cap.push_back(log_path("common", 0, 100));
  cap.push_back(log_path("advanced", 0, 100));
  const PlanCase at_most_400 = {
      "at most 400 tanks",
      [](TomatoDownload& t) {
        std::string tanks = "[", rows;
        for (std::int64_t i = 1; i <= 450; ++i) {
          // The counts run from 999 down to 550, far above the least number of battles, so that
          // only the cap removes tanks.
          tanks +=
              fmt::format(R"({}{{"tank_id":{},"random":{{"battles":{}}}}})", i > 1 ? "," : "", 10'000 - i, 1000 - i);
          rows += fmt::format("{}({},'t','t',3,'SPG','ussr',0,'t{}','')", i > 1 ? "," : "", 10'000 - i, i);
        }
        t.exec("INSERT INTO tanks VALUES" + rows + ";");
        t.exec("INSERT INTO remote_raw VALUES('wg:tanks',1,'" + tanks + "]');");
      },
      cap};
  check_plans(*this, {at_most_400});
}

TEST_F(TomatoDownload, ProgressEventsAndStatusOfACompletedRun) {
  exec(
      "INSERT INTO tanks VALUES(13,'A','A',3,'mediumTank','ussr',0,'a',''),(14,'B','B',8,'heavyTank','ussr',0,'b','');"
      R"(INSERT INTO remote_raw VALUES('wg:tanks',1,'[{"tank_id":13,"random":{"battles":40}},
        {"tank_id":14,"random":{"battles":30}}]');)");
  serve("overall/eu/5", FakeReply{200, R"({"data":{"wn8":2000}})"});
  serve("overall-tracker/eu/5", FakeReply{403, "private"});
  serve_log("common-battles/5", {{"0", page(records(1000, 3))}});
  serve("battle-replay/5/1001", route(15));
  ASSERT_EQ(start(false).error, "");
  // The first download cannot have ended yet: it pauses before its requests, and the clock stands
  // still until run_to_end moves it.
  EXPECT_EQ(start(false).error, "The Tomato download is already running.");
  run_to_end();

  std::vector<std::string> messages;
  // A missing number shows as -1, so it cannot pass for a real 0.
  for (const Json& p : progress)
    messages.push_back(p.value("phase", "") + "|" + p.value("message", "") + "|" + std::to_string(p.value("done", -1)) +
                       "/" + std::to_string(p.value("total", -1)));
  // The slices below reach to index 21, so a shorter list has to stop the test here.
  ASSERT_GE(messages.size(), 16u + 5u);
  EXPECT_EQ(messages[0], "profile|Your profile: overall|0/16");
  EXPECT_EQ(messages[15], "profile|Your profile: maps:class:SPG|15/16");
  // The numbers after the last bar count requests, not tanks: the tier 3 tank takes two and the
  // tier 8 tank three, hence 0/5 to 4/5.
  EXPECT_EQ(std::vector<std::string>(messages.begin() + 16, messages.begin() + 21),
            (std::vector<std::string>{"tanks|Tanks: 1 of 2|0/5", "tanks|Tanks: 1 of 2|1/5", "tanks|Tanks: 2 of 2|2/5",
                                      "tanks|Tanks: 2 of 2|3/5", "tanks|Tanks: 2 of 2|4/5"}));
  // The length of a log is not known beforehand, so its total is 0. The three records of the
  // common page then give three replay requests, of which 1001 finds its route.
  EXPECT_EQ(std::vector<std::string>(messages.begin() + 21, messages.end()),
            (std::vector<std::string>{
                "battles|Battle log (common): 0 battles so far|0/0",
                "battles|Battle log (advanced): 3 battles so far|3/0", "routes|Routes from Tomato replays: 0 found|0/3",
                "routes|Routes from Tomato replays: 0 found|1/3", "routes|Routes from Tomato replays: 1 found|2/3"}));

  const std::vector<Json> ev = seen();
  ASSERT_GE(ev.size(), 2u);
  // "data-changed" is told last, so the download's own event is the one before it.
  const Json& done = ev[ev.size() - 2];
  EXPECT_EQ(done["event"], "tomato-archive");
  EXPECT_EQ(done["payload"]["ok"], true);
  const Json summary = done["payload"]["summary"];
  EXPECT_EQ(summary["battles"], 3);
  EXPECT_EQ(summary["routes"], 1);
  EXPECT_EQ(ev.back()["event"], "data-changed");

  const Json st = status();
  EXPECT_EQ(st["running"], false);
  EXPECT_EQ(st["progress"], nullptr);
  EXPECT_EQ(st["done"], summary);
  // Profile requests, tank requests, one page of each log and three replays: 26 in all.
  EXPECT_EQ(st["requests"], 16 + 5 + 2 + 3);
  // The 404 answers are counted neither here nor as private or failed.
  EXPECT_EQ(st["ok"], 1 + 1 + 1);  // overall, the common page, the route
  EXPECT_EQ(st["private"], 1);
  EXPECT_EQ(st["failed"], 0);
  EXPECT_EQ(st["battles"], 3);
  EXPECT_EQ(st["routes"], 1);
  EXPECT_EQ(st["first"], 1'690'001'000);
  EXPECT_EQ(st["has_key"], true);
  EXPECT_EQ(rows("SELECT key FROM remote_raw WHERE key LIKE 'tomato:%'"), std::vector<std::string>{"tomato:overall"});

  // The key is in no row, event or message.
  std::string texts;
  for (const Json& e : ev) texts += e.dump();
  // In SQL one NULL operand makes the whole concatenation NULL, so without COALESCE a row that has
  // no value would hide its key and path from the search.
  for (const auto& r : rows("SELECT key||path||COALESCE(value,'') FROM tomato_archive")) texts += r;
  EXPECT_EQ(texts.find(kKey), std::string::npos);

  // A run right after: only stored answers, no request; the import runs again.
  const std::size_t before = server->request_count();
  // Refused (403) and missing (404) answers are final as well, so none of the 26 requests is
  // repeated.
  ASSERT_EQ(start(false).error, "");
  run_to_end();
  EXPECT_EQ(server->request_count(), before);
  EXPECT_EQ(seen().back()["event"], "data-changed");
}

TEST_F(TomatoDownload, ARejectedKeyImportsNothingAndAgainEmptiesTheArchive) {
  // The table is created here if it does not exist yet. The old row and the old summary must both
  // be gone after a start with `again`, even though the new download fails.
  exec(
      "CREATE TABLE IF NOT EXISTS tomato_archive (key TEXT PRIMARY KEY, path TEXT, status INTEGER, ts INTEGER, value "
      "TEXT);"
      "INSERT INTO tomato_archive VALUES('old','old?',0,1,NULL);"
      "INSERT INTO settings(key,value) VALUES('tomato_archive','{\"ts\":1}');");
  // A 401 on the first request ends the run, as no other request could succeed with that key;
  // hence the single request below.
  serve("overall/eu/5", FakeReply{401, "no"});
  serve("tracker/eu/5", FakeReply{200, "{}"});
  ASSERT_EQ(start(true).error, "");
  run_to_end();
  const Json last = seen().back();
  EXPECT_EQ(
      last,
      (Json{{"event", "tomato-archive"},
            {"payload", {{"ok", false}, {"error", "Tomato rejected the API key (401). Check it in Settings."}}}}));
  EXPECT_EQ(count_events("data-changed"), 0u);
  EXPECT_EQ(server->request_count(), 1u);
  EXPECT_EQ(rows("SELECT count(*) FROM tomato_archive"), std::vector<std::string>{"0"});
  EXPECT_EQ(rows("SELECT count(*) FROM settings WHERE key='tomato_archive'"), std::vector<std::string>{"0"});
  EXPECT_EQ(rows("SELECT count(*) FROM ext_battles"), std::vector<std::string>{"0"});
  const Json st = status();
  EXPECT_EQ(st["running"], false);
  EXPECT_EQ(st["done"], nullptr);
}

// Every request refused (403): the download failed, it did not finish, and the log says so once,
// without the key.
TEST_F(TomatoDownload, ADownloadWhoseEveryRequestIsRefusedFailed) {
  server->on_any(FakeReply{403, "forbidden"});
  ASSERT_EQ(start(false).error, "");
  run_to_end();
  const Json last = seen().back();
  ASSERT_EQ(last["event"], "tomato-archive") << last;
  EXPECT_EQ(last["payload"]["ok"], false) << last;
  EXPECT_NE(last["payload"].value("error", "").find("refused every request (403)"), std::string::npos) << last;
  // Unlike a 401, a 403 can concern one kind of data only, so the download goes on after the first
  // and judges at the end.
  EXPECT_GT(server->request_count(), 1u);
  EXPECT_EQ(rows("SELECT count(*) FROM settings WHERE key='tomato_archive'"), std::vector<std::string>{"0"});
  EXPECT_EQ(count_events("data-changed"), 0u);
  const std::filesystem::path log_file = home.path() / ".local/state/vantrel/vantrel.log";
  ASSERT_TRUE(std::filesystem::exists(log_file));
  const std::string log = testing::read_file(log_file);
  std::size_t lines = 0;
  for (std::size_t at = log.find("Tomato download: "); at != std::string::npos;
       at = log.find("Tomato download: ", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << log;
  EXPECT_EQ(log.find(kKey), std::string::npos) << log;
}

TEST_F(TomatoDownload, StopThenStartResumesAtTheFirstKeyWithoutAFinalRow) {
  serve_log("common-battles/5", {{"0", page(records(1000, 5))}});
  // Stop pressed during the pause before the seventh request: that one still goes out (the flag is
  // read before the pause), the eighth does not.
  {
    // The hook reads the stop point under the same lock on the download's thread.
    std::lock_guard lock(pace_lock);
    stop_at_pace = 7;
  }
  ASSERT_EQ(start(false).error, "");
  run_to_end();
  EXPECT_EQ(seen().back(), (Json{{"event", "tomato-archive"}, {"payload", {{"ok", false}, {"error", "stopped"}}}}));
  const std::size_t sent = server->request_count();
  EXPECT_EQ(sent, 7u);
  Json st = status();
  EXPECT_EQ(st["running"], false);
  EXPECT_EQ(st["progress"], nullptr);
  EXPECT_EQ(st["requests"], 7);
  EXPECT_EQ(testing::call(*app, "tomato_archive_stop").json, "null");  // idle: the next start clears it

  ASSERT_EQ(start(false).error, "");
  run_to_end();
  const auto resumed = asked(sent);
  ASSERT_FALSE(resumed.empty());
  // Requests 0 to 6 were answered before the stop, with 404, which is a final answer. Index 7 is
  // therefore the first one without a row.
  EXPECT_EQ(resumed[0], profile_paths()[7]);
  // Nine profile requests are left (16 - 7), then one page of each log and a replay try for each
  // of the five records.
  EXPECT_EQ(resumed.size(), 9u + 2u + 5u);
  EXPECT_EQ(seen()[seen().size() - 2]["payload"]["ok"], true);
}

TEST_F(TomatoDownload, ADroppedLogPageLeavesTheRunIncompleteAndTheNextRunCompletesIt) {
  FakeReply dropped = page(records(2000, 10));
  dropped.drop = true;
  // The full first page makes the download ask for the second, whose connection is dropped: no
  // status arrives, which is not the same as a 404 and leaves the request open.
  serve_log("common-battles/5", {{"0", page(records(1000, 100))}, {"1", dropped}});
  ASSERT_EQ(start(false).error, "");
  run_to_end();
  const std::vector<Json> ev = seen();
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[ev.size() - 2],
            (Json{{"event", "tomato-archive"},
                  {"payload",
                   {{"ok", false}, {"error", "1 requests got no answer; the download will continue by itself"}}}}));
  EXPECT_EQ(ev.back()["event"], "data-changed");
  EXPECT_EQ(rows("SELECT count(*) FROM ext_battles"), std::vector<std::string>{"100"});
  EXPECT_EQ(status()["done"], nullptr);
  EXPECT_EQ(status()["failed"], 1);

  const std::size_t sent = server->request_count();
  serve_log("common-battles/5", {{"0", page(records(1000, 100))}, {"1", page(records(2000, 10))}});
  ASSERT_EQ(start(false).error, "");
  run_to_end();
  // Everything else was answered in the first run and is read from the archive, so only the
  // dropped page goes out again.
  EXPECT_EQ(asked(sent), std::vector<std::string>{log_path("common", 1, 100)});
  EXPECT_EQ(seen()[seen().size() - 2]["payload"]["ok"], true);
  EXPECT_EQ(rows("SELECT count(*) FROM ext_battles"), std::vector<std::string>{"110"});
  EXPECT_EQ(status()["done"]["battles"], 110);
}

// The process's peak resident size so far, in bytes.
std::uint64_t peak_rss() {
  // Linux gives ru_maxrss in kilobytes, hence the factor. The peak never falls, so the difference
  // of two readings is how far it rose in between.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

// Log pages of two million items each (about 16 MB, under the answer limit): only the 100 asked
// for of each page are read and stored, and memory stays flat however many pages come.
TEST_F(TomatoDownload, OversizedLogPagesKeepOnlyThePageSizeAndMemoryStaysFlat) {
  constexpr int kPages = 12;
  constexpr int kItems = 2'000'000;
  std::map<std::string, FakeReply> pages;
  // The items past the page size.
  std::string past;
  // Each item with its comma is 8 characters long, so two million of them make about 16 MB.
  past.reserve(std::size_t{kItems} * 8);
  for (int i = 100; i < kItems; ++i) past += R"(,{"x":1})";
  for (int p = 0; p < kPages; ++p) {
    // The page's 100 records first, then the items past the page size.
    std::string body = page(records(100'000 + p * 1000, 100)).body;
    const std::string tail = "]}}";
    // Without this check a different form of page() would make the resize below cut into a record
    // and leave invalid JSON.
    ASSERT_TRUE(body.ends_with(tail));
    body.resize(body.size() - tail.size());
    body += past;
    body += tail;
    ASSERT_LT(body.size(), std::size_t{64} << 20);
    pages.emplace(std::to_string(p), FakeReply{200, std::move(body)});
  }
  // Each of the twelve pages is full, so the download also asks for a thirteenth, and this empty
  // one ends the log.
  pages.emplace(std::to_string(kPages), page(Json::array()));
  serve_log("common-battles/5", std::move(pages));

  // Large blocks straight from and back to the system, so that the figure is what the download
  // holds rather than what the allocator keeps of freed answers.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // Read only after the pages are built: their roughly 190 MB are held by the fake server in this
  // same process and must not count as growth.
  const std::uint64_t before = peak_rss();
  ASSERT_EQ(start(false).error, "");
  run_to_end();
  const std::uint64_t grew = peak_rss() - before;
  EXPECT_LT(grew, std::uint64_t{300} << 20) << "peak memory grew by " << (grew >> 20) << " MB";

  EXPECT_EQ(seen()[seen().size() - 2]["payload"]["ok"], true);
  EXPECT_EQ(rows("SELECT count(*) FROM ext_battles"), std::vector<std::string>{std::to_string(kPages * 100)});
  // The items past the hundredth are the only ones with a member `x`, so one hit would show that a
  // page was read too far.
  EXPECT_EQ(rows("SELECT count(*) FROM ext_battles WHERE raw LIKE '%\"x\":1%'"), std::vector<std::string>{"0"});
  // Each page is stored with its 100 items only.
  EXPECT_EQ(rows("SELECT count(*) FROM tomato_archive WHERE key LIKE 'log:common:100:%' AND length(value) > 100000"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(rows("SELECT count(*) FROM tomato_archive WHERE key LIKE 'log:common:100:%' AND status=200"),
            std::vector<std::string>{std::to_string(kPages + 1)});
}

TEST_F(TomatoDownload, OfTwoStartsAtOnceOneRuns) {
  // Each thread counts itself in and spins until both are there, so that the two starts come as
  // close together as possible.
  std::atomic<int> go{0};
  app::CommandReply replies[2];
  std::thread a([&] {
    ++go;
    while (go < 2) std::this_thread::yield();
    replies[0] = start(false);
  });
  std::thread b([&] {
    ++go;
    while (go < 2) std::this_thread::yield();
    replies[1] = start(true);
  });
  a.join();
  b.join();
  std::vector<std::string> errors = {replies[0].error, replies[1].error};
  // Either thread may win. Sorting puts the winner's empty error first, whichever it was.
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors, (std::vector<std::string>{"", "The Tomato download is already running."}));
  run_to_end();
  EXPECT_EQ(status()["running"], false);
}

TEST(TomatoArchiveCommands, ThroughVantrelInvokeOnAFreshHome) {
  TempDir home, io;
  auto invoke = [&](std::vector<std::string> args) {
    // HOME points at an empty directory, so no settings of the person running the test, such as a
    // saved key, can reach the program.
    std::vector<std::string> env = {"HOME=" + home.str()};
    for (auto& p : testing::proxy_environment()) env.push_back(p);
    return testing::run_invoke(args, env, io);
  };
  auto st = invoke({"tomato_archive_status"});
  ASSERT_EQ(st.exit_code, 0) << st.err;
  EXPECT_EQ(Json::parse(st.out), Json::parse(R"({"done":null,"requests":0,"ok":0,"private":0,"failed":0,
      "battles":0,"routes":0,"first":0,"running":false,"progress":null,"has_key":false})"));

  auto no_key = invoke({"tomato_archive_start", R"({"again":false})"});
  EXPECT_NE(no_key.exit_code, 0);
  EXPECT_EQ(testing::error_line(no_key), "Add your Tomato API key first.");
  // A missing argument and one of the wrong type have to be refused with the same opening words.
  for (const char* bad : {"{}", R"({"again":"no"})"}) {
    auto r = invoke({"tomato_archive_start", bad});
    EXPECT_NE(r.exit_code, 0) << bad;
    EXPECT_TRUE(testing::error_line(r).starts_with("invalid args `again` for command `tomato_archive_start`"))
        << testing::error_line(r);
  }
  // Stopping with no download running is not an error.
  auto stop = invoke({"tomato_archive_stop"});
  EXPECT_EQ(stop.exit_code, 0) << stop.err;
  EXPECT_EQ(trim(stop.out), "null");
}

}  // namespace
}  // namespace vantrel
