// tank_model through vantrel-invoke on a fresh HOME with the fixture tank in a generated game
// folder, its models4 cache, and the models stage of "Read from game" over the real replays.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <mutex>

#include "app/app.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/import/import.h"
#include "core/replay/packet_stream.h"
#include "core/util/json.h"
#include "tests/app/helpers.h"
#include "tests/support/invoke.h"
#include "tests/support/tank_command.h"
#include "tests/support/tank_writer.h"
#include "tests/support/temp_dir.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::error_line;
using testing::Outcome;
using testing::TempDir;

// Tests that expect success go through model(); those that expect a refusal use invoke(), because
// they need the exit code and the error line. 5265 is the fixture tank, and its cache file is
// named after that id.
class TankModelCommand : public testing::TankCommandTest {
 protected:
  fs::path models4() const { return game_data() / "models4"; }
  fs::path cache_file() const { return models4() / "5265.json"; }
  Json model() { return answer("tank_model", R"({"tankId":5265})"); }
};

TEST_F(TankModelCommand, BuildsStoresAndAnswersFromTheCache) {
  write_game();
  // The command has no setting for the game folder itself; it finds it from the replays folder,
  // which therefore has to lie inside it.
  set_replay_dir((game() / "replays").string());
  const Json first = model();
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(first["tank_id"], 5265);
  EXPECT_EQ(first["tag"], "poland:Pl21_CS_63");
  EXPECT_EQ(first["errors"], Json::array());
  ASSERT_EQ(first["parts"].size(), 4u);
  const char* names[] = {"chassis", "hull", "turret", "gun"};
  // Compared as text to pin the printed digits too: -0.10000000149011612 is the 32-bit float
  // nearest to -0.1, written out as a double.
  const char* offsets[] = {"[-0.10000000149011612,-0.5,-0.20000000298023224]", "[0.0,0.0,0.0]", "[0.0,1.25,-0.5]",
                           "[0.0,1.5,1.0]"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(first["parts"][i]["part"], names[i]);
    EXPECT_EQ(to_compact(first["parts"][i]["offset"]), offsets[i]) << names[i];
  }
  std::vector<Json> armour;
  for (const Json& g : first["parts"][1]["groups"]) armour.push_back(g["armor"]);
  EXPECT_EQ(armour, (std::vector<Json>{80.0, 40.0, 50.5}));   // the name, the kind, the digits
  EXPECT_EQ(first["parts"][3]["groups"][0]["armor"], 150.0);  // letter case
  // The same three values as in the groups, but ordered from thickest to thinnest: 80, 40, 50.5
  // becomes 80, 50.5, 40.
  EXPECT_EQ(first["parts"][1]["primary"], Json::parse("[80.0,50.5,40.0]"));

  ASSERT_TRUE(fs::exists(cache_file()));
  EXPECT_EQ(Json::parse(testing::read_file(cache_file())), first);
  // Stricter than the line before: the file must match the compact text byte for byte, with no
  // added spaces or newline.
  EXPECT_EQ(testing::read_file(cache_file()), to_compact(first));

  // The cache answers without the game folder.
  set_replay_dir("");
  // Asked twice, first with the setting cleared and then with the folder deleted, so neither may
  // be needed once the file exists.
  EXPECT_EQ(model(), first);
  fs::remove_all(game());
  EXPECT_EQ(model(), first);
}

// The failing turret gives an error and the unmatched hull a warning. The caller still gets the
// model, but no file is written, so a later request can build a complete one.
TEST_F(TankModelCommand, IncompleteModelsAreAnsweredButNotStored) {
  write_game({.triangles = 6, .failing_turret = true, .unmatched_hull = true});
  set_replay_dir((game() / "replays").string());
  const Json m = model();
  ASSERT_EQ(m["errors"].size(), 1u);
  EXPECT_TRUE(m["errors"][0].get<std::string>().starts_with("turret: ")) << m["errors"];
  ASSERT_EQ(m["warnings"].size(), 1u);
  EXPECT_TRUE(m["warnings"][0].get<std::string>().starts_with("hull: armour values not matched")) << m["warnings"];
  EXPECT_FALSE(fs::exists(cache_file()));
  // With nothing cached this is a second full build, and it must report the same faults again.
  EXPECT_EQ(model(), m);
  EXPECT_FALSE(fs::exists(cache_file()));
}

// A cache file is used if it is JSON and lists no errors and no warnings. Values without such
// lists, such as [1,2] or null, pass and are answered unchanged. Anything else is treated as if
// there were no file.
TEST_F(TankModelCommand, TheCacheFileDecidesWhetherToBuild) {
  write_game();
  struct Case {
    const char* content;
    bool answered_as_is;
  };
  const Case cases[] = {
      {R"({"errors":[],"warnings":[],"x":1})", true},
      {"[1,2]", true},
      {"null", true},
      {R"({"errors":[],"warnings":["hull: armour values not matched"]})", false},
      {R"({"errors":["turret: x"]})", false},
      {"{not json", false},
  };
  for (const Case& c : cases) {
    // Without a replays folder nothing can be built, so the outcome shows which way was taken:
    // exit code 0 means the file was used, the folder message that a build was attempted.
    set_replay_dir("");
    testing::write_file(cache_file(), c.content);
    Outcome r = invoke({"tank_model", R"({"tankId":5265})"});
    if (c.answered_as_is) {
      ASSERT_EQ(r.exit_code, 0) << c.content << ": " << r.err;
      EXPECT_EQ(Json::parse(r.out), Json::parse(c.content));
      continue;
    }
    EXPECT_EQ(r.exit_code, 1) << c.content;
    EXPECT_EQ(error_line(r), "Set your replays folder in Settings first (the game folder is found from it).");
    // With the folder back, the same request builds the model and writes it over the rejected
    // file.
    set_replay_dir((game() / "replays").string());
    const Json rebuilt = model();
    EXPECT_EQ(rebuilt["parts"].size(), 4u) << c.content;
    EXPECT_EQ(testing::read_file(cache_file()), to_compact(rebuilt)) << c.content;
  }
}

TEST_F(TankModelCommand, RefusalsAndTheirMessages) {
  struct Case {
    const char* args;
    const char* message;
  };
  // No replays folder is set yet, so the first two messages also show that the arguments are
  // checked before the settings. The id is unsigned here, so -1 is refused as a value.
  const Case cases[] = {
      {R"({"tankId":-1})", "invalid args `tankId` for command `tank_model`: invalid value: integer `-1`, expected u64"},
      {R"({})", "invalid args `tankId` for command `tank_model`: command tank_model missing required key tankId"},
      {R"({"tankId":5265})", "Set your replays folder in Settings first (the game folder is found from it)."},
  };
  for (const Case& c : cases) {
    Outcome r = invoke({"tank_model", c.args});
    EXPECT_EQ(r.exit_code, 1) << c.args;
    EXPECT_EQ(error_line(r), c.message) << c.args;
  }
  write_game();
  set_replay_dir((game() / "replays").string());
  // Now the folder is found and the vehicle list is read, so this refusal comes from the lookup.
  // It must not leave a cache file behind.
  Outcome unknown = invoke({"tank_model", R"({"tankId":5521})"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(error_line(unknown), "tank 5521 could not be found in the game's vehicle list");
  EXPECT_FALSE(fs::exists(models4() / "5521.json"));
}

// "Read from game" after importing the real replays from a replays folder inside the game folder.
TEST(ReadFromGame, TheModelsStageOverTheRealReplays) {
  if (testing::real_replays_dir().empty()) GTEST_SKIP() << testing::real_replays_skip_reason();
  TempDir dir;
  testing::ScopedAppData appdata;
  const fs::path game = dir / "World_of_Tanks";
  testing::GameInstall install(game);
  testing::add_fixture_tank(install);
  install.write();
  const fs::path replays = game / "replays";
  fs::create_directories(replays);
  for (const auto& entry : fs::directory_iterator(testing::real_replays_dir())) {
    if (entry.path().extension() == ".wotreplay") fs::copy_file(entry.path(), replays / entry.path().filename());
  }
  const fs::path db_path = dir / "vantrel.db";
  {
    // The connection lives in this block, so it is closed before the import pass and the App open
    // the same file.
    auto opened = db::open_database(db_path.string());
    ASSERT_TRUE(opened.ok()) << opened.error().to_string();
    ASSERT_TRUE(db::set_setting(**opened, replay::kReplayKeySetting, testing::kRealReplayKey).ok());
    ASSERT_TRUE(db::set_setting(**opened, "replay_dir", replays.string()).ok());
  }
  auto summary = import::run_import_pass(db_path.string(), replays.string(), import::ImportHooks{});
  ASSERT_TRUE(summary.ok()) << summary.error().to_string();

  app::App app;
  // Registers a state on the imported database without a start-up, so the ledger and settings stay
  // as the lines above left them.
  app::AppState& state = testing::register_bare_state(app, db_path);
  std::vector<std::int64_t> tanks;
  {
    std::lock_guard lock(state.main_db.lock);
    // Most played first. This is also the order in which the models stage is expected to go
    // through the tanks, so the error list below can be compared as a whole.
    auto stmt = state.main_db.conn->prepare("SELECT tank_id FROM battles GROUP BY tank_id ORDER BY count(*) DESC");
    ASSERT_TRUE(stmt.ok());
    while (*(*stmt)->step()) tanks.push_back((*stmt)->column_i64(0));
  }
  // Guards for what follows: the replays must hold the fixture tank, or nothing could be added,
  // and at least one other, or no error would be expected.
  ASSERT_GE(tanks.size(), 2u);
  ASSERT_NE(std::find(tanks.begin(), tanks.end(), 5265), tanks.end());
  // Guards the list in case the sink is called on another thread than the test's.
  std::mutex lock;
  std::vector<Json> events;
  app.set_event_sink([&](std::string_view event, const Json& payload) {
    std::lock_guard hold(lock);
    if (event == "game-data-progress") events.push_back(payload);
  });

  auto reply = testing::call(app, "extract_game_data");
  ASSERT_FALSE(reply.is_error()) << reply.error;
  const Json result = Json::parse(reply.json);
  // The generated game folder knows one tank, so each other tank gives one error, with its id both
  // as prefix and in the message.
  std::vector<std::string> expected_errors;
  for (std::int64_t id : tanks) {
    if (id != 5265)
      expected_errors.push_back(fmt::format("{0}: tank {0} could not be found in the game's vehicle list", id));
  }
  EXPECT_EQ(result["models"]["added"], 1);
  EXPECT_EQ(result["models"]["already"], 0);
  EXPECT_EQ(result["models"]["errors"], Json(expected_errors));
  {
    std::lock_guard hold(lock);
    std::vector<Json> models;
    for (const Json& e : events) {
      if (e["stage"] == "models") models.push_back(e);
    }
    // One event for each tank, failing ones included, with done counting from 0: for three tanks
    // it runs 0, 1, 2. The event that closes the whole run has the stage "done" and no count.
    ASSERT_EQ(models.size(), tanks.size());
    for (std::size_t i = 0; i < models.size(); ++i) EXPECT_EQ(models[i]["done"], i);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), Json::parse(R"({"stage":"done"})"));
    events.clear();
  }
  ASSERT_TRUE(fs::exists(appdata.data() / "game/models4/5265.json"));

  // The stored model is recognised on the second run, so the tank moves from added to already.
  auto again = testing::call(app, "extract_game_data");
  ASSERT_FALSE(again.is_error()) << again.error;
  EXPECT_EQ(Json::parse(again.json)["models"]["already"], 1);
  EXPECT_EQ(Json::parse(again.json)["models"]["added"], 0);
  auto info = testing::call(app, "game_data_info");
  ASSERT_FALSE(info.is_error()) << info.error;
  // Counts the stored model alone; the tanks that failed add nothing.
  EXPECT_EQ(Json::parse(info.json)["models"], 1);
}

}  // namespace
}  // namespace vantrel
