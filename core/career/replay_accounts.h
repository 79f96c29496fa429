// Who recorded a set of replays: the account tally of their headers, for the first run's guess
// of the player.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/util/json.h"

namespace vantrel::career {

// The account id of a header or status member: a JSON integer within the signed 64-bit range.
std::optional<std::int64_t> integer_id(const Json& value);

// The member's value, null when the object lacks it.
Json member_or_null(const Json& object, const char* key);

// Reads the headers of the replays (newest first) and answers the account seen in most of them,
// ties going to the account whose newest replay is the newest: {"account_id", "name", "region",
// "server", "client", "last_battle" (the header's values of its newest replay, null when absent),
// "matching_replays"}. None when no header names an account; unreadable files are passed over.
std::optional<Json> most_frequent_account(const std::vector<std::filesystem::path>& newest_first);

}  // namespace vantrel::career
