// The orders the intro film ranks its lists by: rows by the battles of their statistics (shared
// with the platoons page), squares by the strong players' share, maps by recorded routes and days
// by their text; each stable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/db/sorting.h"
#include "core/recap/film_orders.h"

namespace vantrel::recap {
namespace {

// Each row tagged with its input position, so that a test reads the order as the tags.
std::vector<Json> film_tagged(std::vector<Json> rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].is_object()) rows[i]["tag"] = static_cast<int>(i);
  }
  return rows;
}

std::vector<int> film_tags(const std::vector<Json>& rows) {
  std::vector<int> out;
  for (const Json& r : rows) out.push_back(r.is_object() ? r.value("tag", -1) : -1);
  return out;
}

Json film_stats_battles(Json battles) { return Json{{"stats", Json{{"battles", std::move(battles)}}}}; }

TEST(FilmOrders, BattlesOfTheStatsLargestFirstAndRowsWithoutAnIntegerLast) {
  struct Case {
    const char* what;
    std::vector<Json> rows;
    std::vector<int> order;
  };
  const std::vector<Case> cases = {
      {"5, none, 7, 5",
       {film_stats_battles(5), Json{{"stats", Json::object()}}, film_stats_battles(7), film_stats_battles(5)},
       {2, 0, 3, 1}},
      {"an integral float goes after negative integers, a negative integer after 0",
       {film_stats_battles(3.0), film_stats_battles(-4), film_stats_battles(0), film_stats_battles(2)},
       {3, 2, 1, 0}},
      {"texts, null, booleans, too-large unsigned and a stats that is no object are keyless, in input order",
       {film_stats_battles("9"), Json{{"stats", 12}}, film_stats_battles(nullptr), film_stats_battles(true),
        film_stats_battles(Json(std::uint64_t{9223372036854775808ULL})), film_stats_battles(1)},
       {5, 0, 1, 2, 3, 4}},
      {"the largest signed value and the smallest",
       {film_stats_battles(Json(std::int64_t{-9223372036854775807LL - 1})),
        film_stats_battles(Json(std::uint64_t{9223372036854775807ULL}))},
       {1, 0}},
      {"a top-level battles member is not the stats' one", {Json{{"battles", 50}}, film_stats_battles(1)}, {1, 0}},
  };
  for (const auto& c : cases) {
    std::vector<Json> rows = film_tagged(c.rows);
    db::stable_sort_rows_by_battles(rows);
    EXPECT_EQ(film_tags(rows), c.order) << c.what;
  }
  // A row that is no object is keyless too, and empty and one-row lists stay as they are.
  std::vector<Json> mixed = {Json(3), film_stats_battles(1)};
  db::stable_sort_rows_by_battles(mixed);
  EXPECT_EQ(mixed[1], Json(3));
  std::vector<Json> none;
  db::stable_sort_rows_by_battles(none);
  EXPECT_TRUE(none.empty());
  std::vector<Json> one = {Json("x")};
  db::stable_sort_rows_by_battles(one);
  EXPECT_EQ(one, std::vector<Json>{Json("x")});
}

TEST(FilmOrders, StrongShareLargestFirstWithEverythingElseAsZero) {
  std::vector<Json> rows =
      film_tagged({Json{{"strong", -0.5}}, Json::object(), Json{{"strong", 2}}, Json{{"strong", 2.0}},
                   Json{{"strong", "7"}}, Json{{"strong", 0.25}}, Json{{"strong", -0.0}}});
  rows.push_back(Json(5));  // no object: 0.0
  stable_sort_rows_by_strong(rows);
  // 2 and 2.0 tie and keep their order; no strong, "7", -0.0 and the non-object all count 0.0
  // and keep theirs; -0.5 goes after them all.
  EXPECT_EQ(film_tags(rows), (std::vector<int>{2, 3, 5, 1, 4, 6, -1, 0}));
}

TEST(FilmOrders, MapsByRecordedRoutesWithMapsTheTableLacksLast) {
  const MapCounts counts = {{"a", 5}, {"b", 9}, {"", 6}};
  const std::vector<Json> rows = {Json{{"map_name", "x"}, {"tag", 0}}, Json{{"map_name", "a"}, {"tag", 1}},
                                  Json{{"map_name", 3}, {"tag", 2}},   Json{{"map_name", "b"}, {"tag", 3}},
                                  Json{{"map_name", "a"}, {"tag", 4}}, Json{{"tag", 5}},
                                  Json{{"map_name", "y"}, {"tag", 6}}};
  EXPECT_EQ(map_count_sort_key(counts, rows[3]), -9);
  EXPECT_EQ(map_count_sort_key(counts, rows[2]), -6);  // not a text: the empty name
  EXPECT_EQ(map_count_sort_key(counts, rows[0]), 0);
  EXPECT_EQ(map_count_sort_key({}, rows[3]), 0);
  EXPECT_EQ(map_count_sort_key(counts, Json(1)), -6);
  std::vector<const Json*> refs;
  for (const Json& r : rows) refs.push_back(&r);
  stable_sort_rows_by_map_count(refs, counts);
  std::vector<int> order;
  for (const Json* r : refs) order.push_back(r->at("tag").get<int>());
  EXPECT_EQ(order, (std::vector<int>{3, 2, 5, 1, 4, 0, 6}));
  EXPECT_EQ(rows[0].at("tag"), 0);  // the rows themselves stay in place
}

TEST(FilmOrders, DaysByTheirBytesThenTheCount) {
  std::vector<DayCount> days = {{"2024-05-19", 1}, {"2022-11-07", 3}, {"2022-11-0", 2},   {"\xc3\xa9", 1},
                                {"a", 1},          {"B", 4},          {"2022-11-07", -2}, {"~", 9}};
  stable_sort_day_counts(days);
  const std::vector<DayCount> want = {{"2022-11-0", 2}, {"2022-11-07", -2}, {"2022-11-07", 3}, {"2024-05-19", 1},
                                      {"B", 4},         {"a", 1},           {"~", 9},          {"\xc3\xa9", 1}};
  EXPECT_EQ(days, want);
}

}  // namespace
}  // namespace vantrel::recap
