// Tables `settings` (configuration and bookkeeping texts) and `cache` (online answers with their
// storage time), and the reader of the Maneuvers season tiers kept in one of the settings.
// The two credentials pass through the secret store: their rows hold only the enciphered value.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/util/error.h"

namespace vantrel::db {

inline constexpr std::string_view kSettingWgAppId = "wg_app_id";
inline constexpr std::string_view kSettingTomatoKey = "tomato_key";
// Maximum age for cache readers without a limit.
// The largest value a setting holds, whoever writes it (the Settings page or an import).
inline constexpr std::size_t kMaxSettingBytes = 64 * 1024;
inline constexpr std::int64_t kCacheNoAgeLimit = 2305843009213693951;

// True for the keys whose values go through the secret store.
bool is_credential_key(std::string_view key);
// True when a stored credential value is in the enciphered form.
bool is_protected_value(std::string_view stored);

// The value of a key; nothing when it is missing or cannot be read (a credential that cannot be
// deciphered counts as missing).
std::optional<std::string> get_setting(Connection& conn, std::string_view key);
// Stores a value, replacing the old one.
Status set_setting(Connection& conn, std::string_view key, std::string_view value);

// A cached value stored at most `max_age_s` seconds ago (a time in the future counts as fresh).
std::optional<std::string> cache_get(Connection& conn, std::string_view key, std::int64_t max_age_s);
Status cache_put(Connection& conn, std::string_view key, std::string_view value);

// The "schema" marker and other `meta` rows; written only when the value differs.
std::optional<std::string> get_meta(Connection& conn, std::string_view key);
Status set_meta(Connection& conn, std::string_view key, std::string_view value);

// Season name -> tier.
using ManeuversTiers = std::map<std::string, std::int64_t>;
// One JSON object of integer members (signed 64-bit); anything else is an error.
Result<ManeuversTiers> parse_maneuvers_tiers(std::string_view text);

}  // namespace vantrel::db
