// The user's own account: the one set in the settings, else the one that recorded most of the
// latest battles (the rule itself lives beside the battle writer, for the pages below this
// folder too).
#pragma once

#include <optional>

#include "core/db/connection.h"
#include "core/db/writer.h"

namespace vantrel::career {

using OwnAccount = db::OwnAccount;

// See db::resolve_own_account. The caller holds the connection's lock.
std::optional<OwnAccount> resolve_own_account(db::Connection& conn);

}  // namespace vantrel::career
