// Opening one new database from many processes at once, and the modes of what the open makes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/db/database.h"
#include "tests/support/temp_dir.h"

namespace vantrel::db {
namespace {

using vantrel::testing::TempDir;
namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(ConcurrentOpen, TwentyProcessesStartingOnANewDatabaseAllOpenIt) {
  TempDir dir;
  const std::string path = (dir / "data" / "vantrel.db").string();
  constexpr int kProcesses = 20;
  // Every child waits on the pipe, so that all of them open at the same moment.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      (void)::read(gate[0], &c, 1);
      auto conn = open_database(path);
      if (!conn.ok()) {
        std::fprintf(stderr, "child %d: %s\n", i, conn.error().to_string().c_str());
        ::_exit(1);
      }
      auto row = (*conn)->query_row("SELECT count(*) FROM battles");
      ::_exit(row.ok() ? 0 : 2);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);  // opens the gate
  int failed = 0;
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  EXPECT_EQ(failed, 0) << "of " << kProcesses << " processes";
  auto conn = open_database(path);
  ASSERT_TRUE(conn.ok()) << conn.error().to_string();
}

TEST(ConcurrentOpen, ANewDatabaseAndItsFolderArePrivate) {
  TempDir dir;
  const fs::path folder = dir / "new" / "folder";
  auto conn = open_database((folder / "vantrel.db").string());
  ASSERT_TRUE(conn.ok()) << conn.error().to_string();
  ASSERT_TRUE((*conn)->exec_batch("CREATE TABLE IF NOT EXISTS t(x); INSERT INTO t VALUES(1);").ok());
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "vantrel.db"), 0600u);
  // SQLite gives its side files the database's own mode.
  for (const char* side : {"vantrel.db-wal", "vantrel.db-shm"}) {
    if (fs::exists(folder / side)) {
      EXPECT_EQ(mode_of(folder / side), 0600u) << side;
    }
  }

  // A database file an older version left readable to others is narrowed when it is opened.
  conn->reset();
  ASSERT_EQ(::chmod((folder / "vantrel.db").c_str(), 0644), 0);
  conn = open_database((folder / "vantrel.db").string());
  ASSERT_TRUE(conn.ok());
  EXPECT_EQ(mode_of(folder / "vantrel.db"), 0600u);
}

}  // namespace
}  // namespace vantrel::db
