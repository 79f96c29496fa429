// The team review: the user's clan skirmishes of one kind, optionally of one team and one play
// day, turned into everything the review page shows (the kind switch's counts, the season, the
// play days, the record, the team figures, the factors of winning, a row per player of the user's
// side, the line-ups, the opening squares per map, the battle list and the clans met).
#pragma once

#include <optional>
#include <string>

#include "core/db/connection.h"
#include "core/db/filter.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::maneuvers {

// The review of the filter's battles (its days and modes ignored; clan mates' battles only with a
// team). `session`: a play day "%Y-%m-%d", "all", or none for the newest play day. `kind`: as
// given, else "maneuvers" unless only other skirmishes are stored. `team`: a team's key. Fails
// only when the statistics context, the battle rows or the verdict's context cannot be read, or
// when the teams cannot be made; a battle whose facts cannot be made is left out.
Result<Json> maneuvers_team_review(db::Connection& conn, const db::Filter& filter,
                                   const std::optional<std::string>& session, const std::optional<std::string>& kind,
                                   const std::optional<std::string>& team);

// The same review as the compact JSON text dump() writes for it, its routes written straight as
// text rather than built (a long history has many thousands).
Result<std::string> maneuvers_team_review_text(db::Connection& conn, const db::Filter& filter,
                                               const std::optional<std::string>& session,
                                               const std::optional<std::string>& kind,
                                               const std::optional<std::string>& team);

}  // namespace vantrel::maneuvers
