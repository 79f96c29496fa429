// The companion mod behind the real services: the start-up and poller checks, and the four
// commands on a fresh HOME with a generated game installation.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/workers.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/platform/folders.h"
#include "tests/app/helpers.h"
#include "tests/app/started_app.h"
#include "tests/support/game_install_writer.h"

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::call_json;

// Runs a started app against a generated game folder and checks where the recorder package ends
// up, what the mod commands store and which events come out. The database and the game are written
// by prepare, while configure wraps the real update_recorder service with a counter and collects
// "mod-updated" payloads. The tests then step a controllable clock through poller_cycle and use
// the counter to tell that a check has run. What a test sees is read back from events, from the
// settings table and from the files on disk.
std::string version_xml(const std::string& v) { return "<version.xml><version>" + v + "</version></version.xml>"; }

class ModWorkers : public testing::StartedApp {
 protected:
  fs::path game() const { return home.path() / "wot"; }
  fs::path package(const std::string& version) const {
    return game() / "mods" / version / "vantrel.recorder_1.3.0.wotmod";
  }
  void prepare() override {
    testing::GameInstall(game()).version(version_xml(" v.1.24.1.0 #1234")).write();
    fs::create_directories(game() / "replays");
    auto path = platform::database_path();
    ASSERT_TRUE(path.ok());
    fs::create_directories(path->parent_path());
    auto conn = db::open_database(path->string());
    ASSERT_TRUE(conn.ok()) << conn.error().to_string();
    // With auto_import at 0 and mod_auto at 1, the recorder check has to run in the poller even
    // though automatic import is off; poller_cycle would time out otherwise.
    for (auto [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"replay_dir", (game() / "replays").string()}, {"mod_auto", "1"}, {"auto_import", "0"}}) {
      ASSERT_TRUE(db::set_setting(**conn, key, value).ok());
    }
  }
  void configure(App& a) override {
    // Copied before the member is replaced, since the wrapper has to call the real service and not
    // itself.
    auto real = a.services().update_recorder;
    a.services().update_recorder = [this, real](const std::string& dir, bool allowed) {
      auto written = real(dir, allowed);
      // Counted after the real call returns, so a changed counter means the file work of that
      // check is over.
      checks++;
      return written;
    };
    a.set_event_sink([this](std::string_view e, const Json& p) {
      // The lock is shared with events, which hands out a copy, so a test can compare the list
      // while a worker is still able to add to it.
      std::lock_guard lock(events_lock);
      if (e == "mod-updated") mod_events.push_back(p);
    });
  }
  std::vector<Json> events() {
    std::lock_guard lock(events_lock);
    return mod_events;
  }
  void poller_cycle() {
    // Waits until three sleepers are on the clock before moving it, so that the advance finds the
    // poller asleep and wakes it.
    ASSERT_TRUE(clock->wait_for_sleepers(3));
    const int before = checks;
    clock->advance(kAutoImportInterval);
    // The clock is simulated but the worker thread is real, so this waits in real time: at most
    // 500 steps of 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && checks == before; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GT(checks, before);
  }

  std::atomic<int> checks{0};
  std::mutex events_lock;
  std::vector<Json> mod_events;
};

TEST_F(ModWorkers, StartUpInstallsOnceAndANewClientVersionMovesThePackage) {
  // The first event comes from start-up alone, before the clock has been moved.
  ASSERT_EQ(events(), std::vector<Json>{Json(package("1.24.1.0").string())});
  EXPECT_TRUE(fs::exists(package("1.24.1.0")));
  poller_cycle();
  // A check with the same client version reports nothing, so the count stays at 1 although the
  // service was called again.
  EXPECT_EQ(events().size(), 1u);

  testing::write_file(game() / "version.xml", version_xml("v.1.25.0.0"));
  poller_cycle();
  ASSERT_EQ(events().size(), 2u);
  EXPECT_EQ(events().back(), Json(package("1.25.0.0").string()));
  EXPECT_TRUE(fs::exists(package("1.25.0.0")));
  EXPECT_FALSE(fs::exists(package("1.24.1.0")));
  poller_cycle();
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(ModWorkers, PreferencesAreCheckedWholeBeforeAnythingChanges) {
  auto data = platform::data_dir();
  ASSERT_TRUE(data.ok());
  // "auto" is valid and comes first, yet mod_auto stays 1 and recorder.json is not made, because
  // the bad "notify" refuses the whole call.
  auto bad = call_json(*app, "set_mod_prefs", R"({"auto":false,"notify":"yes"})");
  ASSERT_TRUE(bad.is_error());
  EXPECT_EQ(bad.error,
            "invalid args `notify` for command `set_mod_prefs`: invalid type: string \"yes\", expected a boolean");
  EXPECT_FALSE(fs::exists(*data / "recorder.json"));
  EXPECT_EQ(read_setting(*state, "mod_auto"), "1");

  auto ok = call_json(*app, "set_mod_prefs", R"({"notify":false})");
  ASSERT_FALSE(ok.is_error()) << ok.error;
  EXPECT_EQ(ok.json, "null");
  EXPECT_EQ(testing::read_file(*data / "recorder.json"), R"({"notify":false})");
  EXPECT_EQ(read_setting(*state, "mod_notify"), "0");
  EXPECT_EQ(read_setting(*state, "mod_auto"), "1");
  // A null counts as a missing key: mod_notify keeps the 0 from the call before, while mod_auto
  // goes to 0.
  ASSERT_FALSE(call_json(*app, "set_mod_prefs", R"({"auto":false,"notify":null})").is_error());
  EXPECT_EQ(read_setting(*state, "mod_auto"), "0");
  EXPECT_EQ(read_setting(*state, "mod_notify"), "0");

  Json info = Json::parse(call_json(*app, "mod_info", "{}").json);
  EXPECT_EQ(info["auto"], false);
  EXPECT_EQ(info["notify"], false);
  EXPECT_EQ(info["current"], true);
}

TEST_F(ModWorkers, StatusIsTheInboxStatusFileOrNull) {
  auto inbox = platform::inbox_dir();
  ASSERT_TRUE(inbox.ok());
  testing::write_file(*inbox / "status.json", R"({"account":{"id":7},"ok":true})");
  EXPECT_EQ(Json::parse(call_json(*app, "mod_info", "{}").json)["status"],
            Json::parse(R"({"account":{"id":7},"ok":true})"));
  // JSON cut off in the middle gives a null status; mod_info itself still answers.
  testing::write_file(*inbox / "status.json", R"({"account":)");
  EXPECT_TRUE(Json::parse(call_json(*app, "mod_info", "{}").json)["status"].is_null());
}

TEST_F(ModWorkers, AModsFileRefusesTheInstallAndStaysAsItIs) {
  ASSERT_TRUE(call_json(*app, "remove_mod", "{}").json == "null");
  // The folder has to go first, because a plain file named "mods" is about to take its place.
  fs::remove_all(game() / "mods");
  testing::write_file(game() / "mods", "my notes");
  auto r = call_json(*app, "install_mod", "{}");
  ASSERT_TRUE(r.is_error());
  EXPECT_NE(r.error.find("mods"), std::string::npos) << r.error;
  EXPECT_EQ(testing::read_file(game() / "mods"), "my notes");
  // The setting was 1 in prepare, so this also shows that a refused install does not leave
  // automatic updating switched on.
  EXPECT_EQ(read_setting(*state, "mod_auto"), "0");
  Json info = Json::parse(call_json(*app, "mod_info", "{}").json);
  EXPECT_EQ(info["installed"], Json::array());
}

}  // namespace
}  // namespace vantrel::app
