// The battle-row JSON every page that shows single battles sends, and the battle list page: one
// window of the filtered battles with their total count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/db/filter.h"
#include "core/db/loader.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::pages {

// Field writers shared by the objects that carry battle texts.
void serialize_string_field(Json& object, std::string_view key, std::string_view value);
void serialize_opt_string_field(Json& object, std::string_view key, const std::optional<std::string>& value);

// The 57-key object of one battle; absent values are written as null.
Json serialize_battle_row(const db::BattleRow& row);
// The 13-key object of one tank of a respawn battle.
Json serialize_battle_tank_row(const db::BattleTankRow& tank);

// {"total": matching battles, "rows": the window [offset, offset + limit) of them, newest first}.
Result<Json> list_battles(db::Connection& conn, db::Filter filter, std::uint64_t limit, std::uint64_t offset);

}  // namespace vantrel::pages
