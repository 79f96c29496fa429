// Thousands separators and point lists of the coaching texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/util/format.h"

namespace vantrel {
namespace {

// Halves round away from zero: 999.5 gives 1,000 and -0.5 gives -1, while -0.4 becomes a plain 0
// without a minus sign. NaN prints as 0, and values outside the signed 64-bit range, infinity
// included, are held at its ends instead of overflowing.
TEST(Format, Thousands) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1234.5, "1,235"},
      {999.4, "999"},
      {999.5, "1,000"},
      {1234567, "1,234,567"},
      {-1234.5, "-1,235"},
      {999, "999"},
      {-1234, "-1,234"},
      {0, "0"},
      {-0.4, "0"},
      {-0.5, "-1"},
      {1000, "1,000"},
      {999999.5, "1,000,000"},
      {std::nan(""), "0"},
      {1e300, "9,223,372,036,854,775,807"},
      {-1e300, "-9,223,372,036,854,775,808"},
      {std::numeric_limits<double>::infinity(), "9,223,372,036,854,775,807"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_thousands(c.value), c.text) << c.value;
}

TEST(Format, PointsKeepOrderAndNullTheNonFinite) {
  // Each coordinate is nulled on its own, so a pair keeps its finite half and its place in the
  // list.
  const Json j = points_to_json({{1.5, -2}, {std::nan(""), 3}, {4, std::numeric_limits<double>::infinity()}});
  EXPECT_EQ(to_compact(j), "[[1.5,-2.0],[null,3.0],[4.0,null]]");
  EXPECT_EQ(to_compact(points_to_json({})), "[]");
  EXPECT_EQ(to_compact(point_to_json(3.5, std::nan(""))), "[3.5,null]");
  EXPECT_EQ(to_compact(point_to_json(-std::numeric_limits<double>::infinity(), 2)), "[null,2.0]");
}

}  // namespace
}  // namespace vantrel
