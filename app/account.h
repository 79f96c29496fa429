// The user's own account as the settings and the newest stored battles give it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/db/connection.h"

namespace vantrel::app {

struct OwnAccount {
  std::int64_t id = 0;
  std::string name;
};

// Setting `account_id` when it is a whole decimal number (optional sign, digits only), with
// `account_name` as the name; otherwise the account most frequent among the 25 newest battles
// (ties: the one with the newest battle). The caller holds the connection's lock. Never fails.
std::optional<OwnAccount> resolve_own_account(db::Connection& conn);

// An optional "+" or "-", then digits only; anything else, or an overflow, gives nothing.
std::optional<std::int64_t> parse_whole_number(std::string_view text);

}  // namespace vantrel::app
