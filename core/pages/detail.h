// The battle detail page: everything the database knows about one stored battle in one object
// (battle row, players, events, track, shots, the user's lives and tanks, phases, map, loadout).
#pragma once

#include <string_view>

#include "core/db/connection.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::pages {

// The detail of the battle with this arena id, or "battle not found" when no battle of the
// user's own (battles imported from clan replays are not) has it.
Result<Json> load_battle_detail(db::Connection& conn, std::string_view arena_id);

}  // namespace vantrel::pages
