// The commander view and the stored team order: teams with their figures, the player
// leaderboard, the clan roster marked with the local battles; the team setting's command; and
// the real replay files.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "core/db/settings.h"
#include "tests/app/helpers.h"
#include "tests/support/invoke.h"
#include "tests/support/real_import.h"
#include "tests/support/skirmish_fixture.h"
#include "tests/support/temp_dir.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::Skirmish;

constexpr std::int64_t kSeasonDay = 1762948800;  // 2025-11-12 12:00 UTC, any tier

class Commander : public ::testing::Test {
 protected:
  // The app is built on the first call and kept until TearDown, so a test can fill the store
  // beforehand and still change it between calls. A failed command comes back as an object with
  // the single key "error", which lets a test compare answers and errors through the same Json
  // value.
  Json invoke(const std::string& command, const std::string& args) {
    if (!app) {
      app = std::make_unique<app::App>();
      testing::register_bare_state(*app, store.path(), 1);
    }
    auto reply = testing::call_json(*app, command, args);
    if (reply.is_error()) return Json{{"error", reply.error}};
    return Json::parse(reply.json);
  }
  // A 7 v 7 Encounter skirmish of the user (500) with these six mates, won when `won`.
  void battle(const std::string& id, std::int64_t ts, std::vector<std::int64_t> mates, bool won = true) {
    // The user sits at index 0 and the mates take indexes 1 to 6, so the list must hold at most
    // six ids: a seventh would land on index 7, the first enemy.
    Skirmish s;
    s.arena_id = id;
    s.ts = ts;
    s.result = won ? "win" : "loss";
    s.players = testing::sides(s, 7, "OWN", "FOE", 9000);
    for (std::size_t i = 0; i < mates.size(); ++i) {
      s.players[i + 1].account_id = mates[i];
      s.players[i + 1].name = "Mate" + std::to_string(mates[i]);
    }
    // Index 1 is the first mate, indexes 8 and 9 are enemies. One own vehicle and two enemy ones
    // are thus lost per battle, which is where the later figures of 2 frags, 1 death and a ratio
    // of 2 come from.
    s.players[1].survived = 0;
    s.players[8].survived = 0;
    s.players[9].survived = 0;
    testing::store_skirmish(store, s);
  }
  // The app goes before the store whose database file it was registered on.
  void TearDown() override { app.reset(); }

  testing::StatsDb store;
  std::unique_ptr<app::App> app;
};

TEST_F(Commander, TeamsPlayersAndTheMarkedRoster) {
  const std::vector<std::int64_t> first = {1001, 1002, 1003, 1004, 1005, 1006};
  // Battles 0, 3, 6, 9 and 12 are lost, which leaves 10 wins and 5 losses, ten minutes apart.
  for (int i = 0; i < 15; ++i) battle("a" + std::to_string(i), kSeasonDay + i * 600, first, i % 3 != 0);
  // This line-up shares just the user and 1001 with the first one. Two common players are too few
  // to join that team, so a second team opens.
  for (int i = 0; i < 3; ++i)
    battle("b" + std::to_string(i), kSeasonDay + 20000 + i * 600, {1001, 2002, 2003, 2004, 2005, 2006});
  // Member 1001 has no last battle and 2002 an older one than 8, so the order checked below can
  // come only from putting local battles ahead of the last battle.
  store.sql("INSERT INTO cache(key, ts, value) VALUES('wg:clan', 0, ?1)",
            {R"({"tag":"OWN","members":[{"account_id":7,"name":"Away"},{"account_id":2002,"last_battle":5},
                {"account_id":8,"last_battle":9,"role":"private"},{"account_id":1001}]})"});

  const Json c = invoke("maneuvers_commander", R"({"filter":{"days":1,"bonus_types":[1]},"kind":null})");
  ASSERT_FALSE(c.contains("error")) << c;
  EXPECT_EQ(c["kind"], "maneuvers");
  EXPECT_EQ(c["counts"], Json::parse(R"({"maneuvers":18,"skirmish":0})"));
  EXPECT_EQ(c["imported"], 0);
  EXPECT_EQ(c["recorders"], 1);
  // The team with 15 battles stands before the one with 3.
  ASSERT_EQ(c["teams"].size(), 2u) << c["teams"];
  const Json& a = c["teams"][0];
  EXPECT_EQ(a["name"], "Team 1");
  EXPECT_EQ(a["battles"], 15);
  EXPECT_EQ(a["wins"], 10);
  EXPECT_EQ(a["losses"], 5);
  EXPECT_EQ(a["sequence"].size(), 12u) << "the 12 most recent of 15, oldest first";
  // The twelve kept results are those of battles 3 to 14, and 3 is one of the lost ones.
  EXPECT_EQ(a["sequence"][0], "loss") << "battle 3";
  EXPECT_EQ(a["winrate"], 10.0 / 15 * 100);
  EXPECT_EQ(a["frags"], 2.0);
  EXPECT_EQ(a["deaths"], 1.0);
  EXPECT_EQ(a["kd"], 2.0);
  EXPECT_EQ(a["last"], kSeasonDay + 14 * 600);
  EXPECT_EQ(a["roster"].size(), 7u);
  // The seven roster entries are level at 15 battles; the user, who has the lowest account id,
  // leads them.
  EXPECT_EQ(a["roster"][0], Json::parse(R"({"account_id":500,"battles":15,"name":"Me"})"));
  EXPECT_EQ(a["opponents"][0]["clan"], "FOE");
  EXPECT_EQ(a["opponents"][0]["battles"], 15);

  // One row per player; one who played for both teams names the later one.
  std::map<std::int64_t, Json> players;
  // Keyed by account id, so the checks don't depend on the leaderboard's order. A repeated player
  // would collapse into one entry here.
  for (const Json& p : c["players"]) players[p["account_id"].get<std::int64_t>()] = p;
  // Seven players from the first team and the five newcomers 2002 to 2006; the user and 1001
  // belong to both.
  EXPECT_EQ(players.size(), 12u);
  // 15 battles with the first team and 3 with the second are added up across teams.
  EXPECT_EQ(players[1001]["battles"], 18.0);
  EXPECT_EQ(players[1001]["team"], "Team 2");
  EXPECT_EQ(players[1001]["deaths"], 18.0) << "the first mate died in every battle of both teams";
  EXPECT_EQ(players[1001]["deaths_avg"], 1.0);
  // Json compares 18 and 18.0 as equal, so the number's type needs a check of its own.
  EXPECT_TRUE(players[1002]["battles"].is_number_float());

  // The roster as stored, marked and ordered: local battles first, then the latest battle.
  const Json& members = c["clan"]["members"];
  ASSERT_EQ(members.size(), 4u);
  EXPECT_EQ(members[0]["account_id"], 1001);
  EXPECT_EQ(members[0]["in_vantrel"], 18.0);
  EXPECT_EQ(members[1]["account_id"], 2002);
  EXPECT_EQ(members[1]["in_vantrel"], 3.0);
  EXPECT_EQ(members[2]["account_id"], 8) << "no local battles: the latest battle first";
  EXPECT_EQ(members[2]["role"], "private");
  EXPECT_EQ(members[3]["account_id"], 7) << "without a last battle, last";
  EXPECT_EQ(members[3]["in_vantrel"], 0.0);
  EXPECT_EQ(c["clan"]["tag"], "OWN");

  // Other skirmishes asked for by name; a roster without members; no roster.
  EXPECT_EQ(invoke("maneuvers_commander", R"({"filter":{},"kind":"skirmish"})")["teams"], Json::array());
  // The same app answers after the row is changed, so the roster has to be read anew for each
  // command.
  store.sql("UPDATE cache SET value='{\"tag\":\"OWN\"}' WHERE key='wg:clan'");
  EXPECT_EQ(invoke("maneuvers_commander", R"({"filter":{}})")["clan"], Json::parse(R"({"members":null,"tag":"OWN"})"));
  store.sql("DELETE FROM cache");
  EXPECT_EQ(invoke("maneuvers_commander", R"({"filter":{}})")["clan"], nullptr);
  // A result of 0 from rfind with start 0 means the text begins with this prefix. The detail after
  // it is left open.
  EXPECT_EQ(invoke("maneuvers_commander", R"({"filter":5})")["error"].get<std::string>().rfind(
                "invalid args `filter` for command `maneuvers_commander`: ", 0),
            0u);
}

TEST_F(Commander, TheSavedOrderAndNamesApply) {
  battle("a1", kSeasonDay, {1001, 1002, 1003, 1004, 1005, 1006});
  // The two line-ups share the user alone, so they form two teams, and the one with two battles
  // comes first.
  battle("b1", kSeasonDay + 600, {2001, 2002, 2003, 2004, 2005, 2006});
  battle("b2", kSeasonDay + 1200, {2001, 2002, 2003, 2004, 2005, 2006});
  const Json before = invoke("maneuvers_commander", R"({"filter":{}})")["teams"];
  ASSERT_EQ(before.size(), 2u);
  // The user's count is tied with that of the six mates, and the smallest id of a tie becomes the
  // key.
  EXPECT_EQ(before[0]["key"], "500");
  EXPECT_EQ(before[0]["battles"], 2);
  EXPECT_EQ(invoke("maneuvers_save_teams", R"({"cfg":{"order":["500"],"names":{"500":"Alpha"}}})"), nullptr);
  // The setting is stored as JSON text with its keys sorted, so "names" precedes "order" although
  // it was sent second.
  EXPECT_EQ(db::get_setting(store.conn(), "maneuvers_teams"), R"({"names":{"500":"Alpha"},"order":["500"]})");
  // The command stores whatever JSON value it is given, here a bare number. Coping with such a
  // value is left to the reader of the setting.
  EXPECT_EQ(invoke("maneuvers_save_teams", R"({"cfg":5})"), nullptr);
  EXPECT_EQ(db::get_setting(store.conn(), "maneuvers_teams"), "5");
  EXPECT_EQ(
      invoke("maneuvers_save_teams", "{}")["error"],
      "invalid args `cfg` for command `maneuvers_save_teams`: command maneuvers_save_teams missing required key cfg");
  // The rejected call left the earlier value in place.
  EXPECT_EQ(db::get_setting(store.conn(), "maneuvers_teams"), "5");
}

TEST(CommanderTool, SavingTheTeamsAnswersNull) {
  testing::TempDir home, io;
  // The three runs share one home directory, which starts out empty.
  const std::vector<std::string> env = {"HOME=" + home.str()};
  const testing::Outcome saved =
      testing::run_invoke({"maneuvers_save_teams", R"({"cfg":{"order":["1"],"names":{"1":"A"}}})"}, env, io);
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  // Trailing newlines are cut off before comparing. With empty output find_last_not_of gives npos,
  // which plus 1 is 0, so the check fails on an empty string instead of throwing.
  EXPECT_EQ(saved.out.substr(0, saved.out.find_last_not_of('\n') + 1), "null");
  const testing::Outcome missing = testing::run_invoke({"maneuvers_save_teams", "{}"}, env, io);
  EXPECT_EQ(missing.exit_code, 1);
  const testing::Outcome view = testing::run_invoke({"maneuvers_commander", R"({"filter":{}})"}, env, io);
  ASSERT_EQ(view.exit_code, 0) << view.err;
  // With no battles of either sort the kind stays "maneuvers", and the lists are empty arrays
  // while the clan is null.
  EXPECT_EQ(Json::parse(view.out),
            Json::parse(R"({"clan":null,"counts":{"maneuvers":0,"skirmish":0},"imported":0,"kind":"maneuvers",
                            "players":[],"recorders":0,"teams":[]})"));
}

class RealCommander : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::real_replays_dir().empty()) GTEST_SKIP() << testing::real_replays_skip_reason();
  }
  testing::TempDir dir;
};

TEST_F(RealCommander, TheTrainingBattleIsOneTeamOfOtherSkirmishes) {
  const fs::path db_path = dir.path() / "db" / "vantrel.db";
  // The second pass adds the older replays and expects the same figures, so those must not add a
  // battle to either count.
  for (bool with_older : {false, true}) {
    std::vector<fs::path> from{testing::real_replays_dir()};
    if (with_older) from.push_back(testing::older_replays_dir());
    testing::import_real_replays(db_path, dir.path() / "replays", from);
    // Declared inside the loop, so this app is gone before the next pass imports into the same
    // database path.
    app::App a;
    testing::register_bare_state(a, db_path, 1);
    auto reply = testing::call_json(a, "maneuvers_commander", R"({"filter":{}})");
    ASSERT_FALSE(reply.is_error()) << reply.error;
    const Json c = Json::parse(reply.json);
    // No kind was asked for: with 0 maneuvers and 1 skirmish, the view turns to the sort that has
    // battles.
    EXPECT_EQ(c["kind"], "skirmish");
    EXPECT_EQ(c["counts"], Json::parse(R"({"maneuvers":0,"skirmish":1})"));
    ASSERT_EQ(c["teams"].size(), 1u);
    EXPECT_EQ(c["teams"][0]["battles"], 1);
    EXPECT_EQ(c["imported"], 0);
    EXPECT_EQ(c["recorders"], 0);
  }
}

}  // namespace
}  // namespace vantrel
