// What the user's vehicle carried in a battle (equipment and consumables resolved through the
// game's equipment list) and, in event battles, which anomaly the user took at each offer.
#pragma once

#include <string_view>

#include "core/db/connection.h"
#include "core/util/json.h"

namespace vantrel::analytics {

// {"anomalies": [{offered, picked, t}, ...], "items": [{kind, level, name}, ...]}, or null when
// the battle's row cannot be read. Never fails.
Json load_battle_loadout(db::Connection& conn, std::string_view arena_id);

}  // namespace vantrel::analytics
