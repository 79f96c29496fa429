// The requests of the Tomato archive download: each planned request is looked up in table
// `tomato_archive` first (a stored final answer is reused at once), else sent after a 1.6 s pause,
// retried after transport failures (10 s) and rate limiting (65 s), and its outcome stored.
// Also the replay marker test the route phase runs on battle-log records.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/online/http_client.h"
#include "core/online/tomato_job.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::online {

inline constexpr std::chrono::milliseconds kArchivePace{1600};
inline constexpr std::chrono::milliseconds kArchiveTransportWait{10'000};
inline constexpr std::chrono::milliseconds kArchiveRateLimitWait{65'000};
inline constexpr std::chrono::milliseconds kArchiveTimeout{60'000};
inline constexpr int kArchiveTransportTries = 3;  // sends when every one fails in transport
inline constexpr int kArchiveRateLimitTries = 5;  // sends when every one answers 429

// The one error besides the key-rejected one: the job's stop flag was set (or the program ends).
inline constexpr std::string_view kArchiveStopped = "stopped";

// One planned request: its archive key, the path under the player API (no leading "/") and
// the query pairs in the order sent.
struct ArchiveRequest {
  std::string key;
  std::string path;
  QueryPairs query;
  // A log page: at most this many items of its list are read and stored (the page size asked
  // for); 0 for any other request.
  std::size_t max_items = 0;
};

// A stored answer is handed on as its text: a resumed run reads thousands of them, and most
// phases need only the status (routes are read without building a tree, see read_route_answer).
struct ArchiveAnswer {
  std::uint16_t status = 0;         // 0: no answer came
  std::optional<std::string> text;  // the JSON as stored, compact; none when the body was no JSON
  // The parsed text; none without a text or when the stored text is no JSON.
  std::optional<Json> value() const;
  // The same for a log page: at most max_items items in its list (parse_log_page).
  std::optional<Json> value(std::size_t max_items) const;
};

// Everything a download hands each request. The lock guards the main connection; it is held
// only for the read and the write of the row, never across a pause or a request.
struct ArchiveFetcher {
  std::mutex& db_lock;
  db::Connection& conn;
  HttpClient& client;
  std::string_view api_key;  // as stored; trimmed when sent
  TomatoArchiveJob& job;
  // Waits; false when the program is ending (the fetch then ends as stopped).
  std::function<bool(std::chrono::milliseconds)> sleep;
  std::function<std::int64_t()> unix_now;
  std::chrono::milliseconds timeout = kArchiveTimeout;
};

// "Tomato rejected the API key (401). Check it in Settings."
std::string archive_key_rejected_message();

// The path as stored: path "?" name=value joined by "&", values unencoded.
std::string archive_path_text(const ArchiveRequest& request);

// The stored final answer of the key, else the answer of the service (stored as it came); errors
// are "stopped" and the key-rejected message only.
Result<ArchiveAnswer> fetch_tomato_item(const ArchiveFetcher& fetcher, const ArchiveRequest& request);

enum class ReplayMarker { Yes, No, None };
// Whether a battle-log record says the service holds its replay: the first key (in byte order)
// whose ASCII lower case holds "replay" but not "url" decides.
ReplayMarker has_replay(const Json& battle);

}  // namespace vantrel::online
