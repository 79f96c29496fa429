// The difficulty variants of the event modes (a family under one bonus type): what the stored
// battles show of each, and the user's own difficulty names for them (setting `difficulty_names`,
// which the difficulty estimation writes into the variant's battles).
#pragma once

#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::pages {

inline constexpr std::string_view kDifficultyNamesSetting = "difficulty_names";

// One row of the variants statement as its JSON object; an error for a row whose family or bonus
// type cannot be read. `difficulty_names` is the parsed setting.
Result<Json> read_difficulty_variant(const db::Statement& row, const Json& difficulty_names);

// {"variants": [...]}, ordered by family and bonus type. Classifies the battles first, so `conn`
// is the main connection, held by the caller. A failure while reading the rows is an error.
Result<Json> difficulty_variants(db::Connection& conn);

// Stores (or, for an empty name, clears) the user's name of a variant "Family|bonus type" and
// runs the estimation at once, which gives that name to all the variant's battles.
Status set_difficulty_name(db::Connection& conn, const std::string& key, std::string_view name);

}  // namespace vantrel::pages
