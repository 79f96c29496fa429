// The intro film's bundle (`build_film_data`): every figure the film shows about the user's random
// battles, from the overview, tanks, maps, armour, sessions and platoons pages, the reference
// figures, the newest 100,000 battles and the map sections (core/recap/film_maps). Reads only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/db/connection.h"
#include "core/db/filter.h"
#include "core/db/loader.h"
#include "core/recap/film_orders.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::recap {

inline constexpr std::size_t kFilmMaxBattles = 100000;
inline constexpr std::size_t kFilmDamageSteps = 16;    // of 500 damage each, the last open
inline constexpr std::size_t kFilmDamageBands = 7;     // of 1000 damage each, the last open
inline constexpr std::size_t kFilmSurvivalMarks = 21;  // 0, 30, ... 600 seconds
inline constexpr std::int64_t kFilmMinCrewBattles = 20;

// Random battles only; nothing else set.
db::Filter film_filter();

// The per-battle counters of the film, gathered in one pass.
struct FilmCounters {
  std::array<std::int64_t, kFilmDamageSteps> damage_steps{};
  std::array<std::pair<std::int64_t, std::int64_t>, kFilmDamageBands> bands{};  // (battles, wins)
  std::array<std::int64_t, kFilmSurvivalMarks> alive{};                         // battles still alive at 30 x k seconds
  void add(const db::BattleRow& row);
};

// [[day, battles], ...] in list order.
Json day_count_rows(const std::vector<DayCount>& days);
// The seven {from, n, winrate} objects, the lowest band first.
Json damage_band_rows(const std::array<std::pair<std::int64_t, std::int64_t>, kFilmDamageBands>& bands);
// The line-up row of at least 20 battles with the highest win rate (the last of equal ones).
std::optional<Json> best_lineup(const Json& lineups);
// {names, battles, winrate, delta} of a line-up row.
Json crew_entry(const Json& lineup);

// The page computations the bundle takes its figures from, each given the film filter.
using FilmPage = std::function<Result<Json>(db::Connection&, const db::Filter&)>;
struct FilmPages {
  FilmPage overview, tanks, armor, maps, sessions, platoons;
  std::function<Result<Json>(db::Connection&)> reference;
};
// The program's own: the overview, tanks, armour, maps, sessions (a 6-hour gap) and platoons pages
// and the reference figures.
FilmPages film_pages();

// The 24-key bundle. The overview, battle, tanks and maps pages and the map sections abort it
// with their failure; failing reference figures, armour, sessions or platoons leave their keys null.
Result<Json> build_film_data(db::Connection& conn, const FilmPages& from);
Result<Json> build_film_data(db::Connection& conn);

}  // namespace vantrel::recap
