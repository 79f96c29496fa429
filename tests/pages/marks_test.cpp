// The marks of excellence page and one tank's mark history, over battles stored with their gun
// mark percentage, marks and damage average; and both commands with their arguments.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/pages/marks.h"
#include "tests/support/stats_fixture.h"

namespace vantrel::pages {
namespace {

using testing::StatsDb;
using testing::StoredBattle;

// Stores one battle of `tank_id` at `ts` carrying a mark percentage (none when absent).
void store_mark_battle(StatsDb& store, const std::string& arena, std::int64_t tank_id, std::int64_t ts,
                       std::optional<std::int64_t> rating, std::int64_t marks, std::int64_t bonus_type = 1) {
  StoredBattle b;
  b.arena_id = arena;
  b.tank_id = tank_id;
  b.ts = ts;
  b.bonus_type = bonus_type;
  b.marks_on_gun = marks;
  b.moving_avg_damage = 1000 + ts % 100;
  store.battle(b);
  store.sql("UPDATE battles SET damage_rating=?2 WHERE arena_id=?1", {arena, rating});
}

// One tank's random battles, one a minute, with the percentages given oldest first and the same
// marks on every one.
void store_mark_run(StatsDb& store, std::int64_t tank_id, const std::vector<std::int64_t>& oldest_first,
                    std::int64_t marks) {
  const std::int64_t start = 1'700'000'000 + tank_id * 10'000;
  for (std::size_t i = 0; i < oldest_first.size(); ++i) {
    store_mark_battle(store, std::to_string(tank_id) + "-" + std::to_string(i), tank_id,
                      start + static_cast<std::int64_t>(i) * 60, oldest_first[i], marks);
  }
}

std::vector<std::int64_t> repeated(std::int64_t value, std::size_t n) { return std::vector<std::int64_t>(n, value); }

const Json* tank_of(const Json& page, std::int64_t tank_id) {
  for (const Json& t : page["tanks"]) {
    if (t["tank_id"] == tank_id) return &t;
  }
  return nullptr;
}

Json marks_page(StatsDb& store, const std::string& filter = "{}") {
  auto f = db::read_filter(Json::parse(filter));
  EXPECT_TRUE(f.ok());
  auto page = compute_marks(store.conn(), *f);
  EXPECT_TRUE(page.ok()) << page.error().to_string();
  return page.ok() ? *page : Json();
}

struct MarksCase {
  const char* what;
  std::int64_t tank_id;
  std::vector<std::int64_t> oldest_first;
  std::int64_t marks;
  Json eta;  // null or the whole number
  double to_next;
  double trend10;
  double per_battle;
  double next;
};

std::vector<std::int64_t> concat(std::vector<std::int64_t> a, const std::vector<std::int64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(MarksPage, EachTanksStateTrendAndEstimate) {
  const std::vector<MarksCase> cases = {
      // 12 battles, the newest at 80 with one mark, the 10th newest at 71.
      {"worked example", 1, {60, 65, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80}, 1, 5.0, 5.0, 9.0, 1.0, 85.0},
      {"one battle", 2, {50}, 0, nullptr, 15.0, 0.0, 0.0, 65.0},
      // Only the 10 newest of 25 set the trend: 40 to 50 is a rise of 10 over 9 steps; 15 to go.
      {"25 battles", 3, concat(repeated(10, 15), {40, 41, 42, 43, 44, 45, 46, 47, 48, 50}), 0, 14.0, 15.0, 10.0,
       10.0 / 9.0, 65.0},
      {"three marks", 4, {90, 96}, 3, nullptr, 4.0, 6.0, 6.0, 100.0},
      {"rise of 1 over a full window", 5, concat(repeated(61, 9), {62}), 0, 27.0, 3.0, 1.0, 1.0 / 9.0, 65.0},
      {"rise of 4 over a full window", 6, concat(repeated(79, 9), {83}), 1, 5.0, 2.0, 4.0, 4.0 / 9.0, 85.0},
      {"flat", 7, {70, 70, 70}, 1, nullptr, 15.0, 0.0, 0.0, 85.0},
      {"falling", 8, {72, 70}, 1, nullptr, 15.0, -2.0, -2.0, 85.0},
      // A rise of 7 over 5 steps with 21 to go is exactly 15 battles (the float quotient is above).
      {"exact estimate", 9, {37, 38, 40, 41, 42, 44}, 0, 15.0, 21.0, 7.0, 1.4, 65.0},
      {"past the threshold", 10, {60, 70}, 0, 0.0, 0.0, 10.0, 10.0, 65.0},
  };
  StatsDb store;
  store.tank(1, "T-34", 5, "mediumTank");
  for (const auto& c : cases) store_mark_run(store, c.tank_id, c.oldest_first, c.marks);
  const Json page = marks_page(store);
  ASSERT_EQ(page["tanks"].size(), cases.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Json* t = tank_of(page, c.tank_id);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ((*t)["eta_battles"], c.eta);
    if (c.eta.is_number()) {
      EXPECT_TRUE((*t)["eta_battles"].is_number_float());
    }
    EXPECT_DOUBLE_EQ((*t)["to_next"].get<double>(), c.to_next);
    EXPECT_DOUBLE_EQ((*t)["trend10"].get<double>(), c.trend10);
    EXPECT_DOUBLE_EQ((*t)["per_battle"].get<double>(), c.per_battle);
    EXPECT_EQ((*t)["next"], c.next);
    EXPECT_EQ((*t)["battles"], static_cast<std::int64_t>(c.oldest_first.size()));
    EXPECT_EQ((*t)["pct"], static_cast<double>(c.oldest_first.back()));
    EXPECT_EQ((*t)["marks"], c.marks);
  }
  // The newest battle's figures, as numbers of their kind: "pct":87.0, not 87.
  const Json* worked = tank_of(page, 1);
  ASSERT_NE(worked, nullptr);
  EXPECT_NE(worked->dump().find("\"pct\":80.0"), std::string::npos) << worked->dump();
  EXPECT_NE(worked->dump().find("\"next\":85.0"), std::string::npos);
  EXPECT_EQ((*worked)["last_played"], 1'700'010'000 + 11 * 60);
  EXPECT_EQ((*worked)["moe_avg"], 1000 + (1'700'010'000 + 11 * 60) % 100);
  EXPECT_EQ((*worked)["name"], "T-34");
  EXPECT_EQ((*worked)["type"], "mediumTank");
  EXPECT_EQ((*worked)["tier"], 5);
}

TEST(MarksPage, WhichBattlesCount) {
  StatsDb store;
  store_mark_battle(store, "a", 1, 1'700'000'000, 0, 0);             // no percentage and no mark: out
  store_mark_battle(store, "b", 2, 1'700'000'000, std::nullopt, 2);  // no percentage recorded: out
  store_mark_battle(store, "c", 3, 1'700'000'000, 0, 1);             // a mark held at 0 %: in
  store_mark_battle(store, "d", 4, 1'700'000'000, 70, 1, 2);         // not a random battle: out
  store_mark_battle(store, "e", 3, 1'700'000'100, 50, 1, 2);         // not a random battle: out
  for (const char* filter : {"{}", R"({"bonus_types":[2]})", R"({"bonus_types":[1,2]})"}) {
    SCOPED_TRACE(filter);
    const Json page = marks_page(store, filter);
    if (std::string(filter) == R"({"bonus_types":[2]})") {
      EXPECT_EQ(page, (Json{{"tanks", Json::array()}}));
      continue;
    }
    ASSERT_EQ(page["tanks"].size(), 1u) << page;
    EXPECT_EQ(page["tanks"][0]["tank_id"], 3);
    EXPECT_EQ(page["tanks"][0]["pct"], 0.0);
    EXPECT_EQ(page["tanks"][0]["battles"], 1);
    EXPECT_EQ(page["tanks"][0]["next"], 85.0);
  }
}

TEST(MarksPage, FilterReachesBackToTheFirstBattleAndOrdersByLastPlayed) {
  StatsDb store;
  store_mark_battle(store, "1", 5, 1'700'000'000, 40, 0);
  store_mark_battle(store, "2", 5, 1'700'000'600, 44, 0);
  store_mark_battle(store, "3", 2, 1'700'000'600, 30, 0);  // the same last battle time as tank 5
  store_mark_battle(store, "4", 7, 1'700'000'300, 20, 0);
  const Json all = marks_page(store);
  ASSERT_EQ(all["tanks"].size(), 3u);
  EXPECT_EQ(all["tanks"][0]["tank_id"], 2);
  EXPECT_EQ(all["tanks"][1]["tank_id"], 5);
  EXPECT_EQ(all["tanks"][2]["tank_id"], 7);
  EXPECT_EQ(all["tanks"][1]["battles"], 2);
  // These stored battles lie years back: a window of days or a lower bound changes nothing.
  EXPECT_EQ(marks_page(store, R"({"days":7})"), all);
  EXPECT_EQ(marks_page(store, R"({"since":1700000500})"), all);
  // An upper bound does: the battles at or after it are left out.
  const Json until = marks_page(store, R"({"until":1700000600})");
  ASSERT_EQ(until["tanks"].size(), 2u);
  EXPECT_EQ(until["tanks"][0]["tank_id"], 7);
  EXPECT_EQ(until["tanks"][1]["tank_id"], 5);
  EXPECT_EQ(until["tanks"][1]["pct"], 40.0);
  EXPECT_EQ(until["tanks"][1]["battles"], 1);
  const Json one = marks_page(store, R"({"tank_id":7})");
  ASSERT_EQ(one["tanks"].size(), 1u);
  EXPECT_EQ(one["tanks"][0]["tank_id"], 7);
}

TEST(MarkHistory, PointsOfTheTanksOwnRandomBattlesOldestFirst) {
  StatsDb store;
  store.tank(1, "T-34", 5, "mediumTank");
  store_mark_battle(store, "3", 1, 1'700'000'300, 62, 0);
  store_mark_battle(store, "1", 1, 1'700'000'100, 0, 1);             // a percentage of 0 is a point
  store_mark_battle(store, "2", 1, 1'700'000'200, std::nullopt, 0);  // no percentage: no point
  store_mark_battle(store, "4", 1, 1'700'000'400, 70, 0, 2);         // another mode
  store_mark_battle(store, "5", 1, 1'700'000'500, 71, 0);            // a clan battle of another account
  store.sql("UPDATE battles SET clan_import=1 WHERE arena_id='5'");
  store.sql("UPDATE battles SET result='loss', assist_track=25 WHERE arena_id='3'");
  auto history = compute_mark_history(store.conn(), 1);
  ASSERT_TRUE(history.ok()) << history.error().to_string();
  EXPECT_EQ((*history)["tank_id"], 1);
  EXPECT_EQ((*history)["name"], "T-34");
  const Json& points = (*history)["points"];
  ASSERT_EQ(points.size(), 2u) << *history;
  EXPECT_EQ(points[0]["ts"], 1'700'000'100);
  EXPECT_EQ(points[0]["marks"], 1);
  EXPECT_EQ(points[0]["win"], true);
  EXPECT_EQ(points[1]["ts"], 1'700'000'300);
  EXPECT_EQ(points[1]["win"], false);
  EXPECT_EQ(points[1]["damage"], 1000);
  EXPECT_EQ(points[1]["assist"], 25);
  EXPECT_EQ(points[1]["combined"], 1025);
  EXPECT_EQ(points[1]["map"], "Malinovka");
  EXPECT_EQ(points[1]["moe_avg"], 1000);
  EXPECT_TRUE(points[1]["pct"].is_number_integer());
  EXPECT_NE(history->dump().find("\"pct\":0,"), std::string::npos) << history->dump();

  for (std::int64_t unknown : {0, 99}) {
    auto none = compute_mark_history(store.conn(), unknown);
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, (Json{{"name", nullptr}, {"points", Json::array()}, {"tank_id", unknown}}));
  }
  // A tank whose battles carry no percentage has its name and no points.
  store_mark_battle(store, "6", 2, 1'700'000'600, std::nullopt, 0);
  auto unrated = compute_mark_history(store.conn(), 2);
  ASSERT_TRUE(unrated.ok());
  EXPECT_TRUE((*unrated)["name"].is_string());
  EXPECT_EQ((*unrated)["points"], Json::array());
}

class MarksCommands : public testing::PageTest {};

TEST_F(MarksCommands, AnswerThroughTheViewCache) {
  store_mark_battle(store, "1", 3, 1'700'000'000, 55, 1);
  Json page = invoke("marks", R"({"filter":{}})");
  ASSERT_FALSE(page.contains("error")) << page;
  ASSERT_EQ(page["tanks"].size(), 1u);
  EXPECT_EQ(page["tanks"][0]["pct"], 55.0);
  EXPECT_EQ(invoke("marks", R"({"filter":{"tank_id":4}})"), (Json{{"tanks", Json::array()}}));
  EXPECT_EQ(invoke("marks", "{}")["error"],
            "invalid args `filter` for command `marks`: command marks missing required key filter");

  Json history = invoke("mark_history", R"({"tankId":3})");
  ASSERT_FALSE(history.contains("error")) << history;
  EXPECT_EQ(history["points"].size(), 1u);
  // Another tank is another answer, not the cached one.
  EXPECT_EQ(invoke("mark_history", R"({"tankId":4})")["points"], Json::array());
  EXPECT_EQ(invoke("mark_history", R"({"tankId":"7"})")["error"],
            "invalid args `tankId` for command `mark_history`: invalid type: string \"7\", expected i64");
  EXPECT_EQ(invoke("mark_history", "{}")["error"],
            "invalid args `tankId` for command `mark_history`: command mark_history missing required key tankId");
}

}  // namespace
}  // namespace vantrel::pages
