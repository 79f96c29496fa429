// Reads of one page split among connections beside the page's own: read connections that each
// see exactly the data the page's connection sees, the runs on them side by side, and how many
// runs a page's rows are worth.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/db/connection.h"
#include "core/util/error.h"

namespace vantrel::db {

// A read connection beside the page's own, in a read transaction of its own.
struct SideConnection {
  std::unique_ptr<Connection> conn;
  std::optional<Transaction> read;
};

// Begins a read transaction on `conn` into `into`; false when none could be begun.
bool begin_read_into(Connection& conn, std::optional<Transaction>& into);

// `count` read connections beside the page's own, each in a read transaction that sees exactly
// the data the page's connection sees in the one begun here (into `page_read`); none (the page
// then reads alone, with the same answer) when the database is not a file, the page's connection
// is already in a transaction, a connection cannot be opened or a write came in while the reads
// began.
std::vector<SideConnection> open_side_connections(Connection& page, std::size_t count,
                                                  std::optional<Transaction>& page_read);

// Calls fn(0, page) on this thread and fn(k, side k - 1's connection) for each side connection on
// a thread of its own; returns once all are done, with the error of the lowest k that met one (an
// exception counts as one): the one a single read of the runs one after another meets first.
Status run_side_by_side(Connection& page, std::vector<SideConnection>& sides,
                        const std::function<Status(std::size_t, Connection&)>& fn);

// Calls each of `parts` once: parts[0] on `page` on this thread, each other one on a read
// connection of its own opened here, on a thread of its own that takes its battles from this
// thread's source, all side by side. Each part keeps its answer where it likes; outside a
// transaction the parts' statements are reads of their own anyway, as one after another on
// `page`. All of them run on `page`, in order, on a machine of one or two CPUs, inside a
// transaction (whose data they must read), on a database without a file or when a connection
// cannot be opened. A part whose thread cannot be started runs on this thread after the first.
// Once all are done, the exception of the lowest part that threw one is thrown.
void run_parts_side_by_side(Connection& page, const std::vector<std::function<void(Connection&)>>& parts);

// The most runs a page's reads are split into: one per usable CPU up to this many (on fifteen
// CPUs the Fights page's rows took 1.8 times as long in six runs as in fifteen).
inline constexpr std::size_t kMostSideRuns = 16;

// How many runs side by side `items` are read in: one per usable CPU, at most `most`, each of at
// least `per_run` items; one on a machine of one or two CPUs.
std::size_t side_run_count(std::size_t items, std::size_t per_run, std::size_t most);

// The runs a page's `items` are read in side by side (side_run_count), all in one read begun on the
// page's connection here, which the page's own later statements join while this lives; alone (one
// run) whenever open_side_connections gives none.
class SideReads {
 public:
  SideReads(Connection& page, std::size_t items, std::size_t per_run, std::size_t most);
  std::size_t runs() const { return sides_.size() + 1; }
  // fn(k, connection, begin, end) for each run k and its share [begin, end) of 0..count, side by
  // side as run_side_by_side runs them.
  Status split(std::size_t count, const std::function<Status(std::size_t, Connection&, std::size_t, std::size_t)>& fn);

 private:
  Connection& page_;
  std::optional<Transaction> read_;
  std::vector<SideConnection> sides_;
};

}  // namespace vantrel::db
