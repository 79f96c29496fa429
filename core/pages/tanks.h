// The tanks page: one entry per tank the user drove (statistics record, identity, specifications
// from the game data, gun use, marks of its newest battle, expected damage and a win rate pulled
// towards the overall one), and the reader of the tank specifications document.
#pragma once

#include <optional>

#include "core/db/connection.h"
#include "core/db/filter.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::pages {

// The data folder's game/specs.json (tank id in decimal -> specification entry) as one JSON
// object; nothing when it is missing, unreadable or not one object. Read anew on every call.
std::optional<Json> read_game_specs();

Result<Json> compute_tank_stats(db::Connection& conn, db::Filter filter);

}  // namespace vantrel::pages
