// Clan mates' skirmish replays and Maneuvers packs taken in as clan imports (clan_import 1,
// source "clan"), kept out of the user's own statistics. No file ledger, no progress, no event.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/import/import.h"
#include "core/util/error.h"

namespace vantrel::import {

// Lines of the errors list beyond which only unreadable files still add one.
inline constexpr std::size_t kClanImportLineLimit = 20;
inline constexpr const char* kNotSkirmish = ": not a skirmish / Maneuvers battle";

// The extension of a path's last component (after its last "."); empty for none, also for a
// name whose only "." is its first character and for "..".
std::string clan_import_extension(const std::string& path);

// Each path a file, or a folder whose direct entries ending in .zip or .wotreplay (any case) are
// taken in listing order. A skirmish replay (bonus type 20 or 21) is stored as a clan import
// unless the database holds its battle as the user's own; a zip is a Maneuvers pack. Fails only
// when a battle cannot be written (battles stored before stay). The caller holds the connection's
// lock for the whole run.
Result<ImportSummary> import_clan_replays(db::Connection& conn, const std::vector<std::string>& paths);

}  // namespace vantrel::import
