// The benchmarks against strong players, read from table `bench`: where the strongest quarter of
// the other players (by damage against their tank's expected damage) stands on a map at 1:30,
// 2:30 and 4:00 (`build_map_bench`), and how the user's squares in one battle compare with theirs
// (`build_battle_bench`). They read only; the refresh before them writes through its own connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::strong {

// One square of one moment: the population samples that stood there.
struct SquareStats {
  std::string square;
  double n = 0;
  double share = 0;         // of the moment's samples, percent
  double strong_share = 0;  // of the moment's strong samples ("dead" included), percent
  double rdmg = 0;          // 100 x mean rdmg
  double rdmg_shrunk = 0;   // 100 x mean rdmg pulled towards the population mean with weight 8
  double winrate = 0;       // percent
};

// One of the user's squares (or "dead") at one moment.
struct MineEntry {
  std::string square;
  double share = 0;
  double n = 0;
};

// One moment: "1:30" (90 s, sq0), "2:30" (150 s, sq1) or "4:00" (240 s, sq2).
struct BenchPhase {
  std::string label;
  double t = 0;
  std::vector<SquareStats> squares;  // highest strong_share first, equal ones by ascending name
  double dead_share = 0;
  std::vector<MineEntry> mine;  // most samples first, equal ones by ascending name
  double samples = 0;           // population samples with a square or "dead" at this moment
};

struct MapBench {
  std::string map;
  std::optional<std::int64_t> team;
  std::optional<std::string> cls;
  std::int64_t players = 0;     // population samples (mine 0)
  std::int64_t my_battles = 0;  // own samples (mine 1)
  std::optional<double> strong_rdmg;
  std::optional<double> my_rdmg;
  std::vector<BenchPhase> phases;  // always the three moments, in order
};

// The benchmark of one map from the rows as they stand, without a refresh: samples of `team` (both
// sides pooled without one), of `cls` exactly (every class without one), of tier `min_tier` and up.
// Fails only when the query cannot be prepared or started.
Result<MapBench> read_map_bench(db::Connection& conn, std::string_view map, std::optional<std::int64_t> team,
                                const std::optional<std::string>& cls, std::int64_t min_tier);

// refresh_bench_for_page, then read_map_bench; a failed refresh is the benchmark's failure.
Result<MapBench> build_map_bench(db::Connection& conn, std::string_view map, std::optional<std::int64_t> team,
                                 const std::optional<std::string>& cls, std::int64_t min_tier);

// The answer object of the `map_bench` command (numbers that are not finite written as null).
Json map_bench_json(const MapBench& bench);
Json square_stats_json(const SquareStats& square);

// The next entry from `pos` on that may stand among a phase's top squares (n at least 3 and a
// strong_share above 0), with `pos` moved past it; nullptr when none is left.
const SquareStats* next_top_square(const std::vector<SquareStats>& squares, std::size_t& pos);

// The user's squares in one stored battle against strong players of the same class, side and map
// from two tiers below the user's upwards; {"available": false} when the user has no bench row
// in it. `available` is true from 20 population samples on.
Result<Json> build_battle_bench(db::Connection& conn, std::string_view arena_id);

}  // namespace vantrel::strong
