/*
 * Builds the film's two map lists from the maps page's rows and the recorded-route counts.
 * build_film_maps keeps the maps with enough recorded routes and ranks them; the first becomes the
 * in-depth entry and the ones after it feed the montage. The benchmark, the montage and the top
 * map are read in three parts on connections of their own, and the strong squares are joined to
 * the top entry once the parts are done. A failing heat layer ends the build, while an unreadable
 * benchmark only leaves the list of strong squares empty.
 */
#include "core/recap/film_maps.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "core/db/side_reads.h"
#include "core/pages/heatmap.h"
#include "core/recap/film_values.h"

namespace vantrel::recap {

namespace {

// The top map's own presence and damage layers use this grid too, since they go through the same
// map_entry as the montage; only its per-class layers ask for kClassGrid.
constexpr std::uint64_t kMontageGrid = 24;
constexpr std::uint64_t kClassGrid = 20;

// A layer whose `cells` are missing, not an array or empty has nothing to draw. Callers take that
// as a reason to leave the map or class out, not as an error.
bool usable(const Json& layer) {
  auto it = layer.find("cells");
  return it != layer.end() && it->is_array() && !it->empty();
}

// A row without a text name gives the empty text, the same fallback map_count_sort_key uses, so
// both look a row up in the counts under the same key.
std::string map_key(const Json& row) {
  if (auto it = row.find("map_name"); it != row.end() && it->is_string()) return it->get<std::string>();
  return {};
}

// A single NaN or infinity would spoil the whole sum of its square in square_totals, so it counts
// as nothing.
double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

// The fields a montage entry and the top-map entry share.
Json map_entry(const Json& row, const MapCounts& counts, const Json& presence, const Json& damage) {
  const std::string key = map_key(row);
  Json e = Json::object();
  e["key"] = key;
  e["name"] = found_value(row, "map_display");
  e["battles"] = found_stats_value(row, "battles");
  e["winrate"] = found_stats_value(row, "winrate");
  // Null, not 0, would mark a map the table lacks. The candidates of build_film_maps have passed
  // the count filter under this same key, so theirs is found.
  auto tracked = counts.find(key);
  e["tracked"] = tracked == counts.end() ? Json(nullptr) : Json(tracked->second);
  e["meta"] = found_value(presence, "meta");
  e["presence"] = copy_heat_grid(presence);
  e["damage"] = copy_heat_grid(damage);
  return e;
}

Result<Json> heat(db::Connection& conn, const db::Filter& filter, const std::string& map, std::string_view layer,
                  std::uint64_t grid, const pages::HeatOpts& opts = {}) {
  return pages::compute_heatmap(conn, filter, map, layer, grid, std::nullopt, opts);
}

// Looks at the strong players' squares alone: a benchmark that holds just the user's own `mine`
// squares counts as having none.
bool has_squares(const strong::MapBench& bench) {
  for (const auto& phase : bench.phases) {
    if (!phase.squares.empty()) return true;
  }
  return false;
}

// The strong players' picture of the map for the main class, else for every class; nothing when
// neither can be read.
std::optional<strong::MapBench> film_bench(db::Connection& conn, const std::string& map, const Json& cls) {
  std::optional<std::string> wanted;
  if (cls.is_string()) wanted = cls.get<std::string>();
  auto bench = strong::build_map_bench(conn, map, std::nullopt, wanted, 1);
  if (bench.ok() && has_squares(*bench)) return std::move(bench).value();
  // Without a wanted class the first read already covered every class, so its answer stands even
  // without squares. With one, a failed read or one without squares falls through to the pooled
  // read below.
  if (!wanted) return bench.ok() ? std::optional(std::move(bench).value()) : std::nullopt;
  auto pooled = strong::build_map_bench(conn, map, std::nullopt, std::nullopt, 1);
  // The failure is dropped here on purpose of the result type: the caller gets no benchmark and
  // the film goes on without strong squares.
  if (!pooled.ok()) return std::nullopt;
  return std::move(pooled).value();
}

// The battles of `map` among `rows` by tank type, in the order the types are first met.
std::vector<std::pair<std::string, std::int64_t>> battles_by_class(const std::string& map,
                                                                   const std::vector<const db::BattleRow*>& rows) {
  std::vector<std::pair<std::string, std::int64_t>> class_battles;
  // Maps a type to its slot in `class_battles`, which keeps the first-met order that a hash map
  // would lose. The keys are views of the rows' own text, so the rows must stay in place during
  // the loop.
  std::unordered_map<std::string_view, std::size_t> class_index;
  for (const db::BattleRow* b : rows) {
    if (b->map_name != map) continue;
    // The next free slot is offered before the vector grows, so a new type gets the index its
    // entry is about to take. The types heavy, medium, heavy use slots 0, 1, 0 and end as heavy 2,
    // medium 1.
    auto [it, fresh] = class_index.emplace(b->tank_type, class_battles.size());
    if (fresh) class_battles.emplace_back(b->tank_type, 0);
    ++class_battles[it->second].second;
  }
  return class_battles;
}

// The top map's entry but for its strong squares; nothing when its presence layer is empty.
Result<std::optional<Json>> top_map_entry(db::Connection& conn, const db::Filter& filter, const Json& row,
                                          const MapCounts& counts,
                                          const std::vector<std::pair<std::string, std::int64_t>>& class_battles) {
  const std::string map = map_key(row);
  pages::HeatOpts with_routes;
  with_routes.paths = kFilmTopRoutes;
  VT_TRY(Json presence, heat(conn, filter, map, "presence", kMontageGrid, with_routes));
  // Returns success without an entry, so the film lacks its top map but is not aborted. The damage
  // layer gets no such test: an empty one stays in the entry as it is.
  if (!usable(presence)) return std::optional<Json>();
  VT_TRY(Json damage, heat(conn, filter, map, "damage_from", kMontageGrid));

  Json classes = Json::object();
  for (const char* cls : kFilmClasses) {
    auto it = std::find_if(class_battles.begin(), class_battles.end(), [&](const auto& c) { return c.first == cls; });
    // A class with 11 battles gets no layer and one with 12 does. Types outside kFilmClasses are
    // never looked at here, though they still appear in `class_battles` below.
    if (it == class_battles.end() || it->second < kFilmMinClassBattles) continue;
    pages::HeatOpts opts;
    opts.tank_class = cls;
    opts.paths = kFilmClassRoutes;
    // A failing class layer aborts the whole entry, whereas an empty one just leaves its class
    // out.
    VT_TRY(Json layer, heat(conn, filter, map, "presence", kClassGrid, opts));
    if (!usable(layer)) continue;
    Json grid = copy_heat_grid(layer);
    grid["paths"] = layer_routes(layer, kFilmClassRoutes);
    classes[cls] = std::move(grid);
  }
  Json battles_by_class = Json::object();
  for (const auto& [type, n] : class_battles) battles_by_class[type] = n;

  Json e = map_entry(row, counts, presence, damage);
  e["classes"] = std::move(classes);
  e["class_battles"] = std::move(battles_by_class);
  e["main_class"] = main_class(class_battles);
  e["paths"] = layer_routes(presence, kFilmTopRoutes);
  return std::optional<Json>(std::move(e));
}

// The montage's entries: the candidates after the first, at most kFilmMontageTries of them, each
// with a presence layer that is not empty.
Status add_montage(db::Connection& conn, const db::Filter& filter, const std::vector<const Json*>& candidates,
                   const MapCounts& counts, Json& montage) {
  // Starts at 1 because candidate 0 is the top map. The limit counts tries, not entries: a map
  // skipped for its empty presence layer is not replaced by the eighth, so the montage can hold
  // fewer than seven.
  for (std::size_t i = 1; i < candidates.size() && i <= kFilmMontageTries; ++i) {
    const Json& row = *candidates[i];
    const std::string map = map_key(row);
    VT_TRY(Json presence, heat(conn, filter, map, "presence", kMontageGrid));
    if (!usable(presence)) continue;
    VT_TRY(Json damage, heat(conn, filter, map, "damage_from", kMontageGrid));
    montage.push_back(map_entry(row, counts, presence, damage));
  }
  return {};
}

}  // namespace

Result<MapCounts> read_film_map_counts(db::Connection& conn) {
  MapCounts counts;
  // The tracks first (CROSS JOIN keeps that order): each stored track looks up its battle. The
  // planner's own choice walked every battle through the map index to look for its track: five
  // times as long with a track for one battle in eight, twice as long with one for every battle.
  VT_TRY_STATUS(
      conn.query_each("SELECT b.map_name, COUNT(*) FROM tracks t CROSS JOIN battles b ON t.arena_id=b.arena_id "
                      "WHERE b.bonus_type=1 GROUP BY b.map_name",
                      {}, [&](const db::Statement& s) {
                        counts[s.column_text(0)] = s.column_i64(1);
                        return true;
                      }));
  return counts;
}

std::optional<std::string> most_tracked_map(const MapCounts& counts) {
  const std::string* best = nullptr;
  // Starting at the threshold lets one strict comparison find the maximum and enforce the minimum:
  // a map with exactly 4 never becomes `best`.
  std::int64_t most = kFilmMinTracked;
  bool shared = false;
  for (const auto& [map, n] : counts) {
    if (n > most) {
      best = &map;
      most = n;
      // A higher count ends a tie among lower ones. Counts 9, 9, 12 give the map with 12, while 9,
      // 12, 12 give nothing, whatever order the hash map yields them in.
      shared = false;
    } else if (best && n == most) {
      shared = true;
    }
  }
  if (!best || shared) return std::nullopt;
  return *best;
}

Json copy_heat_grid(const Json& layer) {
  return Json{{"grid", found_value(layer, "grid")},
              {"bounds", found_value(layer, "bounds")},
              {"cells", found_value(layer, "cells")}};
}

Json layer_routes(const Json& layer, std::size_t n) {
  Json routes = Json::array();
  auto paths = layer.is_object() ? layer.find("paths") : layer.end();
  if (!layer.is_object() || paths == layer.end() || !paths->is_array()) return routes;
  for (std::size_t i = 0; i < paths->size() && i < n; ++i) {
    const Json& path = (*paths)[i];
    // An entry of `paths` that is no object or has no `pts` still yields an empty route, so the
    // routes keep the positions they have in the layer.
    Json route = Json::array();
    auto pts = path.is_object() ? path.find("pts") : path.end();
    if (path.is_object() && pts != path.end() && pts->is_array()) {
      // Seven points keep those at 0, 3 and 6; eight points keep the same three, so a route's last
      // point is not necessarily among them.
      for (std::size_t k = 0; k < pts->size(); k += 3) {
        const Json& p = (*pts)[k];
        const bool array = p.is_array();
        // Elements 1 and 2 of the point are kept and element 0 is dropped. A point that is too
        // short or no array gives nulls in their place, not a shorter pair.
        route.push_back(
            Json::array({array && p.size() > 1 ? p[1] : Json(nullptr), array && p.size() > 2 ? p[2] : Json(nullptr)}));
      }
    }
    routes.push_back(std::move(route));
  }
  return routes;
}

void SquareTotals::add(const std::string& square, double strong, double mine) {
  std::size_t i = 0;
  while (i < names.size() && names[i] != square) ++i;
  if (i == names.size()) {
    // Both vectors grow together, because an index into `names` is also the index into `values`.
    names.push_back(square);
    values.emplace_back(0.0, 0.0);
  }
  values[i].first += strong;
  values[i].second += mine;
}

SquareTotals square_totals(const strong::MapBench& bench) {
  SquareTotals table;
  for (const auto& phase : bench.phases) {
    for (const auto& s : phase.squares) {
      // `share` is weighted by the percentage `strong_share`: a share of 40 with a strong share of
      // 25 adds 40 x 25 / 100 = 10.
      table.add(s.square, finite_or_zero(s.strong_share) * finite_or_zero(s.share) / 100.0, 0.0);
    }
    // Goes into the same table, so a square found in both lists has one entry. One met only here
    // keeps a strong total of 0, and square_rows leaves it out.
    for (const auto& m : phase.mine) table.add(m.square, 0.0, finite_or_zero(m.share));
  }
  return table;
}

std::vector<Json> square_rows(const SquareTotals& table) {
  std::vector<Json> out;
  for (std::size_t i = 0; i < table.names.size(); ++i) {
    const auto [strong, mine] = table.values[i];
    // Written as a negated comparison so that NaN is dropped along with zero and negative totals.
    if (table.names[i].empty() || !(strong > 0)) continue;
    out.push_back(Json{{"square", table.names[i]}, {"strong", json_number(strong)}, {"mine", json_number(mine)}});
  }
  return out;
}

Json main_class(const std::vector<std::pair<std::string, std::int64_t>>& class_battles) {
  std::int64_t most = 0;
  for (const auto& [type, n] : class_battles) most = std::max(most, n);
  // The fixed class order is the outer loop, so it decides ties and not the order of the battles:
  // mediumTank 30 met before heavyTank 30 gives heavyTank. A type outside the list is returned by
  // the second loop when no listed class reaches the maximum.
  for (const char* cls : kFilmClasses) {
    for (const auto& [type, n] : class_battles) {
      if (type == cls && n == most) return type;
    }
  }
  for (const auto& [type, n] : class_battles) {
    if (n == most) return type;
  }
  return nullptr;
}

Result<FilmMaps> build_film_maps(db::Connection& conn, const db::Filter& filter, const std::vector<Json>& map_rows,
                                 const std::vector<const db::BattleRow*>& rows, const MapCounts& counts) {
  std::vector<const Json*> candidates;
  for (const Json& row : map_rows) {
    // The sort key is the negated count, so negating it again gives the count back: 5 recorded
    // routes pass, 4 do not, and a map the table lacks has 0. The pointers refer into `map_rows`,
    // which must stay unchanged until the build ends.
    if (-map_count_sort_key(counts, row) > kFilmMinTracked) candidates.push_back(&row);
  }
  // Maps with equal counts keep the order of `map_rows`, so the incoming order decides which of
  // them becomes the top map.
  stable_sort_rows_by_map_count(candidates, counts);

  FilmMaps out;
  if (candidates.empty()) return out;
  // The strong players' picture of the top map, the montage's layers and the top map's are read
  // side by side, each list in the order the film shows it.
  const Json& top_row = *candidates.front();
  const auto class_battles = battles_by_class(map_key(top_row), rows);
  // The parts below share the candidates, counts and class battles for reading, and each writes
  // results no other part touches. A new part needs a result variable of its own, too.
  Status montage;
  Result<std::optional<Json>> top = std::optional<Json>();
  std::optional<strong::MapBench> bench;
  db::run_parts_side_by_side(
      conn, {[&](db::Connection& c) { bench = film_bench(c, map_key(top_row), main_class(class_battles)); },
             [&](db::Connection& c) { montage = add_montage(c, filter, candidates, counts, out.montage); },
             [&](db::Connection& c) { top = top_map_entry(c, filter, top_row, counts, class_battles); }});
  // Looked at before the top map's result, so when both fail the montage's error is the one
  // returned.
  VT_TRY_STATUS(montage);
  VT_TRY(std::optional<Json> entry, std::move(top));
  // Without a top entry the benchmark goes unused, but the montage is still returned beside an
  // empty `maps`.
  if (entry) {
    std::vector<Json> strong_rows;
    if (bench) strong_rows = square_rows(square_totals(*bench));
    // Must come before the cut to kFilmMaxStrongSquares, or the first squares met would be kept
    // instead of the strongest. Equal shares stay in first-met order.
    stable_sort_rows_by_strong(strong_rows);
    if (strong_rows.size() > kFilmMaxStrongSquares) strong_rows.resize(kFilmMaxStrongSquares);
    (*entry)["strong"] = Json(std::move(strong_rows));
    out.maps.push_back(std::move(*entry));
  }
  return out;
}

}  // namespace vantrel::recap
