// The career sync: the player's lifetime and per-tank statistics from the Wargaming API, stored
// in `remote_raw` ("wg:account", "wg:tanks", "wg:achievements") with a snapshot when battles were
// played, the vehicle list when table `tanks` is empty, settings `account_name` (when unset) and
// `career_synced` (the time of the last sync, which paces the automatic one), `career_sync_ok`
// (the time of the last sync whose Wargaming part succeeded) and `career_sync_outcome` (JSON
// {"at", "message", "outcome": "ok" | "skipped" | "failed"}), and a report of plain lines.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/online/http_client.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::career {

inline constexpr const char* kNoAccountYet = "No account yet: import replays first, or set your account in Settings.";

struct CareerSyncReport {
  std::int64_t account_id = 0;
  std::vector<std::string> messages;  // the Wargaming line first, then the Tomato line
};

// {"account_id", "messages"}, in that order.
Json career_sync_report_json(const CareerSyncReport& report);

// One sync. `db_lock` guards `conn` and is held only for each database step, never while a
// request is in flight; `now` gives the Unix time (taken once, when the account is known).
// The answers, the snapshot rows and the account name are written in one transaction. Request
// failures become report lines; a missing account, a hidden profile and database errors fail
// the sync, which then leaves `career_synced` as it was.
Result<CareerSyncReport> run_career_sync(std::mutex& db_lock, db::Connection& conn, online::HttpClient& client,
                                         std::string_view wg_app_id, std::string_view tomato_key,
                                         const std::function<std::int64_t()>& now);

}  // namespace vantrel::career
