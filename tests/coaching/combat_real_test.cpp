// The combat page on the real replays after an import pass, and the `combat` command as the
// command tool answers it on a fresh home.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/coaching/combat.h"
#include "core/db/database.h"
#include "core/db/filter.h"
#include "core/db/settings.h"
#include "core/import/import.h"
#include "core/replay/packet_stream.h"
#include "tests/support/invoke.h"
#include "tests/support/temp_dir.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

// Every tank of the stored battles gets one of the five classes.
constexpr const char* kClassEveryTank =
    "DELETE FROM tanks;"
    "INSERT INTO tanks(tank_id,name,short_name,tier,type,nation,is_premium,tag,image) "
    "SELECT DISTINCT tank_id, 'Tank', 'Tank', 8, CASE tank_id % 5 WHEN 0 THEN 'lightTank' WHEN 1 THEN 'mediumTank' "
    "WHEN 2 THEN 'heavyTank' WHEN 3 THEN 'AT-SPG' ELSE 'SPG' END, 'ussr', 0, '', '' FROM battle_players";

// Sums over the classes, used because the classes are handed out by tank id modulo 5 and say
// nothing about the real tanks. The split is arbitrary, but the totals must still match the battle
// results.
struct Totals {
  std::int64_t dealt = 0, received = 0, killed_by = 0;
};

Totals totals_of(const Json& j) {
  Totals t;
  for (const Json& c : j["by_class"]) {
    t.dealt += c["dealt"].get<std::int64_t>();
    t.received += c["received"].get<std::int64_t>();
  }
  // Adds up one entry per class; the tests expect the sum to equal the deaths reported for "shot".
  for (const Json& k : j["killed_by"]) t.killed_by += k["n"].get<std::int64_t>();
  return t;
}

class CombatRealReplays : public ::testing::Test {
 protected:
  // Skipping here also keeps the test body from running when there are no replays.
  void SetUp() override {
    if (real_replays_dir().empty()) GTEST_SKIP() << real_replays_skip_reason();
    auto opened = db::open_database(db_path().string());
    ASSERT_TRUE(opened.ok()) << opened.error().to_string();
    // Stored before any import, because the import pass gets only the database path and the folder
    // and has to find this setting in the database.
    ASSERT_TRUE(db::set_setting(**opened, replay::kReplayKeySetting, kRealReplayKey).ok());
  }
  fs::path db_path() const { return dir_.path() / "db" / "vantrel.db"; }

  void import_from(const fs::path& folder) {
    const fs::path replays = dir_.path() / "replays";
    fs::create_directories(replays);
    // Replays pile up in one folder, so a second call runs the pass over the old and the new ones
    // together; skip_existing keeps a repeated name from raising an error.
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".wotreplay") {
        fs::copy_file(entry.path(), replays / entry.path().filename(), fs::copy_options::skip_existing);
      }
    }
    auto summary = import::run_import_pass(db_path().string(), replays.string(), import::ImportHooks{});
    ASSERT_TRUE(summary.ok()) << summary.error().to_string();
  }

  Json combat() {
    auto conn = db::open_database(db_path().string());
    EXPECT_TRUE(conn.ok());
    if (!conn.ok()) return Json();
    // Repeated on each call because an import can bring tanks that had no row yet. The script
    // empties the table first, so running it again cannot collide with its own rows.
    EXPECT_TRUE((*conn)->exec_batch(kClassEveryTank).ok());
    auto answer = coaching::build_combat(**conn, db::Filter{});
    EXPECT_TRUE(answer.ok()) << answer.error().to_string();
    return answer.ok() ? *answer : Json();
  }

  TempDir dir_;
};

TEST_F(CombatRealReplays, TradesAndDeathsFromTheBattleResults) {
  import_from(real_replays_dir());
  const Json j = combat();
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j["battles"], 4);
  // One fewer than the battles: totals and deaths below rest on these three alone.
  EXPECT_EQ(j["detail_battles"], 3);  // the replay left before the end has no results
  const Totals t = totals_of(j);
  EXPECT_EQ(t.dealt, 12424);  // the three results' damageDealt
  EXPECT_EQ(t.received, 4172);
  EXPECT_EQ(j["deaths"][0], Json::parse(R"({"deaths":1,"kills":5,"reason":"shot"})"));
  EXPECT_EQ(t.killed_by, 1);
  EXPECT_EQ(j["reason_battles"], true);
  // These files carry no shot reports the reader reads.
  EXPECT_EQ(j["distance_battles"], 0);
  EXPECT_EQ(j["hits_received"], Json::array());
  // No distances means no median, which is null and not 0.
  EXPECT_TRUE(j["median_distance_dealt"].is_null());

  const fs::path older = older_replays_dir();
  // Ends the test as skipped, but a failure in the checks above would still be reported as one.
  if (older.empty()) GTEST_SKIP() << "no replays-older here";
  import_from(older);
  const Json all = combat();
  // 4 and 3 make 7, so the replays already imported were not counted twice by the second pass. The
  // totals grow by 5,228 dealt and 2,945 received.
  EXPECT_EQ(all["battles"], 7);
  EXPECT_EQ(all["detail_battles"], 6);
  const Totals u = totals_of(all);
  EXPECT_EQ(u.dealt, 17652);
  EXPECT_EQ(u.received, 7117);
  EXPECT_EQ(all["deaths"][0], Json::parse(R"({"deaths":3,"kills":10,"reason":"shot"})"));
  EXPECT_EQ(u.killed_by, 3);
}

// Pins the shape of an empty answer: with no battles the lists keep their full length and hold
// zeros, so a reader can index them without checking for data.
TEST(CombatCommand, AnswersOnAFreshHomeAndRefusesABadFilter) {
  TempDir home, io;
  const Outcome r = run_invoke({"combat", R"({"filter":{}})"}, {"HOME=" + home.str()}, io);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Json j = Json::parse(r.out);
  EXPECT_EQ(j["battles"], 0);
  EXPECT_EQ(j["bin"], 25.0);
  // Needed beside the comparison above, because the JSON library treats 25 and 25.0 as equal and
  // would let an integer pass.
  EXPECT_TRUE(j["bin"].is_number_float());
  EXPECT_EQ(j["classes"], Json::parse(R"(["lightTank","mediumTank","heavyTank","AT-SPG","SPG"])"));
  for (const char* key : {"dealt_by_distance", "received_by_distance"}) {
    EXPECT_EQ(j[key], Json(std::vector<double>(24, 0.0))) << key;
  }
  for (const char* key : {"dealt_by_distance_class", "received_by_distance_class"}) {
    // 24 distance steps of 25 each, with one value per class in the order of "classes".
    ASSERT_EQ(j[key].size(), 24u) << key;
    for (const Json& row : j[key]) EXPECT_EQ(row, Json(std::vector<double>(5, 0.0))) << key;
  }
  EXPECT_TRUE(j["median_distance_dealt"].is_null());
  EXPECT_TRUE(j["median_distance_received"].is_null());
  // The "shot" entry is present even with no deaths or kills at all.
  EXPECT_EQ(j["deaths"], Json::parse(R"([{"deaths":0,"kills":0,"reason":"shot"}])"));
  ASSERT_EQ(j["killed_by"].size(), 5u);
  for (const Json& k : j["killed_by"]) EXPECT_EQ(k["n"], 0);
  EXPECT_EQ(j["reason_battles"], false);
  EXPECT_EQ(j["distance_battles"], 0);
  EXPECT_EQ(j["detail_battles"], 0);
  EXPECT_EQ(j["hits_received"], Json::array());

  const Outcome bad = run_invoke({"combat", R"({"filter":[1]})"}, {"HOME=" + home.str()}, io);
  EXPECT_EQ(bad.exit_code, 1);
  // Compares just the fixed start of the message; the reason after the colon is left open.
  EXPECT_EQ(error_line(bad).rfind("invalid args `filter` for command `combat`: ", 0), 0u) << bad.err;
}

}  // namespace
}  // namespace vantrel::testing
