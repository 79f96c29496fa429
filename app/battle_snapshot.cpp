#include "app/battle_snapshot.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "app/app.h"
#include "app/state.h"
#include "core/db/database.h"
#include "core/util/parallel.h"

namespace vantrel::app {

namespace {

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One more connection per usable CPU but one (left to the rest of the program), at most seven:
// the snapshot's rows are read in as many parts side by side.
std::size_t helper_count() {
  const unsigned cores = usable_cpus();
  return cores <= 2 ? 0 : std::min<std::size_t>(7, cores - 1);
}

// The slot's helper connections, opened once; none when one cannot be opened.
std::vector<db::Connection*> helpers_of(BattleSnapshotSlot& slot, const std::filesystem::path& db_path) {
  if (!slot.helpers_opened) {
    slot.helpers_opened = true;
    for (std::size_t i = 0; i < helper_count(); ++i) {
      auto opened = db::open_helper_connection(db_path.string());
      if (!opened.ok()) {
        slot.helpers.clear();
        break;
      }
      slot.helpers.push_back(std::move(opened).value());
    }
  }
  std::vector<db::Connection*> out;
  for (auto& h : slot.helpers) out.push_back(h.get());
  return out;
}

}  // namespace

Result<db::BattleSnapshotHandle> battle_snapshot(BattleSnapshotSlot& slot, db::Connection& conn,
                                                 const CacheStamp& stamp, std::int64_t now,
                                                 const std::filesystem::path* db_path) {
  std::unique_lock lock(slot.lock);
  while (true) {
    if (slot.snapshot && slot.stamp == stamp && slot.snapshot->current_at(now)) return slot.snapshot;
    if (!slot.reading) break;
    const std::uint64_t seen = slot.reads;
    ++slot.waiting;
    slot.done.wait(lock, [&] { return slot.reads != seen; });
    --slot.waiting;
    if (slot.failure) return *slot.failure;
  }
  slot.reading = true;
  // The old rows serve no page of this stamp: let them go before the new ones are read.
  slot.snapshot.reset();
  lock.unlock();

  Result<db::BattleSnapshotHandle> read = Error("the battles could not be read");
  try {
    if (db_path && !db_path->empty()) {
      // Only the reading task uses the helpers: `reading` is set.
      const std::vector<db::Connection*> helpers = helpers_of(slot, *db_path);
      read = db::load_battle_snapshot(conn, now, helpers, [&] { return read_cache_stamp(*db_path) == stamp; });
    } else {
      read = db::load_battle_snapshot(conn, now);
    }
  } catch (const std::exception& e) {
    read = Error(e.what());
  }

  lock.lock();
  slot.reading = false;
  ++slot.reads;
  if (read.ok()) {
    slot.snapshot = read.value();
    slot.stamp = stamp;
    slot.failure.reset();
  } else {
    slot.failure = read.error();
  }
  slot.done.notify_all();
  return read;
}

Result<db::BattleSnapshotHandle> StateBattleSource::snapshot(db::Connection& conn) {
  return battle_snapshot(state_.battle_snapshot, conn, stamp_, unix_now(), &state_.db_path);
}

void prepare_battle_snapshot(App& app) {
  app.runtime().spawn_blocking([&app] {
    AppState* state = lookup_app_state(app);
    if (!state) return;
    const CacheStamp stamp = read_cache_stamp(state->db_path);
    db::Connection* conn = nullptr;
    auto lock = take_read_connection(*state, conn);
    if (!conn) return;
    (void)battle_snapshot(state->battle_snapshot, *conn, stamp, unix_now(), &state->db_path);
  });
}

}  // namespace vantrel::app
