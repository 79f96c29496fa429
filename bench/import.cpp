// The import pass: 200 replay files (copies of the real ones under new names, so each is new to
// the ledger and is parsed and stored) into a fresh database, against reading and parsing the same
// files alone (target: at most 1.3 times) and against the program's own decipher-and-inflate of
// their packet streams, the floor (target: at most 2.0 times); and a rescan of 10,000 unchanged
// ledger rows (target: under 0.5 s).
// The pass with its parse jobs on the program's blocking pool, one a usable CPU: on the same 200
// copies and on 200 files that are each a battle of their own (the real replays under new arena
// ids), as a ratio to the serial pass (target: at least 0.75 x CPUs times faster) and to the parse
// alone on as many threads (target: at most 1.15 times); and the peak memory of that pass over
// 2,000 files against 200 (target: at most 1.3 times). The database's bytes per battle (the
// distinct battles, with their telemetry), and the largest tables and indexes in it. Prints every
// figure at the end.
// The parse alone on one thread a parse job (BM_ParseOnlyParallel, BM_DistinctParseOnlyParallel):
// how far the parse itself scales on the program's allocator, so that the writer's share of the
// pass can be told apart.
// Every pass runs beside an open connection on its database, as in the program (Workspace::
// program_connection).
// Run: build/bench/bench_import  (VANTREL_SHARED_DIR points at the shared inputs).
// Map of this file: the workspace of copied replays and the runtime (Workspace, runtime,
// parallel_hooks); processor-time and memory readings (cpu_seconds, PassCpu, status_mib); the
// benchmarks (parse_one, BM_ParseOnly, parse_in_parallel .. BM_RescanUnchanged, peak_child for
// the memory run in a child process); main, which prints the figures against their targets.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "app/runtime.h"
#include "bench/real_replays.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/db/tanks.h"
#include "core/import/import.h"
#include "core/import/left_early.h"
#include "core/replay/container.h"
#include "core/replay/packet_stream.h"
#include "core/util/parallel.h"
#include "tests/support/replay_writer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vantrel;
using Clock = std::chrono::steady_clock;

constexpr int kImportFiles = 200;
constexpr int kManyFiles = 2000;
constexpr int kLedgerRows = 10000;
constexpr const char* kKeyHex = vantrel::bench::kRealReplayKeyHex;

using vantrel::bench::read_all;
using vantrel::bench::real_replays_dir;

struct Workspace {
  fs::path root;
  fs::path import_dir;
  fs::path distinct_dir;  // each file a battle of its own
  fs::path many_dir;      // kManyFiles links to the distinct files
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
    // The complete replays under new arena ids; the left-early one has none to change.
    distinct_dir = root / "distinct";
    many_dir = root / "many";
    fs::create_directories(distinct_dir);
    fs::create_directories(many_dir);
    std::vector<std::string> complete;
    for (const auto& p : real) {
      std::string bytes = read_all(p);
      if (testing::with_arena_id(bytes, 1) != bytes) complete.push_back(std::move(bytes));
    }
    for (int i = 0; !complete.empty() && i < kImportFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "d%03d.wotreplay", i);
      std::ofstream(distinct_dir / name, std::ios::binary)
          << testing::with_arena_id(complete[static_cast<std::size_t>(i) % complete.size()], 70000 + i);
    }
    // 2,000 names for the 200 distinct files: new to the ledger, one battle for each ten names.
    for (int i = 0; !complete.empty() && i < kManyFiles; ++i) {
      char from[32], name[32];
      std::snprintf(from, sizeof from, "d%03d.wotreplay", i % kImportFiles);
      std::snprintf(name, sizeof name, "m%04d.wotreplay", i);
      fs::create_hard_link(distinct_dir / from, many_dir / name);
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
      (void)import::record_file(*conn, p.string(), st.st_size, st.st_mtim.tv_sec, "ok", std::to_string(i),
                                std::nullopt);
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
  // The program holds its main connection and its read connections open on the database all
  // the while an import pass runs, so the pass's connection is never the last one and its close
  // does not checkpoint the log: the passes here run beside one such connection, closed after
  // the time is taken.
  std::unique_ptr<db::Connection> program_connection(const std::string& path) {
    auto conn = db::open_read_connection(path);
    return conn.ok() ? std::move(conn).value() : nullptr;
  }
};

Workspace& workspace() {
  static Workspace w;
  return w;
}

double g_parse_s = 0, g_import_s = 0, g_rescan_s = 0, g_decode_s = 0;
double g_bytes_per_battle = 0;
std::string g_largest;  // the largest tables and indexes of the bytes-per-battle database
double g_parallel_s = 0, g_distinct_serial_s = 0, g_distinct_parallel_s = 0, g_distinct_parse_s = 0;
double g_parse_parallel_s = 0, g_distinct_parse_parallel_s = 0;
double g_peak_200_mib = 0, g_peak_2000_mib = 0, g_rss_before_200_mib = 0, g_rss_before_2000_mib = 0;
unsigned g_cores = 0, g_jobs = 0;  // the cores, and the pass's parse jobs on the pool

unsigned core_count() { return usable_cpus(); }

// The blocking pool of the program: the parse jobs go where scan_now puts them.
app::Runtime& runtime() {
  static app::Runtime r(std::make_shared<app::SystemClock>(), 1);
  return r;
}

vantrel::import::ImportHooks parallel_hooks() {
  vantrel::import::ImportHooks h;
  h.spawn = [](std::function<void()> job) { runtime().spawn_blocking(std::move(job)); };
  g_cores = core_count();
  g_jobs = import::parse_task_count(h);
  return h;
}

// The processor time of this process (or of the calling thread) so far, user and system, in seconds.
double cpu_seconds(int who = RUSAGE_SELF) {
  rusage u{};
  ::getrusage(who, &u);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

// The processor time of one pass: in all, and on the pass's own thread (the part that no other
// core can take over).
struct PassCpu {
  double all = 0;
  double own = 0;
  double cores_in_use = 0;  // all / the pass's time
};

PassCpu g_parallel_cpu, g_distinct_parallel_cpu, g_serial_cpu, g_distinct_serial_cpu;

// One pass into a fresh database per iteration; the mean time of a pass, and (when asked) the
// mean processor time of a pass.
double time_passes(benchmark::State& state, const fs::path& folder, const import::ImportHooks& hooks,
                   PassCpu* used = nullptr) {
  Workspace& w = workspace();
  double total = 0, cpu = 0, own = 0;
  std::uint64_t imported = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string db = w.fresh_db();
    auto program = w.program_connection(db);
    state.ResumeTiming();
    const auto t0 = Clock::now();
    const double c0 = cpu_seconds(), t0_own = cpu_seconds(RUSAGE_THREAD);
    auto s = import::run_import_pass(db, folder.string(), hooks);
    cpu += cpu_seconds() - c0;
    own += cpu_seconds(RUSAGE_THREAD) - t0_own;
    total += std::chrono::duration<double>(Clock::now() - t0).count();
    state.PauseTiming();
    program.reset();
    state.ResumeTiming();
    if (!s.ok()) {
      state.SkipWithError(s.error().to_string().c_str());
      return 0;
    }
    imported = s->imported;
  }
  state.counters["imported"] = static_cast<double>(imported);
  state.counters["cores_in_use"] = cpu / total;
  const double n = static_cast<double>(state.iterations());
  if (used) *used = PassCpu{cpu / n, own / n, cpu / total};
  return total / n;
}

// The process's resident and peak resident size (MiB) from /proc/self/status.
double status_mib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtod(line.c_str() + key.size(), nullptr) / 1024.0;
  }
  return 0;
}

// One file read and parsed as the pass does it (its blocks as far as the battle builder reads
// them, the packet stream deciphered where it lies), storing nothing.
void parse_one(const fs::path& f, const replay::ReplayKey& key) {
  std::string bytes = read_all(f);
  auto view = replay::read_battle_blocks(bytes);
  if (!view.ok()) return;
  auto parsed = replay::parse_replay_parts(view->blocks, view->tail, key);
  if (parsed.ok() && !parsed->has_value()) {
    const replay::ReplayContainer c{std::move(view->blocks), std::string(view->tail)};
    auto left = import::battle_from_meta(c, {}, key, 0);
    benchmark::DoNotOptimize(left);
  }
  benchmark::DoNotOptimize(parsed);
}

// Reading and parsing every file as the pass does, storing nothing.
void BM_ParseOnly(benchmark::State& state) {
  Workspace& w = workspace();
  const auto key = replay::replay_key_from_setting(std::string(kKeyHex));
  std::vector<fs::path> files;
  vantrel::import::walk_replay_files(w.import_dir, files);
  std::sort(files.begin(), files.end());
  double total = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const auto& f : files) parse_one(f, key);
    total += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  g_parse_s = total / static_cast<double>(state.iterations());
  state.counters["files"] = static_cast<double>(files.size());
}

// Reading and parsing the files on one thread a parse job, storing nothing: what the parse
// alone gains from the cores, without the writer.
double parse_in_parallel(benchmark::State& state, const fs::path& folder, PassCpu* used) {
  const auto key = replay::replay_key_from_setting(std::string(kKeyHex));
  std::vector<fs::path> files;
  vantrel::import::walk_replay_files(folder, files);
  std::sort(files.begin(), files.end());
  const unsigned threads = core_count();
  double total = 0, cpu = 0;
  for (auto _ : state) {
    std::atomic<std::size_t> next{0};
    const auto t0 = Clock::now();
    const double c0 = cpu_seconds();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        for (std::size_t i; (i = next.fetch_add(1)) < files.size();) parse_one(files[i], key);
      });
    }
    for (auto& t : pool) t.join();
    cpu += cpu_seconds() - c0;
    total += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  state.counters["cores_in_use"] = cpu / total;
  const double n = static_cast<double>(state.iterations());
  state.counters["cpu_s"] = cpu / n;
  if (used) *used = PassCpu{cpu / n, 0, cpu / total};
  return total / n;
}

PassCpu g_parse_parallel_cpu, g_distinct_parse_parallel_cpu;

void BM_ParseOnlyParallel(benchmark::State& state) {
  g_parse_parallel_s = parse_in_parallel(state, workspace().import_dir, &g_parse_parallel_cpu);
}

void BM_DistinctParseOnlyParallel(benchmark::State& state) {
  g_distinct_parse_parallel_s = parse_in_parallel(state, workspace().distinct_dir, &g_distinct_parse_parallel_cpu);
}

// The packet streams of the same files deciphered and inflated, nothing else: the floor of a parse.
void BM_DecodeOnly(benchmark::State& state) {
  Workspace& w = workspace();
  const auto key = replay::replay_key_from_setting(std::string(kKeyHex));
  std::vector<fs::path> files;
  vantrel::import::walk_replay_files(w.import_dir, files);
  std::vector<std::string> tails;
  for (const auto& f : files) {
    const std::string bytes = read_all(f);
    auto c = replay::read_replay_container(bytes);
    if (c.ok()) tails.emplace_back(c->tail);
  }
  double total = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const auto& tail : tails) {
      auto packets = replay::decode_packet_stream(tail, key);
      benchmark::DoNotOptimize(packets);
    }
    total += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  g_decode_s = total / static_cast<double>(state.iterations());
  state.counters["files"] = static_cast<double>(tails.size());
}

void BM_ImportIntoFreshDatabase(benchmark::State& state) {
  g_import_s = time_passes(state, workspace().import_dir, {}, &g_serial_cpu);
}

void BM_ImportParallel(benchmark::State& state) {
  g_parallel_s = time_passes(state, workspace().import_dir, parallel_hooks(), &g_parallel_cpu);
}

void BM_DistinctParseOnly(benchmark::State& state) {
  Workspace& w = workspace();
  const auto key = replay::replay_key_from_setting(std::string(kKeyHex));
  std::vector<fs::path> files;
  vantrel::import::walk_replay_files(w.distinct_dir, files);
  double total = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const auto& f : files) {
      std::string bytes = read_all(f);
      auto parsed = replay::parse_replay_file(bytes, key);
      benchmark::DoNotOptimize(parsed);
    }
    total += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  g_distinct_parse_s = total / static_cast<double>(state.iterations());
}

void BM_DistinctSerial(benchmark::State& state) {
  g_distinct_serial_s = time_passes(state, workspace().distinct_dir, {}, &g_distinct_serial_cpu);
}

void BM_DistinctParallel(benchmark::State& state) {
  g_distinct_parallel_s = time_passes(state, workspace().distinct_dir, parallel_hooks(), &g_distinct_parallel_cpu);
}

// The peak resident size while a parallel pass imports the 200 distinct files, then the 2,000
// names of them, each into a fresh database.
// The peak resident size of a child process of this program that runs one parallel pass over
// the 200 distinct files, or over the 2,000 names of them, into a fresh database: a process of
// its own, so that neither the heap this one keeps nor an earlier pass counts.
void BM_PeakMemory(benchmark::State& state) {
  Workspace& w = workspace();
  const bool many = state.range(0) == kManyFiles;
  for (auto _ : state) {
    const std::string db = w.fresh_db();
    const fs::path report = w.root / "peak.txt";
    std::string self = fs::read_symlink("/proc/self/exe").string(), flag = "--peak-child";
    std::string folder = (many ? w.many_dir : w.distinct_dir).string(), out = report.string();
    std::string db_arg = db;
    char* argv[] = {self.data(), flag.data(), db_arg.data(), folder.data(), out.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("cannot start the child");
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(report);
    double before = 0, peak = 0, imported = 0;
    if (!(in >> before >> peak >> imported) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the child pass failed");
      return;
    }
    state.counters["imported"] = imported;
    state.counters["peak_MiB"] = peak;
    (many ? g_peak_2000_mib : g_peak_200_mib) = peak;
    (many ? g_rss_before_2000_mib : g_rss_before_200_mib) = before;
  }
}

// In the child: one parallel pass; writes the resident size before it, the peak, and the count.
int peak_child(const char* db, const char* folder, const char* out) {
  (void)runtime();
  const double before = status_mib("VmRSS");
  auto s = import::run_import_pass(db, folder, parallel_hooks());
  if (!s.ok()) return 1;
  std::ofstream(out) << before << ' ' << status_mib("VmHWM") << ' ' << s->imported << '\n';
  return 0;
}

// The bytes a database takes for each battle, from a fresh database and one that has the distinct
// battles, both with their log folded in; and the tables and indexes that take the most.
void BM_BytesPerBattle(benchmark::State& state) {
  Workspace& w = workspace();
  auto folded_size = [](const std::string& path) -> double {
    auto conn = db::open_read_connection(path);
    if (!conn.ok()) return 0;
    (void)(*conn)->exec_batch("PRAGMA wal_checkpoint(TRUNCATE)");
    auto row = (*conn)->query_row("SELECT page_count * page_size FROM pragma_page_count, pragma_page_size");
    return row.ok() && row->has_value() ? static_cast<double>((**row).i64(0)) : 0;
  };
  for (auto _ : state) {
    const std::string db = w.fresh_db();
    const double empty = folded_size(db);
    auto s = import::run_import_pass(db, w.distinct_dir.string(), {});
    if (!s.ok() || s->new_battles == 0) {
      state.SkipWithError("the pass stored no battle");
      return;
    }
    const double full = folded_size(db);
    g_bytes_per_battle = (full - empty) / static_cast<double>(s->new_battles);
    state.counters["bytes_per_battle"] = g_bytes_per_battle;
    auto conn = db::open_read_connection(db);
    if (!conn.ok()) continue;
    // dbstat is there when SQLite was built with it (Debian's is).
    auto rows =
        (*conn)->query("SELECT name, SUM(pgsize) AS bytes FROM dbstat GROUP BY name ORDER BY bytes DESC LIMIT 8");
    g_largest.clear();
    if (rows.ok()) {
      for (const auto& r : *rows) {
        g_largest += fmt::format("{}{} {:.0f}", g_largest.empty() ? "" : ", ", r.text(0),
                                 static_cast<double>(r.i64(1)) / static_cast<double>(s->new_battles));
      }
    }
  }
}

void BM_RescanUnchanged(benchmark::State& state) {
  Workspace& w = workspace();
  double total = 0;
  std::uint64_t skipped = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto s = import::run_import_pass(w.rescan_db, w.rescan_dir.string(), {});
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

BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ImportIntoFreshDatabase)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ParseOnlyParallel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ImportParallel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DistinctParseOnly)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_DistinctSerial)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_DistinctParseOnlyParallel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_DistinctParallel)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PeakMemory)
    ->Arg(kImportFiles)
    ->Arg(kManyFiles)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_BytesPerBattle)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RescanUnchanged)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--peak-child") return peak_child(argv[2], argv[3], argv[4]);
  // Every figure under the program's heap settings, which its runtime makes at the start.
  (void)runtime();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) > 0)
    std::printf("load average at the end: %.2f %.2f %.2f on %u cores\n", load[0], load[1], load[2], usable_cpus());
  if (g_parse_s > 0 && g_import_s > 0) {
    std::printf("import of %d files: %.3f s, parse only: %.3f s, ratio %.2f (target <= 1.30)\n", kImportFiles,
                g_import_s, g_parse_s, g_import_s / g_parse_s);
  }
  if (g_decode_s > 0 && g_import_s > 0) {
    std::printf(
        "decode only (decipher and inflate) of the %d files: %.3f s; the serial import is %.2f x this (target <= "
        "2.00), the parse %.2f x\n",
        kImportFiles, g_decode_s, g_import_s / g_decode_s, g_parse_s / g_decode_s);
  }
  const double cores = g_cores;
  if (g_import_s > 0 && g_parallel_s > 0 && cores > 0) {
    std::printf(
        "parallel import of %d copies on %u cores (%u parse jobs): %.3f s, %.2f times faster than serial "
        "(target >= %.1f), %.2f x parse-only/cores; it had %.2f cores in use\n",
        kImportFiles, g_cores, g_jobs, g_parallel_s, g_import_s / g_parallel_s, 0.75 * cores,
        g_parallel_s / (g_parse_s / cores), g_parallel_cpu.cores_in_use);
  }
  // The parse alone on every core: how far the parse itself scales (the pass's baseline above
  // assumes it scales perfectly), and what the writer adds.
  auto parse_parallel = [&](const char* what, double serial_parse, double s, const PassCpu& cpu, double pass) {
    if (s <= 0 || serial_parse <= 0 || cores <= 0) return;
    std::printf(
        "%s, parse only on %u threads: %.3f s, %.2f x parse-only/cores, processor time %.3f s "
        "(%.2f cores in use); the pass is %.2f x this (target <= 1.15)\n",
        what, g_cores, s, s / (serial_parse / cores), cpu.all, cpu.cores_in_use, pass / s);
  };
  parse_parallel("copies", g_parse_s, g_parse_parallel_s, g_parse_parallel_cpu, g_parallel_s);
  parse_parallel("distinct battles", g_distinct_parse_s, g_distinct_parse_parallel_s, g_distinct_parse_parallel_cpu,
                 g_distinct_parallel_s);
  if (g_distinct_serial_s > 0 && g_distinct_parallel_s > 0 && cores > 0) {
    std::printf(
        "%d distinct battles: serial %.3f s, parallel %.3f s, %.2f times faster (target >= %.1f), "
        "parse only %.3f s, %.2f x parse-only/cores; it had %.2f cores in use\n",
        kImportFiles, g_distinct_serial_s, g_distinct_parallel_s, g_distinct_serial_s / g_distinct_parallel_s,
        0.75 * cores, g_distinct_parse_s, g_distinct_parallel_s / (g_distinct_parse_s / cores),
        g_distinct_parallel_cpu.cores_in_use);
  }
  // On a machine whose cores are busy with other work the times above say little. The processor
  // time says what the pass needs: the serial pass's time on one idle core is its processor time,
  // and the parallel pass on N idle cores takes at least the time of its own thread (which stores
  // every battle) and at least its whole processor time divided by N.
  auto estimate = [&](const char* what, const PassCpu& serial, const PassCpu& parallel) {
    if (serial.all <= 0 || parallel.all <= 0 || cores <= 0) return;
    const double idle = std::max(parallel.own, parallel.all / cores);
    std::printf(
        "%s, processor time of a pass: serial %.3f s; parallel %.3f s in all, %.3f s on the pass's thread; "
        "on %u idle cores about %.3f s, %.2f times faster than serial\n",
        what, serial.all, parallel.all, parallel.own, g_cores, idle, serial.all / idle);
  };
  estimate("copies", g_serial_cpu, g_parallel_cpu);
  estimate("distinct battles", g_distinct_serial_cpu, g_distinct_parallel_cpu);
  if (g_peak_200_mib > 0 && g_peak_2000_mib > 0) {
    std::printf(
        "peak memory of the parallel pass: %d files %.1f MiB (from %.1f), %d files %.1f MiB (from %.1f), "
        "ratio %.2f (target <= 1.30)\n",
        kImportFiles, g_peak_200_mib, g_rss_before_200_mib, kManyFiles, g_peak_2000_mib, g_rss_before_2000_mib,
        g_peak_2000_mib / g_peak_200_mib);
  }
  if (g_bytes_per_battle > 0) {
    std::printf(
        "database bytes per battle with telemetry (%d distinct battles): %.0f (target <= 32768); "
        "largest, per battle: %s\n",
        kImportFiles, g_bytes_per_battle, g_largest.c_str());
  }
  if (g_rescan_s > 0)
    std::printf("rescan of %d unchanged ledger rows: %.3f s (target < 0.5 s)\n", kLedgerRows, g_rescan_s);
  return 0;
}
