// The recap's fixed rules in one table each: period keys and labels, the period before one, the
// thousands of the highlight titles, the two row orders, route sampling and the best map.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/db/records.h"
#include "core/recap/periods.h"
#include "core/recap/recap.h"
#include "core/recap/recap_order.h"
#include "core/util/format.h"

namespace vantrel::recap {
namespace {
namespace recap_cases {

// A period's key for a play day, and its label.
struct KeyCase {
  const char* kind;
  const char* play_day;
  std::optional<std::string> key;  // nothing: no key
  const char* label;               // of the key (or of the play day when there is none)
};

TEST(RecapCases, PeriodKeysAndLabels) {
  const std::vector<KeyCase> cases = {
      {"day", "2025-03-05", "2025-03-05", "Wednesday 5 March 2025"},
      {"week", "2025-03-05", "2025-03-03", "Week 10 \u00b7 3\u20139 March 2025"},
      {"month", "2025-03-05", "2025-03", "March 2025"},
      {"year", "2025-03-05", "2025", "2025"},
      // A Monday and a Sunday are in the same week.
      {"week", "2025-03-03", "2025-03-03", "Week 10 \u00b7 3\u20139 March 2025"},
      {"week", "2025-03-09", "2025-03-03", "Week 10 \u00b7 3\u20139 March 2025"},
      // Across a year end: only the last day carries the year, and ISO week 1 is the new year's.
      {"week", "2025-01-02", "2024-12-30", "Week 1 \u00b7 30 December \u2013 5 January 2025"},
      {"month", "2025-01-02", "2025-01", "January 2025"},
      {"year", "2025-01-02", "2025", "2025"},
      {"week", "2025-04-06", "2025-03-31", "Week 14 \u00b7 31 March \u2013 6 April 2025"},
      {"week", "2021-01-03", "2020-12-28", "Week 53 \u00b7 28 December \u2013 3 January 2021"},
      {"day", "2024-02-29", "2024-02-29", "Thursday 29 February 2024"},
      // A kind not known counts as a year.
      {"fortnight", "2025-03-05", "2025", "2025"},
      // No date: no key of any kind.
      {"day", "2025-03-05x", std::nullopt, "2025-03-05x"},
      {"week", "2025-03-05x", std::nullopt, "2025-03-05x"},
      {"month", "2025-03-05x", std::nullopt, "2025-03-05x"},
      {"year", "2025-03-05x", std::nullopt, "2025-03-05x"},
      {"day", "2025-02-30", std::nullopt, "2025-02-30"},
      {"week", "week-ten", std::nullopt, "week-ten"},
      {"day", "", std::nullopt, ""},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.play_day);
    EXPECT_EQ(recap_period_key(c.kind, c.play_day), c.key);
    EXPECT_EQ(recap_period_label(c.kind, c.key.value_or(c.play_day)), c.label);
  }
  // Labels of keys that do not read come back unchanged.
  EXPECT_EQ(recap_period_label("month", "2025-13"), "2025-13");
  EXPECT_EQ(recap_period_label("week", "2025-03"), "2025-03");
  EXPECT_EQ(recap_period_label("fortnight", "2025"), "2025");
}

TEST(RecapCases, PreviousPeriods) {
  const struct {
    const char* kind;
    const char* key;
    std::optional<std::string> before;
  } cases[] = {
      {"week", "2025-03-03", "2025-02-24"},
      {"week", "2025-01-06", "2024-12-30"},
      {"month", "2025-01", "2024-12"},
      {"month", "2024-03", "2024-02"},
      {"year", "2025", "2024"},
      {"year", "+2025", "2024"},
      {"day", "2025-03-04", std::nullopt},
      {"week", "week-ten", std::nullopt},
      {"month", "2025-13", std::nullopt},
      {"year", "20x5", std::nullopt},
      {"year", "9999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(previous_period_key(c.kind, c.key), c.before) << c.kind << " " << c.key;
  }
}

TEST(RecapCases, ThousandsOfTheTitles) {
  const struct {
    std::int64_t value;
    const char* text;
  } cases[] = {
      {999, "999"},
      {1000, "1,000"},
      {1234567, "1,234,567"},
      {-1234, "-1,234"},
      {0, "0"},
      {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
      {std::numeric_limits<std::int64_t>::max(), "9,223,372,036,854,775,807"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_int_thousands(c.value), c.text) << c.value;
}

std::vector<Json> rows(const char* text) {
  std::vector<Json> out;
  for (const Json& r : Json::parse(text)) out.push_back(r);
  return out;
}

TEST(RecapCases, RowOrders) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"([{"battles":5,"damage":1200},{"battles":5,"damage":1500},{"battles":8,"damage":300}])",
       R"([{"battles":8,"damage":300},{"battles":5,"damage":1500},{"battles":5,"damage":1200}])"},
      // 3.0 is no integer count: after every row with one, even 0; two such rows by damage.
      {R"([{"battles":3.0,"damage":1},{"battles":0,"damage":5},{"battles":3.0,"damage":9}])",
       R"([{"battles":0,"damage":5},{"battles":3.0,"damage":9},{"battles":3.0,"damage":1}])"},
      // Without damage after damage 0; equal rows (1500 and 1500.0 too) keep their order.
      {R"([{"battles":2,"id":1},{"battles":2,"damage":0},{"battles":2,"damage":1500.0,"id":2},{"battles":2,"damage":1500,"id":3}])",
       R"([{"battles":2,"damage":1500.0,"id":2},{"battles":2,"damage":1500,"id":3},{"battles":2,"damage":0},{"battles":2,"id":1}])"},
      {R"([{"battles":"7"},7,{"battles":18446744073709551615},{"battles":1}])",
       R"([{"battles":1},{"battles":"7"},7,{"battles":18446744073709551615}])"},
      {"[]", "[]"},
      {R"([{"battles":1}])", R"([{"battles":1}])"},
  };
  for (const auto& c : cases) {
    std::vector<Json> r = rows(c.in);
    stable_sort_rows_by_battles_damage(r);
    EXPECT_EQ(Json(r).dump(), Json::parse(c.out).dump()) << c.in;
  }

  std::vector<ScoredHighlight> h;
  for (const auto& [score, id] : std::vector<std::pair<double, int>>{{90, 1}, {100, 2}, {60, 3}, {100, 4}}) {
    h.emplace_back(score, Json{{"id", id}});
  }
  stable_sort_highlights_by_score(h);
  std::vector<int> ids;
  for (const auto& [score, j] : h) ids.push_back(j["id"].get<int>());
  EXPECT_EQ(ids, (std::vector<int>{2, 4, 1, 3}));
}

TEST(RecapCases, RouteSampling) {
  const struct {
    std::size_t points;
    std::size_t pairs;
  } cases[] = {{3, 0}, {4, 5}, {60, 61}, {100, 101}, {119, 120}, {120, 61}, {600, 61}, {601, 62}};
  for (const auto& c : cases) {
    std::vector<db::TrackPoint> points;
    for (std::size_t i = 0; i < c.points; ++i) {
      points.push_back({7, static_cast<std::int32_t>(i), static_cast<std::int32_t>(i * 10 + 5), -15});
    }
    const auto path = sample_route(points);
    ASSERT_EQ(path.size(), c.pairs) << c.points;
    if (path.empty()) continue;
    // Tenths of a metre to whole metres, halves away from zero; the last point once more.
    EXPECT_EQ(path.front(), (std::pair<double, double>{1, -2}));
    EXPECT_EQ(path.back().first, std::round(static_cast<double>((c.points - 1) * 10 + 5) / 10.0));
  }
}

TEST(RecapCases, BestMap) {
  const struct {
    const char* rows;  // most played first
    std::int64_t battles;
    std::ptrdiff_t best;
  } cases[] = {
      // 5 battles: the threshold is 2, so only the map of 3 battles takes part.
      {R"([{"battles":3,"winrate":33.3,"damage":900},{"battles":1,"winrate":100,"damage":5000},
          {"battles":1,"winrate":100,"damage":4000}])",
       5, 0},
      // 9 on 9 maps: none takes part, the first row wins.
      {R"([{"battles":1,"winrate":0},{"battles":1,"winrate":100},{"battles":1},{"battles":1},{"battles":1},
          {"battles":1},{"battles":1},{"battles":1},{"battles":1}])",
       9, 0},
      // Win rate x 100 + damage / 100; an equal score goes to the later row.
      {R"([{"battles":4,"winrate":50,"damage":1000},{"battles":3,"winrate":60,"damage":1000}])", 7, 1},
      {R"([{"battles":4,"winrate":50,"damage":1000},{"battles":3,"winrate":50,"damage":1000}])", 7, 1},
      {R"([{"battles":4,"winrate":50,"damage":2000},{"battles":3,"winrate":50,"damage":1000}])", 7, 0},
      // 31 battles: the threshold is 4.
      {R"([{"battles":27,"winrate":10},{"battles":3,"winrate":90},{"battles":1,"winrate":100}])", 31, 0},
      {R"([{"battles":4,"winrate":"x","damage":1},{"battles":4,"winrate":0,"damage":0}])", 8, 0},
      {"[]", 0, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(best_map_row(rows(c.rows), c.battles), c.best) << c.rows;
}

}  // namespace recap_cases
}  // namespace
}  // namespace vantrel::recap
