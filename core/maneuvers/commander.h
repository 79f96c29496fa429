// The commander view: the clan skirmishes of a kind (the user's own and clan mates'), grouped into
// teams with their results, averages, recent results, regular players and opponent clans; a
// leaderboard of the players of those teams; and the stored clan roster, each member marked with
// the shown battles they played.
#pragma once

#include <optional>
#include <string>

#include "core/db/connection.h"
#include "core/db/filter.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::maneuvers {

// The filter's days and modes are ignored and clan mates' battles included; its other fields
// narrow the battles. `kind` as given, else "maneuvers" unless only other skirmishes are stored.
Result<Json> maneuvers_commander_report(db::Connection& conn, const db::Filter& filter,
                                        const std::optional<std::string>& kind);

// The clan answer with each member's `in_vantrel` (the battles of the player row of its account
// id, 0 without one) and the members ordered by it, then by their last battle, most recent first.
Json annotate_clan_roster(const Json& players, Json clan);

}  // namespace vantrel::maneuvers
