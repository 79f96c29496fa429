// The battle snapshot: every stored battle loaded once, with its statistics context, shared
// read-only by the pages, and a Filter applied to it in memory exactly as the loader's SQL applies
// it. Also the rows a page reads (`PageBattles`): from the snapshot the thread's source gives, or
// from the loader when none is set.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/db/context.h"
#include "core/db/filter.h"
#include "core/db/loader.h"
#include "core/util/error.h"

namespace vantrel::db {

using BattleRefs = std::vector<const BattleRow*>;

struct BattleSnapshot {
  StatsContext context;                         // as load_stats_context gave it when the snapshot was read
  PlayDayChain chain;                           // after the newest battle: today's play day at a later time
  BattleRefs rows;                              // every stored battle, clan replays included, newest first
  BattleFilterColumns columns;                  // beside `rows`, one entry each; also the battles passed over
  std::vector<std::vector<BattleRow>> storage;  // the rows themselves, in the parts they were read in

  // True while the context's today is still today's play day at `now`.
  bool current_at(std::int64_t now) const { return chain.today(now) == context.today; }

  // What a page works out once from every stored battle and keeps with the snapshot (so that it
  // is worked out again after a change), under `key`: made by `make` on first use. A failure is
  // kept as well, as the page would meet it again on the same data.
  // Pages that need the same key meanwhile wait for its one making; other keys are made side by
  // side. A `make` that throws keeps nothing: the next use makes it again.
  template <typename T>
  Result<std::shared_ptr<const T>> derived(const std::string& key, const std::function<Result<T>()>& make) const {
    std::shared_ptr<Derived> d;
    {
      std::lock_guard lock(derived_lock_);
      std::shared_ptr<Derived>& slot = derived_[key];
      if (!slot) slot = std::make_shared<Derived>();
      d = slot;
    }
    std::lock_guard making(d->lock);
    if (!d->made) {
      Result<T> made = make();
      if (made.ok()) {
        d->value = std::make_shared<const T>(std::move(made).value());
      } else {
        d->error = made.error();
      }
      d->made = true;
    }
    if (d->error) return *d->error;
    return std::static_pointer_cast<const T>(d->value);
  }

 private:
  struct Derived {
    std::mutex lock;  // held while it is made
    bool made = false;
    std::shared_ptr<const void> value;
    std::optional<Error> error;
  };
  mutable std::mutex derived_lock_;
  mutable std::map<std::string, std::shared_ptr<Derived>> derived_;
};
using BattleSnapshotHandle = std::shared_ptr<const BattleSnapshot>;

// Reads the snapshot in one read transaction. A database error fails the whole read; a battle
// row that cannot be read is left out and counted (`columns.unreadable`).
Result<BattleSnapshotHandle> load_battle_snapshot(Connection& conn, std::int64_t now);

// The same snapshot, its rows read in parts side by side on the `helpers` (read connections of
// the same database, outside any transaction) while `conn` reads the context. `same_data` is
// asked once every connection has begun its read: true when no write committed meanwhile, so
// that all of them read the same data. Whenever the parts cannot give exactly the rows of the
// single read (a write in between, a battle without a valid time, a lives text that is not
// UTF-8), the snapshot is read on `conn` alone.
Result<BattleSnapshotHandle> load_battle_snapshot(Connection& conn, std::int64_t now,
                                                  const std::vector<Connection*>& helpers,
                                                  const std::function<bool()>& same_data);

// The rows of the snapshot that load_battles(conn, snapshot.context, filter) gives, in its order.
// Only the platoon-mate condition reads the database (the same subquery as the loader's).
Result<BattleRefs> select_battles(Connection& conn, const BattleSnapshot& snapshot, const Filter& filter);

// Where the pages of this thread take their snapshot from (the application sets one around a
// page's computation); without one, the pages load their rows through the loader.
class BattleSource {
 public:
  virtual ~BattleSource() = default;
  virtual Result<BattleSnapshotHandle> snapshot(Connection& conn) = 0;
};

// The source of the current thread; null when none is set.
BattleSource* current_battle_source();

// Sets the source of the current thread for its lifetime, the one before restored afterwards.
class ScopedBattleSource {
 public:
  explicit ScopedBattleSource(BattleSource* source);
  ~ScopedBattleSource();
  ScopedBattleSource(const ScopedBattleSource&) = delete;
  ScopedBattleSource& operator=(const ScopedBattleSource&) = delete;

 private:
  BattleSource* previous_;
};

// A page's battles: the context and the rows of its filter, newest first, held alive by the page.
class PageBattles {
 public:
  const StatsContext& context() const { return snapshot_ ? snapshot_->context : *own_context_; }
  BattleRefs rows;

  // The rows of another filter over the same data and context.
  Result<BattleRefs> more(Connection& conn, const Filter& filter);

  // The snapshot the rows come from; null when they come from the loader.
  const BattleSnapshot* snapshot() const { return snapshot_.get(); }

  // The number of stored battles (SELECT count(*) FROM battles) when the rows come from a
  // snapshot, which holds every one of them but those it could not read; nothing when they come
  // from the loader.
  std::optional<std::int64_t> stored_count() const {
    if (!snapshot_) return std::nullopt;
    return static_cast<std::int64_t>(snapshot_->rows.size()) + snapshot_->columns.unreadable;
  }

 private:
  friend Result<PageBattles> page_battles(Connection& conn, const Filter& filter);
  BattleSnapshotHandle snapshot_;
  std::shared_ptr<StatsContext> own_context_;
  std::vector<std::shared_ptr<std::vector<BattleRow>>> loads_;
};

// The battles the pages' snapshot passes over because it cannot read them: the snapshot of the
// thread's source when one is set, else one read here.
Result<std::int64_t> unreadable_battles(Connection& conn);

// The context and the rows of `filter`: from the thread's source when one is set, else
// load_stats_context and load_battles on `conn`. Both give the same rows.
Result<PageBattles> page_battles(Connection& conn, const Filter& filter);

}  // namespace vantrel::db
