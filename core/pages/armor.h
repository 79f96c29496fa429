// The armour hits page: where the user's tank is hit and where the user's own shells land, each
// side counted by hit part, by the face the shell came through, by shell type and by the tank the
// user drove, with up to 4000 hit points to draw. The intro film and the coaching points call
// compute_armor with their own filters and read the same shape. Reads the database only.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/db/connection.h"
#include "core/db/filter.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::pages {

// The most hit points kept per side.
inline constexpr std::size_t kMaxHitPoints = 4000;

struct HitTally {
  std::int64_t hits = 0;
  std::int64_t pens = 0;
  std::int64_t bounces = 0;
  std::int64_t damage = 0;
};

// {bounces, damage, hits, pen_rate, pens}; pen_rate is pens / hits * 100, 0 without hits.
Json tally_to_json(const HitTally& tally);

// A hit-box point: x across the vehicle, y upward, z along it (255 at the front), each 0 to 255.
using HitBoxPoint = std::array<std::int64_t, 3>;

// The face a shell came through, "front", "rear", "side", "top" or "bottom", from where it entered
// the hit part and where it ended.
std::string_view classify_face(const HitBoxPoint& entry, const HitBoxPoint& end);

// Names of the hit part and shell codes ("Other" outside the tables).
std::string_view component_name(std::int64_t code);
std::string_view shell_name(std::int64_t code);

// {dealt, received, replay_battles} for the filter's battles.
Result<Json> compute_armor(db::Connection& conn, db::Filter filter);

}  // namespace vantrel::pages
