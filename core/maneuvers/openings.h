// Where the user's side stood at 1:30 on one map, in wins and in losses: the grid squares held
// early more often in wins than in losses, one sentence of advice about the opening, the early
// routes of the players and the map's description for the map view.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/maneuvers/facts.h"
#include "core/util/json.h"

namespace vantrel::maneuvers {

// Square -> the fraction of the battles in which at least one own player held it at 1:30 (two
// players in one square count the battle once). Battles without squares still count in the
// divisor; no battles give an empty table.
std::map<std::string, double> opening_square_shares(const std::vector<const ManeuversBattleFacts*>& battles);

// The map entry {advice, battles, caps_lost, caps_won, key, meta, name, routes, squares, winrate,
// wins} of the battles played on `map_name` (at least one, in the review's order). A draw counts
// with the losses. Writes nothing and never fails.
Json opening_squares_text(db::Connection& conn, std::string_view map_name,
                          const std::vector<const ManeuversBattleFacts*>& battles);

// The same entry with `routes` left as the text `routes_stand_in`, and the routes written to
// `routes_text` as the compact JSON text dump() writes for them: a long history has many
// thousands of routes, cheaper written than built.
Json opening_squares_text(db::Connection& conn, std::string_view map_name,
                          const std::vector<const ManeuversBattleFacts*>& battles, std::string_view routes_stand_in,
                          std::string& routes_text);

}  // namespace vantrel::maneuvers
