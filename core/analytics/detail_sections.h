// Building blocks of the battle detail: the battle's player, event and shot lists as JSON
// objects, the assignment of the user's lives to the tanks of a respawn battle, and the game's
// equipment list document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/context.h"
#include "core/db/loader.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::analytics {

// The players of a battle ordered by team, then damage from highest; each with its tank's name,
// tier and class and its own WN8 for this battle (no "wn8" key when the tank has no expected
// values). `user_team` and `user_result` are the user's team and result, which decide each
// player's win. A row whose columns do not read with their types is left out.
Result<Json> load_player_list(db::Connection& conn, std::string_view arena_id, const db::StatsContext& context,
                              std::int64_t user_team, std::string_view user_result);
// The events (hits and deaths) of a battle in time order; misfit rows left out. Telemetry that
// cannot be read to its end gives the empty list, so the rest of the battle view still answers;
// only a statement that cannot be prepared is an error.
Result<Json> load_event_list(db::Connection& conn, std::string_view arena_id);
// The shots of a battle in time order; misfit rows and unreadable telemetry as for the events.
Result<Json> load_shot_list(db::Connection& conn, std::string_view arena_id);

// The tank row of each life (lives: objects with "from" and "to" in tenths of a second) that
// makes the sum of |life length - tank life time| smallest; the first such permutation in swap
// order wins a tie. Expects as many lives as tanks; tries every permutation (n!), so callers
// keep n small.
std::vector<std::size_t> assign_lives_to_tanks(const std::vector<Json>& lives,
                                               const std::vector<db::BattleTankRow>& tanks);

// The equipment list document ("equipment.json" in the data folder's game folder), any JSON
// value; {"anomalies": {}, "items": {}} when the file is missing or does not parse. Read anew on
// every call.
Json load_equipment_list();

}  // namespace vantrel::analytics
