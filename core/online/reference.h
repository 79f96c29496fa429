// The refresh of the reference tables from their online sources: the WN8 expected values
// (table `wn8_exp`, replaced whole) and, with an application ID, the Wargaming vehicle list
// (table `tanks`, each vehicle inserted or replaced); then setting `reference_updated`.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

#include "core/db/connection.h"
#include "core/online/http_client.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::online {

// {"messages": [one sentence on the expected values, one on the vehicle list]}. Download and
// parse failures become sentences and leave the table as it was; a database write fails the
// whole call. `db_lock` guards `conn` and is held only for each write, never across a download.
Result<Json> refresh_reference(HttpClient& client, std::mutex& db_lock, db::Connection& conn, std::string_view app_id,
                               std::int64_t now_unix);

}  // namespace vantrel::online
