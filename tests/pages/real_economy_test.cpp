// The economy and the period comparison over the real replay files: the newer four imported
// first, then the three of older clients beside them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/app.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/import/import.h"
#include "core/replay/packet_stream.h"
#include "tests/app/helpers.h"
#include "tests/support/temp_dir.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

// Copies just the .wotreplay files lying directly in `from`, without entering subfolders.
// fs::copy_file throws when the target exists, so two sources copied into one folder must not
// share a file name.
void copy_replays(const fs::path& from, const fs::path& to) {
  for (const auto& entry : fs::directory_iterator(from)) {
    if (entry.path().extension() == ".wotreplay") fs::copy_file(entry.path(), to / entry.path().filename());
  }
}

// A failed command records a test failure and gives back a null Json, so the error text is not
// parsed.
Json answer(app::App& a, const std::string& command, const std::string& args) {
  auto reply = call_json(a, command, args);
  EXPECT_FALSE(reply.is_error()) << command << ": " << reply.error;
  return reply.is_error() ? Json() : Json::parse(reply.json);
}

// Unix seconds at the UTC turn of the year: a spans 2022, b spans 2024.
constexpr const char* kYears2022And2024 =
    R"({"filter":{},"aFrom":1640995200,"aTo":1672531200,"bFrom":1704067200,"bTo":1735689600})";
constexpr const char* kYear2016 =
    R"({"filter":{},"aFrom":1451606400,"aTo":1483228800,"bFrom":1704067200,"bTo":1735689600})";

TEST(RealReplayEconomy, NewerThenOlderReplays) {
  if (real_replays_dir().empty()) GTEST_SKIP() << real_replays_skip_reason();
  TempDir dir;
  const fs::path db_path = dir.path() / "db" / "vantrel.db";
  {
    // The key setting is stored before the import pass, and the block ends this connection's scope
    // before the pass opens the same path.
    auto opened = db::open_database(db_path.string());
    ASSERT_TRUE(opened.ok()) << opened.error().to_string();
    ASSERT_TRUE(db::set_setting(**opened, replay::kReplayKeySetting, kRealReplayKey).ok());
  }
  const fs::path replays = dir.path() / "replays";
  fs::create_directories(replays);
  copy_replays(real_replays_dir(), replays);
  auto pass = import::run_import_pass(db_path.string(), replays.string(), import::ImportHooks{});
  ASSERT_TRUE(pass.ok()) << pass.error().to_string();
  {
    // This App is gone before the second pass runs; the later checks register a fresh one on the
    // same database.
    app::App a;
    register_bare_state(a, db_path, 1);
    const Json economy = answer(a, "economy", R"({"filter":{}})");
    EXPECT_EQ(economy["overall"]["battles"], 4);
    EXPECT_EQ(economy["win"]["battles"], 3);
    EXPECT_EQ(economy["loss"]["battles"], 1);  // the replay left before the end
    EXPECT_EQ(economy["overall"]["net_total"], 22653.0);
    EXPECT_EQ(economy["tanks"].size(), 4u);
    const Json periods = answer(a, "compare_periods", kYears2022And2024);
    // 3 + 1 accounts for all four battles.
    EXPECT_EQ(periods["a"]["battles"], 3);
    EXPECT_EQ(periods["b"]["battles"], 1);
    EXPECT_LE(periods["a_tanks"].size(), 3u);
  }

  const fs::path older = older_replays_dir();
  // Once the newer replays are present, a missing older folder fails the test and does not skip
  // it.
  ASSERT_TRUE(fs::is_directory(older)) << older;
  copy_replays(older, replays);
  // The folder now holds all seven files. The total of 7 below shows that the first four are not
  // counted twice.
  pass = import::run_import_pass(db_path.string(), replays.string(), import::ImportHooks{});
  ASSERT_TRUE(pass.ok()) << pass.error().to_string();
  app::App a;
  register_bare_state(a, db_path, 1);
  // The third older battle lies outside 2016.
  EXPECT_EQ(answer(a, "compare_periods", kYear2016)["a"]["battles"], 2);
  const Json economy = answer(a, "economy", R"({"filter":{}})");
  EXPECT_EQ(economy["overall"]["battles"], 7);
  // The older three add 144480 - 22653 = 121827.
  EXPECT_EQ(economy["overall"]["net_total"], 144480.0);
}

}  // namespace
}  // namespace vantrel::testing
