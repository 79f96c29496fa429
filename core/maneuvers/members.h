// One row per player of the user's side in a team review: results and means per battle, shares of
// the side's output, first and lone deaths, the user's marks, records per class and per tank, a
// recommended class and tank with its reason, and the squares the player held at 1:30 per map.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/context.h"
#include "core/db/tanks.h"
#include "core/maneuvers/facts.h"
#include "core/status/feedback.h"
#include "core/util/json.h"

namespace vantrel::maneuvers {

// One battle of a member: the battle's facts and the member's own line in their `own` side.
using MemberBattle = std::pair<const ManeuversBattleFacts*, const ManeuversPlayer*>;

// The tank's class label (from its type in the tank list; "Other" for a tank not listed) is `label`.
bool tank_in_class(const db::TanksMap& tanks, std::string_view label, std::int64_t tank_id);

// "heavies", "mediums", "lights", "TDs", "artillery", else "other tanks".
std::string class_plural(std::string_view label);

// A record of `wins` in `battles` pulled toward the prior win rate (percent) as if 4 more battles
// had been played at it, in percent.
double member_score(std::uint64_t wins, std::uint64_t battles, double prior_winrate);

// The member's row. `prior_winrate` is the win rate of all analysed battles (percent), `marks` the
// user's marks by account id, `analysed` the review's battles (not empty) and `battles` the
// member's (at least one). `is_me` compares the member with `own_account` when it is known, else
// with the recording account of the first analysed battle. Never fails.
Json evaluate_member(const db::StatsContext& context, double prior_winrate,
                     const std::map<std::int64_t, status::PlayerMarks>& marks,
                     const std::vector<const ManeuversBattleFacts*>& analysed, std::int64_t account_id,
                     const std::vector<MemberBattle>& battles, std::optional<std::int64_t> own_account = std::nullopt);

// The line-up of a side: "{count} {label}" for Heavy, Medium, TD, Light and Artillery in this
// order, those with a count above 0, joined by " · "; tanks of no known class are not written, so
// a side of only such tanks gives the empty text.
std::string lineup_text(const std::vector<ManeuversPlayer>& side);

}  // namespace vantrel::maneuvers
