// Routes of other players on a map from the stored Tomato archive, for the heat map's paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/db/connection.h"
#include "core/util/json.h"

namespace vantrel::online {

// Up to `limit` stored routes on the map of that display name, newest first, within the last
// `days` days when given: [{"arena_id", "pts": [[0, x, z], ...], "result", "source": "tomato",
// "tank": "", "ts"}, ...]. Never fails: anything that cannot be read gives the empty list.
//
// This edition does not download the Tomato archive, so no routes are ever stored and the list
// is always empty; the archive tables are not touched.
Json load_ext_paths(db::Connection& conn, std::string_view map_display, std::optional<std::int64_t> days,
                    std::int64_t limit);

}  // namespace vantrel::online
