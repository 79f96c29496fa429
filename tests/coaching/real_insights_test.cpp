// The insights page over the real replay files after an import pass: the hit points the
// recording player lost, as the hit-point timing adds them up, are the battle results' own
// damageReceived.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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

struct LostHitPoints {
  const char* map;
  double lost;
};

// Imports the replays of one folder into a fresh database and opens the commands on it.
class ImportedReplays {
 public:
  // The replay key is stored before the import pass starts, in a block that closes its connection
  // first. If the database cannot be opened, the constructor returns early and no state is
  // registered.
  explicit ImportedReplays(const fs::path& folder) {
    const fs::path db_path = dir_.path() / "db" / "vantrel.db";
    {
      auto opened = db::open_database(db_path.string());
      EXPECT_TRUE(opened.ok()) << opened.error().to_string();
      if (!opened.ok()) return;
      EXPECT_TRUE(db::set_setting(**opened, replay::kReplayKeySetting, kRealReplayKey).ok());
    }
    const fs::path replays = dir_.path() / "replays";
    fs::create_directories(replays);
    for (const auto& entry : fs::directory_iterator(folder)) {
      // Only replay files directly in the folder are copied, so the import works on copies and the
      // originals stay as they are.
      if (entry.path().extension() == ".wotreplay") fs::copy_file(entry.path(), replays / entry.path().filename());
    }
    auto summary = import::run_import_pass(db_path.string(), replays.string(), import::ImportHooks{});
    EXPECT_TRUE(summary.ok()) << summary.error().to_string();
    register_bare_state(app_, db_path, 1);
  }

  // The filter narrows the page to one map. A failed call is reported and gives a null value.
  Json insights(const std::string& map) {
    auto reply = call_json(app_, "insights", Json{{"filter", {{"map", map}}}}.dump());
    EXPECT_FALSE(reply.is_error()) << reply.error;
    return reply.is_error() ? Json() : Json::parse(reply.json);
  }

  void expect_lost(const std::vector<LostHitPoints>& battles) {
    for (const auto& b : battles) {
      SCOPED_TRACE(b.map);
      const Json page = insights(b.map);
      // There must be exactly one battle on the map, or the sum below would mix the hit points of
      // several.
      EXPECT_EQ(page["hp_battles"], 1);
      double sum = 0;
      for (const auto& row : page["hp_timing"]) sum += row["hp"].get<double>();
      // The timing spreads the loss over its rows, so only their sum can be compared with the
      // result. The tiny tolerance covers rounding in the addition, not a missing hit point.
      EXPECT_NEAR(sum, b.lost, 1e-9);
    }
  }

 private:
  // Declared before the app, so the folder is removed only after the app is destroyed.
  TempDir dir_;
  app::App app_;
};

TEST(RealReplayInsights, HitPointsLostAreTheResultsDamageReceived) {
  if (real_replays_dir().empty()) GTEST_SKIP() << real_replays_skip_reason();
  ImportedReplays imported(real_replays_dir());
  imported.expect_lost({{"45_north_america", 1237}, {"112_eiffel_tower_ctf", 2040}, {"05_prohorovka", 895}});
}

TEST(RealReplayInsights, OlderClientsToo) {
  if (older_replays_dir().empty()) GTEST_SKIP() << "no older replays beside " << real_replays_dir();
  ImportedReplays imported(older_replays_dir());
  imported.expect_lost({{"22_slough", 1030}, {"07_lakeville", 1400}});
}

}  // namespace
}  // namespace vantrel::testing
