// Another player looked up by name and their public profile: the account search, the profile
// from the Wargaming API (account, vehicles with WN8, clan) and the Tomato service (recent form,
// maps, play periods), and the user's own stored battles with that player. A computed profile
// is kept in table `cache` under "profile:" + account id for kProfileMaxAge seconds.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

#include "core/db/connection.h"
#include "core/db/tanks.h"
#include "core/db/wn8.h"
#include "core/online/http_client.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::online {

inline constexpr std::int64_t kProfileMaxAge = 600;
inline constexpr int kProfileEncounterLimit = 50;
inline constexpr const char* kPlayerNotFound = "Player not found or profile hidden";

// One "account/list" search (startswith, at most 15): the answer's `data` unchanged, or null
// when it has none; the Wargaming client's error otherwise. The name is sent as given.
Result<Json> player_search(HttpClient& client, std::string_view app_id, std::string_view name);

// One GET of the Tomato player API ({root}/{path}?{query}) with the trimmed key in `x-api-key`:
// the decoded body for a 2xx status, else a "Tomato: ..." text for the status, or the client's
// transport or decoding error.
Result<Json> fetch_tomato_player(HttpClient& client, std::string_view tomato_key, std::string_view path,
                                 const QueryPairs& query);

// The profile without `encounters`: three Wargaming calls in flight together, then (only when
// the trimmed Tomato key is not empty) three Tomato calls in flight together. Fails with the
// `account/info` error or kPlayerNotFound; the other calls' failures become members.
Result<Json> fetch_player_profile(HttpClient& client, std::string_view wg_app_id, std::string_view tomato_key,
                                  const db::Wn8Map& wn8_expected, const db::TanksMap& tanks, std::int64_t account_id);

// The user's own stored battles with that player (not recorded by the player, no clan imports),
// newest first, at most kProfileEncounterLimit; rows that cannot be read are left out.
Result<Json> profile_encounters(db::Connection& conn, std::int64_t account_id);

// The whole `player_profile` answer: from the cache when at most kProfileMaxAge old, else
// fetched, completed with the encounters and cached. `db_lock` guards `conn`; it is held only
// for the database steps, never while a request is in flight.
Result<Json> player_profile(HttpClient& client, std::mutex& db_lock, db::Connection& conn, std::string_view wg_app_id,
                            std::string_view tomato_key, std::int64_t account_id);

}  // namespace vantrel::online
