// The intro film's parts beside the film_data lines of bench/pages.cpp: each page computation the
// bundle calls, timed alone on the benchmark's read connection over the application's battle
// snapshot (as the bundle sees it inside its command):
//   rows/film/overview, /battles, /reference, /tanks, /armor, /maps, /sessions, /platoons  the
//              pages with the film's filter (random battles only); battles is the page's battle
//              rows, the newest 100,000;
//   rows/film/maps_tracked  the map-count query of the map sections;
//   rows/film/heat  every heat layer the bundle asks for (the top map's with routes, its
//              damage-taken layer and class layers, the montage's two each);
//   rows/film/map_bench  the strong players' picture of the top map (again without a class when
//              the main class has no squares).
// Their sum is "rows/film", the reference of cold/film_data (at most 1.25 times it). On a loaded
// machine wall times swing widely, so the processor time of the whole process is measured too:
// rows/film_cpu/film_data for one cold film_data call, rows/film_cpu/parts for all the parts one
// after the other. The peak resident growth of one cold film_data call is measured on its own
// (under 300 MB).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/battle_snapshot.h"
#include "app/ipc.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "core/career/reference.h"
#include "core/db/connection.h"
#include "core/db/snapshot.h"
#include "core/pages/heatmap.h"
#include "core/recap/film.h"
#include "core/recap/film_maps.h"
#include "core/strong/map_bench.h"
#include "core/util/json.h"

namespace vantrel::bench {

inline constexpr double kFilmPartsFactor = 1.25;
inline constexpr double kFilmPeakGrowthMb = 300;

// What the bundle computes for its maps, from one film_data answer.
struct FilmMapsAsked {
  std::string top;                   // empty: no top map
  std::vector<std::string> classes;  // of the top map's class layers asked for
  std::optional<std::string> main_class;
  std::vector<std::string> montage;  // the maps of the montage
};

inline FilmMapsAsked film_maps_asked(const Json& film) {
  FilmMapsAsked out;
  if (film.contains("maps") && film["maps"].is_array() && !film["maps"].empty()) {
    const Json& top = film["maps"][0];
    out.top = top.value("key", "");
    for (const char* cls : recap::kFilmClasses) {
      const Json& counts = top["class_battles"];
      if (counts.contains(cls) && counts[cls].get<std::int64_t>() >= recap::kFilmMinClassBattles) {
        out.classes.push_back(cls);
      }
    }
    if (top["main_class"].is_string()) out.main_class = top["main_class"].get<std::string>();
  }
  if (film.contains("montage")) {
    for (const Json& m : film["montage"]) out.montage.push_back(m.value("key", ""));
  }
  return out;
}

using FilmPart = std::function<Result<Json>(db::Connection&, const FilmMapsAsked&)>;

inline std::vector<std::pair<std::string, FilmPart>> film_parts() {
  const recap::FilmPages pages = recap::film_pages();
  const db::Filter f = recap::film_filter();
  auto page = [f](recap::FilmPage p) -> FilmPart {
    return [f, p](db::Connection& c, const FilmMapsAsked&) { return p(c, f); };
  };
  std::vector<std::pair<std::string, FilmPart>> parts = {
      {"overview", page(pages.overview)},
      {"battles",
       [f](db::Connection& c, const FilmMapsAsked&) -> Result<Json> {
         VT_TRY(db::PageBattles rows, db::page_battles(c, f));
         return Json(static_cast<std::int64_t>(std::min(rows.rows.size(), recap::kFilmMaxBattles)));
       }},
      {"reference", [](db::Connection& c, const FilmMapsAsked&) { return career::compute_reference_stats(c); }},
      {"tanks", page(pages.tanks)},
      {"armor", page(pages.armor)},
      {"maps", page(pages.maps)},
      {"maps_tracked",
       [](db::Connection& c, const FilmMapsAsked&) -> Result<Json> {
         VT_TRY(recap::MapCounts counts, recap::read_film_map_counts(c));
         return Json(static_cast<std::int64_t>(counts.size()));
       }},
      {"heat",
       [f](db::Connection& c, const FilmMapsAsked& asked) -> Result<Json> {
         std::int64_t layers = 0;
         for (const std::string& map : asked.montage) {
           for (const char* layer : {"presence", "damage_from"}) {
             VT_TRY_STATUS(pages::compute_heatmap(c, f, map, layer, 24, std::nullopt, {}));
             ++layers;
           }
         }
         if (asked.top.empty()) return Json(layers);
         pages::HeatOpts routes;
         routes.paths = recap::kFilmTopRoutes;
         VT_TRY_STATUS(pages::compute_heatmap(c, f, asked.top, "presence", 24, std::nullopt, routes));
         VT_TRY_STATUS(pages::compute_heatmap(c, f, asked.top, "damage_from", 24, std::nullopt, {}));
         layers += 2;
         for (const std::string& cls : asked.classes) {
           pages::HeatOpts opts;
           opts.tank_class = cls;
           opts.paths = recap::kFilmClassRoutes;
           VT_TRY_STATUS(pages::compute_heatmap(c, f, asked.top, "presence", 20, std::nullopt, opts));
           ++layers;
         }
         return Json(layers);
       }},
      {"map_bench",
       [](db::Connection& c, const FilmMapsAsked& asked) -> Result<Json> {
         if (asked.top.empty()) return Json(0);
         auto bench = strong::build_map_bench(c, asked.top, std::nullopt, asked.main_class, 1);
         bool squares = false;
         if (bench.ok()) {
           for (const auto& phase : bench->phases) squares = squares || !phase.squares.empty();
         }
         if (!squares && asked.main_class) {
           VT_TRY_STATUS(strong::build_map_bench(c, asked.top, std::nullopt, std::nullopt, 1));
           return Json(2);
         }
         return Json(1);
       }},
      {"sessions", page(pages.sessions)},
      {"platoons", page(pages.platoons)},
  };
  return parts;
}

// Registers rows/film/NAME for every part; `film` asks film_data once (for its maps).
inline void register_film_lines(std::function<db::Connection&()> reader, std::function<app::AppState&()> state,
                                std::function<app::CommandReply()> film, double min_seconds) {
  auto asked = std::make_shared<std::optional<FilmMapsAsked>>();
  auto maps = [film, asked]() -> const FilmMapsAsked& {
    if (!*asked) {
      const app::CommandReply reply = film();
      *asked = reply.is_error() ? FilmMapsAsked{} : film_maps_asked(Json::parse(reply.json));
      std::printf("film_data's maps: top %s, %zu class layers, %zu montage maps\n",
                  (*asked)->top.empty() ? "none" : (*asked)->top.c_str(), (*asked)->classes.size(),
                  (*asked)->montage.size());
    }
    return **asked;
  };
  for (auto& [name, part] : film_parts()) {
    benchmark::RegisterBenchmark(("rows/film/" + name).c_str(),
                                 [reader, state, maps, part = part](benchmark::State& st) {
                                   const FilmMapsAsked& wanted = maps();
                                   app::AppState& s = state();
                                   app::StateBattleSource source(s, app::read_cache_stamp(s.db_path));
                                   db::ScopedBattleSource scoped(&source);
                                   db::Connection& conn = reader();
                                   (void)part(conn, wanted);  // the snapshot read, untimed
                                   for (auto _ : st) {
                                     auto r = part(conn, wanted);
                                     if (!r.ok()) {
                                       st.SkipWithError(r.error().to_string().c_str());
                                       break;
                                     }
                                     benchmark::DoNotOptimize(r->size());
                                   }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(min_seconds)
        ->UseRealTime();
  }
}

inline double film_process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The processor-time lines: one cold film_data call, and every part once, each as manual time.
inline void register_film_cpu_lines(std::function<db::Connection&()> reader, std::function<app::AppState&()> state,
                                    std::function<app::CommandReply()> film) {
  benchmark::RegisterBenchmark("rows/film_cpu/film_data",
                               [state, film](benchmark::State& st) {
                                 (void)film();
                                 for (auto _ : st) {
                                   app::reset_view_cache(state());
                                   const double start = film_process_cpu_ms();
                                   const app::CommandReply reply = film();
                                   st.SetIterationTime((film_process_cpu_ms() - start) / 1e3);
                                   if (reply.is_error()) {
                                     st.SkipWithError(reply.error.c_str());
                                     break;
                                   }
                                 }
                               })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3)
      ->UseManualTime();
  benchmark::RegisterBenchmark("rows/film_cpu/parts",
                               [reader, state, film](benchmark::State& st) {
                                 const app::CommandReply reply = film();
                                 const FilmMapsAsked wanted =
                                     reply.is_error() ? FilmMapsAsked{} : film_maps_asked(Json::parse(reply.json));
                                 app::AppState& s = state();
                                 app::StateBattleSource source(s, app::read_cache_stamp(s.db_path));
                                 db::ScopedBattleSource scoped(&source);
                                 const auto parts = film_parts();
                                 for (auto _ : st) {
                                   const double start = film_process_cpu_ms();
                                   for (const auto& [name, part] : parts) (void)part(reader(), wanted);
                                   st.SetIterationTime((film_process_cpu_ms() - start) / 1e3);
                                 }
                               })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3)
      ->UseManualTime();
}

// "rows/film": the sum of the parts' lines, added among the reference lines.
inline void add_film_parts_sum(std::map<std::string, double>& lines) {
  double sum = 0;
  int parts = 0;
  for (const auto& [name, ms] : lines) {
    if (name.rfind("rows/film/", 0) == 0) {  // not rows/film_cpu/
      sum += ms;
      ++parts;
    }
  }
  if (parts > 0) lines["rows/film"] = sum;
}

// The processor times of film_data and of its parts, and their ratio.
inline void report_film_cpu(const std::map<std::string, double>& lines) {
  const auto film = lines.find("rows/film_cpu/film_data");
  const auto parts = lines.find("rows/film_cpu/parts");
  if (film == lines.end() || parts == lines.end() || parts->second <= 0) return;
  std::printf("film_data processor time: %.1f ms, its parts %.1f ms: %.2fx (limit %.2fx) %s\n", film->second,
              parts->second, film->second / parts->second, kFilmPartsFactor,
              film->second <= kFilmPartsFactor * parts->second ? "ok" : "MISSES ITS TARGET");
}

inline std::size_t film_status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return static_cast<std::size_t>(std::stoull(line.substr(key.size())));
  }
  return 0;
}

// Resets the process's peak resident size (VmHWM) to its resident size now; false where the
// kernel does not let it.
inline bool reset_peak_resident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear.flush());
}

// The peak resident growth of one film_data computed anew (the snapshot already read): the peak
// is reset first, so that earlier lines do not hide it.
inline void report_film_peak(app::AppState& state, const std::function<app::CommandReply()>& film) {
  app::reset_view_cache(state);
  (void)film();  // the snapshot of the current stamp in its slot
  app::reset_view_cache(state);
  (void)reset_peak_resident();
  const std::size_t before = film_status_kb("VmRSS");
  const app::CommandReply reply = film();
  const std::size_t peak = film_status_kb("VmHWM");
  const double mb = static_cast<double>(peak > before ? peak - before : 0) / 1024.0;
  std::printf("film_data: peak resident growth %.1f MB (limit %.0f MB), %zu reply bytes %s\n", mb, kFilmPeakGrowthMb,
              reply.json.size(), !reply.is_error() && mb < kFilmPeakGrowthMb ? "ok" : "MISSES ITS TARGET");
}

}  // namespace vantrel::bench
