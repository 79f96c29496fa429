// The pieces every coaching text is made of: one point of a findings card and the card of one
// subject, the confidence word of a z value, the two win-count tests behind it, and the number
// texts of the sentences (whole numbers with thousands groups live in core/util/format).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.h"

namespace vantrel::coaching {

// Whether a point is good news, a warning or neutral.
enum class Tone { Good, Bad, Info };
std::string_view tone_word(Tone tone);

// One point of a findings card: {confidence, detail, title, tone} (keys in byte order). `title`
// is one line, `detail` the sentences with the numbers behind it; `confidence` is a word of
// confidence_word.
using PagePoint = Json;
PagePoint make_page_point(Tone tone, std::string title, std::string detail, std::string_view confidence);

// The findings card of one tank or one map: {battles, name, points, scope}.
struct PagePointSet {
  std::string scope;  // "tank" or "map"
  std::string name;   // the subject's display name
  std::int64_t battles = 0;
  std::vector<PagePoint> points;  // in the order they were added

  Json to_json() const;
};

// "strong" at z >= 2.58, "likely" at z >= 1.96, else "weak" (NaN included).
std::string_view confidence_word(double z);

// The one-sample z value of `wins` of `battles` against a reference win rate in percent; 0 for no
// battles and for a reference of 0 or 100 %.
double win_rate_z(std::int64_t wins, std::int64_t battles, double reference_percent);

// The pooled two-sample z value between two groups of battles; 0 when either group is empty or
// the pooled share is 0 or 1. The same whichever group comes first.
double win_rate_gap_z(std::int64_t wins_a, std::int64_t battles_a, std::int64_t wins_b, std::int64_t battles_b);

// The number texts of the finding sentences, rounded ties-to-even on the stored value:
// a win rate "52.3%", a gap between two of them "3.4 points", a whole percentage "23", and any
// other value as the shortest text that reads back the same ("5", "2.5").
std::string rate_text(double percent);
std::string gap_text(double points);
std::string whole_text(double value);
std::string number_text(double value);

}  // namespace vantrel::coaching
