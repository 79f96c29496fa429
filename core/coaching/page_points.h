// The findings cards of the Tanks, Maps and Platoons pages: a handful of tested points on one
// tank, one map or the user's platoon play. The rules of each card take the other pages' answers
// they read (heat maps, platoons, platoon roles, armour hits) as values; build_page_points computes
// those answers and hands them in. Any other scope answers with the coach report. Reads only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/analytics/stats.h"
#include "core/coaching/findings.h"
#include "core/db/connection.h"
#include "core/db/context.h"
#include "core/db/filter.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::coaching {

// Grid cells per side of the heat maps the map card reads.
inline constexpr std::uint64_t kPointsHeatGrid = 10;

// One square of a heat-map layer: its grid name ("A1" in the north-west corner, "K0" in the
// south-east), its value, and its share: the value as a percentage of the layer's total, except in
// the "winrate" layer, where it is the number of samples behind the square's win rate.
struct HeatSquare {
  std::string name;
  double value = 0;
  double share = 0;
};

// The squares of a heat-map answer ({cells: [[column, row, value, weight]...], total}): the
// "winrate" layer's squares of at least 30 samples in the answer's order (at most 100, whatever
// `count` says), any other layer's largest values first (equal values in the answer's order), at
// most `count`. Malformed cells are passed over.
std::vector<HeatSquare> top_heat_squares(const Json& heatmap, std::string_view layer, std::size_t count);

// The same from the map's heat map of the layer on a 10 x 10 grid, computed with `on_map` (the
// filter narrowed to the map); a heat map that fails gives no squares.
std::vector<HeatSquare> top_heat_squares(db::Connection& conn, const db::Filter& on_map, std::string_view map,
                                         std::string_view layer, std::size_t count);

// The squares the map card reads: where the user deals damage from (the top three), where the
// user dies (the top three), and the squares that go with winning.
struct MapSquares {
  std::vector<HeatSquare> damage_from;
  std::vector<HeatSquare> deaths;
  std::vector<HeatSquare> winrate;
};

// The win-rate point of a card, "<name>: <rate> wins over <n> battles", against the overall win
// rate. `detail` is the format of its sentences: {0} the gap, {1} "above" or "below", {2} the
// overall win rate, {3} and {4} the average damage here and overall. No point when none of the
// battles has its results.
void add_win_rate_point(PagePointSet& set, const analytics::BattleStats& here, const analytics::BattleStats& overall,
                        std::string_view detail);

// The map card over the filter's battles `rows` (newest first): the map's win rate against the
// overall one, the spawn sides, the best and worst class, where damage is dealt from, where the
// user dies, the squares that go with winning, and early deaths. No battle on the map gives an
// empty card; battles that all lack their results (left before the end) give no win-rate point.
PagePointSet map_points_of(const db::StatsContext& context, const analytics::RowRefs& rows, std::string_view map,
                           const MapSquares& squares);

// The map card of a map identifier for a filter (its heat maps computed only when the map has
// battles). Fails when the battles cannot be loaded.
Result<PagePointSet> map_points(db::Connection& conn, const db::Filter& filter, std::string_view map);

// The tank card over the filter's battles `rows` (named from the tanks table, else from the vehicle
// tag of the tank's newest battle): the tank's win rate against the overall one,
// its damage against the expected damage, its best and worst map, and from `armor` (the armour
// hits page's answer for the tank, or anything else for none) the part of it that is penetrated
// most often and the user's own penetration rate in it. Battles that all lack their results give
// no win-rate or damage point.
PagePointSet tank_points_of(const db::StatsContext& context, const analytics::RowRefs& rows, std::int64_t tank_id,
                            const Json& armor);

// The tank card of a tank id for a filter (its armour hits computed only when it has battles).
// Fails when the battles or the armour hits cannot be read.
Result<PagePointSet> tank_points(db::Connection& conn, const db::Filter& filter, std::int64_t tank_id);

// The platoon card from the platoons page's answer and the platoon roles' answer:
// {battles, name: "Platoons", points, scope: "platoon"}. Missing or mistyped members only drop the
// points that read them.
Json platoon_points_of(const Json& platoons, const Json& roles);

// The platoon card for a filter; fails with the first of the two pages that fails.
Result<Json> platoon_points(db::Connection& conn, const db::Filter& filter);

// The best and the worst of the groups of `rows` by a text key (`key_of` gives a view into the
// row) with at least `min_battles` battles each, visited in byte order of the keys: the highest
// win rate (the last of equals) and the lowest (the first of equals). Nothing with fewer than two
// such groups.
struct GroupPick {
  std::string_view best_key;
  analytics::BattleStats best;
  std::string_view worst_key;
  analytics::BattleStats worst;
};
std::optional<GroupPick> best_and_worst_group(const db::StatsContext& context, const analytics::RowRefs& rows,
                                              std::string_view (*key_of)(const db::BattleRow&),
                                              std::int64_t min_battles);

// The tank id an `extra` value names: its integer member `tank_id` when it fits a signed 64-bit
// integer, else 0.
std::int64_t extra_tank_id(const Json& extra);

// The card of a scope: "tank" (the tank `extra`.tank_id), "map" (the map `extra`.map when it is a
// text, else the empty map), "platoon" (`extra` unread); any other scope, compared byte for byte,
// gets the coach report of the filter, dated by `now`.
Result<Json> build_page_points(db::Connection& conn, std::string_view scope, const db::Filter& filter,
                               const Json& extra, std::int64_t now);

}  // namespace vantrel::coaching
