#include "app/battle_snapshot.h"

#include <chrono>
#include <exception>

#include "app/app.h"
#include "app/state.h"

namespace vantrel::app {

namespace {

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

Result<db::BattleSnapshotHandle> battle_snapshot(BattleSnapshotSlot& slot, db::Connection& conn,
                                                 const CacheStamp& stamp, std::int64_t now) {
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
    read = db::load_battle_snapshot(conn, now);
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
  return battle_snapshot(state_.battle_snapshot, conn, stamp_, unix_now());
}

void prepare_battle_snapshot(App& app) {
  app.runtime().spawn_blocking([&app] {
    AppState* state = lookup_app_state(app);
    if (!state) return;
    const CacheStamp stamp = read_cache_stamp(state->db_path);
    db::Connection* conn = nullptr;
    auto lock = take_read_connection(*state, conn);
    if (!conn) return;
    (void)battle_snapshot(state->battle_snapshot, *conn, stamp, unix_now());
  });
}

}  // namespace vantrel::app
