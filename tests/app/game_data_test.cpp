/*
 * Tests the commands that report on and extract data from an installed game, on an app that never
 * goes through start-up. The fixture creates a database with its schema, registers a bare state on
 * it and records each event the app emits as compact text. A test stores replay_dir first, since
 * the game folder is found from it, then runs the extraction and compares the reply, the event
 * sequence and the summary afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "app/app.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "tests/app/helpers.h"
#include "tests/support/game_install_writer.h"
#include "tests/support/temp_dir.h"

namespace vantrel::app {
namespace {

using testing::call;
using testing::call_json;
using testing::GameInstall;
using testing::TempDir;

class GameDataCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points APPDATA into the test's own folder, replacing any value already set. The variable
    // belongs to the whole process, so TearDown unsets it again.
    setenv("APPDATA", (dir / "appdata").c_str(), 1);
    {
      // register_bare_state opens the file raw, without creating tables, so the schema has to be
      // made first. The block closes this connection before the state opens its own.
      auto schema = db::open_database((dir / "vantrel.db").string());
      ASSERT_TRUE(schema.ok()) << schema.error().to_string();
    }
    state = &testing::register_bare_state(app, dir / "vantrel.db");
    // Events are stored as text under events_lock, so the sink may be called from a thread other
    // than the test's, and whole payloads can be compared as strings.
    app.set_event_sink([this](std::string_view event, const Json& payload) {
      std::lock_guard lock(events_lock);
      events.push_back(to_compact(Json{{"event", std::string(event)}, {"payload", payload}}));
    });
  }
  void TearDown() override { unsetenv("APPDATA"); }

  // Writes through the app's own main connection while holding its lock, as any use of
  // main_db.conn here has to.
  void set(const std::string& key, const std::string& value) {
    std::lock_guard lock(state->main_db.lock);
    ASSERT_TRUE(db::set_setting(*state->main_db.conn, key, value).ok());
  }

  // Declared before `app` and so destroyed after it: the database file outlives the connection
  // that the app's state holds. `state` is a plain pointer to an object the app owns.
  TempDir dir;
  App app;
  AppState* state = nullptr;
  std::mutex events_lock;
  std::vector<std::string> events;
};

TEST_F(GameDataCommands, NothingKnownYet) {
  auto info = call(app, "game_data_info");
  ASSERT_EQ(info.kind, CommandReply::Kind::Json) << info.error;
  EXPECT_EQ(Json::parse(info.json), Json::parse(R"({"game_dir":null,"minimaps":0,"models":0,
      "arenas_from_game":false,"vehicles_from_game":null})"));
  // Two different failures: no replays folder stored, then a stored folder with no res/packages
  // beside it. Neither gets as far as emitting an event.
  auto job = call(app, "extract_game_data");
  ASSERT_EQ(job.kind, CommandReply::Kind::Error);
  EXPECT_EQ(job.error, "Set your replays folder in Settings first (the game folder is found from it).");
  set("replay_dir", (dir / "somewhere" / "replays").string());
  job = call(app, "extract_game_data");
  EXPECT_EQ(job.error, "Couldn't find res/packages next to your replays folder.");
  EXPECT_TRUE(events.empty());
}

TEST_F(GameDataCommands, ExtractsFromTheGameAndReportsWhatIsHeld) {
  GameInstall game(dir / "World_of_Tanks");
  // The two maps differ in file name, mmap.dds and mmap_hd.dds, and only 01_a has an arena
  // definition. Both count as minimaps, hence "added":2 below.
  game.version("<version.xml>v</version.xml>")
      .packaged("scripts/item_defs/vehicles/ussr/list.xml", "<list.xml><R01><id>1</id></R01></list.xml>")
      .packaged("scripts/arena_defs/01_a.xml",
                "<01_a.xml><boundingBox><bottomLeft>0 0</bottomLeft><upperRight>1 1</upperRight></boundingBox></01_a.xml>")
      .packaged("spaces/01_a/mmap.dds", testing::solid_rgba_dds(1, 1, 1, 1, 1, 255))
      .packaged("spaces/02_b/mmap_hd.dds", testing::solid_rgba_dds(1, 1, 2, 2, 2, 255));
  game.write();
  set("replay_dir", (game.root() / "replays").string());
  set("game_export:game_vehicles.json", "");
  {
    std::lock_guard lock(state->main_db.lock);
    // Four battles give two distinct tanks: 273 is played twice and counts once, and the row with
    // a NULL tank is left out. That is the models total of 2.
    ASSERT_TRUE(state->main_db.conn->exec_batch("INSERT INTO battles(arena_id, tank_id) VALUES ('1', 17), ('2', 273),"
                                                " ('3', 273), ('4', NULL)").ok());
  }

  // A string is refused for `overwrite`, while the null in the next call is accepted.
  auto bad = call_json(app, "extract_game_data", R"({"overwrite":"yes"})");
  ASSERT_EQ(bad.kind, CommandReply::Kind::Error);
  EXPECT_TRUE(bad.error.starts_with("invalid args `overwrite` for command `extract_game_data`")) << bad.error;

  auto reply = call_json(app, "extract_game_data", R"({"overwrite":null})");
  ASSERT_EQ(reply.kind, CommandReply::Kind::Json) << reply.error;
  // Tanks missing from the vehicle list are counted and named in the reply, but the command itself
  // still succeeds.
  EXPECT_EQ(Json::parse(reply.json), Json::parse(R"({
      "minimaps":{"added":2,"already":0,"error_count":0,"errors":[]},
      "models":{"added":0,"already":0,"error_count":2,"errors":[
        "273: tank 273 could not be found in the game's vehicle list",
        "17: tank 17 could not be found in the game's vehicle list"]}})"));
  {
    std::lock_guard lock(events_lock);
    // `done` is the number finished before the current item, so two items report 0 and 1. The end
    // is marked by the "done" stage, not by a 2 of 2.
    EXPECT_EQ(events,
              (std::vector<std::string>{
                  R"({"event":"game-data-progress","payload":{"done":0,"item":"01_a","stage":"minimaps","total":2}})",
                  R"({"event":"game-data-progress","payload":{"done":1,"item":"02_b","stage":"minimaps","total":2}})",
                  R"({"event":"game-data-progress","payload":{"done":0,"stage":"models","total":2}})",
                  R"({"event":"game-data-progress","payload":{"done":1,"stage":"models","total":2}})",
                  R"({"event":"game-data-progress","payload":{"stage":"done"}})",
              }));
  }

  auto info = call(app, "game_data_info");
  ASSERT_EQ(info.kind, CommandReply::Kind::Json) << info.error;
  const Json j = Json::parse(info.json);
  EXPECT_EQ(j["game_dir"], game.root().string());
  EXPECT_EQ(j["minimaps"], 2);
  EXPECT_EQ(j["models"], 0);
  EXPECT_EQ(j["arenas_from_game"], true);
  EXPECT_EQ(j["vehicles_from_game"], "");
}

}  // namespace
}  // namespace vantrel::app
