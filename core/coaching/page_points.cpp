// The tank card and the choice of card by scope.
#include "core/coaching/page_points.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/coaching/coach.h"
#include "core/coaching/points_json.h"
#include "core/db/snapshot.h"
#include "core/pages/armor.h"
#include "core/util/format.h"

namespace vantrel::coaching {
namespace {

// A map needs this many battles in the tank before it can be named best or worst.
constexpr std::int64_t kMinMapBattles = 5;
// Applied separately to the hits received and the hits dealt, so one armor point can appear
// without the other.
constexpr std::int64_t kMinArmorHits = 15;
constexpr std::int64_t kMinComponentHits = 5;
constexpr double kGoodPenRate = 75;

// Only with an expected damage above 0: a document holding 0 would make the ratio infinite.
void add_damage_point(PagePointSet& set, const db::StatsContext& context, std::int64_t tank_id,
                      const analytics::BattleStats& tank) {
  if (tank.with_results == 0) return;  // no battle with its figures
  const auto it = context.expected.find(tank_id);
  // Written as a negated comparison so that a NaN expectation is turned away as well as 0 and
  // negative values.
  if (it == context.expected.end() || !(it->second.expDamage > 0)) return;
  const double expected = it->second.expDamage;
  // An average of 1500 against an expected 1200 gives 125, a good point; exactly 100 is still
  // good. The tone is decided on the unrounded ratio.
  const double r = tank.damage / expected * 100;
  set.points.push_back(make_page_point(
      r >= 100 ? Tone::Good : Tone::Bad, fmt::format("Damage is {}% of the expected for this tank", whole_text(r)),
      fmt::format("You average {} vs an expected {}.", format_thousands(tank.damage), format_thousands(expected)),
      "likely"));
}

// `rows` must already be narrowed to one tank, because the title says "in this tank". The point is
// neutral in tone, and its confidence comes from the gap between the best and the worst map, not
// from either map against the overall rate.
void add_map_point(PagePointSet& set, const db::StatsContext& context, const analytics::RowRefs& rows) {
  const auto pick = best_and_worst_group(
      context, rows, [](const db::BattleRow& r) { return std::string_view(r.map_display); }, kMinMapBattles);
  if (!pick) return;
  const double z = win_rate_gap_z(pick->best.wins, pick->best.battles, pick->worst.wins, pick->worst.battles);
  set.points.push_back(make_page_point(
      Tone::Info, fmt::format("Best map in this tank: {} ({})", pick->best_key, rate_text(pick->best.winrate)),
      fmt::format("Worst: {} ({}).", pick->worst_key, rate_text(pick->worst.winrate)), confidence_word(z)));
}

// Names the component with the highest penetration rate among those hit often enough. The total of
// received hits is checked first, so a small sample adds no point even if one component passes its
// own minimum.
void add_component_point(PagePointSet& set, const Json& armor) {
  const Json* received = member_of(armor, "received");
  const Json* total = member_of(received, "total");
  const auto hits = count_of(member_of(total, "hits"));
  if (!hits || *hits < kMinArmorHits) return;
  const Json* components = member_of(received, "components");
  if (!components || !components->is_array()) return;
  const Json* chosen = nullptr;
  std::optional<double> chosen_rate;
  for (const Json& c : *components) {
    const auto c_hits = count_of(member_of(c, "hits"));
    if (!c_hits || *c_hits < kMinComponentHits) continue;
    // With rates 40, none, 60 and 60 in list order, the last 60 is chosen. A component without a
    // rate can be chosen only while no numbered rate has been seen.
    const std::optional<double> rate = number_of(member_of(c, "pen_rate"));
    // A rate that is missing ranks below every number; the later of equals wins.
    const bool better = !chosen || (rate && (!chosen_rate || *rate >= *chosen_rate)) || (!rate && !chosen_rate);
    if (better) {
      // Points into `armor`, which has to stay unchanged until the sentence is built below.
      chosen = &c;
      chosen_rate = rate;
    }
  }
  if (!chosen) return;
  const Json* name = member_of(*chosen, "component");
  set.points.push_back(make_page_point(
      Tone::Bad,
      fmt::format("Your {} gets penetrated {}% of the time", text_of(name, ""), whole_text(chosen_rate.value_or(0))),
      fmt::format("{} hits on it in your replays. Overall {}% of hits on you penetrate.",
                  member_of(*chosen, "hits")->dump(), whole_text(number_of(member_of(total, "pen_rate")).value_or(0))),
      "likely"));
}

void add_pen_rate_point(PagePointSet& set, const Json& armor) {
  const Json* total = member_of(member_of(armor, "dealt"), "total");
  const Json* hits = member_of(total, "hits");
  const auto count = count_of(hits);
  if (!count || *count < kMinArmorHits) return;
  const std::optional<double> rate = number_of(member_of(total, "pen_rate"));
  // A missing rate is shown as 0 and gets the bad tone; exactly 75 is good.
  set.points.push_back(make_page_point(rate && *rate >= kGoodPenRate ? Tone::Good : Tone::Bad,
                                       fmt::format("{}% of your hits penetrate", whole_text(rate.value_or(0))),
                                       fmt::format("{} hits recorded in this tank.", hits->dump()), "likely"));
}

// Keeps the order of `rows`, on which tank_points_of relies when it takes the front row as the
// newest battle. The result holds pointers only, so the battles must outlive it.
analytics::RowRefs rows_of(const analytics::RowRefs& rows, std::int64_t tank_id) {
  analytics::RowRefs out;
  for (const db::BattleRow* r : rows) {
    if (r->tank_id == tank_id) out.push_back(r);
  }
  return out;
}

}  // namespace

// `detail` is a format text whose arguments are {0} the gap, {1} "above" or "below", {2} the
// overall win rate, {3} the damage here and {4} the overall damage; a caller may use just some of
// them. At 55 % here and 52 % overall, "{0} {1} your overall {2}." reads "3.0 points above your
// overall 52.0%.". The text is parsed at run time, so a malformed one throws instead of failing
// the build.
void add_win_rate_point(PagePointSet& set, const analytics::BattleStats& here, const analytics::BattleStats& overall,
                        std::string_view detail) {
  // Battles whose outcome is unknown (left before the end) have no win rate to compare.
  if (here.with_results == 0) return;
  const double d = here.winrate - overall.winrate;
  const double z = win_rate_z(here.wins, here.battles, overall.winrate);
  set.points.push_back(make_page_point(
      d >= 0 ? Tone::Good : Tone::Bad,
      fmt::format("{}: {} wins over {} battles", set.name, rate_text(here.winrate), here.battles),
      fmt::format(fmt::runtime(detail), gap_text(std::abs(d)), d >= 0 ? "above" : "below", rate_text(overall.winrate),
                  format_thousands(here.damage), format_thousands(overall.damage)),
      confidence_word(z)));
}

// Groups are visited in key order, and ties go to the later key for best but the earlier for
// worst. Rates A 50, B 60, C 60, D 50 give best C and worst A. Two groups of equal rate therefore
// still yield two different keys.
std::optional<GroupPick> best_and_worst_group(const db::StatsContext& context, const analytics::RowRefs& rows,
                                              std::string_view (*key_of)(const db::BattleRow&),
                                              std::int64_t min_battles) {
  // The keys are views, and the returned pick carries them on, so `key_of` must return text owned
  // by the battle row and never by a temporary.
  std::map<std::string_view, analytics::RowRefs> groups;
  for (const db::BattleRow* r : rows) groups[key_of(*r)].push_back(r);
  std::optional<GroupPick> pick;
  int kept = 0;
  for (const auto& [key, group] : groups) {
    if (static_cast<std::int64_t>(group.size()) < min_battles) continue;
    const analytics::BattleStats stats = analytics::aggregate_stats(context, group);
    ++kept;
    if (!pick) {
      pick = GroupPick{key, stats, key, stats};
      continue;
    }
    if (stats.winrate >= pick->best.winrate) {
      pick->best_key = key;
      pick->best = stats;
    }
    if (stats.winrate < pick->worst.winrate) {
      pick->worst_key = key;
      pick->worst = stats;
    }
  }
  // One group alone would be both best and worst, which compares nothing.
  if (kept < 2) return std::nullopt;
  return pick;
}

PagePointSet tank_points_of(const db::StatsContext& context, const analytics::RowRefs& rows, std::int64_t tank_id,
                            const Json& armor) {
  const analytics::RowRefs tank_rows = rows_of(rows, tank_id);
  PagePointSet set;
  set.scope = "tank";
  // A tank the tanks table does not know yet is named from its newest battle's vehicle tag, as the
  // Tanks page names it.
  set.name = db::tank_name(context, tank_id, tank_rows.empty() ? std::string_view() : tank_rows.front()->tank_tag);
  // Without battles the card has just its scope and name, and `armor` is never read.
  if (tank_rows.empty()) return set;
  // Taken over all the given rows, this tank's own battles included, so `rows` must not be
  // narrowed to the tank by the caller.
  const analytics::BattleStats overall = analytics::aggregate_stats(context, rows);
  const analytics::BattleStats tank = analytics::aggregate_stats(context, tank_rows);
  set.battles = tank.battles;
  add_win_rate_point(set, tank, overall, "{0} {1} your overall {2}.");
  add_damage_point(set, context, tank_id, tank);
  add_map_point(set, context, tank_rows);
  add_component_point(set, armor);
  add_pen_rate_point(set, armor);
  return set;
}

Result<PagePointSet> tank_points(db::Connection& conn, const db::Filter& filter, std::int64_t tank_id) {
  VT_TRY(db::PageBattles page, db::page_battles(conn, filter));
  Json armor;
  // The armor figures are computed only when the filter holds a battle in this tank. Otherwise
  // `armor` stays null, which is fine because tank_points_of returns before using it.
  if (std::any_of(page.rows.begin(), page.rows.end(), [&](const db::BattleRow* r) { return r->tank_id == tank_id; })) {
    // Narrowing a copy leaves the caller's filter as it was, and the page above keeps every tank
    // for the overall figures.
    db::Filter one_tank = analytics::clone_filter(filter);
    one_tank.tank_id = tank_id;
    VT_TRY(armor, pages::compute_armor(conn, std::move(one_tank)));
  }
  return tank_points_of(page.context(), page.rows, tank_id, armor);
}

// An id that is absent or not an exact integer becomes 0, so unless a battle carries tank id 0 the
// card comes out without points.
std::int64_t extra_tank_id(const Json& extra) {
  const Json* id = member_of(extra, "tank_id");
  return id ? json_exact_i64(*id).value_or(0) : 0;
}

// `extra` is read only for the tank and map scopes, and `now` only for the coach report. Any scope
// other than the three named ones, the empty text included, gets that report and not an error.
Result<Json> build_page_points(db::Connection& conn, std::string_view scope, const db::Filter& filter,
                               const Json& extra, std::int64_t now) {
  if (scope == "tank") {
    VT_TRY(PagePointSet set, tank_points(conn, filter, extra_tank_id(extra)));
    return set.to_json();
  }
  if (scope == "map") {
    const Json* map = member_of(extra, "map");
    VT_TRY(PagePointSet set, map_points(conn, filter, text_of(map, "")));
    return set.to_json();
  }
  if (scope == "platoon") return platoon_points(conn, filter);
  return build_coach_report(conn, analytics::clone_filter(filter), now);
}

}  // namespace vantrel::coaching
