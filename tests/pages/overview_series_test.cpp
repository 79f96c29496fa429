// The overview's chart series, written as text, reads as the points it stands for.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/db/loader.h"
#include "core/pages/overview.h"

namespace vantrel::pages {
namespace {

// Compares whole strings rather than parsed values, so the key order, number format and spelling
// of null in the appended text must match what dump() writes.
TEST(OverviewSeries, TextIsTheDumpOfItsPoints) {
  struct Point {
    std::int64_t assist, damage, ts, xp;
    const char* result;
    std::optional<double> wn8;
  };
  // Covers the edges of number writing: zeros, a negative, both ends of the 64-bit range, and an
  // absent wn8 beside a NaN one. Loss, draw and unknown all have to come out as win false.
  const std::vector<Point> points = {
      {0, 0, 0, 0, "win", std::nullopt},
      {-5, 1200, 1700000000, 900, "loss", 1512.345678},
      {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(), 1, 2, "draw", 0.0},
      {3, 4, 5, 6, "win", std::nan("")},
      {7, 8, 9, 10, "unknown", -0.5},
      {11, 12, 13, 14, "win", 2000.0},
  };
  // Sized once before the loop, because refs keeps pointers into this vector and growing it later
  // would leave them dangling.
  std::vector<db::BattleRow> rows(points.size());
  analytics::RowRefs refs;
  for (std::size_t i = 0; i < points.size(); ++i) {
    rows[i].assist = points[i].assist;
    rows[i].damage = points[i].damage;
    rows[i].ts = points[i].ts;
    rows[i].xp = points[i].xp;
    rows[i].result = points[i].result;
    rows[i].wn8 = points[i].wn8;
    refs.push_back(&rows[i]);
  }
  Json expected = Json::array();
  for (auto it = refs.rbegin(); it != refs.rend(); ++it) {  // oldest first: the rows come newest first
    const db::BattleRow& r = **it;
    expected.push_back(Json{{"assist", r.assist},
                            {"damage", r.damage},
                            {"ts", r.ts},
                            {"win", r.result == "win"},
                            {"wn8", json_number(r.wn8)},
                            {"xp", r.xp}});
  }
  std::string text;
  append_overview_series(text, refs);
  EXPECT_EQ(text, expected.dump());
  std::string none;
  // No rows still give a complete, empty array.
  append_overview_series(none, {});
  EXPECT_EQ(none, "[]");
}

}  // namespace
}  // namespace vantrel::pages
