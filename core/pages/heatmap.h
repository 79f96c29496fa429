// The heat map of one map: a square grid over the map's bounds filled from the user's battles on
// it (track samples, shots or events, by layer), with the raw points, some driven paths, the map
// description and the statistics of the battles used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/db/filter.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::pages {

// Cells per side of the largest grid a heat map is computed for.
inline constexpr std::uint64_t kMaxHeatGrid = 256;

struct HeatOpts {
  std::optional<double> t_from;           // seconds from the battle start, inclusive
  std::optional<double> t_to;             // exclusive
  std::optional<std::string> result;      // "win": won battles only; anything else: the others
  std::optional<std::string> tank_class;  // the battle's tank type, exactly
  std::optional<std::uint64_t> paths;     // at most this many driven paths (none when absent)
  std::optional<bool> ext;                // also routes from the Tomato archive
};

// The layer names: "presence", "winrate", "ally", "enemy", "damage_from", "damage_to",
// "shots_taken", "deaths", "damage_taken". Another name adds nothing to cells or points.
// `grid` above kMaxHeatGrid is an error; 0 gives no cells.
bool is_heat_layer(std::string_view name);
// The layer names, each in backticks, separated by ", " (for argument errors).
std::string heat_layer_list();
Result<Json> compute_heatmap(db::Connection& conn, db::Filter filter, std::string_view map, std::string_view layer,
                             std::uint64_t grid, std::optional<std::int64_t> team, const HeatOpts& opts);

// Decodes the user's track samples of the map's battles and keeps them with the battle snapshot
// of the thread's source, as the map's first presence layer or paths would (those then find them
// kept); nothing when no source is set or they are kept already. For a page that knows early which
// map it draws, so that the decoding runs beside its other reads.
Status keep_own_map_tracks(db::Connection& conn, std::string_view map);

}  // namespace vantrel::pages
