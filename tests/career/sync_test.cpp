// The career sync against the local fake Wargaming API: the command through vantrel-invoke on a
// fresh HOME, its branches inside a started program, and one wake of the account-sync task.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "app/state.h"
#include "app/workers.h"
#include "core/career/sync.h"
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

// Both texts are unusual enough that finding one in a file or an output cannot be a match by
// chance.
constexpr const char* kAppId = "SENTINEL-APP-ID-7f3a";
constexpr const char* kTomatoKey = "SENTINEL-TOMATO-KEY-91bc";
constexpr const char* kAccount = "/wot/account/info/";
constexpr const char* kTanks = "/wot/tanks/stats/";
constexpr const char* kAchievements = "/wot/tanks/achievements/";
constexpr const char* kVehicles = "/wot/encyclopedia/vehicles/";

std::string ok_answer(const Json& entry) { return Json{{"status", "ok"}, {"data", {{"5", entry}}}}.dump(); }

// The two blocks differ in battles, so a result shows which one was used: 1000 is random, 1200 is
// all. The assist total is 300.5 x 1000 = 300500, and max_damage can come only from all.
const Json kEntry = Json::parse(R"({"nickname":"Bob","statistics":{
    "all":{"battles":1200,"wins":600,"avg_damage_assisted":300.5,"max_damage":5000},
    "random":{"battles":1000,"wins":520,"damage_dealt":1500000}}})");
// No tank has a random block here, so the counts come from all. Only tank 1 has a mastery value;
// the other two have to be stored with 0.
const Json kTankList = Json::parse(R"([{"tank_id":1,"mark_of_mastery":2,"all":{"battles":400}},
    {"tank_id":2,"all":{"battles":500}},{"tank_id":3,"all":{"battles":300}}])");
const Json kMarks = Json::parse(R"([{"tank_id":1,"achievements":{"marksOnGun":3},"series":{}}])");
// A refusal comes with HTTP 200 and is told only by its status member. The report joins message
// and field, giving INVALID_APPLICATION_ID application_id.
const std::string kRefused =
    R"({"status":"error","error":{"code":407,"message":"INVALID_APPLICATION_ID","field":"application_id"}})";

// The fake API with an account of 1000 random battles and three tanks.
void serve_account(FakeServer& server) {
  server.on(kAccount, FakeReply{200, ok_answer(kEntry)});
  server.on(kTanks, FakeReply{200, ok_answer(kTankList)});
  server.on(kAchievements, FakeReply{200, ok_answer(kMarks)});
  server.on(kVehicles, FakeReply{200, R"({"status":"ok","meta":{"page_total":1},"data":{
      "1":{"tank_id":1,"name":"T-34","tier":5},"2":{"tank_id":2,"name":"IS","tier":7}}})"});
}

std::vector<std::string> paths(const FakeServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) out.push_back(r.path);
  return out;
}

std::string file_text(const std::filesystem::path& p) {
  // A file that does not exist reads as empty: the log may not be there before the first sync, nor
  // the -wal file once the database is closed.
  return std::filesystem::exists(p) ? testing::read_file(p) : std::string();
}

// Neither credential in the database file (and its log), nor in a text.
void expect_no_secret(const std::filesystem::path& db, const std::string& texts) {
  // Recent writes can still be in the -wal file and not yet in the database itself, so both are
  // searched as raw bytes. The credentials were saved as settings before, so they must not be kept
  // there as plain text.
  const std::string stored = file_text(db) + file_text(db.string() + "-wal");
  for (const char* secret : {kAppId, kTomatoKey}) {
    EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
    EXPECT_EQ(texts.find(secret), std::string::npos) << secret;
  }
}

// Each invoke is a separate run of the program. What one run leaves for the next is in the files
// below home, so the order of calls in a test matters.
class SyncCommand : public ::testing::Test {
 protected:
  testing::Outcome invoke(std::vector<std::string> args) {
    std::vector<std::string> env = {"HOME=" + home.str()};
    for (auto& p : testing::proxy_environment()) env.push_back(p);
    return testing::run_invoke(args, env, io);
  }
  std::filesystem::path db_path() const { return home.path() / ".local/share/app.vantrel.desktop/vantrel.db"; }
  // Account 5, both credentials, and the fake server as the Wargaming API.
  void save_account_and_credentials() {
    // Saved through the program's own command, before the first sync_career, as the sync takes the
    // account, the credentials and the API root from the settings.
    auto saved = invoke({"save_settings", Json{{"values",
                                                {{"account_id", "5"},
                                                 {"wg_app_id", kAppId},
                                                 {"tomato_key", kTomatoKey},
                                                 {"wg_api_root_eu", server.root() + "/wot"}}}}
                                              .dump()});
    // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
  }
  std::vector<std::string> rows(const std::string& sql) {
    auto conn = db::Connection::open_raw(db_path().string());
    EXPECT_TRUE(conn.ok());
    std::vector<std::string> out;
    auto found = (*conn)->query(sql);
    EXPECT_TRUE(found.ok()) << sql;
    if (found.ok()) {
      for (const auto& row : *found) out.push_back(row[0].is_int() ? std::to_string(row.i64(0)) : row.text(0));
    }
    return out;
  }
  TempDir home, io;
  FakeServer server;
};

// A sync the server refuses (403) says so in its report, and leaves one line in the log that
// names what failed and holds neither credential.
TEST_F(SyncCommand, ARefusedSyncLeavesOneLogLineWithoutTheCredentials) {
  // A fresh database makes the sync ask for the vehicle list first, so that is refused too; still
  // only one line may reach the log.
  server.on(kVehicles, FakeReply{403, R"({"status":"error","error":{"code":403,"message":"FORBIDDEN"}})"});
  server.on(kAccount, FakeReply{403, R"({"status":"error","error":{"code":403,"message":"FORBIDDEN"}})"});
  ASSERT_NO_FATAL_FAILURE(save_account_and_credentials());
  const std::filesystem::path log = home.path() / ".local/state/vantrel/vantrel.log";
  // Saving the settings may already have written to the log. The old part is cut off below by its
  // length, which relies on the log only growing during the run.
  const std::string before = file_text(log);

  auto refused = invoke({"sync_career"});
  // A refused sync is a result to report, not a failed command, so the exit code stays 0.
  ASSERT_EQ(refused.exit_code, 0) << refused.err;
  EXPECT_NE(refused.out.find("Wargaming: Wargaming API: FORBIDDEN"), std::string::npos) << refused.out;
  ASSERT_GT(server.request_count(), 0u);
  const std::string written = file_text(log).substr(before.size());
  std::vector<std::string> lines;
  std::istringstream in(written);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u) << written;
  EXPECT_NE(lines[0].find("account sync: Wargaming: Wargaming API: FORBIDDEN"), std::string::npos) << lines[0];
  expect_no_secret(db_path(), written + refused.err);
}

TEST_F(SyncCommand, StoresTheAnswersAndOneSnapshotAndReportsInPlainLines) {
  serve_account(server);
  ASSERT_NO_FATAL_FAILURE(save_account_and_credentials());

  auto first = invoke({"sync_career"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const Json report = Json::parse(R"({"account_id":5,"messages":[
      "Wargaming: lifetime stats for 1000 battles across 3 tanks",
      "Tomato: full download starts in the background"]})");
  // Compared as parsed JSON first, then by the start of the raw text, as parsing hides the order
  // of members and the spacing.
  EXPECT_EQ(Json::parse(first.out), report);
  EXPECT_TRUE(first.out.starts_with(R"({"account_id":5,"messages":)")) << first.out;
  EXPECT_NE(first.err.find(Json{{"event", "career-synced"}, {"payload", report}}.dump()), std::string::npos)
      << first.err;

  // The empty vehicle list was filled first, then the three answers asked for.
  EXPECT_EQ(paths(server), (std::vector<std::string>{kVehicles, kAccount, kTanks, kAchievements}));
  for (const auto& r : server.requests()) EXPECT_EQ(r.param("application_id"), kAppId);
  // The random block has to be asked for by name, and the two endpoints name it differently.
  EXPECT_EQ(server.requests()[1].param("extra"), "statistics.random");
  EXPECT_EQ(server.requests()[2].param("extra"), "random");
  EXPECT_EQ(server.requests()[3].param("fields"), "tank_id,achievements,series");
  EXPECT_EQ(rows("SELECT tank_id||' '||name FROM tanks ORDER BY tank_id"),
            (std::vector<std::string>{"1 T-34", "2 IS"}));
  // What is stored is the account's own entry, without the status and data around it.
  EXPECT_EQ(rows("SELECT key||' '||value FROM remote_raw ORDER BY key"),
            (std::vector<std::string>{"wg:account " + to_compact(kEntry), "wg:achievements " + to_compact(kMarks),
                                      "wg:tanks " + to_compact(kTankList)}));
  EXPECT_EQ(rows("SELECT account_id||' '||battles||' '||wins||' '||assist||' '||max_damage||' '||scope "
                 "FROM account_snapshots"),
            std::vector<std::string>{"5 1000 520 300500 5000 random"});
  EXPECT_EQ(rows("SELECT tank_id||' '||battles||' '||mastery||' '||marks FROM tank_snapshots ORDER BY tank_id"),
            (std::vector<std::string>{"1 400 2 3", "2 500 0 0", "3 300 0 0"}));
  EXPECT_EQ(rows("SELECT value FROM settings WHERE key='account_name'"), std::vector<std::string>{"Bob"});
  const auto synced = rows("SELECT value FROM settings WHERE key='career_synced'");
  ASSERT_EQ(synced.size(), 1u);
  EXPECT_GT(parse_whole_number(synced[0]).value_or(0), 1'700'000'000);

  // The same answers again: no second snapshot, but the sync time moves.
  {
    auto conn = db::Connection::open_raw(db_path().string());
    // Set back to 1 so that a new time shows even when both syncs fall in the same second.
    ASSERT_TRUE((*conn)->execute("UPDATE settings SET value='1' WHERE key='career_synced'").ok());
  }
  auto second = invoke({"sync_career"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  // The report is the same though no snapshot was written: it tells what the server answered, not
  // what was stored.
  EXPECT_EQ(Json::parse(second.out), report);
  EXPECT_EQ(rows("SELECT count(*) FROM account_snapshots"), std::vector<std::string>{"1"});
  EXPECT_EQ(rows("SELECT count(*) FROM tank_snapshots"), std::vector<std::string>{"3"});
  EXPECT_GT(parse_whole_number(rows("SELECT value FROM settings WHERE key='career_synced'").at(0)).value_or(0), 1);
  EXPECT_EQ(server.request_count(), 7u);  // the vehicle list is there now

  // The player changes to another account that happens to have played as many battles: its own
  // first snapshot is written (the other account's newest snapshot says nothing about it).
  auto for_account = [](const Json& entry) { return Json{{"status", "ok"}, {"data", {{"6", entry}}}}.dump(); };
  // The same figures under the key 6. Equal battle counts are the point: a skip test that ignored
  // the account would write nothing.
  server.on(kAccount, FakeReply{200, for_account(kEntry)});
  server.on(kTanks, FakeReply{200, for_account(kTankList)});
  server.on(kAchievements, FakeReply{200, for_account(kMarks)});
  ASSERT_EQ(invoke({"save_settings", Json{{"values", {{"account_id", "6"}}}}.dump()}).exit_code, 0);
  {
    // The first account's snapshot an hour older, as a later sync of another account would find
    // it (snapshots are keyed by their second).
    auto conn = db::Connection::open_raw(db_path().string());
    ASSERT_TRUE((*conn)->execute("UPDATE settings SET value='1' WHERE key='career_synced'").ok());
    ASSERT_TRUE((*conn)->execute("UPDATE account_snapshots SET ts = ts - 3600").ok());
  }
  auto third = invoke({"sync_career"});
  ASSERT_EQ(third.exit_code, 0) << third.err;
  EXPECT_EQ(Json::parse(third.out)["account_id"], 6) << third.out;
  EXPECT_EQ(rows("SELECT account_id||' '||battles FROM account_snapshots ORDER BY account_id"),
            (std::vector<std::string>{"5 1000", "6 1000"}));

  expect_no_secret(db_path(), first.out + first.err + second.out + second.err + third.out + third.err);
}

// Inside a started program: the fake as the API root, account 5 and both credentials set.
class SyncBranches : public testing::StartedApp {
 public:
  void configure(app::App& a) override {
    // The sink may be called from a worker's thread while the test reads, hence the lock on both
    // sides.
    a.set_event_sink([this](std::string_view e, const Json& p) {
      std::lock_guard lock(events_lock);
      events.push_back(Json{{"event", std::string(e)}, {"payload", p}}.dump());
    });
  }
  void TearDown() override {
    // The hosts are set for the whole process, so they go back to the defaults before a later test
    // can pick up this fake's address.
    online::set_hosts(online::OnlineHosts{});
    StartedApp::TearDown();
  }
  // The program keeps running from case to case, so this undoes what the last one left. Call it
  // after server is replaced, because it reads the new root, and before a case's setup, whose
  // changes it would overwrite.
  void start_case() {
    online::OnlineHosts hosts;
    hosts.wg_api_root_eu = server->root() + "/wot";
    online::set_hosts(hosts);
    online::set_region("eu");
    // The old wg:account row is a marker: a sync that must store nothing has to leave it as it is.
    // The trigger is dropped so that it cannot break later cases, and account_id is put back
    // because one case deletes it.
    exec(
        "DELETE FROM remote_raw; DELETE FROM account_snapshots; DELETE FROM tank_snapshots; DELETE FROM tanks;"
        "DROP TRIGGER IF EXISTS third_tank; DELETE FROM settings WHERE key IN "
        "('account_name','career_synced','career_sync_ok','career_sync_outcome');"
        "INSERT INTO remote_raw VALUES ('wg:account', 1, '{\"old\":1}');"
        "INSERT OR REPLACE INTO settings(key, value) VALUES ('account_id', '5');");
    set(db::kSettingWgAppId, kAppId);
    set("tomato_key", kTomatoKey);
    std::lock_guard lock(events_lock);
    // Cleared last: a career-synced event of an earlier case would otherwise be taken for one of
    // this case.
    events.clear();
  }
  std::string seen_events() {
    std::lock_guard lock(events_lock);
    std::string all;
    for (const auto& e : events) all += e + "\n";
    return all;
  }

  // Held by pointer so that each case can have a new server, with no old requests or replies in
  // it.
  std::unique_ptr<FakeServer> server = std::make_unique<FakeServer>();
  std::mutex events_lock;
  std::vector<std::string> events;
};

TEST_F(SyncBranches, OneTableOfBranches) {
  struct Case {
    const char* name;
    std::function<void(SyncBranches&, FakeServer&)> setup;
    std::optional<std::string> error;  // the command's error text, else a success with these lines
    std::vector<std::string> messages;
    std::vector<std::string> account_requests;  // the `extra` of each account/info request
    bool stored;                                // the new answers and a snapshot were written
  };
  const std::string tomato = "Tomato: full download starts in the background";
  const std::string lifetime = "Wargaming: lifetime stats for 1000 battles across 3 tanks";
  // A refusal is reported as a message in a successful reply; a null entry, a missing account and
  // a failed write are errors of the command. In the tanks case the account answer has already
  // come, yet nothing of it may stay stored without the tank list.
  const std::vector<Case> cases = {
      {"extra refused, then accepted without it",
       [](SyncBranches&, FakeServer& s) {
         s.on(kAccount, [](const FakeRequest& r) {
           return r.param("extra").empty() ? FakeReply{200, ok_answer(kEntry)} : FakeReply{200, kRefused};
         });
       },
       std::nullopt,
       {lifetime, tomato},
       {"statistics.random", ""},
       true},
      {"both account requests refused",
       [&](SyncBranches&, FakeServer& s) {
         s.on(kAccount, FakeReply{200, kRefused});
       },
       std::nullopt,
       {"Wargaming: Wargaming API: INVALID_APPLICATION_ID application_id", tomato},
       {"statistics.random", ""},
       false},
      {"the tanks request refused twice",
       [&](SyncBranches&, FakeServer& s) {
         s.on(kTanks, FakeReply{200, kRefused});
       },
       std::nullopt,
       {"Wargaming: Wargaming API: INVALID_APPLICATION_ID application_id", tomato},
       {"statistics.random"},
       false},
      {"a failed achievements request leaves only the marks out",
       [&](SyncBranches&, FakeServer& s) {
         // Neither status 200 nor JSON. The marks are optional, so this failure does not reach the
         // report at all.
         s.on(kAchievements, FakeReply{500, "busy"});
       },
       std::nullopt,
       {lifetime, tomato},
       {"statistics.random"},
       true},
      {"the account entry is null",
       [](SyncBranches&, FakeServer& s) {
         // The status is ok and the account's key is there, but its value is null. This is no
         // refusal, so there is no second try without extra.
         s.on(kAccount, FakeReply{200, R"({"status":"ok","data":{"5":null}})"});
       },
       "Wargaming returned no data for account 5 (hidden profile?)",
       {},
       {"statistics.random"},
       false},
      {"no application ID",
       [](SyncBranches& t, FakeServer&) {
         // An ID of spaces counts as none. With the Tomato key empty too, the report has no Tomato
         // line, and the command still succeeds.
         t.set(db::kSettingWgAppId, "  ");
         t.set("tomato_key", "");
       },
       std::nullopt,
       {"Wargaming: skipped (no application ID)"},
       {},
       false},
      {"no account",
       [](SyncBranches& t, FakeServer&) {
         // The battles go along with the setting, so neither is left to take an account from. The
         // sync stops before any account request.
         t.exec("DELETE FROM settings WHERE key='account_id'; DELETE FROM battles;");
       },
       career::kNoAccountYet,
       {},
       {},
       false},
      {"the third tank row fails",
       [](SyncBranches& t, FakeServer&) {
         // The count is taken before each insert, so rows 1 and 2 go in and the third is refused.
         // Those two have to vanish again, along with the account row and the raw answers: a sync
         // is stored whole or not at all.
         t.exec(
             "CREATE TRIGGER third_tank BEFORE INSERT ON tank_snapshots WHEN (SELECT count(*) FROM tank_snapshots) >= "
             "2 "
             "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END;");
       },
       "the disk is full",
       {},
       {"statistics.random"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server = std::make_unique<FakeServer>();
    serve_account(*server);
    start_case();
    // Runs after serve_account and start_case, so it can replace a good answer or a setting with
    // the one its case needs.
    c.setup(*this, *server);
    set("career_synced", "77");

    auto reply = testing::call(*app, "sync_career");
    std::vector<std::string> extras;
    for (const auto& r : server->requests()) {
      if (r.path == kAccount) extras.push_back(r.param("extra"));
    }
    EXPECT_EQ(extras, c.account_requests);
    const auto raw = rows("SELECT key||' '||value FROM remote_raw ORDER BY key");
    const auto snapshots = rows("SELECT count(*) FROM account_snapshots").at(0);
    const auto tank_rows = rows("SELECT count(*) FROM tank_snapshots").at(0);
    // 77 was set just before the call, so anything else means that this sync moved the time.
    const auto synced = rows("SELECT value FROM settings WHERE key='career_synced'").at(0);
    if (c.error) {
      ASSERT_TRUE(reply.is_error()) << reply.json;
      EXPECT_NE(reply.error.find(*c.error), std::string::npos) << reply.error;
      EXPECT_EQ(synced, "77");
      EXPECT_EQ(seen_events().find("career-synced"), std::string::npos);
    } else {
      ASSERT_FALSE(reply.is_error()) << reply.error;
      const Json answer = Json::parse(reply.json);
      EXPECT_EQ(answer, (Json{{"account_id", 5}, {"messages", c.messages}}));
      // The time moves for a refused or skipped Wargaming part too, as the command itself
      // succeeded.
      EXPECT_NE(synced, "77");
      EXPECT_NE(seen_events().find(Json{{"event", "career-synced"}, {"payload", answer}}.dump()), std::string::npos);
      // The Wargaming part's outcome is kept as such; only a sync that got the figures is a success.
      const std::string& line = c.messages.at(0);
      // Worked out from the first line of the report, so a change to its wording has to be made
      // here too; unknown text would count as failed.
      const char* want = line.starts_with("Wargaming: lifetime")  ? "ok"
                         : line.starts_with("Wargaming: skipped") ? "skipped"
                                                                  : "failed";
      const auto outcome = rows("SELECT value FROM settings WHERE key='career_sync_outcome'");
      ASSERT_EQ(outcome.size(), 1u);
      EXPECT_EQ(Json::parse(outcome[0])["outcome"], want) << line;
      EXPECT_EQ(rows("SELECT value FROM settings WHERE key='career_sync_ok'").size(),
                std::string_view(want) == "ok" ? 1u : 0u)
          << line;
    }
    // Whether marks are expected hangs on the case's name: a stored case with the word
    // achievements in it is checked for 2 raw rows instead of 3 and for no marks, so keep that
    // word out of other names.
    if (c.stored) {
      // Without the achievements answer its row keeps its old value (none here) and no tank has marks.
      const bool marks = std::string(c.name).find("achievements") == std::string::npos;
      ASSERT_EQ(raw.size(), marks ? 3u : 2u);
      EXPECT_EQ(raw[0], "wg:account " + to_compact(kEntry));
      EXPECT_EQ(rows("SELECT count(*) FROM tank_snapshots WHERE marks > 0").at(0), marks ? "1" : "0");
      EXPECT_EQ(snapshots, "1");
      EXPECT_EQ(tank_rows, "3");
      EXPECT_EQ(rows("SELECT value FROM settings WHERE key='account_name'"), std::vector<std::string>{"Bob"});
    } else {
      EXPECT_EQ(raw, std::vector<std::string>{"wg:account {\"old\":1}"});
      EXPECT_EQ(snapshots, "0");
      EXPECT_EQ(tank_rows, "0");
      EXPECT_TRUE(rows("SELECT value FROM settings WHERE key='account_name'").empty());
    }
    expect_no_secret(state->db_path, reply.json.str() + reply.error + seen_events());
  }
}

TEST_F(SyncBranches, AnAccountNameAlreadySetIsKept) {
  serve_account(*server);
  start_case();
  set("account_name", "Mine");
  auto reply = testing::call(*app, "sync_career");
  ASSERT_FALSE(reply.is_error()) << reply.error;
  EXPECT_EQ(rows("SELECT value FROM settings WHERE key='account_name'"), std::vector<std::string>{"Mine"});
  // An archive already downloaded is reported as such.
  set("tomato_archive", "{}");
  reply = testing::call(*app, "sync_career");
  ASSERT_FALSE(reply.is_error()) << reply.error;
  EXPECT_EQ(Json::parse(reply.json)["messages"][1],
            "Tomato: already downloaded (Settings → Online statistics to download again)");
}

TEST_F(SyncBranches, OneWakeOfTheAccountSyncTaskStoresASnapshotAndSaysSo) {
  serve_account(*server);
  start_case();
  // The clock may move only when the sync task is asleep on it; advanced earlier, the task would
  // start its wait from the new time and not wake.
  ASSERT_TRUE(clock->wait_for_sleepers(3));  // the refresher, the poller and the sync's first wait
  clock->advance(app::kAccountSyncFirstWait);
  bool done = false;
  // The wake runs on another thread with real requests, so the test polls in real time, for up to
  // 500 x 10 ms = 5 seconds.
  for (int i = 0; i < 500 && !done; ++i) {
    done = seen_events().find("career-synced") != std::string::npos;
    if (!done) std::this_thread::sleep_for(10ms);
  }
  // The tables are read right after the event is seen, so the sync has to send it only after its
  // writes.
  ASSERT_TRUE(done);
  // The snapshot is stamped with the program's clock, which stands still after the advance, so the
  // second is known exactly. The single row also shows that one wake wrote one snapshot.
  EXPECT_EQ(rows("SELECT ts FROM account_snapshots"), std::vector<std::string>{std::to_string(clock->unix_now())});
  EXPECT_EQ(rows("SELECT value FROM settings WHERE key='career_synced'"),
            std::vector<std::string>{std::to_string(clock->unix_now())});
  EXPECT_NE(seen_events().find("Wargaming: lifetime stats for 1000 battles across 3 tanks"), std::string::npos);
}

}  // namespace
}  // namespace vantrel
