#include "core/db/database.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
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

// The database file made before SQLite opens it, with mode 0600; an existing one of this user's
// narrowed to it. A path that cannot be opened here is left to SQLite's own error.
void prepare_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
    (void)::fchmod(fd, st.st_mode & 0600);
  }
  ::close(fd);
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
    prepare_file(p);
  }
  VT_TRY(auto conn, Connection::open_raw(path));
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
  VT_TRY(auto conn, Connection::open_raw(path));
  VT_TRY_STATUS(conn->exec_batch(kReadPragmas));
  // Nothing is ever written through a read connection (a reader that meets a track row in the old
  // form converts it in memory only).
  VT_TRY_STATUS(conn->exec_batch("PRAGMA query_only=1;"));
  return conn;
}

}  // namespace vantrel::db
