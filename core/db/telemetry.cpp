/*
 * Turns one battle's telemetry into database rows in two stages. place_telemetry works in memory:
 * it groups the position samples by vehicle, looks up a map point for each health drop and each
 * shot, and thins and encodes the track. write_telemetry_rows then runs the statements and matches
 * drops and shots to their points by index, so both lists must keep the telemetry's order. Times
 * in events, shots and the track count from battle_start, while times inside the JSON texts stay
 * as the stream gives them.
 */
#include "core/db/telemetry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>

#include "core/db/row_batch.h"
#include "core/db/tracks.h"
#include "core/util/json.h"

namespace vantrel::db {

namespace {

Json time_value(float t) { return json_number(static_cast<double>(t)); }

// Keeps the given order: {12, 7} gives "12,7". An empty list gives an empty text, which
// write_telemetry_rows stores as null.
std::string equipment_text(const std::vector<std::int64_t>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out.push_back(',');
    out += std::to_string(ids[i]);
  }
  return out;
}

Value anomalies_value(const Telemetry& t) {
  // Offers decide whether the column is filled: without one it is null, even when there are
  // effects.
  if (t.offers.empty()) return Value();
  Json effects = Json::array();
  // An effect is stored as a pair [time, name], while an offer below is an object with "names" and
  // "t".
  for (const auto& e : t.effects) effects.push_back(Json::array({time_value(e.t), e.name}));
  Json offers = Json::array();
  for (const auto& o : t.offers) {
    Json names = Json::array();
    for (const auto& n : o.names) names.push_back(n);
    offers.push_back(Json{{"names", std::move(names)}, {"t", time_value(o.t)}});
  }
  return Value(to_compact(Json{{"effects", std::move(effects)}, {"offers", std::move(offers)}}));
}

// Truncates toward zero into 32 bits, clamping at the ends; not a number gives 0.
std::int32_t to_i32(float v) {
  if (std::isnan(v)) return 0;
  // 2147483648 is 2^31, which a float holds exactly, unlike the largest 32-bit integer. The ends
  // are tested before the cast because casting a float outside the target's range is undefined.
  if (v >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

struct Sample {
  float t, x, z;
};

// Each vehicle's samples in stream order, for placing events and shots on the map.
class PositionIndex {
 public:
  // at() searches by bisection, so it relies on each vehicle's samples arriving in time order.
  // Samples of different vehicles may be interleaved.
  explicit PositionIndex(const std::vector<db::PositionSample>& positions) {
    for (const auto& p : positions) by_vehicle_[p.vehicle_id].push_back(Sample{p.t, p.x, p.z});
  }

  // The vehicle's last sample not later than t; its first when all are later or t is not a number.
  std::optional<MapPoint> at(std::int64_t vehicle_id, float t) const {
    auto it = by_vehicle_.find(vehicle_id);
    if (it == by_vehicle_.end() || it->second.empty()) return std::nullopt;
    const auto& samples = it->second;
    const Sample* s = &samples.front();
    if (!std::isnan(t)) {
      // Finds the first sample later than t and steps back one. With samples at 1, 3 and 5, t = 3
      // stops at 5 and yields the one at 3; t = 0.5 stops at the first, which stays chosen.
      auto after = std::upper_bound(samples.begin(), samples.end(), t,
                                    [](float value, const Sample& sample) { return value < sample.t; });
      if (after != samples.begin()) s = &*(after - 1);
    }
    return MapPoint{s->x, s->z};
  }

 private:
  std::unordered_map<std::int64_t, std::vector<Sample>> by_vehicle_;
};

// One coordinate of a map point as it is stored: null where the point is not known. Built in place
// in the row's values (a Value moved out of a temporary trips GCC's maybe-uninitialized check).
Value coordinate(const std::optional<MapPoint>& at, float MapPoint::*axis) { return at ? Value((*at).*axis) : Value(); }

// Subtracts as unsigned because signed overflow is undefined; ordinary values give the plain
// difference, 500 - 380 = 120.
std::int64_t wrap_sub64(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

// The stored rectangle can only grow: with min_x at -400, a battle reaching -450 moves it, and one
// reaching -300 leaves it.
constexpr const char* kBoundsUpsert =
    "INSERT INTO map_bounds VALUES(?1,?2,?3,?4,?5) ON CONFLICT(map_name) DO UPDATE SET "
    "min_x=min(min_x,excluded.min_x), max_x=max(max_x,excluded.max_x), "
    "min_z=min(min_z,excluded.min_z), max_z=max(max_z,excluded.max_z)";

}  // namespace

std::string json_time(float t) { return to_compact(time_value(t)); }

std::string phase_log_json(const std::vector<db::PhaseEntry>& phases) {
  Json out = Json::array();
  for (const auto& p : phases) out.push_back(Json{{"label", p.label}, {"t", time_value(p.t)}});
  return to_compact(out);
}

std::vector<db::TrackPoint> thin_track(const Telemetry& t) {
  std::vector<db::TrackPoint> points;
  std::unordered_map<std::int64_t, float> last_kept;
  for (const auto& p : t.positions) {
    // A vehicle's first sample is measured against -10, so it is kept from stream time -8 onward.
    auto [it, added] = last_kept.try_emplace(p.vehicle_id, -10.0f);
    const float gap = p.t - it->second;
    if (!(gap >= 2.0f)) continue;  // also skips a gap that is not a number
    // The gap runs from the last kept sample, not the last seen one, or closely spaced samples
    // would never reach 2 s. Times 0, 0.5, 1.9, 2 and 4.5 keep 0, 2 and 4.5.
    it->second = p.t;
    // The id keeps its low 32 bits. With battle_start 30, a sample at 130.25 becomes 1002 tenths,
    // the half being cut off.
    points.push_back(db::TrackPoint{static_cast<std::int32_t>(static_cast<std::uint32_t>(p.vehicle_id)),
                                    to_i32((p.t - t.battle_start) * 10.0f), to_i32(p.x * 10.0f), to_i32(p.z * 10.0f)});
  }
  return points;
}

PlacedTelemetry place_telemetry(const Telemetry& t) {
  PlacedTelemetry placed;
  const PositionIndex index(t.positions);
  placed.drops.reserve(t.health_drops.size());
  // A drop of a vehicle without samples still adds an empty entry, which keeps the list aligned
  // with health_drops.
  for (const auto& h : t.health_drops) placed.drops.push_back(index.at(h.vehicle_id, h.t));
  placed.shots.reserve(t.shots.size());
  for (const auto& s : t.shots) placed.shots.push_back(index.at(s.target, s.t));
  placed.track = encode_track(thin_track(t));
  return placed;
}

Status write_telemetry_rows(Connection& conn, std::string_view arena_id, std::string_view map_name, const Telemetry& t,
                            const PlacedTelemetry* ahead) {
  std::optional<PlacedTelemetry> here;
  // The loops below index these lists by the telemetry's positions, so a result whose counts
  // differ is set aside and computed afresh. `here` owns that result for the rest of the function.
  if (!ahead || ahead->drops.size() != t.health_drops.size() || ahead->shots.size() != t.shots.size())
    ahead = &here.emplace(place_telemetry(t));
  const PlacedTelemetry& placed = *ahead;
  const std::string arena(arena_id);
  const std::string equipment = equipment_text(t.equipment);
  VT_TRY(auto n, conn.execute_cached("UPDATE battles SET equipment=?1, anomalies=?2 WHERE arena_id=?3",
                                     {equipment.empty() ? Value() : Value(equipment), anomalies_value(t), arena}));
  (void)n;

  RowBatch events(conn, "INSERT INTO events", 7);
  for (std::size_t i = 0; i < t.health_drops.size(); ++i) {
    const auto& h = t.health_drops[i];
    const float rel = h.t - t.battle_start;
    const bool destroyed = h.after == 0;
    // A vehicle at zero health within the first 5 s leaves no event at all: 400 to 0 at 3 s writes
    // nothing, at 6 s a hit of 400 and a death. A drop from 900 to 400 at 3 s is still a hit.
    if (destroyed && rel <= 5.0f) continue;
    const auto& at = placed.drops[i];
    VT_TRY_STATUS(events.add(arena, h.vehicle_id, "hit", rel, wrap_sub64(h.before, h.after),
                             coordinate(at, &MapPoint::x), coordinate(at, &MapPoint::z)));
    // This differs from the test above only when rel is not a number: the hit is then written, but
    // no death.
    if (destroyed && rel > 5.0f) {
      VT_TRY_STATUS(
          events.add(arena, h.vehicle_id, "death", rel, 0, coordinate(at, &MapPoint::x), coordinate(at, &MapPoint::z)));
    }
  }
  VT_TRY_STATUS(events.finish());

  RowBatch shots(conn, "INSERT INTO shots", 17);
  for (std::size_t i = 0; i < t.shots.size(); ++i) {
    const auto& s = t.shots[i];
    const auto& at = placed.shots[i];
    VT_TRY_STATUS(shots.add(arena, s.t - t.battle_start, s.attacker, s.target, s.component, s.effect,
                            static_cast<int>(s.sx), static_cast<int>(s.sy), static_cast<int>(s.sz),
                            static_cast<int>(s.ex), static_cast<int>(s.ey), static_cast<int>(s.ez), s.shell, s.caliber,
                            s.damage, coordinate(at, &MapPoint::x), coordinate(at, &MapPoint::z)));
  }
  VT_TRY_STATUS(shots.finish());

  // A battle without samples gets a row too, its blob being the magic and a zero count.
  VT_TRY(auto written,
         conn.execute_cached("INSERT OR REPLACE INTO tracks(arena_id,data) VALUES(?1,?2)", {arena, placed.track}));
  (void)written;

  if (t.bounds) {
    const auto& b = *t.bounds;
    VT_TRY(auto upserted, conn.execute_cached(kBoundsUpsert, {std::string(map_name), b.min_x, b.max_x, b.min_z, b.max_z}));
    (void)upserted;
  }
  return {};
}

}  // namespace vantrel::db
