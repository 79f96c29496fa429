#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
    a.services().run_import = [this](App&, const fs::path&, const std::string& dir,
                                     const ImportGuardHandle& guard) -> Result<Json> {
      imports++;
      import_dir = dir;
      same_guard = guard.get() == lookup_app_state(*app)->import_guard.get();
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
      }
      game_seen = game;
      extractions++;
      return answer;
    };
    a.services().run_career_sync = [this](AppState&, const std::string&, const std::string&) -> Result<Json> {
      syncs++;
      return Json{{"account_id", 1}, {"messages", Json::array()}};
    };
    a.services().start_tomato_archive = [this](App&, bool again) -> Status {
      archives++;
      EXPECT_FALSE(again);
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

  std::atomic<int> imports{0}, mod_checks{0}, extractions{0}, syncs{0}, archives{0};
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
  EXPECT_EQ(ev.back(), (Json{{"event", "mod-updated"}, {"payload", "/games/wot/mods/1.24.1.0/vantrel.recorder_1.3.0.wotmod"}}));
}

TEST_F(Workers, TheRefresherAnnouncesOnlyAnExtraction) {
  fs::path game = home.path() / "wot";
  fs::create_directories(game / "res" / "packages");
  set("replay_dir", (game / "replays").string());
  fs::create_directories(game / "replays");
  ASSERT_TRUE(clock->wait_for_sleepers(3));
  clock->advance(kGameListsInterval);
  ASSERT_TRUE(eventually([&] { return extractions >= 1; }));
  EXPECT_EQ(game_seen, game);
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

}  // namespace
}  // namespace vantrel::app
