/*
 * Turns win counts and plain numbers into the parts of a findings card. The two tests give an
 * absolute z value, confidence_word grades it, and the text helpers write the figures that go into
 * a point's title and detail. make_page_point packs one point and to_json the whole card. Nothing
 * is shared between calls: each function works from its arguments or its own object alone.
 */
#include "core/coaching/findings.h"

#include <fmt/format.h>

#include <cmath>

namespace vantrel::coaching {

std::string_view tone_word(Tone tone) {
  switch (tone) {
    case Tone::Good:
      return "good";
    case Tone::Bad:
      return "bad";
    case Tone::Info:
      break;
  }
  return "info";
}

PagePoint make_page_point(Tone tone, std::string title, std::string detail, std::string_view confidence) {
  Json point = Json::object();
  point["tone"] = std::string(tone_word(tone));
  point["title"] = std::move(title);
  point["detail"] = std::move(detail);
  point["confidence"] = std::string(confidence);
  return point;
}

Json PagePointSet::to_json() const {
  Json out = Json::object();
  out["battles"] = battles;
  out["name"] = name;
  out["points"] = Json(points);
  out["scope"] = scope;
  return out;
}

std::string_view confidence_word(double z) {
  if (z >= 2.58) return "strong";
  if (z >= 1.96) return "likely";
  return "weak";
}

// With 60 wins in 100 battles against 50 %, the variance is 0.0025, the standard error 0.05 and z
// is 0.1 / 0.05 = 2, which confidence_word calls "likely". The sign is dropped, so callers must
// get the direction from the rates themselves.
double win_rate_z(std::int64_t wins, std::int64_t battles, double reference_percent) {
  const double p = reference_percent / 100.0;
  if (battles < 1) return 0;
  const double n = static_cast<double>(battles);
  const double variance = (1 - p) * p / n;
  if (variance == 0) return 0;
  return std::abs(static_cast<double>(wins) / n - p) / std::sqrt(variance);
}

double win_rate_gap_z(std::int64_t wins_a, std::int64_t battles_a, std::int64_t wins_b, std::int64_t battles_b) {
  if (battles_a < 1 || battles_b < 1) return 0;
  const double wa = static_cast<double>(wins_a);
  const double na = static_cast<double>(battles_a);
  const double wb = static_cast<double>(wins_b);
  const double nb = static_cast<double>(battles_b);
  const double q = (wa + wb) / (na + nb);
  const double variance = q * (1 - q) * (1 / na + 1 / nb);
  // Two groups that both won everything, or nothing, have no spread, and the division below would
  // be 0 / 0.
  if (variance == 0) return 0;
  return std::abs(wa / na - wb / nb) / std::sqrt(variance);
}

std::string rate_text(double percent) { return fmt::format("{:.1f}%", percent); }

std::string gap_text(double points) { return fmt::format("{:.1f} points", points); }

std::string whole_text(double value) { return fmt::format("{:.0f}", value); }

std::string number_text(double value) { return fmt::format("{}", value); }

}  // namespace vantrel::coaching
