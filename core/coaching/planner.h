// The battle planner's data: the maps with recorded positions (by map and game mode), every tank
// seen in the stored battles with its hit points and damage per minute from the game data, the
// cached own-clan answer's tag and member names, and the strength of named players (their damage
// against the expected damage of the tanks they drove). Reads battles, battle_players, tanks,
// wn8_exp, cache and the game data's "specs.json".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/db/tanks.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::coaching {

// {clan, maps, tanks}: `maps` the map and mode groups of the battles with telemetry, without bots
// and not of Frontline, the most played first; `tanks` every listed tank any player drove, the
// highest tier first, then by name byte by byte; `clan` {members, tag} of the cached clan answer,
// or null. A failing statement fails the call; a row of the wrong types is left out.
Result<Json> build_planner_data(db::Connection& conn);

// The planner's row of one tank ({dpm, hp, name, nation, tank_id, tier, type}, `hp` and `dpm` from
// the tank's entry of `specs`, null where missing or not a number); nothing when the tanks map
// does not list the tank, or lists it without a tier or a type.
std::optional<Json> planner_tank_stats(std::int64_t tank_id, const db::TanksMap& tanks, const Json& specs);

// The clan object of a cached clan answer's text, or null when the text is not JSON.
Json planner_clan(const std::string& text);

// One key per distinct name, written as given: {battles, damage_vs_expected}, the player's rows
// (matched without regard to the case of A to Z) in tanks with expected values counted, and the
// summed damage against the summed expected damage in percent (null when nothing is expected).
Result<Json> planner_strength_of(db::Connection& conn, const std::vector<std::string>& names);

}  // namespace vantrel::coaching
