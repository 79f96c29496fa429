// The user's corrections of the Maneuvers verdict (table mode_overrides) and the season tiers
// (setting "maneuvers_tiers").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/db/settings.h"
#include "core/util/error.h"

namespace vantrel::maneuvers {

// Stores the correction of one battle (replacing an earlier one, its note included), or removes it
// when `maneuvers` is absent. The battle need not be stored yet.
Status store_override(db::Connection& conn, std::string_view arena_id, std::optional<bool> maneuvers,
                      const std::optional<std::string>& note);

// The setting's compact text: {"season":tier,...}, names written as JSON strings.
std::string write_maneuvers_tiers(const db::ManeuversTiers& tiers);

// Sets one season's tier in the setting (any value, 0 and below meaning any tier), keeping the
// other seasons' entries; an unparsable setting is replaced.
Status store_season_tier(db::Connection& conn, std::string_view season, std::int64_t tier);

}  // namespace vantrel::maneuvers
