// Maneuvers packs: the zip files of skirmish battles that a clan mate exports from their own copy
// of the program, taken in as clan imports.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/db/connection.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::import {

inline constexpr const char* kPacksNotBuilt = "Maneuvers packs are not built yet";

struct PackImport {
  std::uint64_t new_battles = 0;
  std::uint64_t skipped = 0;  // battles the database holds as the user's own
  Json manifest;              // the pack's manifest object
};

// Takes the pack's battles in as clan imports. The pack reader is not part of this edition yet:
// every pack fails with kPacksNotBuilt and nothing is written.
Result<PackImport> import_maneuvers_pack(db::Connection& conn, std::string_view path);

}  // namespace vantrel::import
