// The goals: reading the stored list, the progress of statistic and mark goals over the random
// battles since each began (the clock pinned), and the two commands that store and answer them.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/runtime.h"
#include "core/db/settings.h"
#include "core/pages/goals.h"
#include "tests/app/helpers.h"
#include "tests/support/stats_fixture.h"

namespace vantrel::pages {
namespace {

using testing::StatsDb;
using testing::StoredBattle;

// The pinned clock stands 100,000,000 seconds after the usual start of a goal, so battles stored
// up to 200,000 seconds after that start still lie in the past.
constexpr std::int64_t kGoalsNow = 1'800'000'000;
constexpr std::int64_t kGoalStart = 1'700'000'000;

// Tests write rows straight into `store` and read them back through the commands of `app`, which
// works on the same database path. A row changed between two calls is therefore seen by the next
// one.
class Goals : public ::testing::Test {
 protected:
  // `n` random battles of `tank_id` a minute apart from `from`, the first `wins` of them won.
  void battles(std::int64_t tank_id, std::int64_t from, int n, int wins, const std::string& tag) {
    for (int i = 0; i < n; ++i) {
      StoredBattle b;
      // The id is the tag and the index, such as "one-0", so calls within one test need different
      // tags to keep ids distinct. The tag also lets a later UPDATE pick out the group with LIKE.
      b.arena_id = tag + std::to_string(i);
      b.tank_id = tank_id;
      b.ts = from + i * 60;
      b.result = i < wins ? "win" : "loss";
      store.battle(b);
    }
  }
  // Stores a battle at the fixture's default time, so two of these share a time until a test moves
  // one. The rating is written by a separate UPDATE, which finds its row only once the battle is
  // stored.
  void mark_battle(const std::string& arena, std::int64_t tank_id, std::int64_t rating, std::int64_t marks) {
    StoredBattle b;
    b.arena_id = arena;
    b.tank_id = tank_id;
    b.marks_on_gun = marks;
    store.battle(b);
    store.sql("UPDATE battles SET damage_rating=?2 WHERE arena_id=?1", {arena, rating});
  }
  // The `goals` answer with the setting holding `stored` (absent: no setting).
  Json answer(const std::optional<std::string>& stored) {
    if (stored) {
      store.setting(kGoalsSetting, *stored);
    } else {
      // Removes what an earlier call may have left, so that "absent" holds in any order of cases.
      store.sql("DELETE FROM settings WHERE key='goals'");
    }
    Json reply = invoke("goals", "{}");
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
    // that returns Json.
    EXPECT_FALSE(reply.contains("error")) << reply;
    return reply;
  }
  Json invoke(const std::string& command, const std::string& args) {
    // The app is built on the first command and kept for the rest of the test, so later commands
    // run against the same state and clock.
    if (!app) {
      app = std::make_unique<app::App>(std::make_shared<app::ManualClock>(kGoalsNow));
      testing::register_bare_state(*app, store.path(), 1);
    }
    auto reply = testing::call_json(*app, command, args);
    // A failed command becomes an object with the single key `error`, so tests can check failures
    // and answers through the same return type.
    if (reply.is_error()) return Json{{"error", reply.error}};
    return Json::parse(reply.json);
  }
  // Lets go of the app while the store it reads from still exists.
  void TearDown() override { app.reset(); }

  StatsDb store;
  std::unique_ptr<app::App> app;
};

// Builds the JSON text of one goal. `more` is raw member text without braces or a leading comma:
// the closing brace is cut off, then a comma, `more` and a new brace are added. Working on text
// lets a test add any optional member, even one of the wrong type such as `"until":1.5`.
std::string goal(const std::string& id, const std::string& metric, double target, std::int64_t since,
                 const std::string& more = "") {
  Json g = {{"id", id}, {"metric", metric}, {"target", target}, {"since", since}};
  std::string text = g.dump();
  if (!more.empty()) text = text.substr(0, text.size() - 1) + "," + more + "}";
  return text;
}

// Two outcomes are kept apart here: text that cannot be parsed gives an empty `raw`, while JSON
// that parses but is no valid list of goals comes back in `raw` with `goals` empty.
TEST_F(Goals, StoredListsThatHoldNoGoals) {
  battles(1, kGoalStart, 3, 1, "b");
  // The brackets balance, so the depth alone sets this text apart from ordinary JSON.
  const std::string deep = std::string(10'000, '[') + std::string(10'000, ']');
  const std::string valid = goal("a", "battles", 10, kGoalStart);
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    Json raw;
  };
  // One bad entry empties the whole list: in "one goal without since" the first goal is valid, yet
  // it is not answered either. For the key given twice, `raw` holds the last value, 5, but the
  // goal is still not read.
  const std::vector<Case> cases = {
      {"no setting", std::nullopt, Json::array()},
      {"not JSON", "goals?", Json::array()},
      {"truncated", "[" + valid.substr(0, 20), Json::array()},
      {"nested 10,000 deep", deep, Json::array()},
      {"an object, not a list", valid, Json::parse(valid)},
      {"one goal without since", "[" + valid + R"(,{"id":"b","metric":"wn8","target":1}])",
       Json::parse("[" + valid + R"(,{"id":"b","metric":"wn8","target":1}])")},
      {"a key given twice", R"([{"id":"a","metric":"battles","target":10,"since":0,"since":5}])",
       Json::parse(R"([{"id":"a","metric":"battles","target":10,"since":5}])")},
      {"a fraction where a whole number goes", "[" + goal("a", "battles", 10, 0, R"("until":1.5)") + "]",
       Json::parse("[" + goal("a", "battles", 10, 0, R"("until":1.5)") + "]")},
      {"an array form of seven values", R"([["a","battles",10,0,null,null,1]])",
       Json::parse(R"([["a","battles",10,0,null,null,1]])")},
      {"a text as the target", R"([{"id":"a","metric":"battles","target":"10","since":0}])",
       Json::parse(R"([{"id":"a","metric":"battles","target":"10","since":0}])")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Json reply = answer(c.stored);
    EXPECT_EQ(reply["goals"], Json::array());
    EXPECT_EQ(reply["raw"], c.raw);
  }
  // The same goal alone is read, in either form.
  EXPECT_EQ(answer("[" + valid + "]")["goals"][0]["battles_played"], 3);
  // The array form gives the values by position, with the label as the eighth. The seven-value
  // form above is the same shape without it, and is not read.
  const Json as_array = answer(R"([["a","battles",10,1700000000,null,null,1,"Ten"]])");
  ASSERT_EQ(as_array["goals"].size(), 1u) << as_array;
  EXPECT_EQ(as_array["goals"][0]["label"], "Ten");
  EXPECT_EQ(as_array["goals"][0]["current"], 3.0);
}

// The goals are answered in one reply and checked by position, so the order of `list` and the
// indexes of `g` must change together.
TEST_F(Goals, StatisticGoalsCountTheRandomBattlesOfTheirSpan) {
  store.tank(1, "T-34", 5, "mediumTank");
  battles(1, kGoalStart, 40, 20, "one-");
  // Before the goal, of another mode, and another account's clan battle: none of them count.
  battles(1, kGoalStart - 600, 2, 2, "before-");
  // These wins and the clan ones below fall inside the span and belong to tank 1. If they counted,
  // the "count" goal would show 44 battles and not 40.
  battles(1, kGoalStart + 100'000, 2, 2, "mode-");
  store.sql("UPDATE battles SET bonus_type=2 WHERE arena_id LIKE 'mode-%'");
  battles(1, kGoalStart + 200'000, 2, 2, "clan-");
  store.sql("UPDATE battles SET clan_import=1 WHERE arena_id LIKE 'clan-%'");
  // Tank 2 (not in the tanks list): 110 battles, 60 wins among the first 100, then 10 losses.
  battles(2, kGoalStart, 100, 60, "two-");
  // Battle 100 of tank 2 is at 99 * 60 = 5,940 s, so these losses follow directly at 6,000 s. Over
  // all 110 battles the rate would be 60 / 110 = 54.5 %, under the target of 55, so the goal is
  // reached only if counting stops at 100.
  battles(2, kGoalStart + 100 * 60, 10, 0, "two-late-");
  // Tank 3: 5 wins before the end of its goal's span, 5 losses from that second on.
  battles(3, kGoalStart, 5, 5, "three-");
  // The first loss falls at exactly 1700000300, the `until` of the "span" goal. Counting that
  // second would give 5 wins in 6 battles, 83.3 %, and miss the target of 90.
  battles(3, kGoalStart + 300, 5, 0, "three-late-");

  const std::string list = "[" + goal("fresh", "winrate", 50, kGoalsNow - 10, R"("battles":100)") + "," +
                           goal("count", "battles", 100, kGoalStart, R"("tank_id":1,"label":"Hundred")") + "," +
                           goal("wr", "winrate", 55, kGoalStart, R"("battles":100,"tank_id":1)") + "," +
                           goal("wr-full", "winrate", 55, kGoalStart, R"("battles":100,"tank_id":2)") + "," +
                           goal("span", "winrate", 90, kGoalStart, R"("until":1700000300,"tank_id":3)") + "," +
                           goal("many", "battles", 100, kGoalStart, R"("tank_id":2)") + "," +
                           goal("zero", "damage", 0, kGoalStart, R"("tank_id":3)") + "]";
  const Json reply = answer(list);
  EXPECT_EQ(reply["raw"], Json::parse(list));
  const Json& g = reply["goals"];
  // ASSERT, because `g` is const and indexing a const Json array past its end is undefined.
  ASSERT_EQ(g.size(), 7u) << reply;

  // Created a moment ago: nothing counted yet.
  EXPECT_EQ(g[0]["id"], "fresh");
  EXPECT_EQ(g[0]["battles_played"], 0);
  EXPECT_EQ(g[0]["current"], 0.0);
  EXPECT_EQ(g[0]["progress"], 0.0);
  EXPECT_EQ(g[0]["on_track"], false);
  EXPECT_EQ(g[0]["done"], false);
  EXPECT_EQ(g[0]["ended"], false);
  EXPECT_EQ(g[0]["remaining_battles"], 100);
  // With nothing played, the whole target is still to be earned: 50 wins in the 100 remaining
  // battles.
  EXPECT_DOUBLE_EQ(g[0]["needed_winrate"].get<double>(), 50.0);
  EXPECT_EQ(g[0]["tank"], nullptr);
  EXPECT_EQ(g[0]["label"], nullptr);

  // 40 of 100 battles.
  EXPECT_EQ(g[1]["current"], 40.0);
  EXPECT_EQ(g[1]["progress"], 40.0);
  EXPECT_EQ(g[1]["done"], false);
  // Without a `battles` member there is no limit to count down to, so the three fields that depend
  // on one are null.
  EXPECT_EQ(g[1]["battles_goal"], nullptr);
  EXPECT_EQ(g[1]["remaining_battles"], nullptr);
  EXPECT_EQ(g[1]["needed_winrate"], nullptr);
  EXPECT_EQ(g[1]["tank"], "T-34");
  EXPECT_EQ(g[1]["label"], "Hundred");

  // 55 % over 100 battles after 40 with 20 wins: 35 more wins in 60 battles.
  EXPECT_EQ(g[2]["current"], 50.0);
  EXPECT_EQ(g[2]["battles_played"], 40);
  EXPECT_EQ(g[2]["remaining_battles"], 60);
  EXPECT_NEAR(g[2]["needed_winrate"].get<double>(), 58.3333333333, 1e-9);
  EXPECT_EQ(g[2]["on_track"], false);
  EXPECT_EQ(g[2]["ended"], false);
  EXPECT_EQ(g[2]["done"], false);
  // Progress of a win rate goal compares the rate with its target, 50 / 55 = 90.9 %. It is not the
  // share of battles played, which would be 40 %.
  EXPECT_NEAR(g[2]["progress"].get<double>(), 100.0 * 50 / 55, 1e-9);

  // After 110 battles only the first 100 count: 60 %, ended and done.
  EXPECT_EQ(g[3]["battles_played"], 100);
  EXPECT_EQ(g[3]["current"], 60.0);
  EXPECT_EQ(g[3]["remaining_battles"], 0);
  // No battle remains to win, so there is no rate to ask for; dividing by the 0 remaining battles
  // has to be avoided.
  EXPECT_EQ(g[3]["needed_winrate"], nullptr);
  EXPECT_EQ(g[3]["ended"], true);
  EXPECT_EQ(g[3]["done"], true);
  EXPECT_EQ(g[3]["progress"], 100.0);
  EXPECT_EQ(g[3]["tank"], nullptr);  // tank 2 is not in the tanks list

  // Its end in the past: ended, and the battles from that second on are left out.
  EXPECT_EQ(g[4]["battles_played"], 5);
  EXPECT_EQ(g[4]["current"], 100.0);
  EXPECT_EQ(g[4]["ended"], true);
  EXPECT_EQ(g[4]["done"], true);
  EXPECT_EQ(g[4]["remaining_battles"], nullptr);

  // A battles goal is done once enough are played, and has not ended for that.
  EXPECT_EQ(g[5]["current"], 110.0);
  EXPECT_EQ(g[5]["progress"], 100.0);
  EXPECT_EQ(g[5]["done"], true);
  EXPECT_EQ(g[5]["ended"], false);

  // A target of 0 is reached.
  EXPECT_EQ(g[6]["progress"], 100.0);
  EXPECT_EQ(g[6]["done"], false);  // not ended
}

// A mark goal needs the marks themselves and not just a rating that would earn them, so the tanks
// here pair ratings and marks that disagree.
TEST_F(Goals, MarkGoalsFollowTheTanksNewestMark) {
  store.tank(7, "Leopard", 10, "mediumTank");
  mark_battle("7a", 7, 80, 1);
  mark_battle("7b", 7, 90, 2);
  // Makes 7b the newest battle of tank 7, so the expected rating is 90 and not 80.
  store.sql("UPDATE battles SET ts=ts+60 WHERE arena_id='7b'");
  mark_battle("8", 8, 97, 2);
  mark_battle("9", 9, 96, 3);
  const std::string list = "[" + goal("m90", "mark", 3, kGoalsNow, R"("tank_id":7)") + "," +
                           goal("m97", "mark", 3, 0, R"("tank_id":8)") + "," +
                           goal("m3", "mark", 3, 0, R"("tank_id":9)") + "," +
                           goal("two", "mark", 2, 0, R"("tank_id":7)") + "," + goal("none", "mark", 1, 0) + "]";
  const Json reply = answer(list);
  const Json& g = reply["goals"];
  ASSERT_EQ(g.size(), 5u) << reply;
  // The whole history counts, whenever the goal began.
  EXPECT_EQ(g[0]["current"], 90.0);
  EXPECT_EQ(g[0]["marks"], 2);
  // A goal of three marks is measured against a rating of 95: 90 / 95 = 94.7 %.
  EXPECT_NEAR(g[0]["progress"].get<double>(), 100.0 * 90 / 95, 1e-9);
  EXPECT_EQ(g[0]["done"], false);
  EXPECT_EQ(g[0]["tank"], "Leopard");
  // These keys are left out altogether for a mark goal, not answered as null.
  EXPECT_FALSE(g[0].contains("ended"));
  EXPECT_FALSE(g[0].contains("on_track"));
  // The rating of 97 is above 95, but the tank holds only two marks, so progress waits at 99 until
  // the third is there.
  EXPECT_EQ(g[1]["progress"], 99.0);
  EXPECT_EQ(g[1]["done"], false);
  EXPECT_EQ(g[2]["progress"], 100.0);
  EXPECT_EQ(g[2]["done"], true);
  EXPECT_EQ(g[3]["done"], true);
  EXPECT_EQ(g[3]["progress"], 100.0);
  // A mark goal without a tank has no mark to follow and answers zeros. Comparing the whole object
  // also pins which keys it has.
  EXPECT_EQ(g[4], Json::parse(R"({"current":0.0,"done":false,"id":"none","label":null,"marks":0,"metric":"mark",
                                  "progress":0.0,"tank":null,"target":1.0})"));
}

// Saving does not check that the value is a list of goals; only reading decides whether it holds
// any.
TEST_F(Goals, SaveGoalsStoresTheListAsItArrives) {
  battles(1, kGoalStart, 4, 4, "b");
  EXPECT_EQ(invoke("goals", "{}"), Json::parse(R"({"goals":[],"raw":[]})"));
  const std::string list = "[" + goal("a", "battles", 8, kGoalStart) + "," + goal("b", "winrate", 50, kGoalStart) + "]";
  EXPECT_EQ(invoke("save_goals", R"({"goals":)" + list + "}"), Json(nullptr));
  Json reply = invoke("goals", "{}");
  EXPECT_EQ(reply["raw"], Json::parse(list));
  ASSERT_EQ(reply["goals"].size(), 2u);
  // 4 of the 8 battles are played; all 4 are won, hence the 100 % of the second goal.
  EXPECT_EQ(reply["goals"][0]["progress"], 50.0);
  EXPECT_EQ(reply["goals"][1]["current"], 100.0);

  EXPECT_EQ(invoke("save_goals", "{}")["error"],
            "invalid args `goals` for command `save_goals`: command save_goals missing required key goals");
  // This is well-formed JSON, refused with its 70,000 letters. The check after it shows that
  // neither refused call replaced the list saved before.
  const std::string huge = R"({"goals":[")" + std::string(70'000, 'x') + R"("]})";
  EXPECT_TRUE(invoke("save_goals", huge).contains("error"));
  EXPECT_EQ(invoke("goals", "{}")["raw"], Json::parse(list));

  // Whatever JSON arrives is kept, written compactly.
  EXPECT_EQ(invoke("save_goals", R"({"goals":{"b": 1, "a": [ 2 ]}})"), Json(nullptr));
  EXPECT_EQ(invoke("goals", "{}"), Json::parse(R"({"goals":[],"raw":{"a":[2],"b":1}})"));
  // Reads the setting itself, past the command: the spaces are gone and the keys are in sorted
  // order.
  EXPECT_EQ(db::get_setting(store.conn(), kGoalsSetting), R"({"a":[2],"b":1})");
}

}  // namespace
}  // namespace vantrel::pages
