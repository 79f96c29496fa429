// The user's own clan and the clans met in skirmishes, from the Wargaming public API: the roster
// with each member's activity and the clan's Stronghold figures ("wg:clan" in table `cache`), the
// scouted clans ("wg:scout:" + tag, looked up again after a day), the clan emblems, and the
// readers of those entries that the clan views share.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/online/http_client.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::online {

inline constexpr const char* kClanCacheKey = "wg:clan";
inline constexpr const char* kScoutCachePrefix = "wg:scout:";
inline constexpr std::int64_t kScoutMaxAge = 86400;
inline constexpr std::size_t kScoutTagsPerCall = 40;
inline constexpr std::size_t kAccountInfoBatch = 100;
// The largest emblem kept; a longer download is stopped and gives no emblem.
inline constexpr std::size_t kMaxEmblemBytes = 199'999;
inline constexpr std::chrono::milliseconds kEmblemTimeout{15'000};
inline constexpr const char* kNoAccountYet =
    "No account yet: import replays first, or set your account ID in Settings.";
inline constexpr const char* kNotInClan = "Wargaming says this account isn't in a clan.";

// 100 x wins / battles when the battles member is a number above 0 (a missing or non-number
// wins member reads as 0) and the rate is finite; null otherwise.
Json activity_win_rate(const Json& stats, std::string_view wins_key, std::string_view battles_key);

// A clan's Stronghold `skirmish_statistics` as battles and win rates at tiers VIII, X and XI and
// the 28-day battles at X and XI; every figure null for anything but an object.
Json clan_skirmish_activity(const Json& skirmish_statistics);

// The stored scout entries of the tags, whatever their age (keyed by tag; absent or unreadable
// entries left out). Never fails. The caller holds the connection's lock.
Json load_scout_cache(db::Connection& conn, const std::vector<std::string>& tags);

// The clan's emblem (x64 portal address, else x32) as a "data:image/png;base64," text; none when
// there is no address, it is not http(s), the download fails, is not 2xx, takes over 15 s or is
// longer than kMaxEmblemBytes. Never fails.
std::optional<std::string> clan_emblem_url(const Json& clan, HttpClient& client);

// The own clan's roster, activity, Stronghold figures and emblem, stored under kClanCacheKey and
// returned. `db_lock` guards `conn` and is held only for the write, never across a request.
Result<Json> sync_own_clan(HttpClient& client, std::mutex& db_lock, db::Connection& conn, std::string_view app_id,
                           std::int64_t account_id);

// Looks up the first kScoutTagsPerCall tags that have no entry of at most a day, stores what it
// found (or the missing form) per tag, and answers load_scout_cache for every tag given.
Result<Json> scout_clans(HttpClient& client, std::mutex& db_lock, db::Connection& conn, std::string_view app_id,
                         const std::vector<std::string>& tags);

}  // namespace vantrel::online
