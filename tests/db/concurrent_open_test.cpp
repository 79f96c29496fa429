// Opening one new database from many processes at once, and the modes of what the open makes.
#include <fcntl.h>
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

// Whether a process other than this one sees a read lock of this process on the database's shared
// lock bytes (where SQLite keeps the lock of every connection on a WAL database): the child tries
// to take them for writing, as a closing connection of another process does before it removes the
// WAL.
bool others_see_our_shared_lock(const std::string& path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) ::_exit(3);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0x40000000 + 2;  // SQLite's shared byte range: past its pending and reserved bytes
    lock.l_len = 510;
    if (::fcntl(fd, F_GETLK, &lock) != 0) ::_exit(4);
    ::_exit(lock.l_type == F_UNLCK ? 1 : 0);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << "child status " << status;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Opening one more connection (a write connection with its checks of the file, or a read
// connection) leaves the locks of the connections the process already holds in place: closing a
// descriptor of the file would drop them all, and another process would take the database for
// unused and remove its WAL under this one's writer.
TEST(ConcurrentOpen, AnotherConnectionOfTheProcessKeepsTheLocksOfTheFirst) {
  TempDir dir;
  const std::string path = (dir / "data" / "vantrel.db").string();
  auto first = open_database(path);
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  ASSERT_TRUE((*first)->query_row("SELECT count(*) FROM settings").ok());
  ASSERT_TRUE(others_see_our_shared_lock(path));

  auto second = open_database(path);
  ASSERT_TRUE(second.ok()) << second.error().to_string();
  EXPECT_TRUE(others_see_our_shared_lock(path)) << "after a second write connection";
  auto reader = open_read_connection(path);
  ASSERT_TRUE(reader.ok());
  ASSERT_TRUE((*reader)->query_row("SELECT count(*) FROM settings").ok());
  second->reset();
  EXPECT_TRUE(others_see_our_shared_lock(path)) << "after a read connection and the second's close";

  // Also when the file's mode is narrowed on the way.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  auto third = open_database(path);
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_TRUE(others_see_our_shared_lock(path)) << "after narrowing the mode";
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
