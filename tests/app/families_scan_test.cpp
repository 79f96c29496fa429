// The mode families of the real replays, end to end: vantrel-invoke imports them with scan_now on a
// fresh HOME, and the battle list filtered by family counts what the replays are.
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

class FamiliesScan : public ::testing::Test {
 protected:
  Outcome invoke(std::vector<std::string> args) { return testing::run_invoke(args, {"HOME=" + home.str()}, io); }
  // Copies the replays of `from` into a folder of the HOME and imports that folder.
  void import_from(const fs::path& from, const std::string& name) {
    const fs::path replays = home / name;
    fs::create_directories(replays);
    for (const auto& e : fs::directory_iterator(from)) {
      if (e.path().extension() == ".wotreplay") fs::copy_file(e.path(), replays / e.path().filename());
    }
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
    if (r.exit_code != 0) return -1;
    return Json::parse(r.out).value("total", std::int64_t{-1});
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
  EXPECT_EQ(total_of("Frontline"), 0);

  const fs::path older = testing::older_replays_dir();
  ASSERT_TRUE(fs::is_directory(older)) << older;
  import_from(older, "replays-older");
  EXPECT_EQ(total_of("Random"), 6);
  EXPECT_EQ(total_of("Global Map"), 1);
}

}  // namespace
}  // namespace vantrel
