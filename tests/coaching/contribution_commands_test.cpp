// The two contribution commands (their arguments and the view cache), on a fresh home through the
// command tool, and both answers on the real replay files.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/state.h"
#include "core/coaching/contribution.h"
#include "core/coaching/win_model.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/import/import.h"
#include "core/replay/packet_stream.h"
#include "tests/app/helpers.h"
#include "tests/coaching/contribution_fixture.h"
#include "tests/support/invoke.h"
#include "tests/support/temp_dir.h"

namespace vantrel::coaching::contribution_testing {

namespace fs = std::filesystem;

// Drives the two contribution commands by three routes: an app over a store that the tests fill by
// hand, the command tool started on an empty home, and an app over a database built by importing
// replay files. The first route also reads the view cache's counters, which tell a computed answer
// from a kept one. The last compares the answers with rows and a model read directly from the same
// database. Both fixtures reset the win model cache before and after a test, so no trained model
// carries over into the next.
class ContributionCommands : public testing::PageTest {
 protected:
  void SetUp() override { reset_win_model_cache(); }
  void TearDown() override {
    PageTest::TearDown();
    reset_win_model_cache();
  }
  // How many times the command's answer was computed rather than taken from the view cache.
  std::uint64_t computed(const std::string& command) {
    // Without an app or its state the count is 0, so a test expecting a computed answer fails on
    // the number instead of dereferencing null.
    app::AppState* state = app ? app::lookup_app_state(*app) : nullptr;
    if (!state) return 0;
    // The counters belong to the cache and are read under its lock; a command not computed yet
    // reads as 0.
    std::lock_guard lock(state->view_cache.lock);
    return state->view_cache.computed[command];
  }
};

// No battle is stored, so the answer is null. The count of 1 after two equal calls shows that null
// is kept as an answer; a cache taking null for a miss would count 2.
TEST_F(ContributionCommands, BattleContributionReadsItsArenaIdAndKeepsANullAnswer) {
  EXPECT_TRUE(invoke("battle_contribution", R"({"arenaId":"1"})").is_null());
  EXPECT_TRUE(invoke("battle_contribution", R"({"arenaId":"1"})").is_null());
  EXPECT_EQ(computed("battle_contribution"), 1u);
  EXPECT_EQ(invoke("battle_contribution", R"({"arenaId":1})")["error"],
            "invalid args `arenaId` for command `battle_contribution`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(
      invoke("battle_contribution", "{}")["error"],
      "invalid args `arenaId` for command `battle_contribution`: command battle_contribution missing required key "
      "arenaId");
  // Still 1 after the two malformed calls: arguments are rejected before anything is computed.
  EXPECT_EQ(computed("battle_contribution"), 1u);
}

TEST_F(ContributionCommands, BattleContributionAnswersTheBattlesCurve) {
  store_battle(store, "7", Sides{});
  // The hit and the user's shot agree in target and damage and lie 0.2 s apart, which is close
  // enough for the 400 to be counted as the user's.
  hit(store, "7", kFirstEnemy, 30, 400);
  store.shot("7", 30.2, kMe, kFirstEnemy, 400);
  const Json c = invoke("battle_contribution", R"({"arenaId":"7"})");
  ASSERT_TRUE(c.is_object()) << c;
  // The starting point and one point for the single hit.
  EXPECT_EQ(c["curve"].size(), 2u);
  EXPECT_EQ(c["damage_counted"], 400);
  EXPECT_EQ(c["moments"][0]["kind"], "hit");
}

TEST_F(ContributionCommands, ADatabaseErrorFailsTheCommandAndIsNotKept) {
  store_battle(store, "7", Sides{}, "draw");
  // With the table renamed, any statement reading shots fails, while the battle itself is still
  // stored.
  store.sql("ALTER TABLE shots RENAME TO shots_gone");
  // The second round tells a kept error from a fresh one: if the first failure were cached, the
  // counts below would be 1 instead of 2.
  for (int i = 0; i < 2; ++i) {
    const Json failed = invoke("battle_contribution", R"({"arenaId":"7"})");
    ASSERT_TRUE(failed.contains("error")) << failed;
    EXPECT_NE(failed["error"].get<std::string>().find("shots"), std::string::npos) << failed;
    EXPECT_TRUE(invoke("contribution", R"({"filter":{}})").contains("error"));
  }
  EXPECT_EQ(computed("battle_contribution"), 2u);
  EXPECT_EQ(computed("contribution"), 2u);
}

TEST_F(ContributionCommands, ContributionSharesOneAnswerAcrossDataVersions) {
  store_battle(store, "7", Sides{}, "loss");
  const Json page = invoke("contribution", R"({"filter":{"_v":1}})");
  ASSERT_EQ(page["battles"].size(), 1u) << page;
  EXPECT_EQ(page["battles"][0]["arena_id"], "7");
  EXPECT_EQ(page["model"].size(), 5u);
  // Only `_v` differs from the first call. The equal answer and the count of 1 show that `_v` does
  // not separate cache entries.
  EXPECT_EQ(invoke("contribution", R"({"filter":{"_v":2}})"), page);
  EXPECT_EQ(computed("contribution"), 1u);
  // `rfind` with position 0 tests for a prefix, so the rest of the message may change freely.
  EXPECT_EQ(invoke("contribution", R"({"filter":7})")["error"].get<std::string>().rfind(
                "invalid args `filter` for command `contribution`", 0),
            0u);
}

TEST(ContributionTool, AFreshHomeAnswersEmpty) {
  testing::TempDir home, io;
  const std::vector<std::string> env = {"HOME=" + home.str()};
  testing::Outcome page = testing::run_invoke({"contribution", R"({"filter":{}})"}, env, io);
  ASSERT_EQ(page.exit_code, 0) << page.err;
  // Trailing newlines are cut before comparing. On empty output `find_last_not_of` gives npos, and
  // npos + 1 wraps to 0, so the result is an empty string rather than an exception. The comparison
  // is on text, so key order and the `0.0` form count too.
  EXPECT_EQ(page.out.substr(0, page.out.find_last_not_of('\n') + 1), R"({"battles":[],"model":[0.0,0.0,0.0,0.0,0.0]})");
  testing::Outcome none = testing::run_invoke({"battle_contribution", R"({"arenaId":"1"})"}, env, io);
  ASSERT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out.substr(0, none.out.find_last_not_of('\n') + 1), "null");
  testing::Outcome wrong = testing::run_invoke({"battle_contribution", R"({"arenaId":1})"}, env, io);
  // Null above is a successful answer with exit code 0; only the rejected argument gives 1.
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_EQ(testing::error_line(wrong),
            "invalid args `arenaId` for command `battle_contribution`: invalid type: integer `1`, expected a string");
}

// The real replay files imported with their key; the three of older clients beside them when
// `with_older`.
class RealContribution : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_win_model_cache();
    // A skip here bypasses the test body but not TearDown, which therefore has to cope with a null
    // `app`.
    if (testing::real_replays_dir().empty()) GTEST_SKIP() << testing::real_replays_skip_reason();
  }
  void TearDown() override {
    // The app goes first, so that nothing it still runs can fill the model cache after the reset.
    app.reset();
    reset_win_model_cache();
  }
  void import(bool with_older) {
    db_path = dir.path() / "db" / "vantrel.db";
    {
      // The key must be stored before the import pass reads the replays. The inner scope closes
      // this connection before the pass opens the database by its path.
      auto opened = db::open_database(db_path.string());
      ASSERT_TRUE(opened.ok()) << opened.error().to_string();
      ASSERT_TRUE(db::set_setting(**opened, replay::kReplayKeySetting, testing::kRealReplayKey).ok());
    }
    const fs::path replays = dir.path() / "replays";
    fs::create_directories(replays);
    std::vector<fs::path> from{testing::real_replays_dir()};
    if (with_older) from.push_back(testing::older_replays_dir());
    for (const fs::path& folder : from) {
      ASSERT_FALSE(folder.empty());
      for (const auto& entry : fs::directory_iterator(folder)) {
        // The files are copied, so the import works on the temporary folder and not on the
        // originals. Both source folders land in one directory, and `copy_file` throws if a name
        // is already there, so names must differ between them.
        if (entry.path().extension() == ".wotreplay") fs::copy_file(entry.path(), replays / entry.path().filename());
      }
    }
    auto summary = import::run_import_pass(db_path.string(), replays.string(), import::ImportHooks{});
    ASSERT_TRUE(summary.ok()) << summary.error().to_string();
    app = std::make_unique<app::App>();
    testing::register_bare_state(*app, db_path, 1);
  }
  Json page(const std::string& command, const std::string& args) { return testing::answer_json(*app, command, args); }
  std::unique_ptr<db::Connection> open() { return std::move(db::Connection::open_raw(db_path.string()).value()); }

  testing::TempDir dir;
  fs::path db_path;
  std::unique_ptr<app::App> app;
};

TEST_F(RealContribution, EachBattlesCurveHasAPointPerHit) {
  import(false);
  auto conn = open();
  // Newest first, the order the page's list is compared with at the end.
  auto battles = conn->query("SELECT arena_id, map_name, result FROM battles ORDER BY ts DESC");
  ASSERT_TRUE(battles.ok());
  ASSERT_EQ(battles->size(), 4u);
  // The positive hits of each battle; the replay left early has no results and its players no
  // hit points of their own (1 each).
  const std::map<std::string, std::size_t> kHits = {
      {"45_north_america", 123}, {"112_eiffel_tower_ctf", 105}, {"05_prohorovka", 130}, {"44_north_america", 24}};
  for (const db::Row& b : *battles) {
    const std::string arena = b.text(0);
    SCOPED_TRACE(b.text(1));
    auto counted =
        conn->query_row("SELECT count(*) FROM events WHERE arena_id=?1 AND kind='hit' AND amount>0", {arena});
    ASSERT_TRUE(counted.ok() && *counted);
    // Checked first because `at` throws for a map name that is not in the table.
    ASSERT_TRUE(kHits.count(b.text(1)));
    EXPECT_EQ(static_cast<std::size_t>((*counted)->i64(0)), kHits.at(b.text(1)));
    const Json c = page("battle_contribution", Json{{"arenaId", arena}}.dump());
    ASSERT_TRUE(c.is_object()) << c;
    const Json& curve = c["curve"];
    // One point more than the hits, for the start at time 0: 123 hits give 124 points.
    ASSERT_EQ(curve.size(), kHits.at(b.text(1)) + 1);
    EXPECT_EQ(curve[0][0], 0.0);
    // Equal times are allowed, since several hits can share one moment.
    for (std::size_t i = 1; i < curve.size(); ++i) EXPECT_LE(curve[i - 1][0].get<double>(), curve[i][0].get<double>());
    for (const Json& point : curve) {
      EXPECT_GE(point[1].get<double>(), 0.0);
      EXPECT_LE(point[1].get<double>(), 100.0);
    }
    // These files carry no shot reports: no hit is claimed as the user's.
    EXPECT_EQ(c["damage_counted"], 0);
    EXPECT_EQ(c["dealt"], 0.0);
    for (const Json& m : c["moments"]) {
      EXPECT_NE(m["kind"], "hit");
      EXPECT_NE(m["kind"], "kill");
    }
    if (b.text(2) == "unknown") {
      auto players =
          conn->query_row("SELECT count(*), count(max_health) FROM battle_players WHERE arena_id=?1", {arena});
      ASSERT_TRUE(players.ok() && *players);
      EXPECT_EQ((*players)->i64(0), 30);
      auto loaded = load_contribution_battle(*conn, arena);
      ASSERT_TRUE(loaded.ok() && *loaded);
      for (const auto& [vehicle, hp] : (*loaded)->start_hp) EXPECT_EQ(hp, 1) << vehicle;
    }
  }
  // The page lists the four, newest first.
  const Json listed = page("contribution", R"({"filter":{}})");
  ASSERT_EQ(listed["battles"].size(), 4u) << listed;
  // Compares arena ids position by position, so both the set of battles and their order are
  // checked.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(listed["battles"][i]["arena_id"], (*battles)[i].text(0)) << i;
}

TEST_F(RealContribution, WithTheOlderClientsSevenAreListedAndFiveTrainTheModel) {
  if (testing::older_replays_dir().empty()) GTEST_SKIP() << "no replays of older clients";
  import(true);
  const Json listed = page("contribution", R"({"filter":{}})");
  ASSERT_EQ(listed["battles"].size(), 7u) << listed;
  // Starting from the largest value lets the first row pass whatever its time; each later row must
  // be no newer than the one before.
  std::int64_t last = std::numeric_limits<std::int64_t>::max();
  for (const Json& row : listed["battles"]) {
    EXPECT_LE(row["ts"].get<std::int64_t>(), last);
    last = row["ts"].get<std::int64_t>();
  }
  auto conn = open();
  auto samples = read_win_samples(*conn);
  ASSERT_TRUE(samples.ok()) << samples.error().to_string();
  EXPECT_EQ(samples->battles, 5u);
  const WinModel model = train_win_model(*samples);
  // Trains again from samples read on a separate connection and compares the doubles exactly. This
  // holds only while training gives the same weights for the same samples and the answer carries
  // them unrounded.
  for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(listed["model"][k].get<double>(), model.w[k]) << k;
}

}  // namespace vantrel::coaching::contribution_testing
