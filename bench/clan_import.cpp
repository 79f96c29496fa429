// The clan replay import: 200 skirmish copies of the real replays (each under a new arena id)
// imported into a fresh database, against reading and parsing the same files alone (target: at
// most 1.3 times, same run). Prints both times and the ratio at the end.
// Run: build/bench/bench_clan_import  (VANTREL_SHARED_DIR points at the shared inputs).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/real_replays.h"
#include "bench/report.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/import/clan_import.h"
#include "core/replay/container.h"
#include "core/replay/packet_stream.h"
#include "tests/support/replay_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;

constexpr int kFiles = 200;
const char* kSources[] = {"20220421_0117_china-Ch44_114_SP2_45_north_america.wotreplay",
                          "20221107_2010_ussr-R119_Object_777_112_eiffel_tower_ctf.wotreplay",
                          "20240519_2045_poland-Pl21_CS_63_05_prohorovka.wotreplay"};

struct Workspace {
  fs::path root;
  std::vector<std::string> files;
  // Numbers the database folders (db0, db1 and so on), so no iteration meets replays stored by an
  // earlier one.
  int db_serial = 0;
};

// Shared by both benchmarks and by the clean-up in `main`.
Workspace& ws() {
  static Workspace w;
  return w;
}

bool prepare() {
  Workspace& w = ws();
  // Filled paths mean the copies exist, so the second benchmark reuses them.
  if (!w.files.empty()) return true;
  std::vector<std::string> sources;
  for (const char* name : kSources) {
    sources.push_back(bench::read_all(bench::real_replays_dir() / name));
    // Returns before `root` is set, so a run without the replays leaves no folder behind.
    if (sources.back().empty()) return false;
  }
  w.root = fs::temp_directory_path() / ("vantrel-bench-clan-" + std::to_string(::getpid()));
  fs::create_directories(w.root / "clan");
  for (int i = 0; i < kFiles; ++i) {
    const fs::path p = w.root / "clan" / ("mate_" + std::to_string(i) + ".wotreplay");
    // Sources rotate while arena ids stay unique: i = 4 takes source 1 with id 7000004 and 20 as
    // the last argument, i = 199 source 1 with 7000199 and 21. The temporary stream closes at the
    // end of the statement, so the copy is fully written before anyone reads it.
    std::ofstream(p, std::ios::binary) << testing::with_arena_id(sources[i % 3], 7'000'000 + i, 20 + i % 2);
    w.files.push_back(p.string());
  }
  return true;
}

void BM_ParseOnly(benchmark::State& state) {
  if (!prepare()) {
    state.SkipWithError("the real replays are missing");
    return;
  }
  // Parsed once, outside the timed loop.
  const auto key = *replay::parse_replay_key(bench::kRealReplayKeyHex);
  for (auto _ : state) {
    for (const auto& f : ws().files) {
      // Reading is timed as well, because the import gets only paths and has to read the files
      // itself.
      auto parsed = replay::parse_replay_file(bench::read_all(f), key);
      benchmark::DoNotOptimize(parsed);
    }
  }
}

void BM_ClanImport(benchmark::State& state) {
  if (!prepare()) {
    state.SkipWithError("the real replays are missing");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path db_path = ws().root / ("db" + std::to_string(ws().db_serial++)) / "vantrel.db";
    fs::create_directories(db_path.parent_path());
    auto conn = db::open_database(db_path.string());
    // The key goes in through the settings, since the import call is given none. `**conn` is
    // reached only after `ok()` has passed.
    if (!conn.ok() || !db::set_setting(**conn, replay::kReplayKeySetting, bench::kRealReplayKeyHex).ok()) {
      state.SkipWithError("cannot open the database");
      return;
    }
    state.ResumeTiming();
    auto s = import::import_clan_replays(**conn, ws().files);
    // A partial import would look fast and flatter the ratio, so anything but 200 stored copies
    // voids the run.
    if (!s.ok() || s->imported != kFiles) {
      state.SkipWithError("the import did not store every copy");
      return;
    }
  }
}

// Both run three fixed iterations over the same 200 files, so their times compare directly.
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ClanImport)->Unit(benchmark::kMillisecond)->Iterations(3);

// Both times (real time, the database set-up outside it) and their ratio.
void summarize(const bench::RunTimes& t) {
  // Milliseconds become seconds: 2400 and 2000 print as 2.400 s, 2.000 s and ratio 1.20. A
  // benchmark without a time prints no line, which also avoids dividing by zero.
  const double parse = t.ms("BM_ParseOnly") / 1000, import = t.ms("BM_ClanImport") / 1000;
  if (parse > 0 && import > 0) {
    std::printf("clan import of %d skirmish copies: %.3f s, parse only %.3f s, ratio %.2f (target <= 1.3)\n", kFiles,
                import, parse, import / parse);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int code = bench::run_benchmarks(argc, argv, summarize);
  std::error_code ec;
  // `root` is empty when no copies were made. With `ec` a failed removal does not throw, and the
  // benchmarks' exit code is still returned.
  if (!ws().root.empty()) fs::remove_all(ws().root, ec);
  return code;
}
