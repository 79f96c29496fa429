// Routes of the user's battles on a map from the stored Tomato archive (table `ext_paths`), for
// the heat map's paths beside the user's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/db/connection.h"
#include "core/util/json.h"

namespace vantrel::online {

// Up to `limit` stored routes on the map of that name (letter case ignored), newest first, within
// the last `days` days when given (a route without a time only when not): [{"arena_id",
// "pts": [[0, x, z], ...], "result", "source": "tomato", "tank": "", "ts"}, ...]. Never fails:
// anything that cannot be read gives fewer routes or none.
Json load_ext_paths(db::Connection& conn, std::string_view map_display, std::optional<std::int64_t> days,
                    std::int64_t limit);
// The same at a given time (Unix seconds).
Json load_ext_paths(db::Connection& conn, std::string_view map_display, std::optional<std::int64_t> days,
                    std::int64_t limit, std::int64_t now);

// now - days * 86400, saturated to the signed 64-bit range.
std::int64_t days_before(std::int64_t now, std::int64_t days);

}  // namespace vantrel::online
