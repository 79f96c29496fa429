// Wrong input the commands used to take silently: repeated keys, an unknown heat-map layer, a
// negative day window, a malformed replay key and a replays folder that is not there. Each is
// an error naming what is wrong; the same call without the fault answers as before.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/ipc.h"
#include "core/db/settings.h"
#include "core/replay/packet_stream.h"
#include "tests/app/helpers.h"
#include "tests/app/started_app.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

class ArgumentErrors : public StartedApp {
 protected:
  // The call as the interface sends it: the arguments as text, read the way the shell reads them.
  app::CommandReply send(const std::string& command, const std::string& text) {
    auto args = app::parse_call_arguments(command, text, "the call's arguments");
    if (!args.ok()) return app::CommandReply::failure(args.error().message());
    return call(*app, command, std::move(args).value());
  }
};

TEST_F(ArgumentErrors, EachFaultIsNamedAndTheSoundCallStillAnswers) {
  const fs::path replays = home.path() / "replays";
  fs::create_directories(replays);
  const fs::path not_a_folder = home.path() / "replays.txt";
  write_file(not_a_folder, "x");

  struct Case {
    std::string command;
    std::string faulty;  // the arguments with the fault
    std::string error;   // the whole error text
    std::string sound;   // the same call without it
  };
  const std::vector<Case> cases = {
      {"overview", R"({"filter":{},"filter":{}})",
       "invalid args `filter` for command `overview`: duplicate field `filter`", R"({"filter":{}})"},
      {"overview", R"({"filter":{"days":7,"map":"m","days":3}})",
       "invalid args `filter` for command `overview`: duplicate field `days`", R"({"filter":{"days":7,"map":"m"}})"},
      {"battles", R"({"filter":{"tier":[1],"tier":[2]},"limit":5,"offset":0})",
       "invalid args `filter` for command `battles`: duplicate field `tier`",
       R"({"filter":{"tier":null},"limit":5,"offset":0})"},
      {"overview", R"({"filter":{"days":-1}})",
       "invalid args `filter` for command `overview`: invalid value: integer `-1` for `days`, expected 0 or more",
       R"({"filter":{"days":0}})"},
      {"heatmap", R"({"filter":{},"map":"m","layer":"presense"})",
       "invalid args `layer` for command `heatmap`: unknown variant \"presense\", expected one of `presence`, "
       "`winrate`, `ally`, `enemy`, `damage_from`, `damage_to`, `shots_taken`, `deaths`, `damage_taken`",
       R"({"filter":{},"map":"m","layer":"presence"})"},
      {"save_settings", R"({"values":{"replay_key":"DE72BEA0DE04BEB1DEFEBEEFDEADBEE"}})",
       "replay key: expected 32 hexadecimal digits", R"({"values":{"replay_key":"de72bea0de04beb1defebeefdeadbeef"}})"},
      {"save_settings", R"({"values":{"replay_key":"DE72BEA0DE04BEB1DEFEBEEFDEADBEEG"}})",
       "replay key: expected 32 hexadecimal digits", R"({"values":{"replay_key":"DE72BEA0DE04BEB1DEFEBEEFDEADBEEF"}})"},
  };
  for (const Case& c : cases) {
    app::CommandReply bad = send(c.command, c.faulty);
    EXPECT_TRUE(bad.is_error()) << c.faulty;
    EXPECT_EQ(bad.error, c.error) << c.faulty;
    app::CommandReply good = send(c.command, c.sound);
    EXPECT_FALSE(good.is_error()) << c.sound << ": " << good.error;
  }

  // A refused replay key leaves the stored one and the other values of the call alone.
  app::CommandReply refused = send("save_settings", R"({"values":{"replay_key":"xyz","region":"na"}})");
  EXPECT_TRUE(refused.is_error());
  {
    std::lock_guard lock(state->main_db.lock);
    EXPECT_EQ(db::get_setting(db(), replay::kReplayKeySetting), "DE72BEA0DE04BEB1DEFEBEEFDEADBEEF");
    EXPECT_NE(db::get_setting(db(), "region"), "na");
  }

  // The replays folder: missing, then a file, then a real folder.
  for (const fs::path& folder : {home.path() / "no such folder", not_a_folder}) {
    ASSERT_FALSE(send("save_settings", Json{{"values", {{"replay_dir", folder.string()}}}}.dump()).is_error());
    app::CommandReply scan = send("scan_now", "{}");
    EXPECT_EQ(scan.error, "The replays folder " + folder.string() + " does not exist");
  }
  ASSERT_FALSE(send("save_settings", Json{{"values", {{"replay_dir", replays.string()}}}}.dump()).is_error());
  app::CommandReply scan = send("scan_now", "{}");
  ASSERT_FALSE(scan.is_error()) << scan.error;
  EXPECT_EQ(Json::parse(scan.json)["found"], 0);
}

TEST(CallArguments, RepeatedKeysAreFoundAtEveryDepthAndOnlyThere) {
  struct Case {
    std::string text;
    std::optional<std::vector<std::string>> repeated;
  };
  const std::vector<Case> cases = {
      {R"({"a":1,"b":2})", std::nullopt},
      {R"({"a":1,"a":1})", std::vector<std::string>{"a"}},
      {R"({"f":{"x":1,"y":{"x":2}},"x":3})", std::nullopt},  // the same name in different objects
      {R"({"f":{"x":1,"y":[{"z":1,"z":2}]}})", std::vector<std::string>{"f", "y", "z"}},
      {R"([{"a":1},{"a":2}])", std::nullopt},
      {R"({"a":1,"a")", std::vector<std::string>{"a"}},  // found before the text breaks off
      {R"({"a":)", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(first_repeated_key(c.text), c.repeated) << c.text;
}

}  // namespace
}  // namespace vantrel::testing
