// How much each hit of a battle moved the user's team's chance of winning: the battle's
// win-probability curve, its five biggest moments and the user's score, one battle at a time or
// for every battle of a filtered period. Reads battles, battle_players, events and shots.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/coaching/win_model.h"
#include "core/db/connection.h"
#include "core/db/filter.h"
#include "core/db/loader.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::coaching {

// A hit that the user landed ("hit", "kill") or took ("hit_taken", "destroyed"): the change of the
// win probability in percentage points, the hit points it took and its time.
struct Moment {
  double change = 0;
  std::int64_t damage = 0;
  const char* kind = "";
  double t = 0;
};

// The five moments of the largest absolute change (a change that is not a number counting as 0),
// those of equal size in the order given.
void keep_biggest_moments(std::vector<Moment>& moments);

// {curve, damage_counted, dealt, lost, moments, score, share} of one battle; nothing when the
// battle is not usable for the model. A failing statement is an error.
Result<std::optional<Json>> battle_contribution_of(db::Connection& conn, const std::string& arena_id,
                                                   const WinModel& model);

// The battle's row of the contribution page; nothing without telemetry or a contribution.
Result<std::optional<Json>> contribution_row_json(db::Connection& conn, const db::BattleRow& row,
                                                  const WinModel& model);

// {battles: one row per battle of the filter with a contribution, newest first; model: the five weights}.
Result<Json> contribution_over(db::Connection& conn, const db::Filter& filter);
// The same answer written straight as its compact JSON text.
Result<std::string> contribution_over_text(db::Connection& conn, const db::Filter& filter);

}  // namespace vantrel::coaching
