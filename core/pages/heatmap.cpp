#include "core/pages/heatmap.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/analytics/map_meta.h"
#include "core/analytics/stats.h"
#include "core/db/context.h"
#include "core/db/loader.h"
#include "core/db/map_names.h"
#include "core/db/snapshot.h"
#include "core/db/tracks.h"
#include "core/online/ext_paths.h"
#include "core/util/format.h"

namespace vantrel::pages {
namespace {

enum class Layer { Presence, Winrate, Ally, Enemy, DamageFrom, DamageTo, ShotsTaken, Deaths, DamageTaken, Other };

constexpr std::pair<std::string_view, Layer> kLayerNames[] = {{"presence", Layer::Presence},
                                                              {"winrate", Layer::Winrate},
                                                              {"ally", Layer::Ally},
                                                              {"enemy", Layer::Enemy},
                                                              {"damage_from", Layer::DamageFrom},
                                                              {"damage_to", Layer::DamageTo},
                                                              {"shots_taken", Layer::ShotsTaken},
                                                              {"deaths", Layer::Deaths},
                                                              {"damage_taken", Layer::DamageTaken}};

Layer layer_of(std::string_view name) {
  for (const auto& [n, l] : kLayerNames) {
    if (n == name) return l;
  }
  return Layer::Other;
}

bool needs_tracks(Layer l) {
  return l == Layer::Presence || l == Layer::Winrate || l == Layer::Ally || l == Layer::Enemy || l == Layer::DamageFrom;
}

constexpr const char* kVehicleSql = "SELECT vehicle_id FROM battle_players WHERE arena_id=?1 AND account_id=?2";
constexpr const char* kTeamsSql = "SELECT vehicle_id, team FROM battle_players WHERE arena_id=?1";
constexpr const char* kDamageFromSql = "SELECT damage,t FROM shots WHERE arena_id=?1 AND attacker=?2 AND damage>0";
constexpr const char* kDamageToSql =
    "SELECT damage,x,z,t FROM shots WHERE arena_id=?1 AND attacker=?2 AND damage>0 AND x IS NOT NULL";
constexpr const char* kShotsTakenSql =
    "SELECT damage,x,z,t FROM shots WHERE arena_id=?1 AND target=?2 AND x IS NOT NULL";
constexpr const char* kEventsSql =
    "SELECT amount,x,z,t FROM events WHERE arena_id=?1 AND vehicle_id=?2 AND kind=?3 AND x IS NOT NULL";

// Rows of a cached statement, each column read as a number.
Status each_numbers(db::Connection& conn, const char* sql, const db::Params& params, int columns,
                    const std::function<void(const double*)>& fn) {
  VT_TRY(db::Statement * stmt, conn.cached(sql));
  VT_TRY_STATUS(stmt->bind(params));
  double values[4];
  Status status;
  while (true) {
    auto more = stmt->step();
    if (!more.ok()) {
      status = more.error();
      break;
    }
    if (!*more) break;
    for (int i = 0; i < columns; ++i) {
      auto v = db::read_number_column(*stmt, i);
      if (!v.ok()) {
        stmt->reset();
        return v.error();
      }
      values[i] = *v;
    }
    fn(values);
  }
  stmt->reset();
  return status;
}

// The grid over the map's square and the two cell arrays.
class Cells {
 public:
  Cells(const analytics::MapBounds& b, std::uint64_t grid)
      : b_(b), grid_(grid), weight_(grid * grid, 0.0), wins_(grid * grid, 0.0) {}

  // The cell index of a position, or nothing outside the square (or for a non-number).
  std::optional<std::size_t> cell_of(double x, double z) const {
    const double n = static_cast<double>(grid_);
    const double ix = std::floor((x - b_.min_x) / b_.size * n);
    const double iz = std::floor((z - b_.min_z) / b_.size * n);
    if (!(ix >= 0 && ix < n && iz >= 0 && iz < n)) return std::nullopt;
    return static_cast<std::size_t>(iz) * grid_ + static_cast<std::size_t>(ix);
  }
  void add(double x, double z, double w, bool win = false) {
    if (auto c = cell_of(x, z)) {
      weight_[*c] += w;
      if (win) wins_[*c] += w;
    }
  }

  // [ix, iz, value, raw] of every cell with weight; a win-rate cell needs 5 samples.
  Json to_json(bool winrate) const {
    Json out = Json::array();
    for (std::uint64_t iz = 0; iz < grid_; ++iz) {
      for (std::uint64_t ix = 0; ix < grid_; ++ix) {
        const double raw = weight_[iz * grid_ + ix];
        if (!(raw > 0)) continue;
        if (winrate && raw < 5) continue;
        const double value = winrate ? wins_[iz * grid_ + ix] / raw * 100.0 : raw;
        out.push_back(Json::array({ix, iz, json_number(value), json_number(raw)}));
      }
    }
    return out;
  }
  double total() const {
    double t = 0;
    for (double w : weight_) t += w;
    return t;
  }

 private:
  analytics::MapBounds b_;
  std::uint64_t grid_;
  std::vector<double> weight_;
  std::vector<double> wins_;
};

class Window {
 public:
  explicit Window(const HeatOpts& o) : from_(o.t_from), to_(o.t_to) {}
  // A time that is not a number fails every bound that is set.
  bool contains(double t) const { return (!from_ || *from_ <= t) && (!to_ || t < *to_); }

 private:
  std::optional<double> from_, to_;
};

// Cells divide the square only when its corner and side are numbers and the side is positive.
bool usable(const analytics::MapBounds& b) {
  return std::isfinite(b.min_x) && std::isfinite(b.min_z) && std::isfinite(b.size) && b.size > 0;
}

bool keeps(const db::BattleRow& r, const std::optional<std::int64_t>& team, const HeatOpts& o) {
  if (!r.has_telemetry) return false;
  if (team && r.team != *team) return false;
  if (o.result && ((*o.result == "win") != (r.result == "win"))) return false;
  if (o.tank_class && r.tank_type != *o.tank_class) return false;
  return true;
}

Result<std::unordered_map<std::int64_t, std::int64_t>> vehicle_teams(db::Connection& conn, const std::string& arena) {
  std::unordered_map<std::int64_t, std::int64_t> teams;
  VT_TRY_STATUS(conn.query_each(
      kTeamsSql, {arena},
      [&](const db::Statement& s) {
        if (s.column_type(0) == SQLITE_INTEGER && s.column_type(1) == SQLITE_INTEGER) {
          teams[s.column_i64(0)] = s.column_i64(1);
        }
        return true;
      },
      true));
  return teams;
}

// A battle's track samples as the layers read them, decoded once and kept with the battle
// snapshot, in two parts that the layers read apart: the user's own vehicle's samples (every
// layer but ally and enemy), and the others' split by side as the ally and enemy layers take them
// (times and positions in the stored tenths, which fit 16 bits on every map).
struct SidePoint {
  std::int16_t t, x, z;
};
struct KeptTrack {
  std::int64_t me = 0;              // the vehicle the samples were split by
  std::int64_t team = 0;            // and the side
  std::vector<db::TrackPoint> own;  // the own part
  std::vector<SidePoint> allies;    // the sides' part: the battle's side's vehicles, but the user's
  std::vector<SidePoint> enemies;   // and the vehicles of another side
};
// Every battle of one map in the snapshot that has telemetry and a vehicle of the user's, by
// arena id, with one of the two parts. A battle whose track cannot be read, or whose samples do
// not fit, is absent: the page reads it itself as it would without a snapshot.
using KeptTracks = std::unordered_map<std::string, KeptTrack>;

std::optional<std::int64_t> own_vehicle(db::Statement& stmt, const db::BattleRow& r) {
  std::optional<std::int64_t> out;
  if (!stmt.bind({r.arena_id, r.account_id}).ok()) return out;
  auto more = stmt.step();
  if (more.ok() && *more && stmt.column_type(0) == SQLITE_INTEGER) out = stmt.column_i64(0);
  stmt.reset();
  return out;
}

// The side of each vehicle of a battle for the sides' part, looked up as the samples come:
// vehicle after vehicle within a time, so the entry after the last one found is tried first.
class VehicleSides {
 public:
  enum Side : std::uint8_t { kNone, kAlly, kEnemy };
  VehicleSides(const std::unordered_map<std::int64_t, std::int64_t>& teams, std::int64_t me, std::int64_t team) {
    for (const auto& [vehicle, side] : teams) {
      if (!std::in_range<std::int32_t>(vehicle)) continue;  // no sample carries such an id
      entries_.push_back({static_cast<std::int32_t>(vehicle), side != team ? kEnemy : vehicle == me ? kNone : kAlly});
    }
  }
  Side of(std::int32_t vehicle) {
    const std::size_t next = last_ + 1 < entries_.size() ? last_ + 1 : 0;
    if (next < entries_.size() && entries_[next].id == vehicle) return entries_[last_ = next].side;
    if (last_ < entries_.size() && entries_[last_].id == vehicle) return entries_[last_].side;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].id == vehicle) return entries_[last_ = i].side;
    }
    return kNone;
  }

 private:
  struct Entry {
    std::int32_t id;
    Side side;
  };
  std::vector<Entry> entries_;
  std::size_t last_ = 0;
};

// The own part (`sides` false: only the user's vehicle is decoded) or the sides' part of every
// battle of the map.
Result<KeptTracks> read_kept_tracks(db::Connection& conn, const db::BattleSnapshot& snapshot, std::string_view map,
                                    bool sides) {
  VT_TRY(auto vehicle_stmt, conn.prepare(kVehicleSql));
  std::vector<std::pair<const db::BattleRow*, std::int64_t>> battles;
  std::unordered_set<std::string_view> seen;
  for (const db::BattleRow* r : snapshot.rows) {
    if (!r->has_telemetry || r->map_name != map) continue;
    const auto me = own_vehicle(*vehicle_stmt, *r);
    if (!me || !seen.insert(r->arena_id).second) continue;
    battles.emplace_back(r, *me);
  }
  KeptTracks out;
  if (!sides) {
    db::WantedTracks wanted;
    for (const auto& [battle, me] : battles) {
      // Track samples carry 32-bit vehicle ids: a stored id beyond them matches no sample.
      auto& vehicles = wanted[battle->arena_id].emplace();
      if (std::in_range<std::int32_t>(me)) vehicles.insert(static_cast<std::int32_t>(me));
    }
    db::TrackMap tracks = db::load_tracks(conn, wanted, db::TrackReading::kSpread);
    for (const auto& [battle, me] : battles) {
      auto found = tracks.find(battle->arena_id);
      if (found == tracks.end()) continue;
      KeptTrack kept;
      kept.me = me;
      kept.team = battle->team;
      kept.own = std::move(found->second);
      kept.own.shrink_to_fit();
      tracks.erase(found);
      out.emplace(battle->arena_id, std::move(kept));
    }
    return out;
  }
  // The sides' part: each battle's samples split on the decoding threads as soon as they are
  // decoded, by the sides read here first.
  struct Split {
    KeptTrack kept;
    VehicleSides sides;
  };
  std::unordered_map<std::string, Split> splits;
  db::WantedTracks wanted;
  for (const auto& [battle, me] : battles) {
    auto teams = vehicle_teams(conn, battle->arena_id);
    if (!teams.ok()) continue;
    KeptTrack kept;
    kept.me = me;
    kept.team = battle->team;
    splits.emplace(battle->arena_id, Split{std::move(kept), VehicleSides(*teams, me, battle->team)});
    wanted.emplace(battle->arena_id, std::nullopt);
  }
  std::vector<std::vector<const std::string*>> done(db::kTrackThreadsAtMost);
  db::visit_tracks(
      conn, wanted,
      [&](std::size_t worker, const std::string& arena_id, std::vector<db::TrackPoint>&& points) {
        Split& split = splits.find(arena_id)->second;
        auto fits = [](std::int32_t v) { return std::in_range<std::int16_t>(v); };
        for (const auto& p : points) {
          const VehicleSides::Side side = split.sides.of(p.vehicle_id);
          if (side == VehicleSides::kNone) continue;
          if (!fits(p.t) || !fits(p.x) || !fits(p.z)) return;  // not kept: the page reads it itself
          const SidePoint point{static_cast<std::int16_t>(p.t), static_cast<std::int16_t>(p.x),
                                static_cast<std::int16_t>(p.z)};
          (side == VehicleSides::kAlly ? split.kept.allies : split.kept.enemies).push_back(point);
        }
        split.kept.allies.shrink_to_fit();
        split.kept.enemies.shrink_to_fit();
        done[worker].push_back(&arena_id);
      },
      db::TrackReading::kSpread);
  for (const auto& list : done) {
    for (const std::string* arena_id : list) out.emplace(*arena_id, std::move(splits.find(*arena_id)->second.kept));
  }
  return out;
}

// The own or the sides' part of the map's battles kept with the snapshot, read on first use.
Result<std::shared_ptr<const KeptTracks>> kept_tracks(db::Connection& conn, const db::BattleSnapshot& snapshot,
                                                      std::string_view map, bool sides) {
  return snapshot.derived<KeptTracks>(
      (sides ? "heatmap_sides/" : "heatmap_own/") + std::string(map),
      [&]() -> Result<KeptTracks> { return read_kept_tracks(conn, snapshot, map, sides); });
}

}  // namespace

bool is_heat_layer(std::string_view name) { return layer_of(name) != Layer::Other; }

std::string heat_layer_list() {
  std::string out;
  for (const auto& [n, l] : kLayerNames) {
    if (!out.empty()) out += ", ";
    out += "`" + std::string(n) + "`";
  }
  return out;
}

Status keep_own_map_tracks(db::Connection& conn, std::string_view map) {
  db::BattleSource* source = db::current_battle_source();
  if (!source) return {};
  VT_TRY(db::BattleSnapshotHandle snapshot, source->snapshot(conn));
  VT_TRY_STATUS(kept_tracks(conn, *snapshot, map, false));
  return {};
}

Result<Json> compute_heatmap(db::Connection& conn, db::Filter filter, std::string_view map, std::string_view layer_name,
                             std::uint64_t grid, std::optional<std::int64_t> team, const HeatOpts& opts) {
  if (grid > kMaxHeatGrid) return make_error("a heat map has at most {} cells per side, not {}", kMaxHeatGrid, grid);
  db::Filter on_map = analytics::clone_filter(filter);
  on_map.map = std::string(map);
  VT_TRY(db::PageBattles page, db::page_battles(conn, on_map));
  const db::StatsContext& context = page.context();
  // The page runs a few statements for every battle: one read transaction for all of them (begun
  // after the battles, whose snapshot read opens read transactions of its own).
  const auto read = db::begin_read_snapshot(conn);

  analytics::RowRefs kept;
  for (const auto* r : page.rows) {
    if (keeps(*r, team, opts)) kept.push_back(r);
  }

  // A square of no size (or one that is not a number) has no grid: it answers as a map without bounds.
  std::optional<analytics::MapBounds> bounds = analytics::lookup_map_bounds(conn, map);
  if (bounds && !usable(*bounds)) bounds.reset();
  if (!bounds) {
    return Json{{"battles", 0},
                {"cells", Json::array()},
                {"grid", grid},
                {"map", std::string(map)},
                {"meta", analytics::map_meta(conn, map, std::string("ctf"))}};
  }

  const Layer layer = layer_of(layer_name);
  const Window window(opts);
  const std::uint64_t max_paths = opts.paths.value_or(0);
  Cells cells(*bounds, grid);
  std::vector<std::pair<double, double>> points;
  Json paths = Json::array();
  std::uint64_t own_paths = 0;

  // The user's vehicle in every kept battle (nothing when it cannot be read).
  VT_TRY(auto vehicle_stmt, conn.prepare(kVehicleSql));
  std::vector<std::optional<std::int64_t>> vehicle(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) vehicle[i] = own_vehicle(*vehicle_stmt, *kept[i]);

  const bool with_tracks = needs_tracks(layer);
  const bool all_vehicles = layer == Layer::Ally || layer == Layer::Enemy;
  // From a snapshot, the tracks of the map's battles are decoded once and kept with it: the own
  // part for the layers and paths that read the user's samples, the sides' part for ally and enemy.
  const bool own_needed = (with_tracks && !all_vehicles) || max_paths > 0;
  const bool sides_needed = with_tracks && all_vehicles;
  std::shared_ptr<const KeptTracks> kept_own, kept_sides;
  if (const db::BattleSnapshot* snapshot = page.snapshot()) {
    if (own_needed) {
      VT_TRY(kept_own, kept_tracks(conn, *snapshot, map, false));
    }
    if (sides_needed) {
      VT_TRY(kept_sides, kept_tracks(conn, *snapshot, map, true));
    }
  }
  // A battle's kept part, when it was split by the vehicle the page found.
  auto kept_part = [](const std::shared_ptr<const KeptTracks>& part, const db::BattleRow& battle,
                      std::int64_t me) -> const KeptTrack* {
    if (!part) return nullptr;
    auto it = part->find(battle.arena_id);
    return it != part->end() && it->second.me == me && it->second.team == battle.team ? &it->second : nullptr;
  };
  db::TrackMap batch;
  if (with_tracks || max_paths > 0) {
    db::WantedTracks wanted;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (!vehicle[i] || !(with_tracks || i / 4 < max_paths)) continue;
      const bool own_kept = kept_part(kept_own, *kept[i], *vehicle[i]) != nullptr;
      const bool served =
          all_vehicles ? kept_part(kept_sides, *kept[i], *vehicle[i]) && (i / 4 >= max_paths || own_kept) : own_kept;
      if (served) continue;
      std::optional<std::unordered_set<std::int32_t>> vehicles;
      if (!all_vehicles) {
        // Track samples carry 32-bit vehicle ids: a stored id beyond them matches no sample.
        vehicles.emplace();
        if (std::in_range<std::int32_t>(*vehicle[i])) vehicles->insert(static_cast<std::int32_t>(*vehicle[i]));
      }
      wanted.emplace(kept[i]->arena_id, std::move(vehicles));
    }
    batch = db::load_tracks(conn, wanted, db::TrackReading::kSpread);
  }

  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (!vehicle[i]) continue;
    const db::BattleRow& battle = *kept[i];
    const std::int64_t me = *vehicle[i];
    const bool won = battle.result == "win";

    const KeptTrack* own_kept = kept_part(kept_own, battle, me);
    const KeptTrack* sides_kept = all_vehicles ? kept_part(kept_sides, battle, me) : nullptr;
    // The user's own samples are all the layers but ally and enemy read of a track; those two read
    // every vehicle's, unless their sides' part is kept.
    const bool full_track = all_vehicles && with_tracks && !sides_kept;
    const bool own_track = (with_tracks && !all_vehicles) || own_paths < max_paths;
    std::vector<db::TrackPoint> track;
    if (full_track || (own_track && !own_kept)) {
      if (auto taken = analytics::string_map_remove(batch, battle.arena_id)) {
        track = std::move(*taken);
      } else {
        VT_TRY(track, db::load_track(conn, battle.arena_id));
      }
    } else if (own_track) {
      track = own_kept->own;
    }

    if (own_paths < max_paths && !track.empty()) {
      std::vector<Point3> pts;
      for (const auto& p : track) {
        if (p.vehicle_id == me && p.t >= 0) pts.push_back({p.t / 10.0, p.x / 10.0, p.z / 10.0});
      }
      if (pts.size() > 2) {
        paths.push_back(Json{{"arena_id", battle.arena_id},
                             {"pts", points3_to_json(pts)},
                             {"result", battle.result},
                             {"tank", battle.tank_name},
                             {"ts", battle.ts}});
        ++own_paths;
      }
    }

    const db::Params mine{battle.arena_id, me};
    switch (layer) {
      case Layer::Presence:
      case Layer::Winrate:
      case Layer::Ally:
      case Layer::Enemy: {
        if (sides_kept) {
          for (const SidePoint& p : layer == Layer::Ally ? sides_kept->allies : sides_kept->enemies) {
            if (p.t < 0 || !window.contains(p.t / 10.0)) continue;
            cells.add(p.x / 10.0, p.z / 10.0, 1.0, won);
          }
          break;
        }
        std::unordered_map<std::int64_t, std::int64_t> teams;
        if (all_vehicles) {
          VT_TRY(teams, vehicle_teams(conn, battle.arena_id));
          if (teams.empty()) break;
        }
        for (const auto& p : track) {
          if (all_vehicles) {
            const auto t = teams.find(p.vehicle_id);
            if (t == teams.end()) continue;
            const bool ally = t->second == battle.team;
            if (layer == Layer::Ally && (p.vehicle_id == me || !ally)) continue;
            if (layer == Layer::Enemy && ally) continue;
          } else if (p.vehicle_id != me) {
            continue;
          }
          if (p.t < 0 || !window.contains(p.t / 10.0)) continue;
          cells.add(p.x / 10.0, p.z / 10.0, 1.0, won);
        }
        break;
      }
      case Layer::DamageFrom: {
        std::vector<double> times;
        std::vector<std::pair<double, double>> at;
        for (const auto& p : track) {
          if (p.vehicle_id != me) continue;
          times.push_back(p.t / 10.0);
          at.emplace_back(p.x / 10.0, p.z / 10.0);
        }
        VT_TRY_STATUS(each_numbers(conn, kDamageFromSql, mine, 2, [&](const double* v) {
          if (at.empty() || !window.contains(v[1])) return;
          const auto after = std::upper_bound(times.begin(), times.end(), v[1]);
          const std::size_t k = after == times.begin() ? 0 : static_cast<std::size_t>(after - times.begin()) - 1;
          cells.add(at[k].first, at[k].second, v[0]);
          points.push_back(at[k]);
        }));
        break;
      }
      case Layer::DamageTo:
      case Layer::ShotsTaken: {
        const bool taken = layer == Layer::ShotsTaken;
        VT_TRY_STATUS(each_numbers(conn, taken ? kShotsTakenSql : kDamageToSql, mine, 4, [&](const double* v) {
          if (!window.contains(v[3])) return;
          cells.add(v[1], v[2], taken ? 1.0 : v[0]);
          points.emplace_back(v[1], v[2]);
        }));
        break;
      }
      case Layer::Deaths:
      case Layer::DamageTaken: {
        const bool deaths = layer == Layer::Deaths;
        VT_TRY_STATUS(
            each_numbers(conn, kEventsSql, {battle.arena_id, me, deaths ? "death" : "hit"}, 4, [&](const double* v) {
              if (!window.contains(v[3])) return;
              cells.add(v[1], v[2], deaths ? 1.0 : v[0]);
              if (deaths) points.emplace_back(v[1], v[2]);
            }));
        break;
      }
      case Layer::Other:
        break;
    }
  }

  const db::BattleRow* newest = kept.empty() ? nullptr : kept.front();
  const std::string gameplay = newest ? newest->gameplay : "ctf";
  std::optional<std::string> display;
  if (newest) {
    display = newest->map_display;
  } else {
    display = db::map_display_name(map);
  }

  if (opts.ext.value_or(false) && max_paths > 0 && own_paths < max_paths && display) {
    const std::uint64_t wanted = max_paths - own_paths;
    const auto limit = static_cast<std::int64_t>(
        std::min<std::uint64_t>(wanted, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    for (auto& route : online::load_ext_paths(conn, *display, filter.days, limit)) paths.push_back(std::move(route));
  }

  return Json{{"battles", static_cast<std::int64_t>(kept.size())},
              {"bounds", point3_to_json({bounds->min_x, bounds->min_z, bounds->size})},
              {"cells", cells.to_json(layer == Layer::Winrate)},
              {"grid", grid},
              {"layer", std::string(layer_name)},
              {"map", std::string(map)},
              {"map_display", display ? Json(*display) : Json(nullptr)},
              {"meta", analytics::map_meta(conn, map, gameplay)},
              {"paths", std::move(paths)},
              {"points", points_to_json(points)},
              {"stats", analytics::serialize_stats(analytics::aggregate_stats(context, kept))},
              {"total", json_number(cells.total())}};
}

}  // namespace vantrel::pages
