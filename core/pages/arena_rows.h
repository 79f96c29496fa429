// The rows that a per-battle table (battle_players, shots) holds for a page's battles, visited in
// storage order: by one scan of the whole table when the page shows most of the stored battles,
// else through the table's arena index, battle by battle, with the rows put back in storage order.
// Both ways visit the same rows in the same order. Reads the database only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "core/db/connection.h"
#include "core/db/loader.h"
#include "core/db/side_reads.h"
#include "core/db/snapshot.h"
#include "core/util/error.h"

namespace vantrel::pages {

// The page's battles by arena id (views into the rows' own ids).
using BattlesByArena = std::unordered_map<std::string_view, const db::BattleRow*>;

BattlesByArena battles_by_arena(const db::BattleRefs& rows);

// The statements of one table. Each selects the same columns, the arena id first.
struct ArenaRowsQuery {
  const char* scan;             // the whole table: "SELECT <columns> FROM t"
  const char* rowids;           // one battle's row ids: "SELECT rowid FROM t WHERE arena_id=?1"
  const char* by_rowid;         // one row: "SELECT <columns> FROM t WHERE rowid=?1"
  const char* table = nullptr;  // "t", for a scan split into runs of row ids (each_arena_row_in_runs)
};

// Calls `fn` with the statement standing on each row of a page's battle, and that battle; an
// error of `fn` ends the visit with it. `stored_battles` is the number of battles the database
// holds (it only chooses between the two ways of reading).
Status each_arena_row(db::Connection& conn, const ArenaRowsQuery& query, const BattlesByArena& battles,
                      std::int64_t stored_battles,
                      const std::function<Status(const db::Statement&, const db::BattleRow&)>& fn);

// The runs a page's scan is split into, at most (per-run tallies are sized by it).
inline constexpr std::size_t kMostArenaRowRuns = db::kMostSideRuns;

using RunRowVisitor = std::function<Status(std::size_t, db::Connection&, const db::Statement&, const db::BattleRow&)>;

// The same visit, a scan of the whole table split into up to `most_runs` runs of consecutive row
// ids read side by side, each on a connection and a thread of its own that see the data `conn`
// sees; `fn` is told the run of each row and the connection it reads on (for statements of its
// own in the same read). The rows of run 0, then of run 1, and so on, are the
// rows each_arena_row visits, in its order. Returns the number of runs (one, on `conn` alone, for
// a read through the index, a query without its table, few battles, a machine of one or two CPUs,
// a connection already in a transaction, or side connections that cannot be opened). An error
// ends the visit: the one of the lowest run that met one, as the whole visit in order would have
// met it first.
Result<std::size_t> each_arena_row_in_runs(db::Connection& conn, const ArenaRowsQuery& query,
                                           const BattlesByArena& battles, std::int64_t stored_battles,
                                           std::size_t most_runs, const RunRowVisitor& fn);

// The number of stored battles: the snapshot's count when the rows come from one, else counted.
Result<std::int64_t> stored_battles(db::Connection& conn, const db::PageBattles& page);

// A sum of stored values that wraps rather than overflows, whatever a damaged row holds.
inline std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// One row's columns read by kind. A NULL marks the row as one to pass over (a text reads as
// empty, see `text_or_empty`); a value of another kind is the page's error, named as the loader
// names it.
class RowColumns {
 public:
  explicit RowColumns(const db::Statement& stmt) : stmt_(stmt) {}
  std::int64_t integer(int i);
  double number(int i);  // a real, or an integer widened
  std::string_view text_or_empty(int i);
  // Checks that the column holds a text or NULL, without reading it.
  void expect_text(int i);
  // True when a column read so far is NULL (where NULL has no reading).
  bool has_null() const { return null_; }
  // The first column of the wrong kind, as an error.
  const std::optional<Error>& error() const { return error_; }

 private:
  void mistyped(int i, int type);
  const db::Statement& stmt_;
  bool null_ = false;
  std::optional<Error> error_;
};

}  // namespace vantrel::pages
