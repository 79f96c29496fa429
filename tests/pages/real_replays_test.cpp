// The pages over the real replay files after an import pass: each imported battle answers in the
// overview and the battle list, with the recording player's damage from the battle results.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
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

// Arena id and the recording player's damageDealt of the replays that carry battle results.
const std::map<std::string, std::int64_t> kDamageOf = {
    {"36643412784517925", 4114}, {"88846021570415095", 5402}, {"75988117895137455", 2908}};

// One import of the four real replays, shared by the tests of this file.
class RealReplayPages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (real_replays_dir().empty()) return;
    dir_ = new TempDir();
    const fs::path db_path = dir_->path() / "db" / "vantrel.db";
    {
      auto opened = db::open_database(db_path.string());
      ASSERT_TRUE(opened.ok()) << opened.error().to_string();
      ASSERT_TRUE(db::set_setting(**opened, replay::kReplayKeySetting, kRealReplayKey).ok());
    }
    const fs::path replays = dir_->path() / "replays";
    fs::create_directories(replays);
    for (const auto& entry : fs::directory_iterator(real_replays_dir())) {
      if (entry.path().extension() == ".wotreplay") fs::copy_file(entry.path(), replays / entry.path().filename());
    }
    auto summary = import::run_import_pass(db_path.string(), replays.string(), import::ImportHooks{});
    ASSERT_TRUE(summary.ok()) << summary.error().to_string();
    app_ = new app::App();
    register_bare_state(*app_, db_path, 1);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!app_) GTEST_SKIP() << ::vantrel::testing::real_replays_skip_reason();
  }

  static Json page(const std::string& command, const std::string& args) {
    auto reply = call_json(*app_, command, args);
    EXPECT_FALSE(reply.is_error()) << command << ": " << reply.error;
    return reply.is_error() ? Json() : Json::parse(reply.json);
  }

  static TempDir* dir_;
  static app::App* app_;
};

TempDir* RealReplayPages::dir_ = nullptr;
app::App* RealReplayPages::app_ = nullptr;

TEST_F(RealReplayPages, BattleListCarriesTheRecordedDamage) {
  const Json list = page("battles", R"({"filter":{},"limit":50,"offset":0})");
  ASSERT_TRUE(list.is_object());
  std::map<std::string, Json> by_arena;
  for (const auto& row : list["rows"]) by_arena[row["arena_id"].get<std::string>()] = row;
  EXPECT_EQ(list["total"], static_cast<std::int64_t>(list["rows"].size()));
  for (const auto& [arena, damage] : kDamageOf) {
    ASSERT_TRUE(by_arena.count(arena)) << arena << " missing from " << list.dump();
    EXPECT_EQ(by_arena[arena]["damage"], damage) << arena;
    EXPECT_EQ(by_arena[arena]["has_telemetry"], true) << arena;
  }
  EXPECT_EQ(by_arena["36643412784517925"]["map_name"], "45_north_america");
  EXPECT_EQ(by_arena["75988117895137455"]["bonus_type"], 13);

  // The replay left before the end is listed too, without results.
  ASSERT_EQ(list["rows"].size(), 4u);
  std::string left;
  for (const auto& [arena, row] : by_arena) {
    if (!kDamageOf.count(arena)) left = arena;
  }
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(by_arena[left]["result"], "unknown");
  EXPECT_EQ(by_arena[left]["map_name"], "44_north_america");

  // Random battles only: the 1.24 battle (bonus type 13) is left out.
  const Json random = page("battles", R"({"filter":{"bonus_types":[1]},"limit":50,"offset":0})");
  std::map<std::string, std::int64_t> damage;
  for (const auto& row : random["rows"]) damage[row["arena_id"].get<std::string>()] = row["damage"].get<std::int64_t>();
  EXPECT_EQ(damage,
            (std::map<std::string, std::int64_t>{{"36643412784517925", 4114}, {"88846021570415095", 5402}, {left, 0}}));
}

TEST_F(RealReplayPages, OverviewCountsTheImportedBattles) {
  const Json o = page("overview", R"({"filter":{}})");
  ASSERT_TRUE(o.is_object());
  const Json list = page("battles", R"({"filter":{},"limit":50,"offset":0})");
  EXPECT_EQ(o["stats"]["battles"], list["total"]);
  EXPECT_GE(o["total_battles_in_db"].get<std::int64_t>(), 3);
  EXPECT_EQ(o["series"].size(), list["rows"].size());
  std::int64_t damage = 0;
  for (const auto& s : o["series"]) damage += s["damage"].get<std::int64_t>();
  std::int64_t listed = 0;
  for (const auto& row : list["rows"]) listed += row["damage"].get<std::int64_t>();
  EXPECT_EQ(damage, listed);
  EXPECT_GE(damage, 4114 + 5402 + 2908);
  EXPECT_FALSE(o["last_session"].is_null());
}

TEST_F(RealReplayPages, HeatMapHasPositionLayersForTheirMaps) {
  const Json list = page("battles", R"({"filter":{},"limit":50,"offset":0})");
  for (const auto& row : list["rows"]) {
    if (row["has_telemetry"] != true) continue;
    const std::string map = row["map_name"];
    // A replay left before the end stores no other player's account, so its player rows do not split the teams.
    const bool teams = row["result"] != "unknown";
    for (const char* layer : {"presence", "ally", "enemy"}) {
      if (!teams && std::string(layer) != "presence") continue;
      const Json h = page("heatmap", R"({"filter":{},"map":")" + map + R"(","layer":")" + layer + R"("})");
      ASSERT_TRUE(h.is_object()) << map << " " << layer;
      EXPECT_GE(h["battles"].get<std::int64_t>(), 1) << map << " " << layer;
      EXPECT_FALSE(h["bounds"].is_null()) << map;
      EXPECT_FALSE(h["cells"].empty()) << map << " " << layer;
      EXPECT_GT(h["total"].get<double>(), 0) << map << " " << layer;
    }
    // The user's driven path of that battle.
    const Json paths = page("heatmap", R"({"filter":{},"map":")" + map + R"(","layer":"presence","opts":{"paths":1}})");
    ASSERT_EQ(paths["paths"].size(), 1u) << map;
    EXPECT_GT(paths["paths"][0]["pts"].size(), 2u) << map;
  }
}

}  // namespace
}  // namespace vantrel::testing
