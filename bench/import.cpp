// The import pass: 200 replay files (copies of the real ones under new names, so each is new to
// the ledger and is parsed and stored) into a fresh database, against reading and parsing the same
// files alone (target: at most 1.3 times); and a rescan of 10,000 unchanged ledger rows (target:
// under 0.5 s). Prints both figures at the end.
// Run: build/bench/bench_import  (VANTREL_SHARED_DIR points at the shared inputs).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "bench/real_replays.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/db/tanks.h"
#include "core/import/import.h"
#include "core/import/left_early.h"
#include "core/replay/container.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;
using Clock = std::chrono::steady_clock;

constexpr int kImportFiles = 200;
constexpr int kLedgerRows = 10000;
constexpr const char* kKeyHex = vantrel::bench::kRealReplayKeyHex;

using vantrel::bench::read_all;
using vantrel::bench::real_replays_dir;

struct Workspace {
  fs::path root;
  fs::path import_dir;
  fs::path rescan_dir;
  std::string rescan_db;
  int db_serial = 0;

  Workspace() {
    std::random_device rd;
    root = fs::temp_directory_path() / ("vantrel-bench-import-" + std::to_string(rd()));
    import_dir = root / "import";
    rescan_dir = root / "rescan";
    fs::create_directories(import_dir);
    fs::create_directories(rescan_dir);
    std::vector<fs::path> real;
    for (const auto& e : fs::directory_iterator(real_replays_dir())) {
      if (e.path().extension() == ".wotreplay") real.push_back(e.path());
    }
    std::sort(real.begin(), real.end());
    for (int i = 0; !real.empty() && i < kImportFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "r%03d.wotreplay", i);
      fs::copy_file(real[i % real.size()], import_dir / name);
    }
    // 10,000 small files, each already in the ledger with its size and time.
    rescan_db = (root / "rescan.db").string();
    auto conn = std::move(db::open_database(rescan_db).value());
    (void)conn->exec_batch("BEGIN");
    for (int i = 0; i < kLedgerRows; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "s%05d.wotreplay", i);
      const fs::path p = rescan_dir / name;
      std::ofstream(p, std::ios::binary) << "replay " << i;
      struct stat st {};
      ::stat(p.c_str(), &st);
      (void)replay::record_file(*conn, p.string(), st.st_size, st.st_mtim.tv_sec, "ok", std::to_string(i), std::nullopt);
    }
    (void)conn->exec_batch("COMMIT");
  }
  ~Workspace() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // A fresh database with the replays' key.
  std::string fresh_db() {
    const std::string path = (root / ("import-" + std::to_string(db_serial++) + ".db")).string();
    auto conn = std::move(db::open_database(path).value());
    (void)db::set_setting(*conn, replay::kReplayKeySetting, kKeyHex);
    return path;
  }
};

Workspace& workspace() {
  static Workspace w;
  return w;
}

double g_parse_s = 0, g_import_s = 0, g_rescan_s = 0;

// Reading and parsing every file as the pass does, storing nothing.
void BM_ParseOnly(benchmark::State& state) {
  Workspace& w = workspace();
  const auto key = replay::replay_key_from_setting(std::string(kKeyHex));
  std::vector<fs::path> files;
  replay::walk_replay_files(w.import_dir, files);
  std::sort(files.begin(), files.end());
  double total = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const auto& f : files) {
      std::string bytes = read_all(f);
      auto c = replay::read_replay_container(bytes);
      if (!c.ok()) continue;
      auto parsed = replay::parse_replay(*c, key);
      if (parsed.ok() && !parsed->has_value()) {
        auto left = replay::battle_from_meta(*c, {}, key, 0);
        benchmark::DoNotOptimize(left);
      }
      benchmark::DoNotOptimize(parsed);
    }
    total += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  g_parse_s = total / static_cast<double>(state.iterations());
  state.counters["files"] = static_cast<double>(files.size());
}

void BM_ImportIntoFreshDatabase(benchmark::State& state) {
  Workspace& w = workspace();
  double total = 0;
  std::uint64_t imported = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string db = w.fresh_db();
    state.ResumeTiming();
    const auto t0 = Clock::now();
    auto s = replay::run_import_pass(db, w.import_dir.string(), {});
    total += std::chrono::duration<double>(Clock::now() - t0).count();
    if (!s.ok()) {
      state.SkipWithError(s.error().to_string().c_str());
      return;
    }
    imported = s->imported;
  }
  g_import_s = total / static_cast<double>(state.iterations());
  state.counters["imported"] = static_cast<double>(imported);
}

void BM_RescanUnchanged(benchmark::State& state) {
  Workspace& w = workspace();
  double total = 0;
  std::uint64_t skipped = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto s = replay::run_import_pass(w.rescan_db, w.rescan_dir.string(), {});
    total += std::chrono::duration<double>(Clock::now() - t0).count();
    if (!s.ok()) {
      state.SkipWithError(s.error().to_string().c_str());
      return;
    }
    skipped = s->skipped;
  }
  g_rescan_s = total / static_cast<double>(state.iterations());
  state.counters["skipped"] = static_cast<double>(skipped);
}

BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ImportIntoFreshDatabase)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_RescanUnchanged)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_parse_s > 0 && g_import_s > 0) {
    std::printf("import of %d files: %.3f s, parse only: %.3f s, ratio %.2f (target <= 1.30)\n", kImportFiles,
                g_import_s, g_parse_s, g_import_s / g_parse_s);
  }
  if (g_rescan_s > 0) std::printf("rescan of %d unchanged ledger rows: %.3f s (target < 0.5 s)\n", kLedgerRows, g_rescan_s);
  return 0;
}
