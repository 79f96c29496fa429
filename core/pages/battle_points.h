// The key points of one battle: the figures behind them (the battle's own numbers, the user's
// damage rank in the team, the hits taken, the user's averages in the tank and on the map) and
// up to six short notes drawn from them by fixed rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/db/connection.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::pages {

// The 23-key facts object of the battle; the battle detail's error ("battle not found") or a
// loader error otherwise.
Result<Json> build_battle_facts(db::Connection& conn, std::string_view arena_id);

// The hits the given vehicle took ({amount, t} with t rounded to whole seconds), in event order.
Json collect_hits_taken(const Json& events, std::optional<std::int64_t> vehicle_id);

// The notes of a facts object, in rule order: damage against the tank average, place by damage
// in the team of `team_size` players, hit points lost, shooting, survival, assistance.
Json battle_key_points(const Json& facts, std::int64_t team_size);

// {"facts": the facts object, "points": [{text, tone}, ...]} in rule order.
Result<Json> compute_battle_points(db::Connection& conn, std::string_view arena_id);

}  // namespace vantrel::pages
