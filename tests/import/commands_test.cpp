#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "app/commands/import.h"
#include "core/db/settings.h"
#include "tests/app/helpers.h"
#include "tests/app/started_app.h"
#include "tests/import/fixture.h"

namespace vantrel::testing {
namespace {

class ImportCommands : public StartedApp {
 protected:
  void configure(app::App& a) override {
    a.set_event_sink([this](std::string_view e, const Json& p) {
      std::lock_guard lock(events_lock);
      events.push_back({std::string(e), p});
    });
  }
  void set(const std::string& key, const std::string& value) {
    std::lock_guard lock(state->main_db.lock);
    ASSERT_TRUE(db::set_setting(db(), key, value).ok());
  }
  std::vector<Event> named(const std::string& name) {
    std::lock_guard lock(events_lock);
    std::vector<Event> out;
    for (const auto& e : events) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  // A game folder: res/packages, the replays folder inside it, and a stand-in executable that
  // writes its argument count and arguments, then "end".
  fs::path make_game(const fs::path& exe_rel) {
    fs::path game = home.path() / "game";
    fs::create_directories(game / "res" / "packages");
    fs::create_directories(game / "replays");
    fs::path exe = game / exe_rel;
    // The braces send the whole output to one file, and "end" is echoed last, so a reader that
    // finds it knows the arguments before it are complete.
    write_file(exe, "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; echo end; } > '" +
                        (home.path() / "out.txt").string() + "'\n");
    ::chmod(exe.c_str(), 0755);
    set("replay_dir", (game / "replays").string());
    return game;
  }
  // Polls up to 500 times, 10 ms apart, so about five seconds, and answers an empty string when
  // time runs out. "1\n/r/one.WOTREPLAY\nend\n" comes back without its last four characters.
  std::string wait_output() {
    const fs::path out = home.path() / "out.txt";
    for (int i = 0; i < 500; ++i) {
      if (fs::exists(out)) {
        std::string text = read_file(out);
        // The size is checked first because size() - 4 is unsigned and would wrap on a file that
        // is still shorter than that.
        if (text.size() >= 4 && text.compare(text.size() - 4, 4, "end\n") == 0) return text.substr(0, text.size() - 4);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }
  // Adds only the database row; nothing is created at the path, so a test can use paths that don't
  // exist.
  void ledger(const std::string& path, const std::string& arena) {
    std::lock_guard lock(state->main_db.lock);
    ASSERT_TRUE(import::record_file(db(), path, 1, 1, "ok", arena, std::nullopt).ok());
  }

  std::mutex events_lock;
  std::vector<Event> events;
};

TEST_F(ImportCommands, ScanNowAnswersTheSummaryAndSendsItsEvents) {
  auto r = call(*app, "scan_now");
  ASSERT_EQ(r.kind, app::CommandReply::Kind::Error);
  EXPECT_EQ(r.error, "Choose your World of Tanks replays folder in Settings first.");

  // Skipped only here, so the missing-folder error above is checked even without the real replays.
  if (real_replays_dir().empty()) GTEST_SKIP() << ::vantrel::testing::real_replays_skip_reason();
  const fs::path replays = home.path() / "replays";
  fs::create_directories(replays);
  fs::copy_file(real_replays_dir() / kCompleteReplays[0], replays / "a.wotreplay");
  fs::copy_file(real_replays_dir() / kLeftEarlyReplay, replays / "b.wotreplay");
  set("replay_dir", replays.string());
  set(replay::kReplayKeySetting, kRealReplayKey);
  r = call(*app, "scan_now");
  ASSERT_EQ(r.kind, app::CommandReply::Kind::Json) << r.error;
  // The battle left early counts as imported and new as well as unfinished, so the figures
  // overlap: two files, two battles, one of them unfinished.
  EXPECT_EQ(r.json,
            R"({"found":2,"imported":2,"new_battles":2,"skipped":0,"unfinished":1,"failed":0,"errors":[],"packs":[]})");
  auto changed = named("data-changed");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].payload, (Json{{"imported", 2}, {"new_battles", 2}}));
  EXPECT_EQ(named("scan-progress").back().payload, (Json{{"done", 2}, {"total", 2}}));

  // While another pass holds the guard, a scan answers at once and changes nothing.
  {
    // The lock is released before the command is called; only the running flag stays set.
    std::lock_guard lock(state->import_guard->lock);
    state->import_guard->running = true;
  }
  r = call(*app, "scan_now");
  EXPECT_EQ(r.error, "An import is already running");
  {
    std::lock_guard lock(state->import_guard->lock);
    // The refused scan must leave the flag set, since it belongs to the other pass. The test then
    // clears it so that the next scan can run.
    EXPECT_TRUE(state->import_guard->running);
    state->import_guard->running = false;
  }
  r = call(*app, "scan_now");
  EXPECT_EQ(r.json,
            R"({"found":2,"imported":0,"new_battles":0,"skipped":2,"unfinished":0,"failed":0,"errors":[],"packs":[]})");
}

TEST_F(ImportCommands, OpenReplayStartsTheGameWithTheReplayPath) {
  make_game("WorldOfTanks");  // not yet the executable's name
  ledger("/r/one.WOTREPLAY", "left-1-2");
  // Battle 9 has only this "mod:" row, which is no replay file to open.
  ledger("mod:/inbox/battle_9.json", "9");
  auto r = call_json(*app, "open_replay_in_game", R"({"arenaId":"9"})");
  EXPECT_EQ(r.error, "There's no replay file for this battle.");
  r = call_json(*app, "open_replay_in_game", R"({"arenaId":"left-1-2"})");
  EXPECT_EQ(r.error, "Couldn't find WorldOfTanks.exe in the game folder.");

  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // PATH names a folder this test doesn't create. The script still runs, since /bin/sh is given in
  // full and echo is built into the shell.
  setenv("PATH", (home.path() / "no-wine").c_str(), 1);
  make_game(fs::path("win64") / "WorldOfTanks.exe");
  r = call_json(*app, "open_replay_in_game", R"({"arenaId":"left-1-2"})");
  // Restored before the assertions, so a failed one can't leave the changed PATH to later tests.
  setenv("PATH", saved_path.c_str(), 1);
  ASSERT_EQ(r.kind, app::CommandReply::Kind::Json) << r.error;
  EXPECT_EQ(r.json, "null");
  EXPECT_EQ(wait_output(), "1\n/r/one.WOTREPLAY\n");

  set("replay_dir", "");
  r = call_json(*app, "open_replay_in_game", R"({"arenaId":"left-1-2"})");
  EXPECT_EQ(r.error, "Set your replays folder in Settings first (the game folder is found from it).");
}

}  // namespace
}  // namespace vantrel::testing
