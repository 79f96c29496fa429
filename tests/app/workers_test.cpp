#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "app/commands/import.h"
#include "app/workers.h"
#include "core/db/settings.h"
#include "tests/app/helpers.h"
#include "tests/app/started_app.h"

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 500; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

class Workers : public testing::StartedApp {
 protected:
  void configure(App& a) override {
    // The App the poller hands in: the fixture's pointer to it is already empty while the App
    // is being destroyed, and a cycle may still be running then.
    a.services().run_import = [this](App& running, const fs::path&, const std::string& dir,
                                     const ImportGuardHandle& guard) -> Result<Json> {
      imports++;
      import_dir = dir;
      const AppState* running_state = lookup_app_state(running);
      same_guard = running_state && guard.get() == running_state->import_guard.get();
      if (!import_error.empty()) return Error(import_error);
      return Json::object();
    };
    a.services().update_recorder = [this](const std::string&, bool allowed) -> std::optional<fs::path> {
      mod_checks++;
      install_allowed = allowed;
      return written;
    };
    a.services().extract_game_lists = [this](const fs::path& game, db::Connection&,
                                             bool) -> Result<std::optional<GameLists>> {
      // The answer is taken before the call is counted: a test that saw the count can change
      // the next answer without changing this one.
      std::optional<GameLists> answer;
      {
        std::lock_guard lock(lists_lock);
        answer = lists;
        game_seen = game;
      }
      extractions++;
      return answer;
    };
    a.services().run_career_sync = [this](AppState&, const std::string&, const std::string&) -> Result<Json> {
      syncs++;
      if (!sync_error.empty()) return Error(sync_error);
      return Json{{"account_id", 1}, {"messages", Json::array()}};
    };
    a.services().start_tomato_archive = [this](App&, bool again) -> Status {
      archives++;
      EXPECT_FALSE(again);
      if (!archive_error.empty()) return Error(archive_error);
      return {};
    };
    a.set_event_sink([this](std::string_view e, const Json& p) {
      std::lock_guard lock(events_lock);
      events.push_back({{"event", std::string(e)}, {"payload", p}});
    });
  }
  void set(const std::string& key, const std::string& value) {
    std::lock_guard lock(state->main_db.lock);
    ASSERT_TRUE(db::set_setting(db(), key, value).ok());
  }
  std::vector<Json> seen_events() {
    std::lock_guard lock(events_lock);
    return events;
  }
  // Moves the clock on by one poller period and waits until the poller is asleep again.
  void poller_cycle() {
    ASSERT_TRUE(clock->wait_for_sleepers(3));  // refresher, poller and the sync task all waiting
    int before = mod_checks;
    clock->advance(kAutoImportInterval);
    ASSERT_TRUE(eventually([&] { return mod_checks > before; }));
    ASSERT_TRUE(clock->wait_for_sleepers(3));
  }

  // The lines of the log file so far.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(testing::read_file(home.path() / ".local" / "state" / "vantrel" / "vantrel.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::atomic<int> imports{0}, mod_checks{0}, extractions{0}, syncs{0}, archives{0};
  // Set before the cycle that should fail (read by the seams on the workers' threads after the
  // test moved the clock on).
  std::string import_error, sync_error, archive_error;
  std::string import_dir;
  bool same_guard = false;
  bool install_allowed = false;
  std::optional<fs::path> written;
  fs::path game_seen;
  std::optional<GameLists> lists;
  std::mutex lists_lock;
  std::mutex events_lock;
  std::vector<Json> events;
};

TEST_F(Workers, ThePollerImportsUnlessAutoImportIsExactlyZeroAndAlwaysChecksTheMod) {
  set("replay_dir", "/games/wot/replays");
  EXPECT_EQ(mod_checks, 0);  // no replays folder at start-up: the start-up check did nothing
  poller_cycle();
  EXPECT_EQ(imports, 1);
  EXPECT_EQ(import_dir, "/games/wot/replays");
  EXPECT_TRUE(same_guard);
  for (const char* value : {"false", "no", ""}) {
    set("auto_import", value);
    int before = imports;
    poller_cycle();
    EXPECT_EQ(imports, before + 1) << value;
  }
  set("auto_import", "0");
  int before = imports;
  poller_cycle();
  EXPECT_EQ(imports, before);
}

TEST_F(Workers, OnlyModAutoOneAllowsInstallingAndAWrittenPackageIsAnnounced) {
  set("replay_dir", "/r");
  set("auto_import", "0");
  set("mod_auto", "true");
  poller_cycle();
  EXPECT_FALSE(install_allowed);
  set("mod_auto", "1");
  written = fs::path("/games/wot/mods/1.24.1.0/vantrel.recorder_1.3.0.wotmod");
  poller_cycle();
  EXPECT_TRUE(install_allowed);
  auto ev = seen_events();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back(),
            (Json{{"event", "mod-updated"}, {"payload", "/games/wot/mods/1.24.1.0/vantrel.recorder_1.3.0.wotmod"}}));
}

TEST_F(Workers, TheRefresherAnnouncesOnlyAnExtraction) {
  fs::path game = home.path() / "wot";
  fs::create_directories(game / "res" / "packages");
  set("replay_dir", (game / "replays").string());
  fs::create_directories(game / "replays");
  ASSERT_TRUE(clock->wait_for_sleepers(3));
  clock->advance(kGameListsInterval);
  ASSERT_TRUE(eventually([&] { return extractions >= 1; }));
  {
    // The refresher may run again meanwhile: the folder it saw is read under the same lock.
    std::lock_guard lock(lists_lock);
    EXPECT_EQ(game_seen, game);
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(seen_events().empty());  // unchanged packages: no event
  {
    std::lock_guard lock(lists_lock);
    lists = GameLists{0, 0};
  }
  int before = extractions;
  ASSERT_TRUE(clock->wait_for_sleepers(3));
  clock->advance(kGameListsInterval);
  ASSERT_TRUE(eventually([&] { return !seen_events().empty(); }));
  EXPECT_EQ(extractions, before + 1);
  EXPECT_EQ(seen_events().front(), (Json{{"event", "game-lists"}, {"payload", {{"maps", 0}, {"vehicles", 0}}}}));
}

TEST_F(Workers, TheAccountSyncRunsWhenTheLastSyncIsOlderThanThreeHoursAndAKeyIsSet) {
  const std::int64_t now = clock->unix_now();
  struct Case {
    std::optional<std::string> synced;
    bool keyed;
    int syncs;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false, 0},
      {std::nullopt, true, 1},
      {"abc", true, 1},
      {" 5", true, 1},
      {"99999999999999999999", true, 1},
      {std::to_string(now - 10800), true, 0},
      {std::to_string(now - 10801), true, 1},
      {std::to_string(now + 5000), true, 0},
      {"-9223372036854775808", true, 1},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(state->main_db.lock);
      ASSERT_TRUE(db().execute("DELETE FROM settings WHERE key IN ('career_synced','wg_app_id')").ok());
    }
    if (c.synced) set("career_synced", *c.synced);
    if (c.keyed) set("wg_app_id", "my-app-id");
    syncs = 0;
    account_sync_cycle(*app);
    EXPECT_EQ(syncs, c.syncs) << c.synced.value_or("(absent)") << " keyed " << c.keyed;
  }
  auto ev = seen_events();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back()["event"], "career-synced");
  // Without a Tomato key no archive starts; with one it starts until `tomato_archive` exists.
  EXPECT_EQ(archives, 0);
  set("tomato_key", "k");
  account_sync_cycle(*app);
  EXPECT_EQ(archives, 1);
  set("tomato_archive", "");
  account_sync_cycle(*app);
  EXPECT_EQ(archives, 1);
}

TEST_F(Workers, TheAccountSyncTaskWaitsEightSecondsThenTenMinutes) {
  set("wg_app_id", "id");
  ASSERT_TRUE(clock->wait_for_sleepers(3));  // the refresher, the poller and the sync's first wait
  clock->advance(7s);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(syncs, 0);
  clock->advance(1s);
  ASSERT_TRUE(eventually([&] { return syncs == 1; }));
  ASSERT_TRUE(clock->wait_for_sleepers(3));
  // The sync stored nothing, so the next cycle (600 s later) syncs again.
  clock->advance(599s);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(syncs, 1);
  clock->advance(1s);
  ASSERT_TRUE(eventually([&] { return syncs == 2; }));
}

TEST_F(Workers, AFailingAutoImportCycleLogsOneLineNamingTheFolder) {
  const fs::path replays = home.path() / "games" / "replays";
  fs::create_directories(replays);
  set("replay_dir", replays.string());
  poller_cycle();
  EXPECT_TRUE(log_lines().empty());

  fs::remove(replays);
  poller_cycle();
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("auto-import: the replays folder " + replays.string() + " cannot be read"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find(" WARNING "), std::string::npos) << lines[0];

  // A pass that fails is logged with its message; one the user already started is no failure.
  fs::create_directories(replays);
  import_error = "cannot open the database: disk I/O error";
  poller_cycle();
  lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("auto-import: cannot open the database: disk I/O error"), std::string::npos) << lines[1];
  import_error = kImportRunning;
  poller_cycle();
  EXPECT_EQ(log_lines().size(), 2u);
}

TEST_F(Workers, AFailedAccountSyncIsLoggedWithoutTheCredentials) {
  const std::string app_id = "c0ffee0123456789abcdef0123456789", tomato = "tomato-key-7f3a9b";
  set("wg_app_id", app_id);
  set("tomato_key", tomato);
  sync_error = "GET https://api.worldoftanks.eu/wot/account/info/?application_id=" + app_id +
               "&account_id=1 failed: the key " + app_id + " was refused";
  archive_error = "https://api.tomato.gg/dev/api-v2/player/eu/1?key=" + tomato + " answered 403 for " + tomato;
  account_sync_cycle(*app);
  EXPECT_EQ(syncs, 1);
  EXPECT_EQ(archives, 1);
  const std::string log = testing::read_file(home.path() / ".local" / "state" / "vantrel" / "vantrel.log");
  EXPECT_NE(log.find("account sync: GET https://api.worldoftanks.eu/wot/account/info/ failed: the key *** was refused"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("account sync: Tomato archive: https://api.tomato.gg/dev/api-v2/player/eu/1 answered 403"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(app_id), std::string::npos);
  EXPECT_EQ(log.find(tomato), std::string::npos);
  // Nor the bytes of the key that enciphers them.
  const std::string key = testing::read_file(home.path() / ".config" / "vantrel" / "secret.key");
  ASSERT_EQ(key.size(), 32u);
  EXPECT_EQ(log.find(key), std::string::npos);
}

// A pass that fails ends its progress with the error, so that the window's bar does not stay at
// its last count; a pass that succeeds or that the user started (already running) sends nothing.
TEST_F(Workers, AFailingAutoImportEndsItsProgressWithTheError) {
  const fs::path replays = home.path() / "games" / "replays";
  fs::create_directories(replays);
  set("replay_dir", replays.string());
  poller_cycle();
  EXPECT_TRUE(seen_events().empty());
  import_error = "cannot open the database: disk I/O error";
  poller_cycle();
  ASSERT_EQ(seen_events(),
            std::vector<Json>({Json{{"event", "scan-progress"},
                                    {"payload", {{"error", "cannot open the database: disk I/O error"}}}}}));
  import_error = kImportRunning;
  poller_cycle();
  import_error.clear();
  poller_cycle();
  EXPECT_EQ(seen_events().size(), 1u);
}

}  // namespace
}  // namespace vantrel::app
