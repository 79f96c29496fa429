// The process-wide battle snapshot of the pages (`BattleSnapshotSlot`): read once for each change
// stamp of the database by one task, the pages that need it meanwhile waiting for that one read;
// read again in the background after an import pass changed the data.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "app/view_cache.h"
#include "core/db/connection.h"
#include "core/db/snapshot.h"
#include "core/util/error.h"

namespace vantrel::app {

class App;
struct AppState;

struct BattleSnapshotSlot {
  std::mutex lock;
  std::condition_variable done;
  db::BattleSnapshotHandle snapshot;
  CacheStamp stamp;              // the stamp `snapshot` was read at
  bool reading = false;          // a task reads the snapshot now
  std::uint64_t reads = 0;       // finished reads, counted
  std::size_t waiting = 0;       // calls waiting for the read under way
  std::optional<Error> failure;  // of the last finished read
};

// The snapshot for `stamp`: the slot's when it was read at that stamp and its today is still
// today's play day, else read on `conn`. While another task reads one, waits for that read; when
// that read fails, fails with its error (the next call reads again).
Result<db::BattleSnapshotHandle> battle_snapshot(BattleSnapshotSlot& slot, db::Connection& conn,
                                                 const CacheStamp& stamp, std::int64_t now);

// The pages' source within one cached page: the state's slot at the stamp read before the page.
class StateBattleSource : public db::BattleSource {
 public:
  StateBattleSource(AppState& state, CacheStamp stamp) : state_(state), stamp_(std::move(stamp)) {}
  Result<db::BattleSnapshotHandle> snapshot(db::Connection& conn) override;

 private:
  AppState& state_;
  CacheStamp stamp_;
};

// Reads the snapshot for the current stamp on the blocking pool, so that the next page finds it
// ready (called after an import pass reported "data-changed").
void prepare_battle_snapshot(App& app);

}  // namespace vantrel::app
