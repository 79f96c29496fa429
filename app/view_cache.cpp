/*
 * Answers page calls from an in-memory cache, computing them on a database connection when no
 * usable entry exists. The cached entry points at the end go through one routine, which takes a
 * stamp of the database files, looks the key up under the cache lock, computes without that lock,
 * then takes it again to store the result. An entry is served only while its stamp equals the
 * current one and its age is below the limit. Because the lock is dropped in between, two callers
 * missing the same key may both compute, and the later store replaces the earlier.
 */
#include "app/view_cache.h"

#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "app/battle_snapshot.h"
#include "app/state.h"

namespace vantrel::app {
namespace {

std::optional<std::filesystem::file_time_type> mtime_of(const std::filesystem::path& p) {
  std::error_code ec;
  auto t = std::filesystem::last_write_time(p, ec);
  if (ec) return std::nullopt;
  return t;
}

}  // namespace

// Tries each reader without waiting, then blocks on the first reader, and uses the main connection
// only when there are no readers. The returned lock guards `conn`, so the caller must keep it for
// as long as it uses the pointer, and must check the pointer for null.
std::unique_lock<std::mutex> take_read_connection(AppState& state, db::Connection*& conn) {
  for (auto& reader : state.readers) {
    std::unique_lock lock(reader->lock, std::try_to_lock);
    if (lock.owns_lock()) {
      conn = reader->conn.get();
      return lock;
    }
  }
  if (!state.readers.empty()) {
    std::unique_lock lock(state.readers.front()->lock);
    conn = state.readers.front()->conn.get();
    return lock;
  }
  std::unique_lock lock(state.main_db.lock);
  conn = state.main_db.conn.get();
  return lock;
}

CacheStamp read_cache_stamp(const std::filesystem::path& db_path) {
  CacheStamp stamp;
  stamp.db_mtime = mtime_of(db_path);
  std::filesystem::path wal = db_path;
  // `+=` extends the file name itself, where `/=` would add a path component: "vantrel.db" becomes
  // "vantrel.db-wal". Commits in write-ahead mode land there first and can leave the main file's
  // time unchanged, so both files are stamped.
  wal += "-wal";
  stamp.wal_mtime = mtime_of(wal);
  std::error_code ec;
  auto len = std::filesystem::file_size(wal, ec);
  stamp.wal_len = ec ? 0 : static_cast<std::uint64_t>(len);
  return stamp;
}

// Keeps `entries` and `order` in step: each key in the map stands once in the queue. Replacing an
// entry leaves its place in the queue, so eviction goes by first insertion, not by last use: with
// A, B, C queued, a refreshed A is still the first to go.
std::optional<CachedView> insert_cached_view(ViewCache& cache, const std::string& key, CachedView view) {
  std::optional<CachedView> replaced;
  auto it = cache.entries.find(key);
  if (it != cache.entries.end()) {
    replaced = std::move(it->second);
    it->second = std::move(view);
  } else {
    cache.entries.emplace(key, std::move(view));
    cache.order.push_back(key);
  }
  while (cache.order.size() > kViewCacheCapacity) {
    cache.entries.erase(cache.order.front());
    cache.order.pop_front();
  }
  return replaced;
}

void remove_cached_view(ViewCache& cache, const std::string& key) {
  if (cache.entries.erase(key) == 0) return;
  for (auto it = cache.order.begin(); it != cache.order.end(); ++it) {
    if (*it == key) {
      cache.order.erase(it);
      break;
    }
  }
}

namespace {

struct Answer {
  Json value;
  std::shared_ptr<const std::string> text;
};

// A page's answer as its computation gives it: the value, or its compact text written directly.
using Computed = std::variant<Json, std::string>;
using Computation = std::function<Result<Computed>(db::Connection&)>;

Result<Answer> run_cached(AppState& state, std::string_view command, std::string_view args_json,
                          const Computation& compute, bool want_value) {
  std::string key;
  key.reserve(command.size() + 1 + args_json.size());
  key.append(command).append(":").append(args_json);

  // Read before the computation and stored with its answer: a write that commits while the
  // page computes then leaves the entry stale, never fresh.
  const CacheStamp stamp = read_cache_stamp(state.db_path);
  SharedViewCache& shared = state.view_cache;
  {
    std::lock_guard lock(shared.lock);
    auto it = shared.cache.entries.find(key);
    if (it != shared.cache.entries.end() && it->second.stamp == stamp) {
      auto age = shared.clock->steady_now() - it->second.created;
      // A creation time ahead of the clock's reading counts as age zero, so the entry is fresh.
      if (age < std::chrono::steady_clock::duration::zero()) age = std::chrono::steady_clock::duration::zero();
      if (age < kViewCacheMaxAge) {
        if (!want_value) return Answer{Json(), it->second.text};
        // An answer computed as text alone has its value read back from that text.
        if (!it->second.value.is_discarded()) return Answer{it->second.value, nullptr};
        return Answer{Json::parse(*it->second.text), nullptr};
      }
    }
    // Counts misses per command, whatever the arguments, and before the computation, so failed
    // ones count too.
    ++shared.computed[std::string(command)];
  }

  Result<Computed> computed = Computed();
  {
    db::Connection* conn = nullptr;
    auto lock = take_read_connection(state, conn);
    if (!conn) return make_error("the database is not open");
    // The page's battles come from the snapshot of this same stamp.
    StateBattleSource source(state, stamp);
    db::ScopedBattleSource scoped(&source);
    computed = compute(*conn);
  }
  // Failures return before the store, so the next call computes again.
  if (!computed.ok()) return Error(computed.error().message());

  Answer answer;
  // Stays discarded when the computation gave text alone; a later hit that wants the value sees
  // this mark and parses the text.
  Json value(Json::value_t::discarded);
  if (auto* text = std::get_if<std::string>(&computed.value())) {
    answer.text = std::make_shared<const std::string>(std::move(*text));
    if (want_value) answer.value = Json::parse(*answer.text);
  } else {
    value = std::move(std::get<Json>(computed.value()));
    try {
      answer.text = std::make_shared<const std::string>(value.dump());
    } catch (const std::exception& e) {
      return Error(e.what());  // the JSON writer refused the value: answered as its failure
    }
    if (want_value) answer.value = value;
  }
  {
    std::lock_guard lock(shared.lock);
    insert_cached_view(shared.cache, key, CachedView{stamp, shared.clock->steady_now(), std::move(value), answer.text});
  }
  return answer;
}

// A computation of the value, as run_cached takes it.
Computation of_value(const ViewComputation& compute) {
  // Holds `compute` by reference, so the result must not outlive the caller's function; here it is
  // used up within the run_cached call.
  return [&compute](db::Connection& conn) -> Result<Computed> {
    VT_TRY(Json value, compute(conn));
    return Computed(std::move(value));
  };
}

}  // namespace

Result<Json> cached_view(AppState& state, std::string_view command, std::string_view args_json,
                         const ViewComputation& compute) {
  VT_TRY(Answer a, run_cached(state, command, args_json, of_value(compute), true));
  return std::move(a.value);
}

Result<JsonText> cached_page(AppState& state, std::string_view command, std::string_view args_json,
                             const ViewComputation& compute) {
  VT_TRY(Answer a, run_cached(state, command, args_json, of_value(compute), false));
  return JsonText{std::move(a.text)};
}

Result<JsonText> cached_page_text(AppState& state, std::string_view command, std::string_view args_json,
                                  const TextComputation& compute) {
  const Computation as_text = [&compute](db::Connection& conn) -> Result<Computed> {
    VT_TRY(std::string text, compute(conn));
    return Computed(std::move(text));
  };
  VT_TRY(Answer a, run_cached(state, command, args_json, as_text, false));
  return JsonText{std::move(a.text)};
}

void reset_view_cache(AppState& state) {
  // The old entries are swapped out and destroyed after the lock is released, so other callers
  // don't wait for that. Texts already handed out live on through their shared pointers.
  ViewCache empty;
  {
    std::lock_guard lock(state.view_cache.lock);
    std::swap(state.view_cache.cache, empty);
  }
}

}  // namespace vantrel::app
