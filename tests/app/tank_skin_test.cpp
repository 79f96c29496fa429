// tank_skin through vantrel-invoke on a fresh HOME with the fixture tank's textured look in a
// generated game folder, and its skins2 cache.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/util/json.h"
#include "tests/support/invoke.h"
#include "tests/support/jpeg_reader.h"
#include "tests/support/tank_command.h"
#include "tests/support/tank_writer.h"
#include "tests/support/temp_dir.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::error_line;
using testing::Outcome;
using testing::TempDir;

// Differs from the model tests in that each game folder is written with the look switched on,
// since a skin cannot be built from the plain tank.
class TankSkinCommand : public testing::TankCommandTest {
 protected:
  fs::path skins2() const { return game_data() / "skins2"; }
  fs::path cache_file() const { return skins2() / "5265.json"; }
  // The game folder written afresh with the fixture tank's textured look.
  void write_game(testing::FixtureTankOptions options = {}) {
    options.look = true;
    // Without this, files from an earlier call that the new options leave out would still be
    // there, and a case asking for a missing visual would find the old one.
    fs::remove_all(game());
    TankCommandTest::write_game(options);
  }
  Json skin(const std::string& args = R"({"tankId":5265})") { return answer("tank_skin", args); }
};

TEST_F(TankSkinCommand, BuildsStoresAndAnswersFromTheCache) {
  write_game();
  set_replay_dir((game() / "replays").string());
  const Json look = skin();
  ASSERT_TRUE(look.is_object());
  EXPECT_EQ(look["tank_id"], 5265);
  EXPECT_EQ(look["errors"], Json::array());
  ASSERT_EQ(look["parts"].size(), 4u);
  // null and 0 are different answers: the first part has no turn at all, the last two have one of
  // zero, and the hull has one quarter turn.
  const Json turns[] = {nullptr, 1, 0, 0};
  for (std::size_t i = 0; i < 4; ++i) {
    const Json& part = look["parts"][i];
    for (const char* key : {"positions", "uvs", "indices", "groups"}) EXPECT_FALSE(part[key].empty()) << key;
    EXPECT_EQ(part["turn"], turns[i]) << part["part"];
  }
  // The hull is modelled a quarter turn off its collision box: (-x, y, z) came back as (z, y, x).
  EXPECT_EQ(
      to_compact(std::vector<Json>(look["parts"][1]["positions"].begin(), look["parts"][1]["positions"].begin() + 3)),
      "[0.0,0.0,0.20000000298023224]");
  ASSERT_EQ(look["textures"].size(), 2u);
  // Decoding the data URL proves that it holds a real picture. Its sides differ, so swapped width
  // and height would show.
  const auto hull = testing::decode_jpeg_data_url(look["textures"][0].get<std::string>());
  ASSERT_TRUE(hull);
  EXPECT_EQ(hull->width, 1024u);
  EXPECT_EQ(hull->height, 512u);

  ASSERT_TRUE(fs::exists(cache_file()));
  EXPECT_EQ(testing::read_file(cache_file()), to_compact(look));
  // With the folder cleared, the same answer has to come from the file just compared.
  set_replay_dir("");
  EXPECT_EQ(skin(), look);
}

TEST_F(TankSkinCommand, ALookWithErrorsIsAnsweredButNotStored) {
  write_game({.no_gun_visual = true});
  set_replay_dir((game() / "replays").string());
  // The second round shows that the first left nothing behind that changes the answer. The part
  // that failed is left out, so three of the four remain.
  for (int i = 0; i < 2; ++i) {
    const Json look = skin();
    ASSERT_EQ(look["errors"].size(), 1u);
    EXPECT_TRUE(look["errors"][0].get<std::string>().starts_with("gun: ")) << look["errors"];
    EXPECT_EQ(look["parts"].size(), 3u);
    EXPECT_FALSE(fs::exists(cache_file()));
  }
  // Once the gun's visual is there, the next request builds the whole look and stores it.
  write_game();
  EXPECT_EQ(skin()["errors"], Json::array());
  EXPECT_TRUE(fs::exists(cache_file()));
}

// Unlike tank_model, this command accepts whatever parses as JSON, even a look that lists errors.
// The id is signed, so -5265 is valid and has a file of its own.
TEST_F(TankSkinCommand, TheCacheFileAndTheArguments) {
  struct Case {
    const char* file;
    const char* content;
    const char* args;
    bool answered_as_is;
  };
  const Case cases[] = {
      {"5265.json", "17", R"({"tankId":5265})", true},
      {"5265.json", R"({"errors":["gun: x"]})", R"({"tankId":5265})", true},  // any JSON, not examined
      {"-5265.json", R"({"x":1})", R"({"tankId":-5265})", true},
      {"5265.json", "{not json", R"({"tankId":5265})", false},
  };
  write_game();
  for (const Case& c : cases) {
    // Cleared for each case, so an answer can only come from the file, and the folder message
    // means that the file was rejected.
    set_replay_dir("");
    testing::write_file(skins2() / c.file, c.content);
    Outcome r = invoke({"tank_skin", c.args});
    if (c.answered_as_is) {
      ASSERT_EQ(r.exit_code, 0) << c.content << ": " << r.err;
      // The file's content comes back with its text unchanged, followed by one newline.
      EXPECT_EQ(r.out, std::string(c.content) + "\n");
      continue;
    }
    EXPECT_EQ(r.exit_code, 1) << c.content;
    EXPECT_EQ(error_line(r), "Set your replays folder in Settings first (the game folder is found from it).");
    set_replay_dir((game() / "replays").string());
    const Json rebuilt = skin(c.args);
    EXPECT_EQ(rebuilt["parts"].size(), 4u) << c.content;
    EXPECT_EQ(testing::read_file(skins2() / c.file), to_compact(rebuilt)) << c.content;
  }

  struct Refusal {
    const char* args;
    const char* message;
  };
  const Refusal refusals[] = {
      {R"({"tankId":1.5})",
       "invalid args `tankId` for command `tank_skin`: invalid type: floating point `1.5`, expected i64"},
      {R"({})", "invalid args `tankId` for command `tank_skin`: command tank_skin missing required key tankId"},
      {R"({"tankId":5521})", "tank 5521 could not be found in the game's vehicle list"},
  };
  // Depends on the loop above: its last case left the replays folder set, so tank 5521 gets as far
  // as the vehicle list instead of stopping at the folder message.
  for (const Refusal& c : refusals) {
    Outcome r = invoke({"tank_skin", c.args});
    EXPECT_EQ(r.exit_code, 1) << c.args;
    EXPECT_EQ(error_line(r), c.message) << c.args;
  }
  EXPECT_FALSE(fs::exists(skins2() / "5521.json"));
}

}  // namespace
}  // namespace vantrel
