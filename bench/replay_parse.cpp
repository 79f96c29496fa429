// Parsing each real replay: the whole parse (container, decipher, inflate, packet walk, record)
// against the decipher-and-inflate floor on the same file, as a ratio, and replays per second.
// Run: build/bench/bench_replay_parse  (VANTREL_SHARED_DIR points at the shared inputs).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "core/replay/container.h"
#include "core/replay/packet_stream.h"
#include "bench/real_replays.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel::replay;

using vantrel::bench::read_all;
using vantrel::bench::real_replays_dir;

const ReplayKey kKey = replay_key_from_setting(std::string(vantrel::bench::kRealReplayKeyHex));

void floor_bench(benchmark::State& state, std::string bytes) {
  auto container = read_replay_container(bytes);
  if (!container.ok()) {
    state.SkipWithError("unreadable replay");
    return;
  }
  for (auto _ : state) {
    auto packets = decode_packet_stream(container->tail, kKey);
    benchmark::DoNotOptimize(packets);
  }
}

void parse_bench(benchmark::State& state, std::string bytes) {
  for (auto _ : state) {
    auto parsed = parse_replay_file(bytes, kKey);
    benchmark::DoNotOptimize(parsed);
  }
  state.counters["replays_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
}

// Collects the times of both benchmarks per file and prints their ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      const std::string name = r.benchmark_name();
      const auto slash = name.find('/');
      if (slash == std::string::npos) continue;
      times_[name.substr(slash + 1)][name.substr(0, slash)] = r.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-70s %10s %10s %7s %10s\n", "replay", "floor ms", "parse ms", "ratio", "replays/s");
    for (const auto& [file, t] : times_) {
      auto f = t.find("floor"), p = t.find("parse");
      if (f == t.end() || p == t.end()) continue;
      std::printf("%-70s %10.2f %10.2f %7.2f %10.1f\n", file.c_str(), f->second, p->second,
                  p->second / f->second, 1e3 / p->second);
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(real_replays_dir(), ec)) {
    if (e.path().extension() == ".wotreplay") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no replays in %s\n", real_replays_dir().c_str());
    return 1;
  }
  for (const auto& f : files) {
    std::string bytes = read_all(f);
    const std::string name = f.filename().string();
    benchmark::RegisterBenchmark(("floor/" + name).c_str(), floor_bench, bytes)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("parse/" + name).c_str(), parse_bench, bytes)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
