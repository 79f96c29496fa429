// Maneuvers packs: the zip files of skirmish battles that a clan mate exports from their own copy
// of the program, merged in as clan battles. The user's own battles are never touched, and a pack
// is merged whole or not at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/db/connection.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::import {

inline constexpr std::string_view kNotAPack = "not a Vantrel Maneuvers pack";
inline constexpr std::string_view kPackEntryMissing = "specified file not found in archive";
inline constexpr std::string_view kPackNoBattles = "pack has no battles";
inline constexpr std::string_view kPackNoArenaIds = "pack has no arena ids";
// The largest manifest a pack may hold, and how deep its JSON entries may nest.
inline constexpr std::uint64_t kPackManifestLimit = 1024 * 1024;
inline constexpr int kPackJsonDepth = 64;

struct PackImportResult {
  std::uint64_t new_battles = 0;  // battles the database did not hold before
  std::uint64_t skipped_own = 0;  // battles the database holds as the user's own, left alone
  Json manifest;                  // the pack's manifest, whole
};

// The value a pack cell is stored as: null, booleans as 0/1, integers that fit 64 bits, other
// numbers as reals, texts, {"b64": canonical base64} as a blob; anything else (an array, another
// object) is NULL.
db::Value pack_cell_value(const Json& cell);

// Merges the pack's battles into the seven per-battle tables as clan battles, in one transaction
// begun "BEGIN IMMEDIATE": a battle stored as the user's own (clan_import 0 or NULL, or a mark
// that is no integer) is skipped; every other one has its old rows replaced by the pack's and is
// marked clan_import 1, source 'clan', file_path "pack:<file name>". Errors (nothing written): the
// file or archive cannot be read, not a pack, an entry over its size limit or nested too deep, no
// battles table or arena ids, or a failing statement (rolled back).
Result<PackImportResult> import_maneuvers_pack(db::Connection& conn, const std::filesystem::path& path);

}  // namespace vantrel::import
