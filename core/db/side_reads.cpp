#include "core/db/side_reads.h"

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "core/db/database.h"
#include "core/db/snapshot.h"
#include "core/util/parallel.h"

namespace vantrel::db {

namespace {

// Calls run(0) on this thread and run(k) for every other k below `count` on a thread of its own;
// a k whose thread cannot be started runs here after the first. Returns once all are done; `run`
// throws nothing.
void run_each_on_threads(std::size_t count, const std::function<void(std::size_t)>& run) {
  std::vector<std::size_t> here;
  std::vector<std::jthread> threads;
  threads.reserve(count);
  for (std::size_t k = 1; k < count; ++k) {
    try {
      threads.emplace_back(run, k);
    } catch (const std::system_error&) {
      here.push_back(k);
    }
  }
  run(0);
  for (std::size_t k : here) run(k);
}

}  // namespace

bool begin_read_into(Connection& conn, std::optional<Transaction>& into) {
  auto read = begin_read_snapshot(conn);
  if (!read) return false;
  into.emplace(std::move(*read));
  return true;
}

std::vector<SideConnection> open_side_connections(Connection& page, std::size_t count,
                                                  std::optional<Transaction>& page_read) {
  const char* file = sqlite3_db_filename(page.raw(), "main");
  if (count == 0 || !file || !*file || !sqlite3_get_autocommit(page.raw())) return {};
  // The page connection's data version before the other reads begin, and again once its own
  // read has begun after theirs: unchanged, no write came in between.
  auto before = page.query_row("PRAGMA data_version");
  if (!before.ok() || !*before) return {};
  std::vector<SideConnection> out(count);
  for (SideConnection& side : out) {
    auto opened = open_helper_connection(file);
    if (!opened.ok()) return {};
    side.conn = std::move(opened).value();
    if (!begin_read_into(*side.conn, side.read) || !side.conn->query_row("SELECT 1 FROM sqlite_schema LIMIT 1").ok()) {
      return {};
    }
  }
  if (!begin_read_into(page, page_read)) return {};
  auto after = page.query_row("PRAGMA data_version");
  if (!after.ok() || !*after || (*after)->i64(0) != (*before)->i64(0)) return {};
  return out;
}

Status run_side_by_side(Connection& page, std::vector<SideConnection>& sides,
                        const std::function<Status(std::size_t, Connection&)>& fn) {
  std::vector<Status> results(sides.size() + 1);
  const auto run = [&](std::size_t k) {
    try {
      results[k] = fn(k, k == 0 ? page : *sides[k - 1].conn);
    } catch (const std::exception& e) {
      results[k] = Error(e.what());
    }
  };
  run_each_on_threads(results.size(), run);
  for (const Status& r : results) {
    if (!r.ok()) return r.error();
  }
  return {};
}

void run_parts_side_by_side(Connection& page, const std::vector<std::function<void(Connection&)>>& parts) {
  std::vector<std::unique_ptr<Connection>> conns;
  const char* file = sqlite3_db_filename(page.raw(), "main");
  if (parts.size() > 1 && usable_cpus() > 2 && file && *file && sqlite3_get_autocommit(page.raw())) {
    for (std::size_t k = 1; k < parts.size(); ++k) {
      auto opened = open_helper_connection(file);
      if (!opened.ok()) {
        conns.clear();
        break;
      }
      conns.push_back(std::move(opened).value());
    }
  }
  std::vector<std::exception_ptr> thrown(parts.size());
  const auto run = [&](std::size_t k, Connection& conn) {
    try {
      parts[k](conn);
    } catch (...) {
      thrown[k] = std::current_exception();
    }
  };
  if (conns.empty()) {
    for (std::size_t k = 0; k < parts.size(); ++k) run(k, page);
  } else {
    // The thread's snapshot is read (when it is not yet) on the page's connection, not on one of
    // the parts' own, which map no file.
    BattleSource* source = current_battle_source();
    if (source) (void)source->snapshot(page);
    run_each_on_threads(parts.size(), [&](std::size_t k) {
      if (k == 0) return run(0, page);
      ScopedBattleSource scoped(source);
      run(k, *conns[k - 1]);
    });
  }
  for (const std::exception_ptr& e : thrown) {
    if (e) std::rethrow_exception(e);
  }
}

std::size_t side_run_count(std::size_t items, std::size_t per_run, std::size_t most) {
  const unsigned cpus = usable_cpus();
  if (cpus <= 2 || per_run == 0) return 1;
  return std::clamp<std::size_t>(items / per_run, 1, std::max<std::size_t>(1, std::min<std::size_t>(most, cpus)));
}

SideReads::SideReads(Connection& page, std::size_t items, std::size_t per_run, std::size_t most) : page_(page) {
  const std::size_t runs = side_run_count(items, per_run, most);
  if (runs > 1) sides_ = open_side_connections(page, runs - 1, read_);
  if (!read_) begin_read_into(page, read_);
}

Status SideReads::split(std::size_t count,
                        const std::function<Status(std::size_t, Connection&, std::size_t, std::size_t)>& fn) {
  const std::size_t runs = this->runs();
  return run_side_by_side(page_, sides_, [&](std::size_t k, Connection& conn) {
    return fn(k, conn, count * k / runs, count * (k + 1) / runs);
  });
}

}  // namespace vantrel::db
