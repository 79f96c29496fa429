// The career store: the newest raw answer of each online source in table `remote_raw` (of a
// Wargaming answer only the player's entry), as compact JSON with its fetch time. The tables
// themselves (with the snapshot tables) are db::kCareerTablesSql.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "core/db/connection.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::career {

// Creates the career tables when missing; running it again changes nothing.
Status ensure_career_tables(db::Connection& conn);

// Writes (or replaces) the answer under `key`, stamped with the current Unix time. The caller
// holds the connection's lock.
Status remote_raw_put(db::Connection& conn, std::string_view key, const Json& value);

// The stored (ts, value); nothing when there is no row, it cannot be read or its text is not
// JSON. Never an error.
std::optional<std::pair<std::int64_t, Json>> remote_raw_get(db::Connection& conn, std::string_view key);

}  // namespace vantrel::career
