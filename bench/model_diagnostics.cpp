// Model diagnostics: the report's package scan over the 300 generated packages (50,000 entries)
// against one pass that reads every central directory of the same folder, and the whole request
// (report, archive into a temporary Downloads folder). The run prints scan / pass (target: at
// most 1.5).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/game_packages.h"
#include "bench/report.h"
#include "core/armour/model_diagnostics.h"
#include "core/gamedata/packages.h"
#include "core/maps/space_index.h"
#include "core/util/zip.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;

// A tank id the generated game does not list: the builders fail at once and the report's time is
// its package scan.
constexpr std::int64_t kTank = 5265;

void BM_CentralDirectoryPass(benchmark::State& state) {
  const fs::path folder = bench::game_folder(1);
  std::size_t entries = 0;
  for (auto _ : state) {
    entries = 0;
    auto listing = gamedata::PackageFileListing::open(folder / "res" / "packages");
    if (!listing.ok()) state.SkipWithError("no packages");
    while (auto next = listing.value().next_package_file()) {
      auto archive = ZipArchive::open(*next);
      if (!archive.ok()) continue;
      for (std::size_t i = 0; i < archive.value().entry_count(); ++i) {
        benchmark::DoNotOptimize(archive.value().entry_name(i).data());
        ++entries;
      }
    }
  }
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_CentralDirectoryPass)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5);

void BM_ReportText(benchmark::State& state) {
  const fs::path folder = bench::game_folder(1);
  (void)armour::build_model_report_text(folder, kTank, "");  // the package index, once
  for (auto _ : state) benchmark::DoNotOptimize(armour::build_model_report_text(folder, kTank, "").text.size());
}
BENCHMARK(BM_ReportText)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5);

void BM_WholeRequest(benchmark::State& state) {
  const fs::path folder = bench::game_folder(1);
  const fs::path downloads = fs::temp_directory_path() / "vantrel-bench-model-diagnostics";
  std::vector<armour::SpaceMap> space;
  if (auto index = maps::load_space_index(folder); index.ok()) {
    for (const auto& [key, chunks] : *index.value()) space.push_back({key, chunks.front().package});
  }
  for (auto _ : state) {
    auto path = armour::model_diagnostics_report(folder, kTank, downloads, "Terrain:\n\n", space);
    if (!path.ok()) state.SkipWithError(path.error().message().c_str());
  }
  fs::remove_all(downloads);
}
BENCHMARK(BM_WholeRequest)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);

// The scan ratio (medians of real time).
void summarize(const bench::RunTimes& t) {
  const double pass = t.ms("BM_CentralDirectoryPass"), scan = t.ms("BM_ReportText");
  if (pass > 0 && scan > 0) {
    std::printf("report text (median real time) / one central-directory pass: %.3f (target at most 1.5)\n",
                scan / pass);
  }
}

}  // namespace

int main(int argc, char** argv) { return vantrel::bench::run_benchmarks(argc, argv, summarize); }
