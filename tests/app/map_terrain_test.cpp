// The map terrain command through vantrel-invoke on a fresh HOME: the replays folder inside a
// generated game folder whose packages hold terrain chunks, the map's bounds in arenas.json.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/util/json.h"
#include "tests/support/chunk_writer.h"
#include "tests/support/invoke.h"
#include "tests/support/temp_dir.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::error_line;
using testing::Outcome;
using testing::TempDir;

// Asks for terrain grids from a small generated game and checks the numbers, the cache file and
// the refusals. The ground is a plain slope, so the expected heights can be worked out by hand.
// SetUp only writes the packages; a test must call use_game before the command can find them, and
// the refusal test makes its first call without it on purpose.
class MapTerrainCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::GameInstall game(game_root());
    // m1: 8 x 8 chunks over -400..400 rising 1 mm per metre eastward; one more chunk is corrupt.
    testing::add_terrain_chunks(game, "m1", -4, 4, 16,
                                [](double x, double) { return static_cast<std::int32_t>(1000 + x); });
    // Chunk 5,5 lies outside the block of good chunks, so it is counted as failed without leaving
    // a hole in the grid.
    game.packaged(testing::chunk_entry("m1", 5, 5), testing::chunk_file("\x89PNG cut"), "terrain.pkg");
    // m2 has a package and bounds but no chunks, which leads to the "no terrain" refusal.
    game.packaged("spaces/m2/space.bin", "no chunks here", "m2.pkg");
    game.write();
    fs::create_directories(game_root() / "replays");
  }
  fs::path game_root() const { return dir.path() / "World_of_Tanks"; }
  fs::path terrain() const { return home.path() / ".local/share/Vantrel/game/terrain"; }
  Outcome invoke(std::vector<std::string> args) { return run_invoke(args, {"HOME=" + home.str()}, io); }
  void use_game() {
    Outcome saved =
        invoke({"save_settings", Json{{"values", {{"replay_dir", (game_root() / "replays").string()}}}}.dump()});
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    testing::write_file(home.path() / ".local/share/Vantrel/game/arenas.json",
                        R"({"m1":{"bounds":[-400,-400,400,400]},"m2":{"bounds":[-400,-400,400,400]}})");
  }
  TempDir home, io, dir;
};

TEST_F(MapTerrainCommand, TheGridIsBuiltCachedAndServed) {
  use_game();
  Outcome first = invoke({"map_terrain", R"({"map":"m1"})"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  Json grid = Json::parse(first.out);
  EXPECT_EQ(grid["n"], 256);
  EXPECT_EQ(grid["chunks"], 64);
  EXPECT_EQ(grid["failed"], 1);
  EXPECT_EQ(grid["map"], "m1");
  // The lower corner followed by the side length, 400 - (-400) = 800. Over 256 cells that makes
  // 3.125 m each, and the first centre lies half a cell in, at -398.4375.
  EXPECT_EQ(grid["bounds"], Json::array({-400.0, -400.0, 800.0}));
  ASSERT_EQ(grid["heights"].size(), 256u * 256u);
  // Row 0, column 0 lies at x -398.4375; the last column at 398.4375.
  EXPECT_NEAR(grid["heights"][0].get<double>(), 0.6, 1e-6);
  // The slope gives about 1000 + 398 = 1398 mm here, and the reply holds 1.4 m, so heights are
  // rounded.
  EXPECT_NEAR(grid["heights"][255].get<double>(), 1.4, 1e-6);
  // The minimum keeps more digits than the heights do: about 601.6 mm, where the first height
  // reads 0.6.
  EXPECT_NEAR(grid["min"].get<double>(), 0.6016, 1e-3);
  const fs::path file = terrain() / "terrain2-m1-256.json";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(Json::parse(testing::read_file(file)), grid);

  // The second answer is the file's, even with the packages gone.
  fs::remove(game_root() / "res/packages/terrain.pkg");
  // No build could produce this object, and it is served although it has no heights, so the cached
  // content is not checked.
  testing::write_file(file, R"({"cached":true})");
  Outcome second = invoke({"map_terrain", R"({"map":"m1"})"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(Json::parse(second.out), Json::parse(R"({"cached":true})"));
}

TEST_F(MapTerrainCommand, RefusalsAndTheirMessages) {
  // A cached file is already in place, yet the call below is refused: the replays folder is
  // required before the cache is used.
  testing::write_file(terrain() / "terrain2-m1-256.json", "{}");
  Outcome no_folder = invoke({"map_terrain", R"({"map":"m1"})"});
  EXPECT_EQ(no_folder.exit_code, 1);
  EXPECT_EQ(error_line(no_folder), "Set your replays folder in Settings first (the game folder is found from it).");

  use_game();
  Outcome none = invoke({"map_terrain", R"({"map":"m2"})"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(error_line(none), "no terrain for m2 in the game packages");
  // A refusal must not leave a file that later calls would serve as the answer.
  EXPECT_FALSE(fs::exists(terrain() / "terrain2-m2-256.json"));
  Outcome bad = invoke({"map_terrain", R"({"map":"a/b"})"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(error_line(bad), "bad map name a/b");
  Outcome no_map = invoke({"map_terrain", R"({})"});
  EXPECT_EQ(no_map.exit_code, 1);
  // Only the mention of the missing key is checked, not the full wording.
  EXPECT_NE(error_line(no_map).find("map"), std::string::npos);
}

}  // namespace
}  // namespace vantrel
