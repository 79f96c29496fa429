// The in-memory cache of page answers (`ViewCache`) and the cached-view routine every read-only
// page command answers through (its battles taken from the shared battle snapshot). An answer is
// fresh while the database files' change stamp is unchanged and it is younger than 600 s; at most
// 48 answers, the first inserted dropped first.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/ipc.h"
#include "app/runtime.h"
#include "core/db/connection.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::app {

struct AppState;

inline constexpr std::size_t kViewCacheCapacity = 48;
inline constexpr std::chrono::seconds kViewCacheMaxAge{600};

// Change stamp of the database files: last-write times of "vantrel.db" and of its "-wal" file,
// and the "-wal" file's length.
struct CacheStamp {
  std::optional<std::filesystem::file_time_type> db_mtime;
  std::optional<std::filesystem::file_time_type> wal_mtime;
  std::uint64_t wal_len = 0;
  bool operator==(const CacheStamp&) const = default;
};

struct CachedView {
  CacheStamp stamp;
  std::chrono::steady_clock::time_point created;
  Json value;                               // discarded when the page was computed as text alone
  std::shared_ptr<const std::string> text;  // `value` written as compact JSON, shared by the replies
};

struct ViewCache {
  std::unordered_map<std::string, CachedView> entries;
  std::deque<std::string> order;  // each key once, in order of first insertion
};

// The cache with its lock and the clock that dates its entries.
struct SharedViewCache {
  explicit SharedViewCache(std::shared_ptr<Clock> c) : clock(std::move(c)) {}
  std::mutex lock;
  ViewCache cache;
  std::shared_ptr<Clock> clock;
  // How many times each command's answer was computed rather than answered from the cache.
  std::unordered_map<std::string, std::uint64_t> computed;
};

// Never fails: an attribute that cannot be read is absent (the "-wal" length 0).
CacheStamp read_cache_stamp(const std::filesystem::path& db_path);

// Stores an entry and hands back the one it replaced. A new key goes to the back of `order`; a
// replaced key keeps its place. Afterwards the oldest keys are dropped down to 48 entries.
std::optional<CachedView> insert_cached_view(ViewCache& cache, const std::string& key, CachedView view);
void remove_cached_view(ViewCache& cache, const std::string& key);

using ViewComputation = std::function<Result<Json>(db::Connection&)>;

// Answers `command` with arguments `args_json` (the compact JSON array of its arguments, or
// "null") from the cache, or computes it on a read connection and stores the answer. A failure
// carries only the outermost message of the computation's error.
Result<Json> cached_view(AppState& state, std::string_view command, std::string_view args_json,
                         const ViewComputation& compute);

// cached_view for a command body: a hit answers with the stored compact text itself, without
// copying and writing the value again.
Result<JsonText> cached_page(AppState& state, std::string_view command, std::string_view args_json,
                             const ViewComputation& compute);

// A page computed straight into its compact JSON text: exactly what dump() writes for the page's
// value (a page with a large answer writes it without building the value first).
using TextComputation = std::function<Result<std::string>(db::Connection&)>;

// cached_page for a page computed as text.
Result<JsonText> cached_page_text(AppState& state, std::string_view command, std::string_view args_json,
                                  const TextComputation& compute);

// The first free read connection, else the first one (waited for), else the main connection;
// `conn` is null when none is open. The lock holds the connection.
std::unique_lock<std::mutex> take_read_connection(AppState& state, db::Connection*& conn);

// Empties the cache (commands whose writes change what pages show call it after the write).
void reset_view_cache(AppState& state);

}  // namespace vantrel::app
