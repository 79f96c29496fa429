#include <gtest/gtest.h>

#include <string>

#include "core/pages/mode_progress.h"
#include "tests/support/stats_fixture.h"

namespace vantrel::pages {
namespace {

using testing::StatsDb;
using testing::StoredBattle;

class ModeProgress : public ::testing::Test {
 protected:
  void event_battle(const std::string& id, std::optional<std::string> event, std::optional<std::string> difficulty,
                    std::int64_t reached, std::int64_t total, const std::string& result) {
    StoredBattle b;
    b.arena_id = id;
    b.ts = 1700000000 + static_cast<std::int64_t>(store_count_++) * 600;
    b.event = std::move(event);
    b.difficulty = std::move(difficulty);
    b.phase_reached = reached;
    b.phases_total = total;
    b.result = result;
    store.battle(b);
  }
  void frontline(const std::string& id, std::optional<std::int64_t> rank) {
    StoredBattle b;
    b.arena_id = id;
    b.ts = 1700000000 + static_cast<std::int64_t>(store_count_++) * 600;
    b.bonus_type = 27;
    b.fl_rank = rank;
    store.battle(b);
  }
  Json page(db::Filter filter = {}) {
    auto r = compute_mode_progress(store.conn(), std::move(filter));
    EXPECT_TRUE(r.ok()) << r.error().to_string();
    return r.ok() ? r.value() : Json();
  }

  StatsDb store;
  int store_count_ = 0;
};

Json ranks_of(std::initializer_list<int> counts_6_to_1) {
  Json list = Json::array();
  int rank = 6;
  for (int c : counts_6_to_1) list.push_back(Json{{"battles", c}, {"rank", rank--}});
  return list;
}

TEST_F(ModeProgress, NoBattles) {
  EXPECT_EQ(page(), (Json{{"events", Json::array()},
                          {"frontline", {{"battles", 0}, {"unknown", 0}, {"ranks", ranks_of({0, 0, 0, 0, 0, 0})}}}}));
}

TEST_F(ModeProgress, ThreePhaseEventGroup) {
  // Phases 1, 2 and 3 reached, the last one won; then a loss in the last phase of the same event
  // under another difficulty.
  event_battle("a", "Mirny", "Hard", 1, 3, "loss");
  event_battle("b", "Mirny", "Hard", 2, 3, "loss");
  event_battle("c", "Mirny", "Hard", 3, 3, "win");
  event_battle("d", "Mirny", "Easy", 3, 3, "loss");
  // Phase data without an event name or difficulty; an event name without phase data.
  event_battle("e", std::nullopt, std::nullopt, 0, 2, "win");
  event_battle("f", "Mirny", "Hard", 0, 0, "win");

  const Json p = page();
  ASSERT_EQ(p["events"].size(), 3u);
  // Byte order of the event name, then of the difficulty: "E" < "M", "Easy" < "Hard".
  EXPECT_EQ(p["events"][0]["event"], "Event (name not recorded)");
  EXPECT_EQ(p["events"][0]["difficulty"], "Unknown difficulty");
  EXPECT_EQ(p["events"][1]["difficulty"], "Easy");
  EXPECT_EQ(p["events"][2]["difficulty"], "Hard");

  const Json& hard = p["events"][2];
  EXPECT_EQ(hard["attempts"], 3);
  EXPECT_EQ(hard["completions"], 1);
  EXPECT_NEAR(hard["completion_rate"].get<double>(), 100.0 / 3, 1e-9);
  EXPECT_EQ(hard["highest_phase"], 3);
  EXPECT_EQ(hard["phases_total"], 3);
  EXPECT_EQ(hard["no_phase_recorded"], 0);
  EXPECT_EQ(hard["phases"], (Json{{{"completed", 2}, {"phase", 1}, {"reached", 3}},
                                  {{"completed", 1}, {"phase", 2}, {"reached", 2}},
                                  {{"completed", 1}, {"phase", 3}, {"reached", 1}}}));

  // A loss in the last phase: reached everywhere, cleared only the phases before the last.
  const Json& easy = p["events"][1];
  EXPECT_EQ(easy["completions"], 0);
  EXPECT_EQ(easy["completion_rate"], 0.0);
  EXPECT_EQ(easy["phases"], (Json{{{"completed", 1}, {"phase", 1}, {"reached", 1}},
                                  {{"completed", 1}, {"phase", 2}, {"reached", 1}},
                                  {{"completed", 0}, {"phase", 3}, {"reached", 1}}}));

  // A win without a recorded phase counts as no completion and clears nothing.
  const Json& unnamed = p["events"][0];
  EXPECT_EQ(unnamed["attempts"], 1);
  EXPECT_EQ(unnamed["completions"], 0);
  EXPECT_EQ(unnamed["highest_phase"], 0);
  EXPECT_EQ(unnamed["no_phase_recorded"], 1);
  EXPECT_EQ(unnamed["phases"].size(), 2u);
  EXPECT_EQ(unnamed["phases"][0]["reached"], 0);
}

TEST_F(ModeProgress, EmptyNamesAndLargestPhaseCount) {
  // An empty name is kept as it is; the group's phase count is its largest one, and a battle of a
  // shorter run that won its last phase clears all of its own phases.
  event_battle("a", "", "", 2, 2, "win");
  event_battle("b", "", "", 4, 5, "loss");
  const Json p = page();
  ASSERT_EQ(p["events"].size(), 1u);
  const Json& g = p["events"][0];
  EXPECT_EQ(g["event"], "");
  EXPECT_EQ(g["difficulty"], "");
  EXPECT_EQ(g["phases_total"], 5);
  EXPECT_EQ(g["completions"], 1);
  std::vector<int> completed, reached;
  for (const auto& e : g["phases"]) {
    completed.push_back(e["completed"].get<int>());
    reached.push_back(e["reached"].get<int>());
  }
  EXPECT_EQ(completed, (std::vector<int>{2, 2, 1, 0, 0}));
  EXPECT_EQ(reached, (std::vector<int>{2, 2, 1, 1, 0}));
}

TEST_F(ModeProgress, DamagedPhaseCountListsABoundedNumberOfPhases) {
  event_battle("a", "E", "D", 3, 1000000000000, "loss");
  const Json p = page();
  const Json& g = p["events"][0];
  EXPECT_EQ(g["phases_total"], 1000000000000);
  ASSERT_EQ(g["phases"].size(), static_cast<std::size_t>(kMaxListedPhases));
  EXPECT_EQ(g["phases"][2]["reached"], 1);
  EXPECT_EQ(g["phases"][3]["reached"], 0);
  EXPECT_EQ(g["phases"][1]["completed"], 1);
  EXPECT_EQ(g["phases"][2]["completed"], 0);
}

TEST_F(ModeProgress, FrontlineRanks) {
  frontline("a", 6);
  frontline("b", 6);
  frontline("c", 1);
  frontline("d", 3);
  frontline("e", 7);
  frontline("f", 0);
  frontline("g", std::nullopt);
  frontline("h", -2);
  StoredBattle random;  // not a frontline battle: its rank is not counted
  random.arena_id = "r";
  random.fl_rank = 5;
  store.battle(random);

  const Json fl = page()["frontline"];
  EXPECT_EQ(fl["battles"], 8);
  EXPECT_EQ(fl["unknown"], 4);
  EXPECT_EQ(fl["ranks"], ranks_of({2, 0, 0, 1, 0, 1}));

  db::Filter other_tank;
  other_tank.tank_id = 99;
  EXPECT_EQ(page(other_tank)["frontline"]["battles"], 0);
}

TEST_F(ModeProgress, DatabaseErrorPassesThrough) {
  ASSERT_TRUE(store.conn().exec_batch("DROP TABLE battles").ok());
  EXPECT_FALSE(compute_mode_progress(store.conn(), {}).ok());
}

}  // namespace
}  // namespace vantrel::pages
