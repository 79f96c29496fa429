// The set-up of the tank commands' tests through vantrel-invoke: a fresh HOME, a generated game
// folder with the fixture tank, and the replays folder setting that the game folder is found from.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/util/json.h"
#include "tests/support/invoke.h"
#include "tests/support/tank_writer.h"
#include "tests/support/temp_dir.h"

namespace vantrel::testing {

class TankCommandTest : public ::testing::Test {
 protected:
  std::filesystem::path game() const { return dir / "World_of_Tanks"; }
  // The program's folder of what it reads from the game (models4, skins2), under HOME.
  std::filesystem::path game_data() const { return home.path() / ".local/share/Vantrel/game"; }
  Outcome invoke(const std::vector<std::string>& args) { return run_invoke(args, {"HOME=" + home.str()}, io); }
  // The game folder with the fixture tank, and its empty replays folder.
  void write_game(const FixtureTankOptions& options = {}) {
    GameInstall install(game());
    add_fixture_tank(install, options);
    install.write();
    std::filesystem::create_directories(game() / "replays");
  }
  void set_replay_dir(const std::string& value) {
    Outcome saved = invoke({"save_settings", Json{{"values", {{"replay_dir", value}}}}.dump()});
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
  }
  // The answer of `command`, parsed; null, with a failure, when it exits with an error.
  Json answer(const std::string& command, const std::string& args) {
    Outcome r = invoke({command, args});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.exit_code == 0 ? Json::parse(r.out) : Json();
  }
  TempDir home, io, dir;
};

}  // namespace vantrel::testing
