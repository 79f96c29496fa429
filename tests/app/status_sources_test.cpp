// The data-source status and the build information through vantrel-invoke on a fresh HOME, then
// on the real replays imported with scan_now.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/util/json.h"
#include "tests/app/invoke_home.h"
#include "tests/support/invoke.h"
#include "tests/support/temp_dir.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::Outcome;
using testing::TempDir;

using StatusCommands = testing::InvokeHome;

// Before any import the counts are 0, the flags false, and the folder, first battle and account
// null. The game client differs: with no battles it is an empty text, not null.
TEST_F(StatusCommands, AFreshHomeAnswersTheEmptyValues) {
  const Json sources = call({"sources_info"});
  EXPECT_EQ(sources["replays"]["battles"], 0);
  EXPECT_EQ(sources["replays"]["first"], nullptr);
  EXPECT_EQ(sources["replays"]["folder"], nullptr);
  EXPECT_EQ(sources["wargaming"]["available"], false);
  EXPECT_EQ(sources["tomato"]["available"], false);
  EXPECT_EQ(sources["tomato"]["archived"], false);
  EXPECT_EQ(sources["account"], nullptr);
  EXPECT_EQ(sources["region"], "eu");

  const Json build = call({"build_info"});
  EXPECT_EQ(build["version"], "0.53.0");
  EXPECT_EQ(build["edition"], "public");
  EXPECT_EQ(build["game_client"], "");
  EXPECT_EQ(build["battles"], 0);
  EXPECT_EQ(build["recent_errors"], Json::array());
  // The text depends on the machine, so the test looks just for the part that holds the build
  // number.
  ASSERT_TRUE(build["windows"].is_string());
  EXPECT_NE(build["windows"].get<std::string>().find("(build "), std::string::npos) << build["windows"];

  // Saved as "NA" but reported as "na": the answer names the selected region and does not echo the
  // stored text.
  call({"save_settings", R"({"values":{"region":"NA"}})"});
  EXPECT_EQ(call({"sources_info"})["region"], "na");
}

// The figures belong to one particular set of replays, so the test is skipped where that set is
// absent.
TEST_F(StatusCommands, TheRealReplaysAsEachSourceDeliveredThem) {
  const fs::path real = testing::real_replays_dir();
  if (real.empty()) GTEST_SKIP() << testing::real_replays_skip_reason();
  import_from(real, "replays");
  Json r = call({"sources_info"})["replays"];
  EXPECT_EQ(r["battles"], 4);
  EXPECT_EQ(r["random"], 3);
  EXPECT_EQ(r["with_positions"], 4);
  EXPECT_EQ(r["maps"], 4);
  EXPECT_EQ(r["tanks"], 4);  // the replay left early stores tank 0
  EXPECT_EQ(r["folder"], (home / "replays").string());
  // The 2022-04-21 and 2024-05-19 battles.
  ASSERT_TRUE(r["first"].is_number_integer() && r["last"].is_number_integer()) << r.dump();
  // Dividing seconds by 86400 gives whole days since 1970-01-01, so the time of day does not
  // matter: 19103 is 2022-04-21.
  EXPECT_EQ(r["first"].get<std::int64_t>() / 86400, 19103);
  EXPECT_EQ(r["last"].get<std::int64_t>() / 86400, 19862);
  Json b = call({"build_info"});
  EXPECT_EQ(b["game_client"], "1.24.1.0");
  EXPECT_EQ(b["battles"], 4);

  const fs::path older = testing::older_replays_dir();
  // Not a reason to skip: where the real replays are present, the older ones have to be there too.
  ASSERT_TRUE(fs::is_directory(older)) << older;
  // Imports into the same database, so the totals add up: 4 battles and 3 more make 7.
  import_from(older, "replays-older");
  r = call({"sources_info"})["replays"];
  EXPECT_EQ(r["battles"], 7);
  EXPECT_EQ(r["random"], 6);
  EXPECT_EQ(r["with_positions"], 7);
  EXPECT_EQ(r["maps"], 7);
  EXPECT_EQ(r["tanks"], 7);
  EXPECT_EQ(r["first"].get<std::int64_t>() / 86400, 16957);  // 2016-06-05
  // The older replays came in last, yet the reported client does not change: import order does not
  // decide it.
  EXPECT_EQ(call({"build_info"})["game_client"], "1.24.1.0");
}

}  // namespace
}  // namespace vantrel
