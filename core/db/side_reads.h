// Reads of one page split among connections beside the page's own: read connections that each
// see exactly the data the page's connection sees, and how many runs side by side a page's rows
// are worth.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "core/db/connection.h"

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

// How many runs side by side `items` are read in: one per usable CPU, at most `most`, each of at
// least `per_run` items; one on a machine of one or two CPUs.
std::size_t side_run_count(std::size_t items, std::size_t per_run, std::size_t most);

}  // namespace vantrel::db
