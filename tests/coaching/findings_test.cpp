// The confidence words, the two win-count tests, the number texts of the finding sentences and
// the JSON form of a findings card.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/coaching/findings.h"
#include "core/util/format.h"

namespace vantrel::coaching {
namespace {

TEST(Findings, ConfidenceWordsAtTheirBounds) {
  const struct {
    double z;
    const char* word;
  } cases[] = {
      {1.9599, "weak"}, {1.96, "likely"}, {2.5799, "likely"},     {2.58, "strong"},
      {0, "weak"},      {100, "strong"},  {std::nan(""), "weak"},
  };
  for (const auto& c : cases) EXPECT_EQ(confidence_word(c.z), c.word) << c.z;
}

TEST(Findings, WinRateTests) {
  // One sample: the variance comes from the reference share.
  EXPECT_EQ(win_rate_z(0, 0, 50), 0);
  EXPECT_EQ(win_rate_z(5, 10, 100), 0);
  EXPECT_EQ(win_rate_z(5, 10, 0), 0);
  EXPECT_NEAR(win_rate_z(30, 50, 50), std::sqrt(2.0), 1e-12);
  EXPECT_EQ(confidence_word(win_rate_z(30, 50, 50)), "weak");
  // Below the reference counts the same as above it.
  EXPECT_NEAR(win_rate_z(20, 50, 50), std::sqrt(2.0), 1e-12);
  // Against 60 %, 30 of 50 is exactly on it; the group's own share would give the same here,
  // 40 of 50 tells the two apart: |0.8 - 0.6| / sqrt(0.24 / 50).
  EXPECT_EQ(win_rate_z(30, 50, 60), 0);
  EXPECT_NEAR(win_rate_z(40, 50, 60), 0.2 / std::sqrt(0.24 / 50), 1e-12);

  // Pooled two samples.
  EXPECT_EQ(win_rate_gap_z(10, 10, 20, 20), 0);  // pooled share 1
  EXPECT_EQ(win_rate_gap_z(0, 10, 0, 20), 0);    // pooled share 0
  EXPECT_EQ(win_rate_gap_z(3, 0, 2, 5), 0);
  EXPECT_EQ(win_rate_gap_z(3, 5, 2, 0), 0);
  EXPECT_NEAR(win_rate_gap_z(30, 50, 20, 50), 2.0, 1e-12);
  EXPECT_EQ(win_rate_gap_z(20, 50, 30, 50), win_rate_gap_z(30, 50, 20, 50));
  EXPECT_EQ(confidence_word(win_rate_gap_z(30, 50, 20, 50)), "likely");
  // Groups of different sizes: q = 40/100, var = 0.24 * (1/20 + 1/80).
  EXPECT_NEAR(win_rate_gap_z(15, 20, 25, 80), (0.75 - 0.3125) / std::sqrt(0.24 * (1.0 / 20 + 1.0 / 80)), 1e-12);
}

TEST(Findings, NumberTextsRoundTiesToEvenButThousandsHalfAway) {
  EXPECT_EQ(rate_text(52.25), "52.2%");
  EXPECT_EQ(rate_text(52.26), "52.3%");
  EXPECT_EQ(gap_text(3.35), "3.4 points");  // 3.35 is stored a little above
  EXPECT_EQ(gap_text(-1.04), "-1.0 points");
  EXPECT_EQ(whole_text(0.5), "0");
  EXPECT_EQ(whole_text(1.5), "2");
  EXPECT_EQ(whole_text(23.4), "23");
  EXPECT_EQ(format_thousands(0.5), "1");
  EXPECT_EQ(number_text(5.0), "5");
  EXPECT_EQ(number_text(2.5), "2.5");
  EXPECT_EQ(number_text(0.1), "0.1");
  EXPECT_EQ(number_text(1234.0), "1234");
}

TEST(Findings, PointsAndCardsKeepEveryKeyInByteOrder) {
  const PagePoint p = make_page_point(Tone::Bad, "Few wins", "", confidence_word(2.0));
  EXPECT_EQ(p.dump(), R"({"confidence":"likely","detail":"","title":"Few wins","tone":"bad"})");
  EXPECT_EQ(make_page_point(Tone::Good, "a", "b", "strong")["tone"], "good");
  EXPECT_EQ(make_page_point(Tone::Info, "a", "b", "weak")["tone"], "info");

  PagePointSet set;
  set.scope = "tank";
  set.name = "T-34";
  set.battles = 12;
  set.points.push_back(make_page_point(Tone::Info, "second added", "x", "weak"));
  set.points.push_back(make_page_point(Tone::Good, "first by name", "y", "strong"));
  EXPECT_EQ(set.to_json().dump(),
            R"({"battles":12,"name":"T-34","points":[{"confidence":"weak","detail":"x","title":"second added",)"
            R"("tone":"info"},{"confidence":"strong","detail":"y","title":"first by name","tone":"good"}],)"
            R"("scope":"tank"})");
  EXPECT_EQ(PagePointSet{}.to_json().dump(), R"({"battles":0,"name":"","points":[],"scope":""})");
}

}  // namespace
}  // namespace vantrel::coaching
