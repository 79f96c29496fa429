// The platoon roles computation over 50,000 stored battles with the interface's default filter,
// against what it must pay in any case, measured apart in the same run:
//   roles        compute_platoon_roles (context, load, platoon rows, tracks, scoring);
//   loader       load_stats_context + load_battles;
//   load_tracks  the tracks of the same platoon battles with telemetry (the user and the mate);
// Target: roles at most 2 times loader + load_tracks. The summary after the table gives the ratio.
//
//   build/bench/bench_roles [--benchmark_repetitions=3]
//
// The database is the kept synthetic one of bench/synthetic.h (one battle in seven a platoon
// battle with one recorded mate, about 500 mates; the map_1 battles tracked). The arena list,
// with bases for every map, is written to a private data folder that is removed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/report.h"
#include "bench/synthetic.h"
#include "core/analytics/map_meta.h"
#include "core/db/context.h"
#include "core/db/database.h"
#include "core/db/loader.h"
#include "core/db/tracks.h"
#include "core/lineups/platoon_roles.h"

namespace {

using namespace vantrel;
namespace fs = std::filesystem;

// A data folder of its own whose game folder holds an arena list with both bases on every map.
class ArenaFolder {
 public:
  ArenaFolder() {
    std::string pattern = (fs::temp_directory_path() / "vantrel-bench-roles-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    dir_ = pattern;
    const fs::path game = dir_ / "Vantrel" / "game";
    fs::create_directories(game);
    std::ofstream out(game / "arenas.json");
    out << "{";
    for (int m = 1; m <= bench::kMaps; ++m) {
      if (m > 1) out << ",";
      out << R"("map_)" << m << R"(":{"bounds":[-500,-500,500,500],"gameplay":{"ctf":{"teamBasePositions":)"
          << R"({"team1":[[-300,-350]],"team2":[[320,300]]}}}})";
    }
    out << "}";
    out.close();
    ::setenv("APPDATA", dir_.c_str(), 1);
  }
  ~ArenaFolder() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

 private:
  fs::path dir_;
};

// The kept synthetic database on one read connection, as a page command has it, with the arena
// list in place.
bench::SyntheticConnection& fixture() {
  static ArenaFolder arenas;
  return bench::SyntheticConnection::get(bench::SyntheticConnection::Access::Read);
}

void BM_Roles(benchmark::State& state) {
  auto& fx = fixture();
  // Whether the arena list is read is no part of the timing.
  if (analytics::arena_bounds_table()->empty()) {
    state.SkipWithError("the arena list was not read");
    return;
  }
  std::size_t players = 0, combos = 0;
  for (auto _ : state) {
    auto out = lineups::compute_platoon_roles(fx.conn(), bench::default_filter());
    if (!out.ok()) {
      state.SkipWithError(out.error().to_string().c_str());
      return;
    }
    players = (*out)["players"].size();
    combos = (*out)["combos"].size();
    benchmark::DoNotOptimize(out->size());
  }
  state.counters["players"] = static_cast<double>(players);
  state.counters["combos"] = static_cast<double>(combos);
}

void BM_Loader(benchmark::State& state) {
  auto& fx = fixture();
  bench::time_context_and_load(state, fx.conn(), fx.now());
}

// The tracks the roles ask for: every platoon battle with telemetry, the user's and the mate's
// vehicles (1 and 2 in the synthetic battles).
void BM_LoadTracks(benchmark::State& state) {
  auto& fx = fixture();
  auto ctx = db::load_stats_context(fx.conn(), fx.now());
  if (!ctx.ok()) {
    state.SkipWithError(ctx.error().to_string().c_str());
    return;
  }
  auto rows = db::load_battles(fx.conn(), *ctx, bench::default_filter());
  if (!rows.ok()) {
    state.SkipWithError(rows.error().to_string().c_str());
    return;
  }
  db::WantedTracks wanted;
  for (const auto& b : *rows) {
    if (b.platoon_size >= 2 && b.has_telemetry) wanted.emplace(b.arena_id, std::unordered_set<std::int32_t>{1, 2});
  }
  std::size_t got = 0;
  for (auto _ : state) {
    const db::TrackMap tracks = db::load_tracks(fx.conn(), wanted);
    got = tracks.size();
    benchmark::DoNotOptimize(tracks.size());
  }
  state.counters["battles"] = static_cast<double>(got);
}

BENCHMARK(BM_Roles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Loader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadTracks)->Unit(benchmark::kMillisecond)->UseRealTime();

// The ratio of the roles to the loader and the tracks together.
void summarize(const bench::RunTimes& t) {
  const double roles_ms = t.ms("BM_Roles"), loader_ms = t.ms("BM_Loader"), tracks_ms = t.ms("BM_LoadTracks");
  const double base = loader_ms + tracks_ms;
  if (roles_ms > 0 && loader_ms > 0 && tracks_ms > 0) {
    const double ratio = roles_ms / base;
    std::printf("roles %.1f ms; loader %.1f ms + load_tracks %.1f ms = %.1f ms: ratio %.2f (target at most 2)%s\n",
                roles_ms, loader_ms, tracks_ms, base, ratio, ratio <= 2 ? "" : " MISSED");
  }
}

}  // namespace

int main(int argc, char** argv) { return vantrel::bench::run_benchmarks(argc, argv, summarize); }
