// The contribution lines of the page benchmark beside the command lines of bench/pages.cpp:
//   fit/contribution   the first fit of the win-probability model (the slot emptied before each),
//                      its reading per training battle and its passes per sample and pass;
//   rows/contribution  one plain read of the battle_players and events rows of the battles the
//                      contribution page lists (the default filter): every row and column, battle
//                      by battle; the page's reference;
//   rows/contribution/model  the same read of only the columns and hit rows the model reads.
// Targets: the fit's reading at most 0.5 ms per training battle, its 400 passes at most 20 ns per
// sample and pass; cold/contribution at most 1.5 times rows/contribution; cold/battle_contribution
// under 50 ms; both warm under 1 ms (the lines of pages.cpp, with the model in its slot).
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/ipc.h"
#include "core/coaching/win_model.h"
#include "core/db/connection.h"
#include "core/util/json.h"

namespace vantrel::bench {

inline constexpr double kFitReadMsPerBattle = 0.5;
inline constexpr double kFitNsPerSamplePass = 20;
inline constexpr double kContributionRowsFactor = 1.5;
inline constexpr double kBattleContributionColdMs = 50;
inline constexpr double kContributionWarmMs = 1;

struct FitFigures {
  double read_ms_per_battle = -1;
  double ns_per_sample_pass = -1;
  double cpu_ns_per_sample_pass = -1;  // the processor time of every thread of the passes
  double battles = 0;
  double samples = 0;
};
// The processor time of the whole process (every thread) so far.
inline double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

inline FitFigures& fit_figures() {
  static FitFigures f;
  return f;
}

// The fit as the first contribution request after start makes it; the slot is left empty, so the
// next page call fits again (untimed) and keeps the model.
inline void BM_ContributionFit(benchmark::State& st, db::Connection* conn) {
  double read_ms = 0, train_ms = 0, train_cpu_ms = 0;
  std::size_t battles = 0, samples = 0;
  for (auto _ : st) {
    coaching::reset_win_model_cache();
    const auto start = std::chrono::steady_clock::now();
    auto read = coaching::read_win_samples(*conn);
    const auto read_end = std::chrono::steady_clock::now();
    if (!read.ok()) {
      st.SkipWithError(read.error().to_string().c_str());
      break;
    }
    const double cpu_start = process_cpu_ms();
    const coaching::WinModel model = coaching::train_win_model(*read);
    benchmark::DoNotOptimize(model.w[0]);
    const auto end = std::chrono::steady_clock::now();
    train_cpu_ms += process_cpu_ms() - cpu_start;
    read_ms += std::chrono::duration<double, std::milli>(read_end - start).count();
    train_ms += std::chrono::duration<double, std::milli>(end - read_end).count();
    battles += read->battles;
    samples += read->size();
    st.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  coaching::reset_win_model_cache();
  if (battles == 0 || samples == 0) return;
  FitFigures& f = fit_figures();
  f.read_ms_per_battle = read_ms / static_cast<double>(battles);
  f.ns_per_sample_pass = train_ms * 1e6 / (static_cast<double>(samples) * 400);
  f.cpu_ns_per_sample_pass = train_cpu_ms * 1e6 / (static_cast<double>(samples) * 400);
  f.battles = static_cast<double>(battles) / static_cast<double>(st.iterations());
  f.samples = static_cast<double>(samples) / static_cast<double>(st.iterations());
  st.counters["battles"] = f.battles;
  st.counters["samples"] = f.samples;
  st.counters["read_ms_per_battle"] = f.read_ms_per_battle;
  st.counters["ns_per_sample_pass"] = f.ns_per_sample_pass;
  st.counters["cpu_ns_per_sample_pass"] = f.cpu_ns_per_sample_pass;
}

// The battle_players and events rows of the listed battles, each column read once, battle by
// battle through the tables' arena indexes, in one read transaction; nothing done with the values. `statements`: every
// row and column, or only the columns and hit rows the model reads.
inline constexpr std::array<const char*, 2> kPlainRows = {"SELECT * FROM battle_players WHERE arena_id=?1",
                                                          "SELECT * FROM events WHERE arena_id=?1"};
inline constexpr std::array<const char*, 2> kModelRows = {
    "SELECT vehicle_id, team, max_health, account_id FROM battle_players WHERE arena_id=?1",
    "SELECT t, vehicle_id, amount FROM events WHERE arena_id=?1 AND kind='hit' ORDER BY t"};

inline void BM_ContributionRows(benchmark::State& st, db::Connection* conn, const std::vector<std::string>* arenas,
                                const std::array<const char*, 2>& statements) {
  std::int64_t sum = 0;
  for (auto _ : st) {
    // In one read of the database, as the page reads them.
    const auto snapshot = db::begin_read_snapshot(*conn);
    for (const std::string& arena : *arenas) {
      for (const char* sql : statements) {
        auto stmt = conn->cached(sql);
        if (!stmt.ok() || !(*stmt)->bind({arena}).ok()) {
          st.SkipWithError("rows statement");
          return;
        }
        const int columns = (*stmt)->column_count();
        for (;;) {
          auto more = (*stmt)->step();
          if (!more.ok() || !*more) break;
          for (int c = 0; c < columns; ++c) {
            sqlite3_stmt* raw = (*stmt)->raw();
            switch (sqlite3_column_type(raw, c)) {
              case SQLITE_INTEGER:
                sum += sqlite3_column_int64(raw, c);
                break;
              case SQLITE_FLOAT:
                sum += static_cast<std::int64_t>(sqlite3_column_double(raw, c));
                break;
              case SQLITE_TEXT:
              case SQLITE_BLOB:
                sum += sqlite3_column_bytes(raw, c);
                break;
              default:
                break;
            }
          }
        }
        (*stmt)->reset();
      }
    }
  }
  benchmark::DoNotOptimize(sum);
  st.counters["battles"] = static_cast<double>(arenas->size());
}

// The arena ids a contribution answer lists.
inline std::vector<std::string> contribution_arenas(const Json& answer) {
  std::vector<std::string> out;
  if (!answer.is_object() || !answer.contains("battles")) return out;
  for (const Json& row : answer["battles"]) out.push_back(row.value("arena_id", ""));
  return out;
}

// Registers fit/contribution, rows/contribution and rows/contribution/model; `reader` gives the
// benchmark's read connection, `call` answers the contribution command (for the listed battles).
inline void register_contribution_lines(std::function<db::Connection&()> reader,
                                        std::function<app::CommandReply(const Json&)> call, Json args,
                                        double min_seconds) {
  benchmark::RegisterBenchmark("fit/contribution",
                               [reader](benchmark::State& st) { BM_ContributionFit(st, &reader()); })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(2)
      ->UseManualTime();
  // The battles the contribution page lists, asked once.
  auto arenas = std::make_shared<std::optional<std::vector<std::string>>>();
  const auto listed = [call, args, arenas]() -> const std::vector<std::string>& {
    if (!*arenas) {
      const app::CommandReply reply = call(args);
      *arenas = reply.is_error() ? std::vector<std::string>() : contribution_arenas(Json::parse(reply.json));
    }
    return **arenas;
  };
  for (const auto& [name, statements] :
       {std::pair{"rows/contribution", &kPlainRows}, std::pair{"rows/contribution/model", &kModelRows}}) {
    benchmark::RegisterBenchmark(name,
                                 [reader, listed, statements = statements](benchmark::State& st) {
                                   BM_ContributionRows(st, &reader(), &listed(), *statements);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(min_seconds)
        ->UseRealTime();
  }
}

// The contribution targets, from the lines' times in milliseconds (missing lines left out).
inline void report_contribution_targets(const std::map<std::string, double>& own,
                                        const std::map<std::string, double>& cold,
                                        const std::map<std::string, double>& warm) {
  const FitFigures& f = fit_figures();
  if (auto fit = own.find("fit/contribution"); fit != own.end() && f.read_ms_per_battle >= 0) {
    const bool ok = f.read_ms_per_battle <= kFitReadMsPerBattle && f.ns_per_sample_pass <= kFitNsPerSamplePass;
    std::printf(
        "fit/contribution: %.0f ms for %.0f training battles, %.0f samples: reading %.3f ms per battle (limit %.1f),"
        " passes %.1f ns per sample and pass (limit %.0f; processor time of all threads %.1f ns) %s\n",
        fit->second, f.battles, f.samples, f.read_ms_per_battle, kFitReadMsPerBattle, f.ns_per_sample_pass,
        kFitNsPerSamplePass, f.cpu_ns_per_sample_pass, ok ? "ok" : "MISSES ITS TARGET");
  }
  const auto rows = own.find("rows/contribution");
  if (auto c = cold.find("contribution"); c != cold.end() && rows != own.end() && rows->second > 0) {
    const double ratio = c->second / rows->second;
    std::printf("contribution: cold %.1f ms, rows/contribution %.1f ms, %.2fx the rows (limit %.1fx) %s\n", c->second,
                rows->second, ratio, kContributionRowsFactor,
                ratio <= kContributionRowsFactor ? "ok" : "MISSES ITS TARGET");
    if (auto model = own.find("rows/contribution/model"); model != own.end() && model->second > 0) {
      std::printf("contribution: against the model's own columns and hit rows alone (%.1f ms) %.2fx\n", model->second,
                  c->second / model->second);
    }
  }
  if (auto c = cold.find("battle_contribution"); c != cold.end()) {
    std::printf("battle_contribution: cold %.2f ms (limit %.0f ms) %s\n", c->second, kBattleContributionColdMs,
                c->second < kBattleContributionColdMs ? "ok" : "MISSES ITS TARGET");
  }
  for (const char* name : {"contribution", "battle_contribution"}) {
    if (auto w = warm.find(name); w != warm.end()) {
      std::printf("%s: warm %.3f ms (limit %.0f ms) %s\n", name, w->second, kContributionWarmMs,
                  w->second < kContributionWarmMs ? "ok" : "MISSES ITS TARGET");
    }
  }
}

}  // namespace vantrel::bench
