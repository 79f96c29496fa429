// The players met page: the other players of the user's battles as team-mates and opponents, with
// the user's results beside them, grouped by clan tag, and the user's own win rate as the
// reference line. Reads the database only.
#pragma once

#include <cstdint>
#include <string>

#include "core/db/connection.h"
#include "core/db/filter.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::pages {

// The minimum number of battles together the interface asks with unless the user picks another.
inline constexpr std::int64_t kDefaultEncounterMin = 3;
// The most clans listed.
inline constexpr std::size_t kMaxEncounterClans = 15;

// {battles, clans, players, your_winrate}: every player met at least `min` times.
Result<Json> compute_encounters(db::Connection& conn, db::Filter filter, std::int64_t min);
// The same answer as its compact JSON text, written without building the players as values.
Result<std::string> compute_encounters_text(db::Connection& conn, db::Filter filter, std::int64_t min);

}  // namespace vantrel::pages
