// The platoon card: duo and trio play and each regular mate against solo play, the best and the
// weakest class mix, and each member's style, read from the platoons and platoon roles answers.
#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "core/coaching/page_points.h"
#include "core/coaching/points_json.h"
#include "core/lineups/platoon_roles.h"
#include "core/pages/platoons.h"
#include "core/util/format.h"

namespace vantrel::coaching {
namespace {

// A double because the group counts are read from JSON as floats; the mate limit below is an
// integer because count_of gives one.
constexpr double kMinGroupBattles = 10;
constexpr std::int64_t kMinMateBattles = 10;
constexpr int kMaxMatePoints = 6;
constexpr std::size_t kMaxProfiles = 4;

// A number member as a float; missing or not a number reads as 0.
double number_at(const Json& object, std::string_view key) { return number_of(member_of(object, key)).value_or(0); }

// A count read as a float, for the win-count test (saturating, NaN as 0).
std::int64_t count_from(double value) {
  // Written as a negated test so that NaN, for which every comparison is false, gives 0 along with
  // zero and negative values.
  if (!(value > 0)) return 0;
  // The bound lies just under 2^63 (about 9.223e18). Converting a double beyond the integer's
  // range is undefined, so large values stop here.
  if (value >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(value);
}

// The mate's battles when they are a whole number of at least 10.
std::optional<std::int64_t> mate_battles(const Json& row) {
  const auto n = count_of(member_of(row, "battles"));
  if (!n || *n < kMinMateBattles) return std::nullopt;
  return n;
}

// The solo figures the size and mate points compare with. They stay 0 when the answer has no solo
// group, and add_size_points then makes no point.
struct Solo {
  double battles = 0;
  double wins = 0;
  double winrate = 0;
};

void add_size_points(std::vector<PagePoint>& points, const Json& platoons, const Solo& solo) {
  const std::pair<const char*, const char*> sizes[] = {{"duo", "a duo"}, {"trio", "a trio"}};
  for (const auto& [key, label] : sizes) {
    const Json* group = member_of(platoons, key);
    // Stands in for a missing group, whose battles then read as 0 and fail the minimum below. It
    // must live as long as `g`, which may refer to it.
    const Json empty = Json::object();
    const Json& g = group ? *group : empty;
    const double n = number_at(g, "battles");
    const double w = number_at(g, "wins");
    if (!(solo.battles >= kMinGroupBattles && n >= kMinGroupBattles)) continue;
    const double z = win_rate_gap_z(count_from(w), count_from(n), count_from(solo.wins), count_from(solo.battles));
    const double winrate = number_at(g, "winrate");
    // In percentage points: 56 as a duo against 51 solo gives 5 and a good tone. An exact tie
    // counts as good as well.
    const double d = winrate - solo.winrate;
    points.push_back(
        make_page_point(d >= 0 ? Tone::Good : Tone::Bad,
                        fmt::format("As {} you win {} vs {} solo", label, rate_text(winrate), rate_text(solo.winrate)),
                        fmt::format("{} battles as {}, {} solo; difference {}.", format_thousands(n), label,
                                    format_thousands(solo.battles), gap_text(std::abs(d))),
                        confidence_word(z)));
  }
}

void add_mate_points(std::vector<PagePoint>& points, const Json& platoons, const Solo& solo) {
  const Json* mates = member_of(platoons, "mates");
  if (!mates || !mates->is_array()) return;
  // Counts the points made, not the mates looked at, so mates skipped for too few battles or no
  // comparison do not use up the six places. The answer's order decides who comes first.
  int made = 0;
  for (const Json& row : *mates) {
    if (made >= kMaxMatePoints) break;
    const auto n = mate_battles(row);
    if (!n) continue;
    // Without solo battles there is nothing to compare the mate with.
    const Json* delta = member_of(row, "wr_delta_vs_solo");
    if (!delta || !delta->is_number()) continue;
    const double d = delta->get<double>();
    const Json* stats = member_of(row, "stats");
    const Json empty = Json::object();
    const Json& s = stats ? *stats : empty;
    // The wins come from the mate's `stats`, but the battles from the row itself, the same number
    // the title shows.
    const double z =
        win_rate_gap_z(count_from(number_at(s, "wins")), *n, count_from(solo.wins), count_from(solo.battles));
    points.push_back(make_page_point(
        d >= 0 ? Tone::Good : Tone::Bad,
        fmt::format("With {}: {} wins over {} battles", text_of(member_of(row, "name"), "?"),
                    rate_text(number_at(s, "winrate")), *n),
        fmt::format("{} {} than your solo win rate.", gap_text(std::abs(d)), d >= 0 ? "better" : "worse"),
        confidence_word(z)));
    ++made;
  }
}

// All three keys must be present because add_mix_point looks up `combo` and `battles` directly.
// Their types are not checked: a `winrate` that is no number reads as 0.
bool combo_row(const Json* row) {
  return row && row->is_object() && row->contains("combo") && row->contains("winrate") && row->contains("battles");
}

std::string combo_text(const Json& row) { return text_of(member_of(row, "combo"), ""); }

void add_mix_point(std::vector<PagePoint>& points, const Json& roles) {
  const Json* best = member_of(roles, "best_combo");
  const Json* worst = member_of(roles, "worst_combo");
  // The null checks in combo_row must come before the dereferences. When best and worst are the
  // same mix there is nothing to contrast, so no point is made.
  if (!combo_row(best) || !combo_row(worst) || (*best)["combo"] == (*worst)["combo"]) return;
  points.push_back(make_page_point(
      Tone::Info,
      fmt::format("Best class mix: {} ({}% wins, {} battles)", combo_text(*best),
                  whole_text(number_at(*best, "winrate")), (*best)["battles"].dump()),
      fmt::format("Weakest mix: {} ({}% wins, {} battles). Ranked by the cautious end of each 95% range.",
                  combo_text(*worst), whole_text(number_at(*worst, "winrate")), (*worst)["battles"].dump()),
      "weak"));
}

// `first` tracks whether a text was written, rather than testing `out` for emptiness, so an empty
// text still takes its place: "" and "x" join with ", " to ", x".
std::string texts_joined(const Json* list, std::string_view separator) {
  std::string out;
  if (!list || !list->is_array()) return out;
  bool first = true;
  for (const Json& v : *list) {
    if (!v.is_string()) continue;
    if (!first) out += separator;
    out += v.get<std::string>();
    first = false;
  }
  return out;
}

// Agrees with texts_joined on what counts: entries that are not texts are ignored, while an empty
// text does count.
bool has_text(const Json* list) {
  if (!list || !list->is_array()) return false;
  for (const Json& v : *list) {
    if (v.is_string()) return true;
  }
  return false;
}

void add_style_points(std::vector<PagePoint>& points, const Json& roles) {
  const Json* players = member_of(roles, "players");
  if (!players || !players->is_array()) return;
  std::size_t seen = 0;
  for (const Json& p : *players) {
    // Counts every player looked at, including those skipped below, so a fifth player is not
    // reached even if an earlier one gave no point.
    if (seen++ >= kMaxProfiles) break;
    const Json* style = member_of(p, "style");
    const Json* tips = member_of(p, "tips");
    // Either list is enough. A player with tips but no style is titled "mixed style"; one with a
    // style but no tips gets an empty detail.
    if (!has_text(style) && !has_text(tips)) continue;
    const Json* me = member_of(p, "is_me");
    // Only a real boolean true makes the player "You"; a 1 or a text falls back to the name.
    const std::string who = me && me->is_boolean() && me->get<bool>() ? "You" : text_of(member_of(p, "name"), "?");
    std::string styles = texts_joined(style, ", ");
    if (!has_text(style)) styles = "mixed style";
    points.push_back(
        make_page_point(Tone::Info, fmt::format("{}: {}", who, styles), texts_joined(tips, " "), "likely"));
  }
}

}  // namespace

Json platoon_points_of(const Json& platoons, const Json& roles) {
  const Json* solo_json = member_of(platoons, "solo");
  Solo solo;
  if (solo_json) {
    solo.battles = number_at(*solo_json, "battles");
    solo.wins = number_at(*solo_json, "wins");
    solo.winrate = number_at(*solo_json, "winrate");
  }
  std::vector<PagePoint> points;
  // The order of these calls is the order of the points on the card. `solo` must be filled before
  // the first two, which compare against it.
  add_size_points(points, platoons, solo);
  add_mate_points(points, platoons, solo);
  add_mix_point(points, roles);
  add_style_points(points, roles);
  const Json* platoon = member_of(platoons, "platoon");
  const Json* battles = platoon ? member_of(*platoon, "battles") : nullptr;
  Json out = Json::object();
  // Passed on as it stands in the answer, whatever its type, and null when the platoon group or
  // its count is missing.
  out["battles"] = battles ? *battles : Json(nullptr);
  out["name"] = "Platoons";
  out["points"] = Json(std::move(points));
  out["scope"] = "platoon";
  return out;
}

Result<Json> platoon_points(db::Connection& conn, const db::Filter& filter) {
  // Each page gets its own copy of the filter. The roles are computed only once the platoons have
  // succeeded.
  VT_TRY(Json platoons, pages::compute_platoons(conn, analytics::clone_filter(filter)));
  VT_TRY(Json roles, lineups::compute_platoon_roles(conn, analytics::clone_filter(filter)));
  return platoon_points_of(platoons, roles);
}

}  // namespace vantrel::coaching
