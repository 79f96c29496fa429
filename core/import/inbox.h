// The merge of what the companion mod leaves in its inbox folder: battle results (stored alone,
// joined to the stored battle of the same arena id, or completing a left-early replay), and the
// game's map and vehicle lists it exports, and its garage loadouts (setting garage_loadouts).
#pragma once

#include <cstddef>
#include <filesystem>

#include "core/db/connection.h"
#include "core/import/import.h"
#include "core/util/error.h"

namespace vantrel::import {

// The largest inbox file the merge reads (battle results and the game's exported lists).
inline constexpr std::size_t kMaxInboxFileBytes = std::size_t{16} << 20;

// Battle result files are "battle_" + arena id + ".json". Each is recorded in the ledger under
// "mod:" + its path and not merged again while unchanged. A file that cannot be read or merged
// gives an error line and stays where it is. A missing inbox folder merges nothing.
Result<ImportSummary> ingest_inbox(db::Connection& conn, const std::filesystem::path& inbox);

}  // namespace vantrel::import
