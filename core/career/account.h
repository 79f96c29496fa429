// The user's own account: the one set in the settings, else the one that recorded most of the
// latest battles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/db/connection.h"

namespace vantrel::career {

struct OwnAccount {
  std::int64_t id = 0;
  std::string name;
  bool operator==(const OwnAccount&) const = default;
};

// Setting account_id when it is a whole decimal number (with account_name, empty when unset);
// otherwise the account with most of the 25 newest battles (ties: the newest). None when there
// is no such battle, its name is NULL, or anything fails to read. The caller holds the
// connection's lock.
std::optional<OwnAccount> resolve_own_account(db::Connection& conn);

}  // namespace vantrel::career
