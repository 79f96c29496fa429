#include "core/db/database.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/db/migrations.h"

namespace vantrel::db {

namespace {

namespace fs = std::filesystem;

// The folder of the database, created with mode 0700 when missing (an existing one is left as it
// is: it may be any folder a caller chose).
Status prepare_folder(const fs::path& folder) {
  std::error_code ec;
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return make_error("cannot create folder {}: {}", folder.string(), std::strerror(errno));
  }
  if (!fs::is_directory(folder, ec))
    return make_error("cannot create folder {}: {}", folder.string(), std::strerror(ENOTDIR));
  return {};
}

// Serialises making a new database file with SQLite's opens of the program's connections, so that
// no connection of this process can have opened the new file while its first descriptor is open.
std::mutex& file_open_lock() {
  static std::mutex lock;
  return lock;
}

// The database file made before SQLite opens it, with mode 0600; an existing one of this user's
// narrowed to it. An existing file is never opened here: closing any descriptor of a file drops
// every POSIX lock the process holds on it, and SQLite's locks of the connections this process
// already has on it would go with them (another process could then take the database for unused
// and remove its WAL under a writer). Only a file this call creates (O_EXCL) is opened and closed,
// under the lock that SQLite's opens in this process also take. A path that cannot be made here
// is left to SQLite's own error.
void prepare_file(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
      (void)::chmod(file.c_str(), st.st_mode & 0600);
    }
    return;
  }
  if (errno != ENOENT) return;
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd >= 0) ::close(fd);
}

Result<std::unique_ptr<Connection>> open_connection(const std::string& path, bool prepare) {
  std::lock_guard lock(file_open_lock());
  if (prepare) prepare_file(fs::path(path));
  return Connection::open_raw(path);
}

// Holds the folder's advisory lock while one process sets up its connection and brings the schema
// up to date, so that processes that start together on a new database do so one after the other.
// Waits up to a minute; past that (or when the folder cannot be locked) the migration runs anyway, under
// SQLite's own locking.
class MigrationLock {
 public:
  explicit MigrationLock(const fs::path& folder) {
    fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    for (int i = 0; i < 6000; ++i) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
      if (errno != EWOULDBLOCK && errno != EINTR) break;
      ::usleep(10000);
    }
    ::close(fd_);
    fd_ = -1;
  }
  ~MigrationLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  MigrationLock(const MigrationLock&) = delete;
  MigrationLock& operator=(const MigrationLock&) = delete;

 private:
  int fd_ = -1;
};

bool is_plain_path(const std::string& path) {
  return !path.empty() && path != ":memory:" && path.rfind("file:", 0) != 0;
}

}  // namespace

Result<std::unique_ptr<Connection>> open_database(const std::string& path) {
  const fs::path p(path);
  const bool plain = is_plain_path(path);
  if (plain) {
    if (p.has_parent_path()) VT_TRY_STATUS(prepare_folder(p.parent_path()));
  }
  VT_TRY(auto conn, open_connection(path, plain));
  {
    // The switch of a new file to WAL mode needs the file to itself, and SQLite can answer "database
    // is locked" at once (without waiting) when another process opens the same new file at that
    // moment: the pragmas run under the folder's lock together with the migration.
    std::optional<MigrationLock> lock;
    if (plain) lock.emplace(p.parent_path());
    VT_TRY_STATUS(conn->exec_batch(kWritePragmas));
    VT_TRY_STATUS(migrate_schema(*conn));
  }
  (void)conn->exec_batch("PRAGMA optimize=0x10002;");
  return conn;
}

Result<std::unique_ptr<Connection>> open_read_connection(const std::string& path) {
  VT_TRY(auto conn, open_connection(path, false));
  VT_TRY_STATUS(conn->exec_batch(kReadPragmas));
  // Nothing is ever written through a read connection (a reader that meets a track row in the old
  // form converts it in memory only).
  VT_TRY_STATUS(conn->exec_batch("PRAGMA query_only=1;"));
  return conn;
}

Result<std::unique_ptr<Connection>> open_helper_connection(const std::string& path) {
  VT_TRY(auto conn, open_read_connection(path));
  VT_TRY_STATUS(conn->exec_batch(kHelperPragmas));
  return conn;
}

}  // namespace vantrel::db
