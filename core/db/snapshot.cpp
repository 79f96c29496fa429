/*
 * Loads the stored battles into one shared snapshot and answers page filters from it in memory.
 * The snapshot is read on one connection, or in two rounds of threads: the first reads time ranges
 * on the helpers while the calling thread reads the context, the second completes the rows with
 * it. Where the parts might differ from a single read, one connection reads everything again. A
 * page takes its snapshot from the thread's source, if one is set, and holds pointers into rows
 * the snapshot owns.
 */
#include "core/db/snapshot.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace vantrel::db {

namespace {

// Null at the start of each thread, so a source set on one thread is not seen by the threads it
// starts.
thread_local BattleSource* current_source = nullptr;

// The loader's platoon-mate condition, on its own: the battles where that account played in the
// user's platoon.
constexpr const char* kMateBattles =
    "SELECT arena_id FROM battles b WHERE platoon_id > 0 AND EXISTS (SELECT 1 FROM battle_players p WHERE "
    "p.arena_id=b.arena_id AND p.account_id=? AND p.prebattle_id=b.platoon_id)";

// An empty set is a real answer: select_battles then keeps no battle, whereas no set at all means
// the condition is off.
Result<std::unordered_set<std::string>> mate_battles(Connection& conn, std::int64_t mate) {
  std::unordered_set<std::string> out;
  VT_TRY(auto stmt, conn.prepare(kMateBattles));
  VT_TRY_STATUS(stmt->bind({mate}));
  while (true) {
    VT_TRY(bool more, stmt->step());
    if (!more) break;
    if (stmt->column_type(0) == SQLITE_TEXT) out.insert(stmt->column_text(0));
  }
  return out;
}

template <typename T>
bool contains(const std::vector<T>& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The snapshot on `conn` alone, inside the read transaction its caller holds.
Result<BattleSnapshotHandle> read_in_one(Connection& conn, std::int64_t now) {
  auto snapshot = std::make_shared<BattleSnapshot>();
  VT_TRY(snapshot->context, load_stats_context(conn, now, snapshot->chain));
  VT_TRY(std::vector<BattleRow> rows, load_every_battle(conn, snapshot->context, snapshot->columns));
  snapshot->rows.reserve(rows.size());
  for (const BattleRow& r : rows) snapshot->rows.push_back(&r);
  snapshot->storage.push_back(std::move(rows));  // moving the vector keeps its rows in place
  return BattleSnapshotHandle(std::move(snapshot));
}

// The time that `offset` battles are older than, in time order; nothing when that battle has
// no integer time (the single read then reports or skips it exactly).
Result<std::optional<std::int64_t>> time_at(Connection& conn, std::int64_t offset) {
  VT_TRY(auto row, conn.query_row("SELECT ts FROM battles ORDER BY ts LIMIT 1 OFFSET ?1", {offset}));
  if (!row) return std::optional<std::int64_t>();
  return row->opt_i64(0);
}

}  // namespace

Result<BattleSnapshotHandle> load_battle_snapshot(Connection& conn, std::int64_t now) {
  // One read transaction: the context's play days and the rows come from the same data.
  const std::optional<Transaction> read = begin_read_snapshot(conn);
  return read_in_one(conn, now);
}

Result<BattleSnapshotHandle> load_battle_snapshot(Connection& conn, std::int64_t now,
                                                  const std::vector<Connection*>& helpers,
                                                  const std::function<bool()>& same_data) {
  // Once begun, it lasts until return, so falling back to read_in_one further down still reads the
  // data that was counted.
  const std::optional<Transaction> read = begin_read_snapshot(conn);
  if (helpers.empty() || !read) return read_in_one(conn, now);
  // Every connection begins its read (the first statement fixes the data it sees), then the
  // caller confirms that no write came in between.
  VT_TRY(auto counted, conn.query_row("SELECT count(*) FROM battles", {}));
  const std::int64_t total = counted ? counted->i64(0) : 0;
  std::vector<std::optional<Transaction>> helper_reads;
  for (Connection* h : helpers) {
    helper_reads.push_back(begin_read_snapshot(*h));
    if (!helper_reads.back() || !h->query_row("SELECT rowid FROM battles LIMIT 1", {}).ok()) {
      return read_in_one(conn, now);
    }
  }
  const auto parts = static_cast<std::int64_t>(helpers.size());
  // With fewer battles than helpers, some parts would have nothing to read; an empty table also
  // ends here, since there is at least one helper.
  if (!same_data() || total < parts) return read_in_one(conn, now);

  // Part j holds the battles from bounds[j] (inclusive) to bounds[j - 1] (exclusive), newest
  // first; the bounds split the battles into parts of about equal size.
  std::vector<std::optional<std::int64_t>> bounds(static_cast<std::size_t>(parts));
  for (std::int64_t j = 0; j + 1 < parts; ++j) {
    // The offset counts from the oldest battle: 10 battles with different times on 3 helpers give
    // offsets 6 and 3, so part 0 takes the 4 newest, part 1 the next 3 and part 2, whose lower
    // bound stays open, the 3 oldest. Battles that share a boundary time all go to the newer part,
    // so none is read twice.
    VT_TRY(auto ts, time_at(conn, total * (parts - 1 - j) / parts));
    if (!ts) return read_in_one(conn, now);
    bounds[static_cast<std::size_t>(j)] = ts;
  }

  // One slot per thread, sized before the first starts: each worker writes only its own, so no
  // lock is needed, and the slots are read after the join.
  std::vector<Result<BattlePart>> read_parts(helpers.size(), Error("the battles could not be read"));
  const auto expected = static_cast<std::size_t>(total / parts + 1);
  std::vector<std::thread> workers;
  for (std::size_t j = 0; j < helpers.size(); ++j) {
    const std::optional<std::int64_t> since = bounds[j];
    const std::optional<std::int64_t> until = j == 0 ? std::nullopt : bounds[j - 1];
    // j and the two bounds are copied because they change with the loop; the locals taken by
    // reference must outlive the threads. An exception leaving a thread would end the process, so
    // it becomes the part's error.
    workers.emplace_back([&, j, since, until] {
      try {
        read_parts[j] = read_battle_part(*helpers[j], since, until, expected);
      } catch (const std::exception& e) {
        read_parts[j] = Error(e.what());
      }
    });
  }
  auto snapshot = std::make_shared<BattleSnapshot>();
  Result<StatsContext> context = load_stats_context(conn, now, snapshot->chain);
  // A failed context is carried on as the tank result, so that the threads are joined before an
  // error is returned.
  Result<BattleTankData> tanks = context.ok() ? read_battle_tank_data(conn) : Result<BattleTankData>(context.error());
  for (auto& w : workers) w.join();
  if (!context.ok()) return context.error();
  if (!tanks.ok()) return tanks.error();
  std::size_t rows = 0;
  std::int64_t unreadable = 0;
  for (auto& part : read_parts) {
    if (!part.ok()) return part.error();
    rows += part.value().rows.size();
    unreadable += part.value().columns.unreadable;
  }
  // A battle outside every part (its time is not an integer), or a lives text that fails the
  // row's read: the single read gives the exact answer.
  if (static_cast<std::int64_t>(rows) + unreadable != total || !tanks.value().lives_valid) {
    return read_in_one(conn, now);
  }

  // Must be in place before the second round starts, as its threads read the context from the
  // snapshot.
  snapshot->context = std::move(context).value();
  workers.clear();
  std::mutex failure_lock;
  std::optional<std::string> failed;
  for (std::size_t j = 0; j < helpers.size(); ++j) {
    workers.emplace_back([&, j] {
      try {
        complete_battle_part(snapshot->context, tanks.value(), read_parts[j].value());
      } catch (const std::exception& e) {
        std::lock_guard lock(failure_lock);
        if (!failed) failed = e.what();
      }
    });
  }
  for (auto& w : workers) w.join();
  if (failed) return Error(*failed);

  // The parts run from newest to oldest, so appending them by index keeps the whole list newest
  // first. rows, own and family must stay equally long: select_battles looks up all three with one
  // index.
  snapshot->rows.reserve(rows);
  snapshot->columns.own.reserve(rows);
  snapshot->columns.family.reserve(rows);
  snapshot->columns.unreadable = unreadable;
  for (auto& part : read_parts) {
    BattlePart& p = part.value();
    for (const BattleRow& r : p.rows) snapshot->rows.push_back(&r);
    snapshot->columns.own.insert(snapshot->columns.own.end(), p.columns.own.begin(), p.columns.own.end());
    for (auto& family : p.columns.family) snapshot->columns.family.push_back(std::move(family));
    // Moving the vector hands over its buffer, so the pointers taken above stay valid, even when
    // storage itself grows.
    snapshot->storage.push_back(std::move(p.rows));
  }
  return BattleSnapshotHandle(std::move(snapshot));
}

Result<BattleRefs> select_battles(Connection& conn, const BattleSnapshot& snapshot, const Filter& f) {
  const StatsContext& ctx = snapshot.context;
  // The same bounds as the loader's: the SQL narrows `days` by time, the play day decides.
  std::optional<std::string> window_first;
  std::int64_t days_from = 0;
  if (f.days) {
    window_first = window_start_date(ctx.today, *f.days);
    const auto midnight = local_midnight(*window_first);
    // One day of slack: a midnight of 1700000000 gives the bound 1699913600, and the play day then
    // decides. Without a midnight the bound is -86400, which leaves the choice to the play day for
    // times from 1970 on.
    days_from = midnight ? *midnight - 86400 : std::int64_t{-86400};
  }
  // An empty family or list counts as no condition, not as one that no battle meets.
  const bool by_family = f.family && !f.family->empty();
  const bool by_difficulty = f.difficulties && !f.difficulties->empty();
  const bool by_bonus = f.bonus_types && !f.bonus_types->empty();
  const bool platoon_only = f.platoon && *f.platoon == "platoon";
  const bool solo_only = f.platoon && *f.platoon == "solo";
  std::optional<std::unordered_set<std::string>> mates;
  if (f.mate) {
    VT_TRY(mates, mate_battles(conn, *f.mate));
  }

  BattleRefs out;
  const std::size_t n = snapshot.rows.size();
  for (std::size_t i = 0; i < n; ++i) {
    const BattleRow& r = *snapshot.rows[i];
    if (!f.clan && !snapshot.columns.own[i]) continue;
    if (f.days && (r.ts < days_from || r.play_day < *window_first)) continue;
    if (f.since && r.ts < *f.since) continue;
    // since is inclusive and until exclusive, so two adjoining ranges share no battle.
    if (f.until && r.ts >= *f.until) continue;
    if (by_family && snapshot.columns.family[i] != *f.family) continue;
    if (by_difficulty && (!r.difficulty || !contains(*f.difficulties, *r.difficulty))) continue;
    if (by_bonus && !contains(*f.bonus_types, r.bonus_type)) continue;
    if (f.tank_id && r.tank_id != *f.tank_id) continue;
    if (f.map && r.map_name != *f.map) continue;
    // A size of 0 or 1 counts as solo, so a battle meets exactly one of these two conditions.
    if (platoon_only && r.platoon_size <= 1) continue;
    if (solo_only && r.platoon_size > 1) continue;
    if (mates && (r.platoon_id <= 0 || !mates->count(r.arena_id))) continue;
    // A battle whose tank is missing from the context fails every tier filter, even one equal to
    // the tier in its row.
    if (f.tier && (r.tier != *f.tier || !ctx.tanks.count(r.tank_id))) continue;
    out.push_back(&r);
  }
  return out;
}

BattleSource* current_battle_source() { return current_source; }

// The old source is saved before the body replaces it, so scopes can nest; they must end in
// reverse order, on the thread that made them.
ScopedBattleSource::ScopedBattleSource(BattleSource* source) : previous_(current_source) { current_source = source; }

ScopedBattleSource::~ScopedBattleSource() { current_source = previous_; }

// Relies on page_battles having set either snapshot_ or own_context_ first.
Result<BattleRefs> PageBattles::more(Connection& conn, const Filter& filter) {
  if (snapshot_) return select_battles(conn, *snapshot_, filter);
  VT_TRY(std::vector<BattleRow> loaded, load_battles(conn, *own_context_, filter));
  auto held = std::make_shared<std::vector<BattleRow>>(std::move(loaded));
  BattleRefs refs;
  refs.reserve(held->size());
  for (const auto& r : *held) refs.push_back(&r);
  // Keeps the loaded rows alive with the page; without this the returned pointers would dangle.
  // Each call adds a vector, so refs from earlier calls stay valid.
  loads_.push_back(std::move(held));
  return refs;
}

Result<std::int64_t> unreadable_battles(Connection& conn) {
  BattleSnapshotHandle snapshot;
  if (current_source) {
    VT_TRY(snapshot, current_source->snapshot(conn));
  } else {
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    VT_TRY(snapshot, load_battle_snapshot(conn, static_cast<std::int64_t>(now)));
  }
  return snapshot->columns.unreadable;
}

Result<PageBattles> page_battles(Connection& conn, const Filter& filter) {
  PageBattles page;
  if (current_source) {
    // An error from the source is returned as it is, with no second try through the loader.
    VT_TRY(page.snapshot_, current_source->snapshot(conn));
  } else {
    VT_TRY(StatsContext context, load_stats_context(conn));
    page.own_context_ = std::make_shared<StatsContext>(std::move(context));
  }
  VT_TRY(page.rows, page.more(conn, filter));
  return page;
}

}  // namespace vantrel::db
