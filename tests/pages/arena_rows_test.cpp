// The rows of a page's battles in a per-battle table: the scan of the whole table and the reads
// through the arena index visit the same rows in the same (storage) order.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "core/pages/arena_rows.h"
#include "core/util/parallel.h"
#include "tests/support/stats_fixture.h"

namespace vantrel::pages {
namespace {

using testing::StatsDb;

constexpr ArenaRowsQuery kShotRows = {
    "SELECT arena_id, damage FROM shots",
    "SELECT rowid FROM shots WHERE arena_id=?1",
    "SELECT arena_id, damage FROM shots WHERE rowid=?1",
    "shots",
};

std::vector<std::string> visit(db::Connection& conn, const BattlesByArena& battles, std::int64_t stored) {
  std::vector<std::string> seen;
  auto status = each_arena_row(conn, kShotRows, battles, stored, [&](const db::Statement& s, const db::BattleRow& b) {
    seen.push_back(b.arena_id + ":" + std::to_string(s.column_i64(1)));
    return Status{};
  });
  EXPECT_TRUE(status.ok()) << status.error().to_string();
  return seen;
}

TEST(ArenaRows, ScanAndIndexVisitTheSameRowsInStorageOrder) {
  StatsDb store;
  // Rows of battles "a" and "b" interleaved with other battles' and with an arena id stored as a
  // blob; "a" gets a row again after "b"'s, as a battle stored again does.
  int damage = 0;
  for (const char* arena : {"a", "x", "b", "a", "y", "b", "a"}) {
    store.sql("INSERT INTO shots(arena_id,damage) VALUES(?1,?2)", {std::string(arena), ++damage});
  }
  store.sql("INSERT INTO shots(arena_id,damage) VALUES(x'61',99)");
  db::BattleRow a, b;
  a.arena_id = "a";
  b.arena_id = "b";
  const BattlesByArena battles = battles_by_arena({&a, &b});
  const std::vector<std::string> in_order = {"a:1", "b:3", "a:4", "b:6", "a:7"};
  EXPECT_EQ(visit(store.conn(), battles, 1), in_order);     // scanned
  EXPECT_EQ(visit(store.conn(), battles, 1000), in_order);  // through the index
  EXPECT_EQ(visit(store.conn(), {}, 1), std::vector<std::string>{});
}

TEST(ArenaRows, AnErrorOfTheVisitEndsIt) {
  StatsDb store;
  store.sql("INSERT INTO shots(arena_id,damage) VALUES('a',1),('a',2)");
  db::BattleRow a;
  a.arena_id = "a";
  for (std::int64_t stored : {1, 1000}) {
    int calls = 0;
    auto status = each_arena_row(store.conn(), kShotRows, battles_by_arena({&a}), stored,
                                 [&](const db::Statement&, const db::BattleRow&) -> Status {
                                   ++calls;
                                   return make_error("stop");
                                 });
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "stop");
    EXPECT_EQ(calls, 1);
  }
}

// Many battles' rows, some of other battles between them and a battle's rows stored again later:
// the runs side by side, one after another in run order, are the single scan.
class ArenaRowRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    store.sql("BEGIN");
    for (int i = 0; i < 5000; ++i) {
      battles_.emplace_back().arena_id = "b" + std::to_string(i);
      for (int k = 0; k < 3; ++k) {
        store.sql("INSERT INTO shots(arena_id,damage) VALUES(?1,?2)", {battles_.back().arena_id, ++damage_});
      }
      if (i % 97 == 0) store.sql("INSERT INTO shots(arena_id,damage) VALUES('other',?1)", {++damage_});
      if (i % 1013 == 0) store.sql("INSERT INTO shots(arena_id,damage) VALUES('b0',?1)", {++damage_});
    }
    store.sql("COMMIT");
    std::vector<const db::BattleRow*> refs;
    for (const auto& b : battles_) refs.push_back(&b);
    by_arena = battles_by_arena(refs);
  }

  // The rows seen, run after run, and the number of runs.
  std::pair<std::vector<std::string>, std::size_t> visit_in_runs(db::Connection& conn) {
    std::vector<std::vector<std::string>> seen(4);
    auto runs =
        each_arena_row_in_runs(conn, kShotRows, by_arena, 5000, 4,
                               [&](std::size_t run, db::Connection&, const db::Statement& s, const db::BattleRow& b) {
                                 seen.at(run).push_back(b.arena_id + ":" + std::to_string(s.column_i64(1)));
                                 return Status{};
                               });
    EXPECT_TRUE(runs.ok()) << runs.error().to_string();
    std::vector<std::string> all;
    for (const auto& run : seen) all.insert(all.end(), run.begin(), run.end());
    return {all, runs.ok() ? *runs : 0};
  }

  StatsDb store;
  BattlesByArena by_arena;

 private:
  std::deque<db::BattleRow> battles_;
  int damage_ = 0;
};

TEST_F(ArenaRowRuns, InRunOrderTheyAreTheSingleScan) {
  const std::vector<std::string> single = visit(store.conn(), by_arena, 5000);
  ASSERT_EQ(single.size(), 15005u);
  const auto [all, runs] = visit_in_runs(store.conn());
  EXPECT_EQ(all, single);
  if (usable_cpus() > 2) {
    EXPECT_EQ(runs, std::min(4u, usable_cpus()));
  }
  // Inside a transaction the connection reads alone (no side connection sees its view).
  store.sql("BEGIN");
  const auto [alone, one] = visit_in_runs(store.conn());
  store.sql("COMMIT");
  EXPECT_EQ(alone, single);
  EXPECT_EQ(one, 1u);
}

TEST_F(ArenaRowRuns, TheErrorIsThatOfTheLowestRunThatMetOne) {
  if (usable_cpus() <= 2) GTEST_SKIP() << "the scan is split only with more than two CPUs";
  auto runs = each_arena_row_in_runs(
      store.conn(), kShotRows, by_arena, 5000, 4,
      [&](std::size_t run, db::Connection&, const db::Statement&, const db::BattleRow&) -> Status {
        if (run == 0) return {};
        return make_error("stop in run {}", run);
      });
  ASSERT_FALSE(runs.ok());
  EXPECT_EQ(runs.error().message(), "stop in run 1");
}

}  // namespace
}  // namespace vantrel::pages
