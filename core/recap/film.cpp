/*
 * Gathers what the recap film shows into one JSON object. build_film_data reads the newest battles
 * first, then runs the statistics pages and its own counting side by side, each part filling
 * variables that no other part writes. Failures are looked at only after the parts have finished.
 * Overview, tanks, maps, map counts and map sections are required, so a failure there ends the
 * build; reference, armor, sessions and platoons are tolerated and leave null in their fields. The
 * pages are reached through FilmPages, so a caller can supply other functions.
 */
#include "core/recap/film.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <string_view>

#include "core/career/reference.h"
#include "core/db/side_reads.h"
#include "core/db/snapshot.h"
#include "core/db/sorting.h"
#include "core/pages/armor.h"
#include "core/pages/heatmap.h"
#include "core/pages/maps.h"
#include "core/pages/overview.h"
#include "core/pages/platoons.h"
#include "core/pages/sessions.h"
#include "core/pages/tanks.h"
#include "core/recap/film_maps.h"
#include "core/recap/film_values.h"
#include "core/util/json.h"

namespace vantrel::recap {

namespace {

constexpr std::uint64_t kFilmSessionGapHours = 6;
constexpr std::size_t kFilmTanks = 3;
constexpr std::size_t kFilmDveTanks = 6;
constexpr std::size_t kFilmMapWinrates = 6;

// The rows of a page's list with at least one battle, most battles first.
std::vector<Json> played_rows(Json page, std::string_view list) {
  std::vector<Json> rows;
  if (!page.is_object()) return rows;
  auto it = page.find(list);
  if (it == page.end() || !it->is_array()) return rows;
  for (Json& row : *it) {
    if (has_stats_battles(row, 1)) rows.push_back(std::move(row));
  }
  db::stable_sort_rows_by_battles(rows);
  return rows;
}

// Flattens a row: the figures under its stats and the plain members end up side by side under the
// film's shorter keys.
Json tank_entry(const Json& row) {
  return Json{{"id", found_value(row, "tank_id")},
              {"name", found_value(row, "name")},
              {"tier", found_value(row, "tier")},
              {"type", found_value(row, "type")},
              {"nation", found_value(row, "nation")},
              {"battles", found_stats_value(row, "battles")},
              {"winrate", found_stats_value(row, "winrate")},
              {"dve", found_stats_value(row, "damage_vs_expected")},
              {"marks", found_value(row, "marks_on_gun")}};
}

Json dve_entry(const Json& row) {
  return Json{{"name", found_value(row, "name")}, {"dve", found_stats_value(row, "damage_vs_expected")}};
}

Json map_winrate_entry(const Json& row) {
  return Json{{"name", found_value(row, "map_display")},
              {"winrate", found_stats_value(row, "winrate")},
              {"battles", found_stats_value(row, "battles")}};
}

// The member of a tolerated page's answer; null when the page failed.
Json tolerated_value(const Result<Json>& page, std::string_view key) {
  return page.ok() ? found_value(*page, key) : Json(nullptr);
}

// The index of d in steps of `width`, clamped to [0, last].
std::size_t step_of(double d, double width, std::size_t last) {
  const double step = std::floor(d / width);
  if (!(step > 0)) return 0;
  return step >= static_cast<double>(last) ? last : static_cast<std::size_t>(step);
}

}  // namespace

// The one filter shared by the battle list, the filtered pages and the map sections, so that they
// speak of the same kind of battle. The reference page and the map counts are read without it.
db::Filter film_filter() {
  db::Filter f;
  f.bonus_types = std::vector<std::int64_t>{1};
  return f;
}

// Adds one battle to each of the counters. A battle with 1250 damage falls into damage step 2
// (from 1000) and band 1 (from 1000), if the arrays reach that far; the last entry of each takes
// everything above it.
void FilmCounters::add(const db::BattleRow& row) {
  const double d = static_cast<double>(row.damage);
  ++damage_steps[step_of(d, 500, kFilmDamageSteps - 1)];
  auto& band = bands[step_of(d, 1000, kFilmDamageBands - 1)];
  ++band.first;
  if (row.result == "win") ++band.second;
  // A survivor counts as alive at every mark, however short the battle was. A tank lost after 75
  // seconds counts at the marks 0, 30 and 60.
  const double t = row.survived ? std::numeric_limits<double>::infinity() : static_cast<double>(row.life_time);
  for (std::size_t k = 0; k < kFilmSurvivalMarks; ++k) {
    if (t >= 30.0 * static_cast<double>(k)) ++alive[k];
  }
}

Json day_count_rows(const std::vector<DayCount>& days) {
  Json out = Json::array();
  for (const auto& [day, n] : days) out.push_back(Json::array({day, n}));
  return out;
}

// The band's index gives its lower bound: index 1 with 4 battles and 3 wins becomes from 1000, n
// 4, winrate 75. An empty band is kept with winrate 0, so the list has the same length each time.
Json damage_band_rows(const std::array<std::pair<std::int64_t, std::int64_t>, kFilmDamageBands>& bands) {
  Json out = Json::array();
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const auto [n, wins] = bands[i];
    const double winrate = n > 0 ? 100.0 * static_cast<double>(wins) / static_cast<double>(n) : 0.0;
    out.push_back(Json{{"from", static_cast<std::int64_t>(i) * 1000}, {"n", n}, {"winrate", json_number(winrate)}});
  }
  return out;
}

// Picks the line-up with the highest win rate among those with at least kFilmMinCrewBattles
// battles; none is returned when no row qualifies or the input is no array.
std::optional<Json> best_lineup(const Json& lineups) {
  if (!lineups.is_array()) return std::nullopt;
  const Json* best = nullptr;
  double best_winrate = 0;
  for (const Json& row : lineups) {
    if (!has_stats_battles(row, kFilmMinCrewBattles)) continue;
    const double winrate = number_or_zero(found_stats_value(row, "winrate"));
    // With equal win rates the later row wins, so the order of the list decides ties.
    if (!best || winrate >= best_winrate) {
      best = &row;
      best_winrate = winrate;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

Json crew_entry(const Json& lineup) {
  return Json{{"names", found_value(lineup, "names")},
              {"battles", found_stats_value(lineup, "battles")},
              {"winrate", found_stats_value(lineup, "winrate")},
              {"delta", found_value(lineup, "wr_delta_vs_solo")}};
}

// The film's usual set of pages, each wrapped to the same signature; the session gap is fixed here
// because the filter does not carry it.
FilmPages film_pages() {
  FilmPages p;
  // Its figures alone: the film shows no chart of every battle.
  p.overview = [](db::Connection& c, const db::Filter& f) { return pages::compute_overview_summary(c, f); };
  p.tanks = [](db::Connection& c, const db::Filter& f) { return pages::compute_tank_stats(c, f); };
  p.armor = [](db::Connection& c, const db::Filter& f) { return pages::compute_armor(c, f); };
  p.maps = [](db::Connection& c, const db::Filter& f) { return pages::compute_map_stats(c, f); };
  p.sessions = [](db::Connection& c, const db::Filter& f) {
    return pages::compute_sessions(c, f, kFilmSessionGapHours);
  };
  p.platoons = [](db::Connection& c, const db::Filter& f) { return pages::compute_platoons(c, f); };
  p.reference = [](db::Connection& c) { return career::compute_reference_stats(c); };
  return p;
}

Result<Json> build_film_data(db::Connection& conn) { return build_film_data(conn, film_pages()); }

Result<Json> build_film_data(db::Connection& conn, const FilmPages& from) {
  const db::Filter filter = film_filter();
  // The newest battles, read as the loader gives them (the battle list writes the same values);
  // read first, so that the pages below find the snapshot read.
  VT_TRY(db::PageBattles page, db::page_battles(conn, filter));
  // These pointers do not own the battles, so page has to stay in scope while rows is used.
  std::vector<const db::BattleRow*> rows(page.rows.begin(),
                                         page.rows.begin() + std::min(page.rows.size(), kFilmMaxBattles));

  // The pages the film draws on, side by side in six runs, and the film's own counts of the
  // battles beside them; the pages' failures are looked at afterwards in the order the film
  // takes them.
  Result<Json> overview = Error("not read");
  Result<Json> reference = Error("not read");
  Result<Json> tank_page = Error("not read");
  Result<Json> armor = Error("not read");
  Result<Json> map_page = Error("not read");
  Result<MapCounts> counts = Error("not read");
  Result<FilmMaps> sections = Error("not read");
  Result<Json> sessions = Error("not read");
  Result<Json> platoons = Error("not read");
  std::optional<Json> crew;
  std::vector<Json> maps;
  // The keys are views of the battles' own text and are copied into strings when days is built.
  std::map<std::string_view, std::int64_t> per_day;
  double duration = 0, damage = 0, shots = 0, hits = 0, pens = 0;
  FilmCounters counters;
  db::run_parts_side_by_side(conn, {[&](db::Connection& c) {
                                      // The map sections need both the maps page and the map
                                      // counts, which read apart from each other (the counts'
                                      // join on this part's own connection, which maps the file).
                                      db::run_parts_side_by_side(
                                          c, {[&](db::Connection& own) {
                                                // Counts and map_page are filled by two inner parts;
                                                // the code after them needs both and therefore runs
                                                // once the inner call is done.
                                                counts = read_film_map_counts(own);
                                                // The top map's own tracks decoded beside the
                                                // maps page, when the counts alone name it.
                                                if (!counts.ok()) return;
                                                if (auto top = most_tracked_map(*counts)) {
                                                  (void)pages::keep_own_map_tracks(own, *top);
                                                }
                                              },
                                              [&](db::Connection& own) { map_page = from.maps(own, filter); }});
                                      // sections then keeps its placeholder, but the caller never
                                      // sees that text, since the error of map_page or counts is
                                      // returned before sections is checked.
                                      if (!map_page.ok()) return;
                                      // The list is moved out, which leaves map_page still marked
                                      // as read; its status is tested again further down.
                                      maps = played_rows(std::move(*map_page), "maps");
                                      if (counts.ok()) sections = build_film_maps(c, filter, maps, rows, *counts);
                                    },
                                    [&](db::Connection& c) {
                                      overview = from.overview(c, filter);
                                      for (const db::BattleRow* b : rows) {
                                        ++per_day[b->play_day];
                                        duration += static_cast<double>(b->duration);
                                        damage += static_cast<double>(b->damage);
                                        shots += static_cast<double>(b->shots);
                                        hits += static_cast<double>(b->hits);
                                        pens += static_cast<double>(b->pens);
                                        counters.add(*b);
                                      }
                                    },
                                    [&](db::Connection& c) { armor = from.armor(c, filter); },
                                    [&](db::Connection& c) {
                                      reference = from.reference(c);
                                      tank_page = from.tanks(c, filter);
                                    },
                                    [&](db::Connection& c) { sessions = from.sessions(c, filter); },
                                    [&](db::Connection& c) {
                                      platoons = from.platoons(c, filter);
                                      // The line-ups read where they lie: the list is large.
                                      const Json* lineups = platoons.ok() ? json_find(*platoons, {"lineups"}) : nullptr;
                                      // best_lineup copies the chosen row, so crew does not depend
                                      // on platoons afterwards.
                                      if (lineups) crew = best_lineup(*lineups);
                                    }});
  // Checked in a fixed order, so when several pages fail the same error is reported whichever part
  // finished first.
  VT_TRY_STATUS(overview);

  std::vector<DayCount> days;
  days.reserve(per_day.size());
  for (const auto& [day, n] : per_day) days.emplace_back(std::string(day), n);
  stable_sort_day_counts(days);

  VT_TRY_STATUS(tank_page);
  const std::vector<Json> tanks = played_rows(std::move(*tank_page), "tanks");
  Json tank_list = Json::array();
  Json dve_list = Json::array();
  // One pass fills both lists: with 5 played tanks, the first 3 get a full entry and all 5 a
  // damage entry.
  for (std::size_t i = 0; i < tanks.size() && i < kFilmDveTanks; ++i) {
    if (i < kFilmTanks) tank_list.push_back(tank_entry(tanks[i]));
    dve_list.push_back(dve_entry(tanks[i]));
  }

  VT_TRY_STATUS(map_page);
  Json map_wr = Json::array();
  for (std::size_t i = 0; i < maps.size() && i < kFilmMapWinrates; ++i) map_wr.push_back(map_winrate_entry(maps[i]));
  VT_TRY_STATUS(counts);
  VT_TRY_STATUS(sections);

  // At least 1, so that without battles each share is 0 and not a division by zero. With 3 of 4
  // battles alive at a mark, the share is 0.75.
  const double n = static_cast<double>(std::max<std::size_t>(rows.size(), 1));
  Json survival = Json::array();
  for (std::int64_t alive : counters.alive) survival.push_back(json_number(static_cast<double>(alive) / n));

  Json out = Json::object();
  out["name"] = found_value(*overview, "player_name");
  // Counts the battles read here, at most kFilmMaxBattles, as do the sums below; stats comes from
  // the overview page, which is not given that limit, so the two can differ.
  out["battles"] = static_cast<std::int64_t>(rows.size());
  out["stats"] = found_value(*overview, "stats");
  out["career"] = tolerated_value(reference, "overall");
  out["recent"] = tolerated_value(reference, "recent");
  // Durations are summed in seconds: 5400 gives 1.5 hours.
  out["hours"] = json_number(duration / 3600.0);
  out["damage"] = json_number(damage);
  out["shots"] = json_number(shots);
  out["hits"] = json_number(hits);
  out["pens"] = json_number(pens);
  // An empty text when there are no battles, since back() needs at least one day.
  out["last_day"] = days.empty() ? std::string() : days.back().first;
  out["days"] = day_count_rows(days);
  out["tanks"] = std::move(tank_list);
  out["dve"] = std::move(dve_list);
  out["armor"] = tolerated_value(armor, "received");
  out["maps"] = std::move(sections->maps);
  out["montage"] = std::move(sections->montage);
  // Every played map counts here, while map_wr lists no more than the first six.
  out["map_count"] = static_cast<std::int64_t>(maps.size());
  out["map_wr"] = std::move(map_wr);
  out["damage_bins"] = counters.damage_steps;
  out["bands"] = damage_band_rows(counters.bands);
  out["survival"] = std::move(survival);
  out["fatigue"] = tolerated_value(sessions, "fatigue");
  // Null both when the platoons page failed and when no line-up had enough battles.
  out["crew"] = crew ? crew_entry(*crew) : Json(nullptr);
  return out;
}

}  // namespace vantrel::recap
