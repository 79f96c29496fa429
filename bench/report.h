// The report of a benchmark program: Google Benchmark's console table, then the program's own
// lines (its figures against their targets), worked out from the times of the runs.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::bench {

enum class TimeOf { Real, Cpu };

// The time of each benchmark in milliseconds per iteration, and its counters: the median of a
// repeated one, else its single run.
class RunTimes {
 public:
  // The time of the benchmark named `name`, or of the first one with `name` before a '/' of its
  // arguments (`"BM_Build/2"` picks `"BM_Build/2/iterations:4"`); 0 when none ran.
  double ms(std::string_view name) const {
    const Figures* f = find(name);
    return f ? f->ms : 0;
  }
  // The counter `key` of that benchmark (as the table shows it); 0 when it has none.
  double counter(std::string_view name, std::string_view key) const {
    const Figures* f = find(name);
    if (!f) return 0;
    auto it = f->counters.find(key);
    return it == f->counters.end() ? 0 : it->second;
  }
  void add(std::string name, double ms, std::map<std::string, double, std::less<>> counters = {}) {
    times_[std::move(name)] = Figures{ms, std::move(counters)};
  }

 private:
  struct Figures {
    double ms = 0;
    std::map<std::string, double, std::less<>> counters;
  };
  const Figures* find(std::string_view name) const {
    for (const auto& [full, figures] : times_) {
      if (full == name) return &figures;
      if (full.size() > name.size() && full.compare(0, name.size(), name) == 0 && full[name.size()] == '/')
        return &figures;
    }
    return nullptr;
  }

  std::map<std::string, Figures, std::less<>> times_;
};

namespace detail {

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter(std::function<void(const RunTimes&)> summary, TimeOf clock)
      : summary_(std::move(summary)), clock_(clock) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const bool kept = r.run_type == Run::RT_Aggregate
                            ? r.aggregate_name == "median"
                            : r.run_type == Run::RT_Iteration && r.repetitions <= 1 && !r.error_occurred;
      if (!kept) continue;
      const double time = clock_ == TimeOf::Cpu ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime();
      std::map<std::string, double, std::less<>> counters;
      for (const auto& [key, c] : r.counters) counters[key] = c.value;
      times_.add(r.run_name.str(), time * 1000.0 / benchmark::GetTimeUnitMultiplier(r.time_unit), std::move(counters));
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (summary_) summary_(times_);
  }

 private:
  std::function<void(const RunTimes&)> summary_;
  TimeOf clock_;
  RunTimes times_;
};

}  // namespace detail

// Runs the benchmarks the command line picks (registered ones included), prints the console
// table, then hands the times to `summary`. Returns the program's exit code.
inline int run_benchmarks(int argc, char** argv, std::function<void(const RunTimes&)> summary,
                          TimeOf clock = TimeOf::Real) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  detail::SummaryReporter reporter(std::move(summary), clock);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace vantrel::bench
