// The rows of a page's battles in a per-battle table: the scan of the whole table and the reads
// through the arena index visit the same rows in the same (storage) order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pages/arena_rows.h"
#include "tests/support/stats_fixture.h"

namespace vantrel::pages {
namespace {

using testing::StatsDb;

constexpr ArenaRowsQuery kShotRows = {
    "SELECT arena_id, damage FROM shots",
    "SELECT rowid FROM shots WHERE arena_id=?1",
    "SELECT arena_id, damage FROM shots WHERE rowid=?1",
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

}  // namespace
}  // namespace vantrel::pages
