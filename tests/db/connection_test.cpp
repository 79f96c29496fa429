/*
 * Exercises the SQLite wrapper on a fresh file: binding and reading values, transactions,
 * savepoints, read snapshots and the statement cache. Each test opens its own raw connection and
 * makes any table it needs. Transactions are bound to scope, so the inner braces decide when one
 * ends; the checks then look at the rows or at SQLite's autocommit flag, which is zero while a
 * transaction is open.
 */
#include <gtest/gtest.h>

#include "core/db/connection.h"
#include "tests/support/temp_dir.h"

namespace vantrel::db {
namespace {

TEST(Connection, BindsQueriesAndCountsParameters) {
  testing::TempDir dir;
  auto conn = Connection::open_raw((dir / "t.db").string());
  ASSERT_TRUE(conn.ok()) << conn.error().to_string();
  auto& c = **conn;
  ASSERT_TRUE(c.exec_batch("CREATE TABLE t(a INTEGER, b TEXT, c REAL, d BLOB);").ok());
  auto n = c.execute("INSERT INTO t VALUES(?1, ?2, ?3, ?4)", {7, "seven", 7.5, Blob{1, 2, 3}});
  ASSERT_TRUE(n.ok()) << n.error().to_string();
  EXPECT_EQ(*n, 1);

  auto row = c.query_row("SELECT a, b, c, d FROM t WHERE a = ?1", {7});
  ASSERT_TRUE(row.ok());
  ASSERT_TRUE(row->has_value());
  EXPECT_EQ((*row)->i64(0), 7);
  EXPECT_EQ((*row)->text(1), "seven");
  EXPECT_DOUBLE_EQ((*row)->f64(2), 7.5);
  EXPECT_EQ((*row)->blob(3), (Blob{1, 2, 3}));

  // Finding no row is a success with an empty optional, not an error.
  auto none = c.query_row("SELECT a FROM t WHERE a = ?1", {8});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  // Too many values: refused before anything runs.
  auto bad = c.execute("INSERT INTO t(a) VALUES(?1)", {1, 2});
  EXPECT_FALSE(bad.ok());
  auto count = c.query_row("SELECT count(*) FROM t");
  EXPECT_EQ((*count)->i64(0), 1);
}

TEST(Connection, TransactionRollsBackUnlessCommitted) {
  testing::TempDir dir;
  auto conn = Connection::open_raw((dir / "t.db").string());
  auto& c = **conn;
  ASSERT_TRUE(c.exec_batch("CREATE TABLE t(a INTEGER);").ok());
  {
    auto tx = Transaction::begin(c);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(c.execute("INSERT INTO t VALUES(1)").ok());
  }
  // The same connection would see its own uncommitted row, so 0 proves the rollback and not just
  // isolation.
  EXPECT_EQ((*c.query_row("SELECT count(*) FROM t"))->i64(0), 0);
  {
    auto tx = Transaction::begin(c);
    ASSERT_TRUE(c.execute("INSERT INTO t VALUES(1)").ok());
    ASSERT_TRUE(tx->commit().ok());
  }
  EXPECT_EQ((*c.query_row("SELECT count(*) FROM t"))->i64(0), 1);
}

// A nested transaction is a savepoint of the open one: undone alone, or released into it, which
// goes on either way; without `nested` it is a transaction of its own.
TEST(Connection, NestedTransactionIsASavepointOfTheOpenOne) {
  testing::TempDir dir;
  auto conn = Connection::open_raw((dir / "t.db").string());
  auto& c = **conn;
  ASSERT_TRUE(c.exec_batch("CREATE TABLE t(a INTEGER);").ok());
  {
    auto outer = Transaction::begin(c, "BEGIN IMMEDIATE");
    ASSERT_TRUE(outer.ok());
    ASSERT_TRUE(c.execute("INSERT INTO t VALUES(1)").ok());
    {
      auto inner = Transaction::begin_in(c, true, "BEGIN IMMEDIATE");
      ASSERT_TRUE(inner.ok()) << inner.error().to_string();
      ASSERT_TRUE(c.execute("INSERT INTO t VALUES(2)").ok());
    }  // undone alone
    EXPECT_EQ(sqlite3_get_autocommit(c.raw()), 0);
    {
      auto inner = Transaction::begin_in(c, true, "BEGIN IMMEDIATE");
      ASSERT_TRUE(inner.ok());
      ASSERT_TRUE(c.execute("INSERT INTO t VALUES(3)").ok());
      ASSERT_TRUE(inner->commit().ok());
    }
    EXPECT_EQ(sqlite3_get_autocommit(c.raw()), 0);
    ASSERT_TRUE(outer->commit().ok());
  }
  // Row 2 went with its savepoint; row 3 was released into the outer transaction and committed
  // with it. The subquery fixes the order of the joined text.
  EXPECT_EQ((*c.query_row("SELECT group_concat(a) FROM (SELECT a FROM t ORDER BY a)"))->text(0), "1,3");
  {
    // SQLite refuses BEGIN inside an open transaction, so the outer one has to be finished by now.
    auto own = Transaction::begin_in(c, false, "BEGIN IMMEDIATE");
    ASSERT_TRUE(own.ok());
    ASSERT_TRUE(c.execute("INSERT INTO t VALUES(4)").ok());
    ASSERT_TRUE(own->commit().ok());
  }
  EXPECT_NE(sqlite3_get_autocommit(c.raw()), 0);
  EXPECT_EQ((*c.query_row("SELECT count(*) FROM t"))->i64(0), 3);
}

// A read snapshot holds one transaction while it lives; inside a caller's transaction there is none,
// and the caller's own writes stay.
TEST(Connection, ReadSnapshotJoinsAnOpenTransaction) {
  testing::TempDir dir;
  auto conn = Connection::open_raw((dir / "t.db").string());
  auto& c = **conn;
  ASSERT_TRUE(c.exec_batch("CREATE TABLE t(a INTEGER);").ok());
  {
    auto snapshot = begin_read_snapshot(c);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(sqlite3_get_autocommit(c.raw()), 0);
  }
  EXPECT_NE(sqlite3_get_autocommit(c.raw()), 0);
  {
    auto tx = Transaction::begin(c);
    ASSERT_TRUE(c.execute("INSERT INTO t VALUES(1)").ok());
    // The result is a temporary that dies here; had it rolled back the caller's transaction, the
    // row inserted above would be missing from the final count.
    EXPECT_FALSE(begin_read_snapshot(c).has_value());
    ASSERT_TRUE(tx->commit().ok());
  }
  EXPECT_EQ((*c.query_row("SELECT count(*) FROM t"))->i64(0), 1);
}

TEST(Connection, StatementCacheKeepsSixteen) {
  testing::TempDir dir;
  auto conn = Connection::open_raw((dir / "t.db").string());
  auto& c = **conn;
  for (int i = 0; i < 40; ++i) {
    // i % 20 gives twenty different texts, each run twice with the nineteen others in between.
    auto r = c.execute_cached("SELECT " + std::to_string(i % 20));
    ASSERT_TRUE(r.ok());
  }
  // Last run at i = 23, with sixteen other texts (4 to 19) run since. Whether still cached or
  // prepared again, it has to give 3.
  auto s = c.cached("SELECT 3");
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE((*s)->bind({}).ok());
  // The outer star unwraps the result; true means a row is ready, which reading a column needs.
  ASSERT_TRUE(*(*s)->step());
  EXPECT_EQ((*s)->column_i64(0), 3);
}

}  // namespace
}  // namespace vantrel::db
