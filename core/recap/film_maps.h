// The maps of the intro film: the map the user has recorded most routes on, in depth (a heat
// layer per tank class with enough battles, the squares where strong players stand, the user's
// own routes), and a montage of up to seven further maps with where the user drives and takes
// damage. Reads the database only (the benchmark rows are brought up to date on the way).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/db/connection.h"
#include "core/db/filter.h"
#include "core/db/loader.h"
#include "core/recap/film_orders.h"
#include "core/strong/map_bench.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::recap {

// A map needs more than this many tracked random battles to be flown over.
inline constexpr std::int64_t kFilmMinTracked = 4;
inline constexpr std::size_t kFilmMontageTries = 7;
inline constexpr std::size_t kFilmMaxStrongSquares = 12;
inline constexpr std::uint64_t kFilmTopRoutes = 16;
inline constexpr std::uint64_t kFilmClassRoutes = 8;
inline constexpr std::int64_t kFilmMinClassBattles = 12;

// The tank classes that get a layer of their own, in the order they are looked at.
inline constexpr const char* kFilmClasses[] = {"heavyTank", "mediumTank", "lightTank", "AT-SPG"};

// The user's random battles with a stored track, per map.
Result<MapCounts> read_film_map_counts(db::Connection& conn);

// The map the film flies over first when the counts alone decide it: the one with the most
// tracked battles, more than kFilmMinTracked; nothing when two maps share that count (the maps
// page's order then decides between them).
std::optional<std::string> most_tracked_map(const MapCounts& counts);

// {grid, bounds, cells} of a heat layer, each copied (null when the layer lacks it).
Json copy_heat_grid(const Json& layer);

// At most `n` of the layer's `paths`, each as the [x, z] of every third point from the first.
Json layer_routes(const Json& layer, std::size_t n);

// The squares met in a benchmark's phases in the order first met: the strong players' share
// (share x strong_share / 100, summed over the phases) and the user's own share.
struct SquareTotals {
  std::vector<std::string> names;
  std::vector<std::pair<double, double>> values;  // (strong, mine), beside `names`
  void add(const std::string& square, double strong, double mine);
};
SquareTotals square_totals(const strong::MapBench& bench);

// {square, strong, mine} for every named square with a strong share above 0.
std::vector<Json> square_rows(const SquareTotals& table);

// The tank type with the most battles: on a tie the first of kFilmClasses, else the first met;
// null without any.
Json main_class(const std::vector<std::pair<std::string, std::int64_t>>& class_battles);

struct FilmMaps {
  Json maps = Json::array();
  Json montage = Json::array();
};

// `map_rows` are the maps page's rows with battles, most battles first; `rows` the battles the
// film counts; `counts` read_film_map_counts'. Every heat layer aborts with its failure.
Result<FilmMaps> build_film_maps(db::Connection& conn, const db::Filter& filter, const std::vector<Json>& map_rows,
                                 const std::vector<const db::BattleRow*>& rows, const MapCounts& counts);

}  // namespace vantrel::recap
