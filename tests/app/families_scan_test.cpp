// The mode families of the real replays, end to end: vantrel-invoke imports them with scan_now on a
// fresh HOME, the battle list filtered by family counts what the replays are, and the game modes
// page lists the families with their figures and seasons (a rename from a second process shows on
// the next call).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/util/json.h"
#include "tests/support/invoke.h"
#include "tests/support/temp_dir.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::Outcome;
using testing::TempDir;

// What one invoke leaves for the next is what the program stored under this HOME, so the order of
// calls in a test matters: settings, then the scan, then the pages.
class FamiliesScan : public ::testing::Test {
 protected:
  Outcome invoke(std::vector<std::string> args) {
    return testing::run_invoke(args, {"HOME=" + home.str(), "TZ=UTC"}, io);
  }
  // Copies the replays of `from` into a folder of the HOME and imports that folder.
  void import_from(const fs::path& from, const std::string& name) {
    // Each import needs its own folder name. The second import points replay_dir at the new folder
    // while the battles of the first stay stored, so the totals add up.
    const fs::path replays = home / name;
    fs::create_directories(replays);
    for (const auto& e : fs::directory_iterator(from)) {
      if (e.path().extension() == ".wotreplay") fs::copy_file(e.path(), replays / e.path().filename());
    }
    // scan_now gets no arguments; the folder and the key have to be in the settings before it
    // runs.
    Json values = {{"values", {{"replay_dir", replays.string()}, {"replay_key", testing::kRealReplayKey}}}};
    Outcome saved = invoke({"save_settings", values.dump()});
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    Outcome scan = invoke({"scan_now"});
    ASSERT_EQ(scan.exit_code, 0) << scan.err;
  }
  std::int64_t total_of(const std::string& family) {
    Json args = {{"filter", {{"family", family}}}, {"limit", 50}, {"offset", 0}};
    Outcome r = invoke({"battles", args.dump()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // A function with a result cannot use ASSERT, so the failure is recorded by EXPECT and -1 is
    // returned, which equals no expected count.
    if (r.exit_code != 0) return -1;
    return Json::parse(r.out).value("total", std::int64_t{-1});
  }
  Json modes() {
    Outcome r = invoke({"modes"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // After a failed call the empty array makes the size checks of the tests fail, where parsing
    // the missing output would throw.
    return r.exit_code == 0 ? Json::parse(r.out)["modes"] : Json::array();
  }
  TempDir home, io;
};

TEST_F(FamiliesScan, RealReplaysAreCountedByTheirFamilies) {
  const fs::path real = testing::real_replays_dir();
  if (real.empty()) GTEST_SKIP() << testing::real_replays_skip_reason();
  import_from(real, "replays");
  // Two complete random battles and the one left early; the bonus-type 13 battle.
  EXPECT_EQ(total_of("Random"), 3);
  EXPECT_EQ(total_of("Global Map"), 1);
  // A family without battles gives a total of 0, not an error.
  EXPECT_EQ(total_of("Frontline"), 0);

  const fs::path older = testing::older_replays_dir();
  ASSERT_TRUE(fs::is_directory(older)) << older;
  import_from(older, "replays-older");
  // Three from the first folder, still stored, and three from the older one.
  EXPECT_EQ(total_of("Random"), 6);
  EXPECT_EQ(total_of("Global Map"), 1);
}

TEST_F(FamiliesScan, TheRealReplaysFamiliesWithTheirSeasons) {
  const fs::path real = testing::real_replays_dir();
  if (real.empty()) GTEST_SKIP() << testing::real_replays_skip_reason();
  import_from(real, "replays");
  Json list = modes();
  ASSERT_EQ(list.size(), 2u) << list.dump();
  const Json& random = list[0];
  EXPECT_EQ(random["family"], "Random");
  EXPECT_EQ(random["battles"], 3);
  EXPECT_EQ(random["group"], "Random");
  // Two of the three battles were won: 200 / 3 is about 66.67 percent.
  EXPECT_NEAR(random["winrate"].get<double>(), 200.0 / 3.0, 1e-9);
  EXPECT_EQ(random["seasons"], Json::array());
  const Json& map = list[1];
  EXPECT_EQ(map["family"], "Global Map");
  EXPECT_EQ(map["battles"], 1);
  EXPECT_EQ(map["group"], "Clan");
  ASSERT_EQ(map["seasons"].size(), 1u);
  EXPECT_EQ(map["seasons"][0]["label"], "Global Map May 2024");
  // The escaped bytes are an en dash in UTF-8. With a single battle both ends of the range are the
  // same day, and the year is written once.
  EXPECT_EQ(map["seasons"][0]["dates"], "19 May \xE2\x80\x93 19 May 2024");
  EXPECT_TRUE(map["seasons"][0]["title"].is_null());

  // The key is "fam:" followed by the family. The rename changes only the shown "name"; "family"
  // is still "Random" after the next import below.
  Outcome renamed = invoke({"rename_mode", R"({"key":"fam:Random","name":"Everyday"})"});
  ASSERT_EQ(renamed.exit_code, 0) << renamed.err;
  EXPECT_EQ(renamed.out, "null\n");
  EXPECT_EQ(modes()[0]["name"], "Everyday");

  const fs::path older = testing::older_replays_dir();
  ASSERT_TRUE(fs::is_directory(older)) << older;
  import_from(older, "replays-older");
  list = modes();
  ASSERT_GE(list.size(), 1u);
  EXPECT_EQ(list[0]["family"], "Random");
  EXPECT_EQ(list[0]["battles"], 6);
  // Five of six won, about 83.33 percent: two of the first three and all three of the older ones.
  EXPECT_NEAR(list[0]["winrate"].get<double>(), 500.0 / 6.0, 1e-9);
  EXPECT_EQ(list[0]["seasons"], Json::array());
  Outcome variants = invoke({"difficulty_variants"});
  ASSERT_EQ(variants.exit_code, 0) << variants.err;
  EXPECT_EQ(variants.out, "{\"variants\":[]}\n");
}

TEST_F(FamiliesScan, AFreshHomeHasNoModesAndARenameWithoutANameStoresNothing) {
  EXPECT_EQ(invoke({"modes"}).out, "{\"modes\":[]}\n");
  EXPECT_EQ(invoke({"difficulty_variants"}).out, "{\"variants\":[]}\n");
  Outcome refused = invoke({"rename_mode", R"({"key":"fam:Random"})"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            "invalid args `name` for command `rename_mode`: command rename_mode missing required key name\n");
  Outcome settings = invoke({"get_settings"});
  ASSERT_EQ(settings.exit_code, 0) << settings.err;
  // The refused rename must not leave even an empty "mode_names" entry behind.
  EXPECT_FALSE(Json::parse(settings.out)["settings"].contains("mode_names"));
}

}  // namespace
}  // namespace vantrel
