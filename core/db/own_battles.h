// Which stored battles are the user's own: a battle recorded by another account (a replay a
// friend sent, a clan mate's) is kept, but marked (clan_import 1) and left out of the statistics
// unless the filter's `clan` asks for it.
#pragma once

#include <cstdint>
#include <optional>

#include "core/db/connection.h"
#include "core/util/error.h"

namespace vantrel::db {

// The account whose battles are the user's own, the one resolve_own_account names: the setting
// account_id when it is a whole decimal number, else the account that recorded most of the newest
// battles (recent_recorder) when it recorded at least 3 of them and is not account 0. None when
// neither is known or on a database error: then every battle but the imported clan mates' counts
// as the user's.
std::optional<std::int64_t> own_battles_account(Connection& conn);

// True when a battle recorded by `account_id` is another account's, by the rule above with
// `owner` its account.
bool recorded_by_another(std::optional<std::int64_t> owner, std::int64_t account_id);

// Marks every stored battle by the rule above, once over the whole table: another account's
// battles get clan_import 1, the user's own 0; imported clan mates' battles (source "clan") keep
// their mark. One transaction; no transaction may be open on `conn`. Returns the number of
// battles whose mark changed.
Result<std::int64_t> mark_own_battles(Connection& conn);

}  // namespace vantrel::db
