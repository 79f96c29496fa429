// The loadouts page: results per tank and set of mounted equipment, and the loadouts currently
// set up in the garage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/db/filter.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::pages {

// Separator of the equipment names of one loadout (U+00B7 between spaces).
inline constexpr const char* kEquipmentSeparator = " \u00b7 ";

// The equipment text of a battle's tank in a stored loadout document (JSON text): the names of
// the first entry for that tank, sorted by bytes and joined; nothing when the text is not a JSON
// array or has no entry for the tank.
std::optional<std::string> loadout_equipment(std::string_view document, std::int64_t tank_id);

Result<Json> compute_loadouts(db::Connection& conn, db::Filter filter);

}  // namespace vantrel::pages
