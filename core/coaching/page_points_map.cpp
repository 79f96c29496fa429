// The map card: the map against the user's overall figures, its spawn sides and classes, and the
// squares of its heat maps where the user deals damage, dies and wins.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "core/coaching/page_points.h"
#include "core/coaching/points_json.h"
#include "core/db/map_names.h"
#include "core/db/snapshot.h"
#include "core/db/tanks.h"
#include "core/pages/heatmap.h"
#include "core/util/format.h"

namespace vantrel::coaching {
namespace {

// Both this and the class limit count the battles of each group by itself: eight from spawn 1 and
// seven from spawn 2 give no spawn point.
constexpr std::int64_t kMinSideBattles = 8;
constexpr std::int64_t kMinClassBattles = 8;
constexpr double kMinDeathsInSquares = 4;
constexpr std::size_t kMinWinSquares = 3;
// In percentage points between the best and the worst square, so 58% against 49% is too close to
// be shown.
constexpr double kMinWinSquareGap = 10;
constexpr double kMinWinSquareSamples = 30;
constexpr std::size_t kMaxWinSquares = 100;
// Compared with `life_time`. The title in add_early_death_point says "first 3 minutes" in words,
// so the two must change together.
constexpr std::int64_t kEarlyDeathSeconds = 180;
constexpr double kMinEarlyShare = 15;
constexpr double kEarlyShareMargin = 5;

// "A" to "K" (without "I") from the north row down, as the game's map grid names its rows.
constexpr std::string_view kRowLetters = "ABCDEFGHJK";

// Rows count from the south and columns from the west, both from 0. Column 0, row 9 gives index 0
// and so "A1"; column 9, row 0 gives index 9 and (9 + 1) % 10 = 0, so "K0". A row above 9 is held
// at "A" and a column above 9 wraps round. The row must not be negative, since the index would
// then run past the ten letters.
std::string square_name(std::int64_t column, std::int64_t row) {
  const std::int64_t index = row > 9 ? 0 : 9 - row;
  std::string name(1, kRowLetters[static_cast<std::size_t>(index)]);
  name += static_cast<char>('0' + (column + 1) % 10);
  return name;
}

std::string joined_names(const std::vector<HeatSquare>& squares) {
  std::string out;
  for (const HeatSquare& s : squares) {
    if (!out.empty()) out += ", ";
    out += s.name;
  }
  return out;
}

// The limit is exclusive: a death at exactly 180 does not count, and a survived battle does not
// count however short it was.
bool early_death(const db::BattleRow& r) { return !r.survived && r.life_time < kEarlyDeathSeconds; }

double early_share(const analytics::RowRefs& rows) {
  const auto early = std::count_if(rows.begin(), rows.end(), [](const db::BattleRow* r) { return early_death(*r); });
  // With no rows the divisor becomes 1, so the share is 0 instead of a division by zero.
  const auto count = rows.empty() ? 1 : rows.size();
  return 100.0 * static_cast<double>(early) / static_cast<double>(count);
}

// Splits the battles by `team` and tests the gap between the two win rates. A row whose team is
// neither 1 nor 2 belongs to no side and is left out of both figures.
void add_spawn_point(PagePointSet& set, const db::StatsContext& context, const analytics::RowRefs& rows) {
  analytics::RowRefs one, two;
  for (const db::BattleRow* r : rows) {
    if (r->team == 1) one.push_back(r);
    if (r->team == 2) two.push_back(r);
  }
  if (static_cast<std::int64_t>(one.size()) < kMinSideBattles ||
      static_cast<std::int64_t>(two.size()) < kMinSideBattles)
    return;
  const analytics::BattleStats s1 = analytics::aggregate_stats(context, one);
  const analytics::BattleStats s2 = analytics::aggregate_stats(context, two);
  const double z = win_rate_gap_z(s1.wins, s1.battles, s2.wins, s2.battles);
  // Strictly greater, so with equal win rates spawn 1 is named first as the better side.
  const bool second = s2.winrate > s1.winrate;
  const analytics::BattleStats& better = second ? s2 : s1;
  const analytics::BattleStats& worse = second ? s1 : s2;
  const std::string_view word = confidence_word(z);
  // The tone follows the test: a gap that may well be chance ("weak") is only information, while a
  // firmer one is shown as bad.
  set.points.push_back(
      make_page_point(word == "weak" ? Tone::Info : Tone::Bad,
                      fmt::format("Spawn {} wins {} vs {} from spawn {}", second ? 2 : 1, rate_text(better.winrate),
                                  rate_text(worse.winrate), second ? 1 : 2),
                      fmt::format("{} battles from spawn 1 and {} from spawn 2.", s1.battles, s2.battles), word));
}

void add_class_point(PagePointSet& set, const db::StatsContext& context, const analytics::RowRefs& rows) {
  // The key is a view into each row's `tank_type`, so the rows must outlive `pick`. The lambda
  // captures nothing, because the parameter is a plain function pointer.
  const auto pick = best_and_worst_group(
      context, rows, [](const db::BattleRow& r) { return std::string_view(r.tank_type); }, kMinClassBattles);
  if (!pick) return;
  const double z = win_rate_gap_z(pick->best.wins, pick->best.battles, pick->worst.wins, pick->worst.battles);
  set.points.push_back(make_page_point(
      Tone::Info,
      fmt::format("Best class here: {} ({})", db::role_class_label(pick->best_key), rate_text(pick->best.winrate)),
      fmt::format("Worst: {} at {} ({} vs {} battles).", db::role_class_label(pick->worst_key),
                  rate_text(pick->worst.winrate), pick->best.battles, pick->worst.battles),
      confidence_word(z)));
}

// Lists the squares in the order given, largest first when they come from top_heat_squares. The
// confidence is a fixed "likely", as no test is run here.
void add_damage_squares_point(PagePointSet& set, const std::vector<HeatSquare>& squares) {
  if (squares.empty()) return;
  std::string detail;
  for (const HeatSquare& s : squares) {
    if (!detail.empty()) detail += "; ";
    detail +=
        fmt::format("{} {} damage ({}% of your damage here)", s.name, format_thousands(s.value), whole_text(s.share));
  }
  detail += ".";
  set.points.push_back(
      make_page_point(Tone::Good, "You deal most damage from " + joined_names(squares), std::move(detail), "likely"));
}

void add_death_squares_point(PagePointSet& set, const std::vector<HeatSquare>& squares) {
  double deaths = 0;
  for (const HeatSquare& s : squares) deaths += s.value;
  // The sum covers only the squares passed in, not every death on the map: three squares with 2, 1
  // and 1 deaths reach the limit of 4. An empty list sums to 0 and stops here, and the negated
  // test also turns away NaN.
  if (!(deaths >= kMinDeathsInSquares)) return;
  std::string detail;
  for (const HeatSquare& s : squares) {
    if (!detail.empty()) detail += "; ";
    detail += fmt::format("{} {} deaths ({}%)", s.name, number_text(s.value), whole_text(s.share));
  }
  detail += ".";
  set.points.push_back(
      make_page_point(Tone::Bad, "You die most often in " + joined_names(squares), std::move(detail), "likely"));
}

// Looks for the extremes in one pass, since the "winrate" squares are not sorted by value. Values
// of 62, 55 and 48 give a gap of 14 and make a point; 55, 52 and 48 give 7 and make none.
void add_win_squares_point(PagePointSet& set, const std::vector<HeatSquare>& squares) {
  if (squares.size() < kMinWinSquares) return;
  const HeatSquare* best = &squares.front();
  const HeatSquare* worst = &squares.front();
  for (const HeatSquare& s : squares) {
    // `>=` takes the last of equal best squares, and `<` below keeps the first of equal worst
    // ones.
    if (s.value >= best->value) best = &s;
    if (s.value < worst->value) worst = &s;
  }
  if (!(best->value - worst->value >= kMinWinSquareGap)) return;
  set.points.push_back(make_page_point(
      Tone::Info,
      fmt::format("Battles where you spend time in {} go best ({}% wins)", best->name, whole_text(best->value)),
      fmt::format("Time in {} goes with {}% wins. Zone win rates show correlation, not cause.", worst->name,
                  whole_text(worst->value)),
      "weak"));
}

void add_early_death_point(PagePointSet& set, const analytics::RowRefs& here, const analytics::RowRefs& all) {
  const double here_share = early_share(here);
  const double all_share = early_share(all);
  // The share must be high in itself and also stand out from the overall one. With 20% here, 14%
  // overall passes (20 > 19) but 15% does not (20 > 20 is false). `all` includes this map's
  // battles too.
  if (!(here_share >= kMinEarlyShare && here_share > all_share + kEarlyShareMargin)) return;
  set.points.push_back(make_page_point(
      Tone::Bad, fmt::format("You die in the first 3 minutes in {}% of battles here", whole_text(here_share)),
      fmt::format("Across all maps it is {}%. Slow down the opening on this map.", whole_text(all_share)), "likely"));
}

// Keeps the order of `rows`, which display_name relies on to find the newest battle in front. The
// map name must match exactly.
analytics::RowRefs rows_on(const analytics::RowRefs& rows, std::string_view map) {
  analytics::RowRefs out;
  for (const db::BattleRow* r : rows) {
    if (r->map_name == map) out.push_back(r);
  }
  return out;
}

// Tries the newest battle's own display name, then the name table, and last the identifier itself,
// so an unknown map still gets a heading.
std::string display_name(const analytics::RowRefs& here, std::string_view map) {
  if (!here.empty()) return here.front()->map_display;
  if (auto name = db::map_display_name(map)) return *name;
  return std::string(map);
}

}  // namespace

std::vector<HeatSquare> top_heat_squares(const Json& heatmap, std::string_view layer, std::size_t count) {
  std::vector<HeatSquare> squares;
  if (!heatmap.is_object()) return squares;
  // A missing total reads as 0, which later makes the shares 0 rather than dropping the squares.
  const double total = number_of(member_of(heatmap, "total")).value_or(0);
  const bool winrate = layer == "winrate";
  const Json* cells = member_of(heatmap, "cells");
  if (!cells || !cells->is_array()) return squares;
  for (const Json& cell : *cells) {
    // Each cell needs its first four members; further ones are ignored.
    if (!cell.is_array() || cell.size() < 4) continue;
    const auto column = count_of(&cell[0]);
    const auto row = count_of(&cell[1]);
    if (!column || !row || !cell[2].is_number() || !cell[3].is_number()) continue;
    const double value = cell[2].get<double>();
    const double weight = cell[3].get<double>();
    HeatSquare s;
    s.name = square_name(*column, *row);
    s.value = value;
    // A value of 300 in a total of 1200 gives a share of 25. For "winrate" the field carries the
    // sample count instead, as a share of summed win rates would mean nothing.
    s.share = winrate ? weight : (total > 0 ? value / total * 100.0 : 0);
    if (winrate && !(weight >= kMinWinSquareSamples)) continue;
    squares.push_back(std::move(s));
  }
  // This layer stays unsorted, so the cut below keeps the first hundred squares in the answer's
  // order, not the hundred best.
  if (winrate) {
    count = kMaxWinSquares;
  } else {
    // A stable sort keeps equal squares in the answer's order, so which of them survives the cut
    // does not vary.
    std::stable_sort(squares.begin(), squares.end(),
                     [](const HeatSquare& a, const HeatSquare& b) { return a.value > b.value; });
  }
  // Only ever shrinks: resizing a shorter list up to `count` would add nameless squares with zero
  // values.
  if (squares.size() > count) squares.resize(count);
  return squares;
}

std::vector<HeatSquare> top_heat_squares(db::Connection& conn, const db::Filter& on_map, std::string_view map,
                                         std::string_view layer, std::size_t count) {
  auto heatmap = pages::compute_heatmap(conn, analytics::clone_filter(on_map), map, layer, kPointsHeatGrid,
                                        std::nullopt, pages::HeatOpts{});
  // The error is swallowed on purpose of the contract: one failed layer costs the card that
  // layer's points, and the rest is still built.
  if (!heatmap.ok()) return {};
  return top_heat_squares(*heatmap, layer, count);
}

PagePointSet map_points_of(const db::StatsContext& context, const analytics::RowRefs& rows, std::string_view map,
                           const MapSquares& squares) {
  const analytics::RowRefs here_rows = rows_on(rows, map);
  PagePointSet set;
  set.scope = "map";
  set.name = display_name(here_rows, map);
  // The name is already set, so the empty card still has its heading.
  if (here_rows.empty()) return set;
  const analytics::BattleStats overall = analytics::aggregate_stats(context, rows);
  const analytics::BattleStats here = analytics::aggregate_stats(context, here_rows);
  set.battles = here.battles;
  // The points appear on the card in the order of these calls. Each helper adds its own point or
  // nothing, and none reads what another has added.
  add_win_rate_point(set, here, overall,
                     "That is {0} {1} your overall {2} win rate. Average damage here is {3} (overall {4}).");
  add_spawn_point(set, context, here_rows);
  add_class_point(set, context, here_rows);
  add_damage_squares_point(set, squares.damage_from);
  add_death_squares_point(set, squares.deaths);
  add_win_squares_point(set, squares.winrate);
  add_early_death_point(set, here_rows, rows);
  return set;
}

Result<PagePointSet> map_points(db::Connection& conn, const db::Filter& filter, std::string_view map) {
  VT_TRY(db::PageBattles page, db::page_battles(conn, filter));
  MapSquares squares;
  // Spares three heat-map computations when the map has no battles, as map_points_of would return
  // before reading the squares.
  if (std::any_of(page.rows.begin(), page.rows.end(), [&](const db::BattleRow* r) { return r->map_name == map; })) {
    // Only the copy is narrowed to the map. `page` was loaded with the filter as given, which lets
    // map_points_of set the map against the other battles in it.
    db::Filter on_map = analytics::clone_filter(filter);
    on_map.map = std::string(map);
    squares.damage_from = top_heat_squares(conn, on_map, map, "damage_from", 3);
    squares.deaths = top_heat_squares(conn, on_map, map, "deaths", 3);
    squares.winrate = top_heat_squares(conn, on_map, map, "winrate", kMaxWinSquares);
  }
  return map_points_of(page.context(), page.rows, map, squares);
}

}  // namespace vantrel::coaching
