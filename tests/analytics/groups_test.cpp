/*
 * Checks how battles are split into groups and how the win rate of a small group is pulled towards
 * the overall rate. keyed_groups collects rows and their totals under a key, and win_pairs turns
 * the groups into (wins, battles) pairs, the form from which estimate_shrinkage_k takes the
 * strength k. The shrunk rates then treat k as extra battles played at the overall rate. The rows
 * are built in memory with a default context.
 */
#include "core/analytics/groups.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/stats_fixture.h"

namespace vantrel::analytics {
namespace {

using Pairs = std::vector<std::pair<double, double>>;

// k is p0 * (1 - p0) / V - 1, held between 20 and 600, where V is the variance of the group rates
// less the part expected from chance, 0.25 / 100 = 0.0025 for groups of 100 at 50 %. With fewer
// than three usable groups, or an overall rate of 0, 1 or NaN, the answer is the fixed 100.
TEST(Shrinkage, PriorStrengthEstimate) {
  struct Case {
    const char* what;
    Pairs pairs;
    double p0;
    double want;
  };
  const Case cases[] = {
      {"no groups", {}, 0.5, 100},
      {"two usable groups", {{5, 10}, {2, 10}}, 0.5, 100},
      {"four battles do not count", {{5, 10}, {2, 10}, {0, 4}}, 0.5, 100},
      {"overall 0 %", {{0, 10}, {0, 10}, {0, 10}}, 0.0, 100},
      {"overall 100 %", {{10, 10}, {10, 10}, {10, 10}}, 1.0, 100},
      {"overall not a number", {{4, 10}, {5, 10}, {6, 10}}, std::nan(""), 100},
      // Equal rates: V falls below the floor, q / 0.00001 - 1 is far above 600.
      {"no spread", {{50, 100}, {50, 100}, {50, 100}}, 0.5, 600},
      {"no spread at 2 %", {{2, 100}, {2, 100}, {2, 100}}, 0.02, 600},
      // Rates 0.1, 0.9, 0.5: V = 0.16 - 0.0025, k = 0.25 / 0.1575 - 1 < 20.
      {"strong spread", {{10, 100}, {90, 100}, {50, 100}}, 0.5, 20},
      // Rates 0.4, 0.5, 0.6: V = 0.01 - 0.0025, k = 0.25 / 0.0075 - 1.
      {"within the limits", {{40, 100}, {50, 100}, {60, 100}}, 0.5, 0.25 / 0.0075 - 1},
      {"within the limits, small group ignored", {{40, 100}, {50, 100}, {60, 100}, {4, 4}}, 0.5, 0.25 / 0.0075 - 1},
  };
  for (const auto& c : cases) EXPECT_NEAR(estimate_shrinkage_k(c.pairs, c.p0), c.want, 1e-9) << c.what;
}

TEST(Shrinkage, PulledWinRates) {
  // (3 + 100 * 0.5) / (4 + 100).
  EXPECT_DOUBLE_EQ(shrunk_win_fraction(3, 4, 0.5, 100), 53.0 / 104.0);
  BattleStats s;
  s.wins = 3;
  s.battles = 5;  // one of them without results
  s.with_results = 4;
  // A percentage, divided by the 4 battles with results; counting all 5 would give 5300 / 105.
  EXPECT_DOUBLE_EQ(shrunk_winrate(s, 0.5, 100), 5300.0 / 104.0);
  s.wins = s.battles = s.with_results = 0;
  // With no battles only the prior is left: 20 * 0.25 / 20, as a percentage.
  EXPECT_DOUBLE_EQ(shrunk_winrate(s, 0.25, 20), 25.0);
}

TEST(KeyedGroups, OrderAndNewestFirstMembers) {
  const db::StatsContext context;
  std::vector<db::BattleRow> rows;
  const std::pair<const char*, std::int64_t> keys[] = {{"ab", 5}, {"a", -3}, {"B", 5}, {"a", 12}, {"ab", -3}};
  for (const auto& [map, tank] : keys) {
    rows.push_back(testing::row("win", 100));
    rows.back().map_name = map;
    rows.back().tank_id = tank;
    rows.back().arena_id = std::to_string(rows.size());
  }
  // Taken once the vector is complete, since a later push_back could move the rows that the
  // references point to.
  const RowRefs refs = row_refs(rows);

  auto maps = keyed_groups<std::string>(context, refs, [](const db::BattleRow& r) { return r.map_name; });
  std::vector<std::string> order;
  for (const auto& [key, group] : maps) order.push_back(key);
  // Plain byte order: the capital B comes before the small letters.
  EXPECT_EQ(order, (std::vector<std::string>{"B", "a", "ab"}));
  ASSERT_EQ(maps["ab"].rows.size(), 2u);
  EXPECT_EQ(maps["ab"].rows[0]->arena_id, "1");  // load order kept: the first row is the newest
  EXPECT_EQ(maps["ab"].rows[1]->arena_id, "5");
  EXPECT_EQ(maps["ab"].stats.battles, 2);
  EXPECT_EQ(maps["a"].stats.wins, 2);

  auto tanks = keyed_groups<std::int64_t>(context, refs, [](const db::BattleRow& r) { return r.tank_id; });
  std::vector<std::int64_t> ids;
  for (const auto& [key, group] : tanks) ids.push_back(key);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{-3, 5, 12}));
  // The pairs follow the key order -3, 5, 12, and as every row is a win, wins equal battles.
  EXPECT_EQ(win_pairs(tanks), (Pairs{{2, 2}, {2, 2}, {1, 1}}));
  // Keys beyond ASCII compare as unsigned bytes: after every ASCII text.
  std::vector<db::BattleRow> wide(2, testing::row("loss"));
  // The first byte, 0xC3, is 195 unsigned and sorts after "z" at 122; as a signed char it would be
  // negative and come first.
  wide[0].map_name = "\xC3\xA9";
  wide[1].map_name = "z";
  auto bytes = keyed_groups<std::string>(context, row_refs(wide), [](const db::BattleRow& r) { return r.map_name; });
  EXPECT_EQ(bytes.begin()->first, "z");
}

}  // namespace
}  // namespace vantrel::analytics
