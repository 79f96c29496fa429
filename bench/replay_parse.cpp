// Parsing each real replay (../shared/replays, replays-older and replays-wide), serially: the
// whole parse (container, decipher, inflate, packet walk, record) against the program's own
// decipher-and-inflate on the same file, the baseline (target: the parse at most 1.4 times it);
// beside it the block-at-a-time decode the earlier floor measured (the library's one-block
// Blowfish call, then zlib's streaming inflater), for comparison only. Prints the ratios per file
// and for each folder at the end, and replays per second.
// Run: build/bench/bench_replay_parse  (VANTREL_SHARED_DIR points at the shared inputs).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/blowfish.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "bench/real_replays.h"
#include "core/replay/container.h"
#include "core/replay/packet_stream.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel::replay;

using vantrel::bench::read_all;
using vantrel::bench::real_replays_dir;

const ReplayKey kKey = replay_key_from_setting(std::string(vantrel::bench::kRealReplayKeyHex));

// The decode as a plain tool does it: one library call a block, the chaining in a second step,
// then zlib's streaming inflater into a growing buffer. Empty when the stream does not inflate.
std::string block_at_a_time_decode(std::string_view tail) {
  if (tail.size() < 16) return {};
  BF_KEY bf;
  BF_set_key(&bf, static_cast<int>(kKey.size()), kKey.data());
  const std::size_t blocks = tail.size() / 8 - 1;
  std::string plain(blocks * 8, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  const auto* in = reinterpret_cast<const unsigned char*>(tail.data()) + 8;
  for (std::size_t i = 0; i < blocks; ++i) {
    BF_ecb_encrypt(in + 8 * i, out + 8 * i, &bf, BF_DECRYPT);
    if (i != 0) {
      for (int k = 0; k < 8; ++k) out[8 * i + k] ^= out[8 * (i - 1) + k];
    }
  }
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return {};
  std::string packets;
  char buffer[1 << 16];
  zs.next_in = out;
  zs.avail_in = static_cast<uInt>(plain.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    rc = inflate(&zs, Z_NO_FLUSH);
    packets.append(buffer, sizeof buffer - zs.avail_out);
  }
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? packets : std::string();
}

void decode_bench(benchmark::State& state, std::string bytes) {
  auto container = read_replay_container(bytes);
  if (!container.ok() || !decode_packet_stream(container->tail, kKey).ok()) {
    state.SkipWithError("no packet stream to decode");
    return;
  }
  for (auto _ : state) {
    auto packets = decode_packet_stream(container->tail, kKey);
    benchmark::DoNotOptimize(packets);
  }
}

void old_decode_bench(benchmark::State& state, std::string bytes) {
  auto container = read_replay_container(bytes);
  if (!container.ok() || block_at_a_time_decode(container->tail).empty()) {
    state.SkipWithError("no packet stream to decode");
    return;
  }
  for (auto _ : state) {
    auto packets = block_at_a_time_decode(container->tail);
    benchmark::DoNotOptimize(packets);
  }
}

void parse_bench(benchmark::State& state, std::string bytes) {
  for (auto _ : state) {
    auto parsed = parse_replay_file(bytes, kKey);
    benchmark::DoNotOptimize(parsed);
  }
  state.counters["replays_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
}

// Collects the times of the three benchmarks per file ("<kind>/<folder>/<file>") and prints
// their ratios at the end: each file, then each folder's sums over the files that have all three.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.error_occurred) continue;
      const std::string name = r.benchmark_name();
      const auto slash = name.find('/');
      if (slash == std::string::npos) continue;
      times_[name.substr(slash + 1)][name.substr(0, slash)] = r.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-76s %9s %9s %9s %12s %11s %9s\n", "replay", "decode ms", "old ms", "parse ms", "parse/decode",
                "old/decode", "replays/s");
    std::map<std::string, std::map<std::string, double>> sums;
    for (const auto& [file, t] : times_) {
      if (!t.count("decode") || !t.count("parse")) {
        std::printf("%-76s (no decode or no parse line: no packet stream, or left out)\n", file.c_str());
        continue;
      }
      const double d = t.at("decode"), p = t.at("parse");
      const double o = t.count("old_decode") ? t.at("old_decode") : 0;
      std::printf("%-76s %9.2f %9.2f %9.2f %12.2f %11.2f %9.1f\n", file.c_str(), d, o, p, p / d, o / d, 1e3 / p);
      auto& folder = sums[file.substr(0, file.find('/'))];
      for (const auto& [kind, ms] : t) folder[kind] += ms;
    }
    for (const auto& [folder, t] : sums) {
      const double d = t.at("decode"), p = t.at("parse");
      std::printf("%s, all files: decode %.2f ms, parse %.2f ms, parse/decode %.2f (target <= 1.40)", folder.c_str(), d,
                  p, p / d);
      if (t.count("old_decode")) {
        std::printf("; block-at-a-time decode %.2f ms, %.2f x the decode", t.at("old_decode"), t.at("old_decode") / d);
      }
      std::printf("\n");
    }
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) > 0) std::printf("load average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  }

 private:
  std::map<std::string, std::map<std::string, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  const fs::path replays = real_replays_dir();
  std::vector<std::pair<std::string, fs::path>> files;  // "<folder>/<file>", path
  for (const fs::path& folder :
       {replays, replays.parent_path() / "replays-older", replays.parent_path() / "replays-wide"}) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
      if (e.path().extension() == ".wotreplay") found.push_back(e.path());
    }
    std::sort(found.begin(), found.end());
    for (const auto& f : found) files.emplace_back(folder.filename().string() + "/" + f.filename().string(), f);
  }
  if (files.empty()) {
    std::fprintf(stderr, "no replays in %s\n", replays.c_str());
    return 1;
  }
  for (const auto& [name, path] : files) {
    std::string bytes = read_all(path);
    benchmark::RegisterBenchmark(("decode/" + name).c_str(), decode_bench, bytes)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("old_decode/" + name).c_str(), old_decode_bench, bytes)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("parse/" + name).c_str(), parse_bench, bytes)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
