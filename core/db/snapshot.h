// The battle snapshot: every stored battle loaded once, with its statistics context, shared
// read-only by the pages, and a Filter applied to it in memory exactly as the loader's SQL applies
// it. Also the rows a page reads (`PageBattles`): from the snapshot the thread's source gives, or
// from the loader when none is set.
#pragma once

#include <cstdint>
#include <memory>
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
  StatsContext context;         // as load_stats_context gave it when the snapshot was read
  PlayDayChain chain;           // after the newest battle: today's play day at a later time
  std::vector<BattleRow> rows;  // every stored battle, clan replays included, newest first
  BattleFilterColumns columns;  // beside `rows`, one entry each

  // True while the context's today is still today's play day at `now`.
  bool current_at(std::int64_t now) const { return chain.today(now) == context.today; }
};
using BattleSnapshotHandle = std::shared_ptr<const BattleSnapshot>;

// Reads the snapshot in one read transaction. A database or row read error fails the whole read.
Result<BattleSnapshotHandle> load_battle_snapshot(Connection& conn, std::int64_t now);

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

 private:
  friend Result<PageBattles> page_battles(Connection& conn, const Filter& filter);
  BattleSnapshotHandle snapshot_;
  std::shared_ptr<StatsContext> own_context_;
  std::vector<std::shared_ptr<std::vector<BattleRow>>> loads_;
};

// The context and the rows of `filter`: from the thread's source when one is set, else
// load_stats_context and load_battles on `conn`. Both give the same rows.
Result<PageBattles> page_battles(Connection& conn, const Filter& filter);

}  // namespace vantrel::db
