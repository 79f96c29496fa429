// The import of a downloaded Tomato archive: the whole answers into the career store
// (`remote_raw`, keys "tomato:..."), the battle-log pages into `ext_battles`, the routes into
// `ext_paths` (both in one transaction), and the summary into setting "tomato_archive".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/connection.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::career {

inline constexpr std::string_view kSettingTomatoArchive = "tomato_archive";

// Reads the `tomato_archive` rows of status 200 and answers the summary {"battles" (arena ids
// written that are not among the own battles, each once), "datasets", "routes", "ts"}. The caller
// holds the main connection's lock. Errors are the database's; the `remote_raw` copies stay
// when a later step fails, and the battles and routes are written all or nothing.
Result<Json> import_tomato_archive(db::Connection& conn, std::int64_t account_id);

// Common-log pages first, then the others; each group by key in byte order. Stable.
void sort_log_pages(std::vector<std::pair<std::string, std::string>>& pages);

// The result of one log item: "win", "loss" or "draw"; nothing when the item tells none.
std::optional<std::string> tomato_item_result(const Json& item);
// The bonus type of one log item: integers as they are, names of the random mode 1, numeric texts
// their value; nothing otherwise.
std::optional<std::int64_t> tomato_item_bonus_type(const Json& item);

}  // namespace vantrel::career
