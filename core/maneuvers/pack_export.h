// The Maneuvers pack export: the user's own clan skirmishes of one kind written as a pack
// (core/import/pack_format) into a folder, for the clan's commander.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/util/error.h"

namespace vantrel::maneuvers {

// The battles an export takes: the kind (as given, else "maneuvers" when any stored battle of the
// user's own counts as one, else "skirmish") and the arena ids of its bonus-type-20/21 battles,
// newest first. Clan mates' battles are never among them.
struct PackSelection {
  std::string kind;
  std::vector<std::string> arena_ids;
};
Result<PackSelection> select_pack_battles(db::Connection& conn, const std::optional<std::string>& kind);

struct PackWritten {
  std::filesystem::path path;
  std::int64_t battles = 0;
};

// Writes the pack of these battles into `folder` (made when missing) under the player's name and
// the local time of `now`, replacing a pack of the same name only once the new one is complete.
// Errors: no battles ("No Maneuvers battles of yours to export yet.", "skirmish" for that kind), a
// failing statement (the database's message), a dump over the pack limit, a file system failure.
Result<PackWritten> export_maneuvers_pack(db::Connection& conn, const std::vector<std::string>& arena_ids,
                                          const std::filesystem::path& folder, std::string_view kind, std::int64_t now);

}  // namespace vantrel::maneuvers
