// The armour hits, players met and matchmaking pages over the real replay files, imported with
// their key and without game data: then with the older clients' replays imported as well.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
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

class RealReplayMeetings : public ::testing::Test {
 protected:
  void SetUp() override {
    if (real_replays_dir().empty()) GTEST_SKIP() << real_replays_skip_reason();
    {
      auto opened = db::open_database(db_path_.string());
      ASSERT_TRUE(opened.ok()) << opened.error().to_string();
      ASSERT_TRUE(db::set_setting(**opened, replay::kReplayKeySetting, kRealReplayKey).ok());
    }
    fs::create_directories(replays_);
    import_from(real_replays_dir());
    register_bare_state(app_, db_path_, 1);
  }

  void import_from(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".wotreplay") fs::copy_file(entry.path(), replays_ / entry.path().filename());
    }
    auto summary = import::run_import_pass(db_path_.string(), replays_.string(), import::ImportHooks{});
    ASSERT_TRUE(summary.ok()) << summary.error().to_string();
  }

  Json page(const std::string& command, const std::string& args) {
    auto reply = call_json(app_, command, args);
    EXPECT_FALSE(reply.is_error()) << command << ": " << reply.error;
    return reply.is_error() ? Json() : Json::parse(reply.json);
  }

  TempDir dir_;
  fs::path db_path_ = dir_.path() / "db" / "vantrel.db";
  fs::path replays_ = dir_.path() / "replays";
  app::App app_;
};

TEST_F(RealReplayMeetings, ThePagesOfTheFourReplays) {
  // These files carry no shot reports that the reader reads: the battles with packets count, no hit.
  const Json armor = page("armor", R"({"filter":{}})");
  EXPECT_EQ(armor["replay_battles"], 4);
  EXPECT_EQ(armor["received"]["total"]["hits"], 0);
  EXPECT_EQ(armor["dealt"]["total"]["hits"], 0);

  // The 29 others of each battle, the one left early included; nobody met twice.
  const Json met = page("encounters", R"({"filter":{},"min":1})");
  ASSERT_TRUE(met["players"].is_array()) << met;
  EXPECT_EQ(met["players"].size(), 116u);
  EXPECT_EQ(met["battles"], 4);
  std::int64_t ally = 0, enemy = 0;
  std::set<std::int64_t> accounts;
  for (const Json& p : met["players"]) {
    ally += p["ally"].get<std::int64_t>();
    enemy += p["enemy"].get<std::int64_t>();
    EXPECT_EQ(p["battles"], 1) << p;
    EXPECT_FALSE(p["name"].get<std::string>().empty()) << p;
    accounts.insert(p["account_id"].get<std::int64_t>());
  }
  EXPECT_EQ(ally, 56);
  EXPECT_EQ(enemy, 60);
  EXPECT_EQ(accounts.size(), 116u);
  EXPECT_EQ(page("encounters", R"({"filter":{}})")["players"], Json::array());

  // Without a tanks table no team list is complete.
  const Json mm = page("matchmaking", R"({"filter":{}})");
  EXPECT_EQ(mm["offsets"]["unknown"], 3);
  EXPECT_EQ(mm["offsets"]["other_modes"], 1);
  EXPECT_EQ(mm["offsets"]["eligible"], 0);
  EXPECT_EQ(mm["offsets"]["rows"].size(), 5u);
  EXPECT_EQ(mm["battles"], 0);

  if (older_replays_dir().empty()) return;
  import_from(older_replays_dir());
  EXPECT_EQ(page("armor", R"({"filter":{}})")["replay_battles"], 7);
  EXPECT_EQ(page("matchmaking", R"({"filter":{}})")["offsets"]["unknown"], 6);
}

}  // namespace
}  // namespace vantrel::testing
