#include <gtest/gtest.h>

#include <string>

#include "core/db/connection.h"
#include "core/db/row_batch.h"
#include "tests/support/temp_dir.h"

namespace vantrel::db {
namespace {

// Every count of rows splits into statements of 16, 4 and 1 rows; each row lands once, in the
// order it was added, with its own values (a row's values never shift into its neighbour's).
TEST(RowBatch, WritesEveryRowInOrderWhateverTheCount) {
  testing::TempDir dir;
  auto conn = Connection::open_raw((dir / "t.db").string());
  ASSERT_TRUE(conn.ok()) << conn.error().to_string();
  auto& c = **conn;
  ASSERT_TRUE(c.exec_batch("CREATE TABLE t(batch INTEGER, i INTEGER, name TEXT, x REAL);").ok());
  for (const int count : {0, 1, 3, 4, 5, 15, 16, 17, 20, 21, 37, 70}) {
    RowBatch rows(c, "INSERT INTO t", 4);
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(rows.add(count, i, "row " + std::to_string(i), i * 0.5).ok());
    }
    ASSERT_TRUE(rows.finish().ok());
    auto read = c.query("SELECT i, name, x FROM t WHERE batch=?1 ORDER BY rowid", {count});
    ASSERT_TRUE(read.ok());
    ASSERT_EQ(read->size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      const Row& row = (*read)[static_cast<std::size_t>(i)];
      EXPECT_EQ(row.i64(0), i) << count;
      EXPECT_EQ(row.text(1), "row " + std::to_string(i)) << count;
      EXPECT_DOUBLE_EQ(row.f64(2), i * 0.5) << count;
    }
  }
}

// A row of the wrong width is refused before anything is written; a failing statement's error
// comes back from the call that wrote it, and none of that statement's rows stays.
TEST(RowBatch, RefusesAWrongRowAndReportsAFailedWrite) {
  testing::TempDir dir;
  auto conn = Connection::open_raw((dir / "t.db").string());
  ASSERT_TRUE(conn.ok());
  auto& c = **conn;
  ASSERT_TRUE(c.exec_batch("CREATE TABLE t(a INTEGER PRIMARY KEY, b TEXT NOT NULL);").ok());
  RowBatch rows(c, "INSERT INTO t", 2);
  EXPECT_FALSE(rows.add(1, "one", 3).ok());
  ASSERT_TRUE(rows.add(1, "one").ok());
  ASSERT_TRUE(rows.add(2, "two").ok());
  ASSERT_TRUE(rows.add(3, "three").ok());
  ASSERT_TRUE(rows.add(4, Value()).ok());  // NOT NULL fails once written
  // The four rows go in one statement, which fails whole.
  EXPECT_FALSE(rows.finish().ok());
  auto count = c.query_row("SELECT count(*) FROM t");
  ASSERT_TRUE(count.ok());
  EXPECT_EQ((*count)->i64(0), 0);
}

}  // namespace
}  // namespace vantrel::db
