// The team review command: the short form on an empty database, argument and database errors, the
// play days, kinds and teams over a two-day fixture, the record, line-ups, marks and scouting
// results it shows, and the real replay files.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "core/db/connection.h"
#include "core/db/filter.h"
#include "core/maneuvers/review.h"
#include "tests/app/helpers.h"
#include "tests/support/invoke.h"
#include "tests/support/local_time.h"
#include "tests/support/real_import.h"
#include "tests/support/skirmish_fixture.h"
#include "tests/support/sql_battles.h"
#include "tests/support/temp_dir.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::Skirmish;

// Runs the `maneuvers` command against small databases and checks the JSON it answers. The tests
// on this fixture write battles to a temporary database first and then send requests through one
// app, which is built at the first request and kept until the test ends. Results follow from the
// stored rows: play days are cut in a fixed local time zone, and a few changed players make totals
// and rankings predictable. Two further groups leave this fixture aside, one running the command
// as a process with an empty home, the other importing real replay files when they are present.
class Review : public ::testing::Test {
 protected:
  Json invoke(const std::string& args) {
    // Later calls in a test reuse the same app, so they also show whether an earlier answer or
    // failure is wrongly kept.
    if (!app) {
      app = std::make_unique<app::App>();
      testing::register_bare_state(*app, store.path(), 1);
    }
    auto reply = testing::call_json(*app, "maneuvers", args);
    // A failure becomes an object with the single key `error`, so callers can test for that key
    // instead of handling two kinds of result.
    if (reply.is_error()) return Json{{"error", reply.error}};
    return Json::parse(reply.json);
  }
  // A 7 v 7 Encounter skirmish of the user (500) beside the mates 1001-1006 against clan FOE.
  Skirmish battle(const std::string& id, std::int64_t ts, const std::string& result) {
    Skirmish s;
    s.arena_id = id;
    s.ts = ts;
    s.result = result;
    // `sides` reads the battle it is given, so the fields above are set first. The first seven
    // players are the own side: the user at index 0, then mate 1000 + k at index k.
    s.players = testing::sides(s, 7, "OWN", "FOE", 1001);
    return s;
  }
  // Ends the app while the database and the time zone are still in place. The member order gives
  // the same sequence, since `app` is declared last and so destroyed first.
  void TearDown() override { app.reset(); }

  testing::ScopedTz tz{"XXT+3"};  // three hours behind UTC: play days are local dates
  testing::StatsDb store;
  std::unique_ptr<app::App> app;
};

// The short form has no `list`, so a missing key counts as an empty array and compares equal to an
// empty expectation.
std::vector<std::string> listed_ids(const Json& answer) {
  std::vector<std::string> ids;
  for (const Json& row : answer.value("list", Json::array())) ids.push_back(row["arena_id"].get<std::string>());
  return ids;
}

// Stores five battles, then compares the answers for several requests, first in their common parts
// and then in the details of the two play days.
TEST_F(Review, PlayDaysKindsAndTeamsOverTwoDays) {
  // An evening in the season with a battle after midnight, and two battles two days later.
  store.tank(1, "Heavy One", 10, "heavyTank");
  store.tank(2, "Medium One", 10, "mediumTank");
  store.tank(3, "Hunter", 10, "AT-SPG");
  // The zone matters here: e1 at 20:00 local is 23:00 UTC on the 12th, while e2 at 23:50 is 02:50
  // UTC on the 13th. Days cut in UTC would tear the evening apart.
  std::vector<Skirmish> stored = {battle("e1", testing::local_time(2025, 11, 12, 20, 0), "win"),
                                  battle("e2", testing::local_time(2025, 11, 12, 23, 50), "loss"),
                                  battle("e3", testing::local_time(2025, 11, 13, 0, 40), "unknown"),
                                  battle("n1", testing::local_time(2025, 11, 14, 12, 0), "win"),
                                  battle("n2", testing::local_time(2025, 11, 14, 12, 30), "win")};
  for (Skirmish& s : stored) {
    // Indexes 0 to 2 get the heavy tank, 3 and 4 the medium, 5 and 6 the tank destroyer, which
    // gives the line-up of 3, 2 and 2 expected below.
    for (std::size_t i = 0; i < 7; ++i) s.players[i].tank_id = i < 3 ? 1 : i < 5 ? 2 : 3;
  }
  // Mate 1003 dies in e2, the one own loss of the evening.
  stored[1].players[3].survived = 0;
  // Mate 1004 stands out in n2, which decides both the battle's top player and the first row of
  // the players.
  stored[4].players[4].damage = 2500;
  for (const Skirmish& s : stored) testing::store_skirmish(store, s);
  store.sql("UPDATE battles SET duration=300");
  // The mark belongs to battle n1. It shows up in that day's review although its own time is 0.
  store.sql("INSERT INTO feedback(arena_id, account_id, rating, reasons, ts) VALUES('n1', 1003, 1, 'calls', 0)");
  // The stored result has time 0 as well and is still shown, so its age does not hide it.
  store.sql("INSERT INTO cache(key, ts, value) VALUES('wg:scout:FOE', 0, '{\"tag\":\"FOE\",\"winrate\":61.5}')");

  struct Case {
    const char* args;
    Json session;
    std::vector<std::string> listed;  // newest first; none: the short form
  };
  // With no session, or a null one, the newest play day is reviewed. The second case shows that
  // `days` and `bonus_types` do not narrow the review. The date 2025-11-13 lists nothing although
  // e3 was fought on it, because e3 counts to the evening before.
  const std::vector<Case> cases = {
      {R"({"filter":{}})", "2025-11-14", {"n2", "n1"}},
      {R"({"filter":{"days":1,"bonus_types":[1]},"session":null})", "2025-11-14", {"n2", "n1"}},
      {R"({"filter":{},"session":"all"})", "all", {"n2", "n1", "e3", "e2", "e1"}},
      {R"({"filter":{},"session":"2025-11-12"})", "2025-11-12", {"e3", "e2", "e1"}},
      {R"({"filter":{},"session":"2025-11-13"})", "2025-11-13", {}},
      {R"({"filter":{},"session":"all","team":"500"})", "all", {"n2", "n1", "e3", "e2", "e1"}},
      {R"({"filter":{"map":"02_malinovka"},"session":"all","kind":"skirmish"})", "all", {}},
  };
  // Play days come newest first, and a date without a play day of its own, such as the 13th, has
  // no entry.
  const Json sessions = Json::parse(R"([{"battles":2,"key":"2025-11-14","wins":2},
                                        {"battles":3,"key":"2025-11-12","wins":1}])");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Json r = invoke(c.args);
    // The answer is a const value, which must not be indexed by a missing key, so an error has to
    // stop the case before the lines below read from it.
    ASSERT_FALSE(r.contains("error")) << r;
    EXPECT_EQ(r["session"], c.session);
    EXPECT_EQ(r["battles"], c.listed.size());
    EXPECT_EQ(listed_ids(r), c.listed);
    // The counts stay the same whichever session, team or kind is asked for; they describe what
    // there is to choose from, not what is listed.
    EXPECT_EQ(r["counts"], Json::parse(R"({"maneuvers":5,"skirmish":0})"));
    if (r["kind"] == "maneuvers") {
      EXPECT_EQ(r["sessions"], sessions);
      EXPECT_EQ(r["season"], "Maneuvers November 2025");
    }
    if (c.listed.empty()) {
      EXPECT_FALSE(r.contains("record") || r.contains("players") || r.contains("list")) << r;
      // Nine keys make up the short form; the unknown team below spells them out.
      EXPECT_EQ(r.size(), 9u) << r;
    }
  }

  // The evening with its battle after midnight: an unknown result is a loss, neither win nor draw.
  const Json evening = invoke(R"({"filter":{},"session":"2025-11-12"})");
  EXPECT_EQ(evening["record"]["wins"], 1);
  EXPECT_EQ(evening["record"]["draws"], 0);
  EXPECT_EQ(evening["record"]["losses"], 2);
  // The sequence runs oldest first, so e3 is at index 2, whereas `list` runs newest first and has
  // e3 at index 0.
  EXPECT_EQ(evening["record"]["sequence"][2], Json::parse(R"({"arena_id":"e3","map":"Malinovka","r":"unknown"})"));
  // Compared exactly, so the expected value keeps this order of operations; 100.0 / 3 may differ
  // in the last bit.
  EXPECT_EQ(evening["record"]["winrate"], 1.0 / 3 * 100);
  // The three battles share one line-up and merge into a single row, with its classes ordered
  // heavy, medium, tank destroyer.
  EXPECT_EQ(evening["comps"],
            Json::array({Json{
                {"battles", 3}, {"comp", "3 Heavy · 2 Medium · 2 TD"}, {"winrate", 1.0 / 3 * 100}, {"wins", 1}}}));
  EXPECT_EQ(evening["team"]["damage"], 7000.0);
  // Survivors are 7, 6 and 7 in the three battles, 20 in total, averaged over 3.
  EXPECT_DOUBLE_EQ(evening["team"]["survivors"].get<double>(), 20.0 / 3);
  EXPECT_EQ(evening["team"]["kd"], 0.0) << "no enemy died; one own loss";
  // Index 1 of the newest-first list is e2, the battle in which mate 1003 died.
  EXPECT_EQ(evening["list"][1]["lost"], 1);
  EXPECT_EQ(evening["list"][1]["top"], "Player1006") << "equal scores: the later player of the side";
  ASSERT_EQ(evening["maps"].size(), 1u);
  EXPECT_EQ(evening["maps"][0]["key"], "02_malinovka");
  EXPECT_EQ(evening["maps"][0]["battles"], 3);

  // The newer day: a mark on a mate and the stored scouting result of the clan met.
  const Json newer = invoke(R"({"filter":{}})");
  EXPECT_EQ(newer["list"][0]["top"], "Player1004");
  EXPECT_EQ(newer["team"]["duration"], 300.0);
  EXPECT_EQ(newer["fallback"], false);
  EXPECT_EQ(newer["scout"], Json::parse(R"({"FOE":{"tag":"FOE","winrate":61.5}})"));
  ASSERT_EQ(newer["opponents"].size(), 1u);
  EXPECT_EQ(newer["opponents"][0]["clan"], "FOE");
  ASSERT_EQ(newer["players"].size(), 7u);
  // Players without marks still carry the key with a null value, so a reader of the answer can
  // rely on its presence.
  for (const Json& p : newer["players"]) {
    EXPECT_EQ(p["is_me"], p["account_id"] == 500) << p["account_id"];
    if (p["account_id"] == 1003) {
      EXPECT_EQ(p["marks"], Json::parse(R"({"bad":0,"good":1,"reasons":{"calls":1}})"));
    } else {
      EXPECT_EQ(p["marks"], nullptr);
    }
  }
  EXPECT_EQ(newer["players"][0]["account_id"], 1004) << "equal battles: the larger contribution first";

  // An unknown team: the short form with the key and no name, no play days.
  const Json unknown = invoke(R"({"filter":{},"team":"42"})");
  // The counts still say 5, as they do not depend on the team, while the session and the season
  // become null.
  EXPECT_EQ(unknown, Json::parse(R"({"battles":0,"counts":{"maneuvers":5,"skirmish":0},"fallback":false,
      "kind":"maneuvers","season":null,"session":null,"sessions":[],"team_key":"42","team_name":null})"));
  const Json team = invoke(R"({"filter":{},"team":"500"})");
  EXPECT_EQ(team["team_key"], "500");
  EXPECT_EQ(team["team_name"], "Team 1");
}

// No season covers June 2025, so none of these battles passes as a Maneuvers battle, and a request
// without a kind falls back to ordinary skirmishes.
TEST_F(Review, OrdinarySkirmishesAreTheFallbackKind) {
  // Out of any season: ordinary skirmishes, one of each result the page shows.
  for (int i = 0; i < 3; ++i) {
    // Minutes 0, 10 and 20 give win, draw, win; s2 is the newest and therefore `list[0]`.
    Skirmish s = battle("s" + std::to_string(i), testing::local_time(2025, 6, 2, 18, i * 10), i == 1 ? "draw" : "win");
    for (std::size_t k = 0; k < 7; ++k) s.players[k].tank_id = 77;  // not in the tank list
    testing::store_skirmish(store, s);
  }
  // Changes s2 alone, which is why `caps` is 1 and the first list row shows `capped`.
  store.sql("UPDATE battles SET finish_reason=2 WHERE arena_id='s2'");
  const Json r = invoke(R"({"filter":{}})");
  ASSERT_FALSE(r.contains("error")) << r;
  EXPECT_EQ(r["kind"], "skirmish");
  EXPECT_EQ(r["fallback"], true);
  EXPECT_EQ(r["counts"], Json::parse(R"({"maneuvers":0,"skirmish":3})"));
  EXPECT_EQ(r["season"], nullptr);
  EXPECT_EQ(r["battles"], 3);
  EXPECT_EQ(r["record"]["draws"], 1);
  EXPECT_EQ(r["record"]["losses"], 0);
  // The draw counts as a battle but neither as a win nor as a loss, so the win rate is 2 of 3.
  EXPECT_EQ(r["comps"], Json::array({Json{{"battles", 3}, {"comp", ""}, {"winrate", 2.0 / 3 * 100}, {"wins", 2}}}))
      << "tanks of no known class write no line-up";
  EXPECT_EQ(r["team"]["caps"], 1);
  EXPECT_EQ(r["team"]["first_blood"], 0.0) << "no battle has a known first kill";
  EXPECT_EQ(r["list"][0]["capped"], true);
  // An unknown first kill stays null in the battle's row, while the team's figure above falls to
  // 0.0.
  EXPECT_EQ(r["list"][0]["first_blood"], nullptr);

  // Asked for Maneuvers battles by name: none; any other kind text reviews the skirmishes.
  const Json asked = invoke(R"({"filter":{},"kind":"maneuvers"})");
  EXPECT_EQ(asked["battles"], 0);
  EXPECT_EQ(asked["fallback"], false);
  EXPECT_EQ(asked["sessions"], Json::array());
  // The unknown text is returned unchanged as `kind`, although the skirmishes are what is
  // reviewed.
  const Json other = invoke(R"({"filter":{},"kind":"other"})");
  EXPECT_EQ(other["kind"], "other");
  EXPECT_EQ(other["fallback"], false);
  EXPECT_EQ(other["battles"], 3);
}

// The team's oldest battle was recorded by mate 1001, so taking "me" from a team's first battle
// would mark the wrong player.
TEST_F(Review, ATeamWhoseOldestBattleIsAMatesKeepsTheUserAsMe) {
  Skirmish mates = battle("m0", testing::local_time(2025, 11, 12, 19, 0), "win");
  mates.clan_mates = true;
  mates.account_id = 1001;  // recorded by a clan mate
  testing::store_skirmish(store, mates);
  for (int i = 1; i <= 2; ++i) {
    testing::store_skirmish(store,
                            battle("m" + std::to_string(i), testing::local_time(2025, 11, 12, 19, i * 10), "win"));
  }
  const Json own = invoke(R"({"filter":{},"session":"all"})");
  EXPECT_EQ(own["battles"], 2) << "a mate's battle only in a team's review";
  const Json r = invoke(R"({"filter":{},"session":"all","team":"500"})");
  // Stops here on a wrong count, since the next line reads index 2, where the oldest battle must
  // be.
  ASSERT_EQ(r["battles"], 3) << r;
  EXPECT_EQ(r["list"][2]["arena_id"], "m0");
  // Collects the ids instead of checking one row, so a second player marked as the user fails the
  // test too.
  std::vector<std::int64_t> me;
  for (const Json& p : r["players"]) {
    if (p["is_me"] == true) me.push_back(p["account_id"].get<std::int64_t>());
  }
  EXPECT_EQ(me, std::vector<std::int64_t>{500});
}

TEST_F(Review, ArgumentAndDatabaseErrors) {
  testing::store_skirmish(store, battle("e1", testing::local_time(2025, 11, 12, 20, 0), "win"));
  EXPECT_EQ(invoke(R"({"filter":{},"session":5})")["error"],
            "invalid args `session` for command `maneuvers`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(invoke(R"({"filter":{},"team":500})")["error"],
            "invalid args `team` for command `maneuvers`: invalid type: integer `500`, expected a string");
  EXPECT_EQ(invoke(R"({"session":"all"})")["error"],
            "invalid args `filter` for command `maneuvers`: command maneuvers missing required key filter");

  // A failing battle load answers the database's message, and the next request reads again.
  store.sql("ALTER TABLE battle_tanks RENAME TO battle_tanks_away");
  const Json failed = invoke(R"({"filter":{}})");
  ASSERT_TRUE(failed.contains("error")) << failed;
  EXPECT_NE(failed["error"].get<std::string>().find("battle_tanks"), std::string::npos) << failed;
  store.sql("ALTER TABLE battle_tanks_away RENAME TO battle_tanks");
  // Uses the same app as the failed request; an answer kept from the failure would show here.
  const Json fixed = invoke(R"({"filter":{}})");
  ASSERT_FALSE(fixed.contains("error")) << fixed;
  EXPECT_EQ(fixed["battles"], 1);
}

// The command writes its routes straight as text: the answer is byte for byte what the review's
// value writes, over several maps with routes and names that need escaping.
TEST_F(Review, TheAnswersTextIsWhatItsValueWrites) {
  store.tank(1, "Heavy \"One\"", 10, "heavyTank");
  std::vector<Skirmish> stored;
  for (int i = 0; i < 4; ++i) {
    Skirmish s = battle("t" + std::to_string(i), testing::local_time(2025, 11, 12, 20, i * 10), i % 2 ? "loss" : "win");
    s.map_name = i < 2 ? "02_malinovka" : "05_prohorovka";
    // The second name holds quotes and the word `routes`, so it must come out as escaped text and
    // not be taken for the key.
    s.map_display = i < 2 ? "Malinovka" : "Prokhorovka \"routes\":";
    for (std::int32_t v = 1; v <= 3; ++v) {
      // Seven points for each of three vehicles. With i = 1, v = 2 and t = 300 the last two
      // numbers are 2307 and -1100; the 7 * i shift keeps the battles' tracks apart.
      for (std::int32_t t = 0; t <= 600; t += 100) s.track.push_back({v, t, 1000 * v + t + 7 * i, -500 * v - t / 3});
    }
    stored.push_back(std::move(s));
  }
  for (const Skirmish& s : stored) testing::store_skirmish(store, s);
  store.sql("UPDATE battles SET duration=300");
  const Json text = invoke(R"({"filter":{},"session":"all"})");
  ASSERT_FALSE(text.contains("error")) << text;
  ASSERT_EQ(text["maps"].size(), 2u);
  std::size_t routes = 0;
  for (const Json& map : text["maps"]) routes += map["routes"].size();
  // Without routes the comparison below would pass without touching the part that is written as
  // text.
  EXPECT_GT(routes, 2u) << "the fixture has routes on both maps";
  // Takes the raw reply, because `invoke` parses it and so would hide differences in spacing, key
  // order or number format.
  auto reply = testing::call_json(*app, "maneuvers", R"({"filter":{},"session":"all"})");
  auto conn = db::Connection::open_raw(store.path());
  ASSERT_TRUE(conn.ok());
  // The same request put to the review directly, over a separate connection to the same file: a
  // default filter, `all`, and nothing for the remaining options.
  auto value = maneuvers::maneuvers_team_review(**conn, db::Filter{}, std::string("all"), std::nullopt, std::nullopt);
  ASSERT_TRUE(value.ok()) << value.error().to_string();
  EXPECT_EQ(reply.json, value->dump());
}

TEST(ReviewTool, AFreshHomeAnswersTheShortForm) {
  testing::TempDir home, io;
  // Points the process at an empty directory as its home, so there are no stored battles to find.
  const std::vector<std::string> env = {"HOME=" + home.str()};
  const testing::Outcome r = testing::run_invoke({"maneuvers", R"({"filter":{}})"}, env, io);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // With no skirmishes to fall back on, the kind stays `maneuvers` and `fallback` is false.
  EXPECT_EQ(Json::parse(r.out), Json::parse(R"({"battles":0,"counts":{"maneuvers":0,"skirmish":0},"fallback":false,
      "kind":"maneuvers","season":null,"session":null,"sessions":[],"team_key":null,"team_name":null})"));
  // A rejected argument ends the process with code 1 and the same message the app gives.
  const testing::Outcome bad = testing::run_invoke({"maneuvers", R"({"filter":{},"session":5})"}, env, io);
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(testing::error_line(bad),
            "invalid args `session` for command `maneuvers`: invalid type: integer `5`, expected a string");
}

class RealReview : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in `SetUp` keeps the test body from running, so a machine without the replay files
    // reports a skip and not a failure.
    if (testing::real_replays_dir().empty()) GTEST_SKIP() << testing::real_replays_skip_reason();
  }
  testing::TempDir dir;
};

TEST_F(RealReview, TheTrainingBattleIsReviewedWithTheRecordersRoute) {
  const fs::path db_path = dir.path() / "db" / "vantrel.db";
  Json first;
  // Both passes import into the same database. The first pass keeps its answer and the second
  // compares with it, so the order false, true matters.
  for (bool with_older : {false, true}) {
    SCOPED_TRACE(with_older ? "with the older replays" : "the newer replays");
    std::vector<fs::path> from{testing::real_replays_dir()};
    if (with_older) from.push_back(testing::older_replays_dir());
    testing::import_real_replays(db_path, dir.path() / "replays", from);
    // Built anew in each pass after the import, so the second answer cannot come from an app that
    // read the earlier state.
    app::App a;
    testing::register_bare_state(a, db_path, 1);
    auto reply = testing::call_json(a, "maneuvers", R"({"filter":{}})");
    ASSERT_FALSE(reply.is_error()) << reply.error;
    const Json r = Json::parse(reply.json);
    EXPECT_EQ(r["kind"], "skirmish");
    EXPECT_EQ(r["battles"], 1);
    ASSERT_EQ(r["list"].size(), 1u);
    // The id is compared as text; as a number it lies above 2^53, where a double no longer holds
    // every integer.
    EXPECT_EQ(r["list"][0]["arena_id"], "75988117895137455");
    std::optional<std::int64_t> me;
    for (const Json& p : r["players"]) {
      if (p["is_me"] == true) {
        EXPECT_FALSE(me) << "one row is the user's";
        me = p["account_id"].get<std::int64_t>();
        // Compares the written form, since a number comparison would accept 2908 as well as
        // 2908.0.
        EXPECT_EQ(p["damage"].dump(), "2908.0");
      }
    }
    // The route search below dereferences `me`, so the test has to stop if no row was the user's.
    ASSERT_TRUE(me);
    ASSERT_EQ(r["maps"].size(), 1u);
    const Json& map = r["maps"][0];
    EXPECT_EQ(map["key"], "05_prohorovka");
    bool route = false;
    for (const Json& path : map["routes"]) {
      // Routes of other players may be present; the one that must exist is the recording user's.
      if (path["account_id"] != *me) continue;
      route = true;
      EXPECT_GE(path["path"].size(), 4u);
      for (const Json& point : path["path"]) EXPECT_TRUE(point.is_array() && point.size() == 2) << point;
    }
    EXPECT_TRUE(route) << map["routes"];
    if (with_older) {
      EXPECT_EQ(r, first) << "random battles change nothing";
    } else {
      first = r;
    }
  }
}

}  // namespace
}  // namespace vantrel
