#include "core/status/backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>

#include "core/util/file.h"

namespace vantrel::status {

namespace {

// The engine's message of a connection, or of a result code without one.
Error engine_error(sqlite3* db, int rc) {
  return Error(db ? std::string(sqlite3_errmsg(db)) : std::string(sqlite3_errstr(rc))).with_code(rc);
}

// Copies every page of the source into the empty file at `target`, then makes the copy a file of
// its own (no write-ahead log beside it).
Status copy_pages(db::Connection& source, const std::filesystem::path& target) {
  sqlite3* dest = nullptr;
  int rc = sqlite3_open_v2(target.c_str(), &dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  struct Close {
    sqlite3*& db;
    ~Close() { sqlite3_close_v2(db); }
  } close{dest};
  if (rc != SQLITE_OK) return engine_error(dest, rc);
  // The new file has nothing to keep safe while it is filled (a failure removes it), so it is
  // written without a journal or flushes of its own, as a file copy is.
  rc = sqlite3_exec(dest, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return engine_error(dest, rc);
  sqlite3_backup* backup = sqlite3_backup_init(dest, "main", source.raw(), "main");
  if (!backup) return engine_error(dest, sqlite3_errcode(dest));
  rc = sqlite3_backup_step(backup, -1);
  const int finished = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return engine_error(dest, rc);
  if (finished != SQLITE_OK) return engine_error(dest, finished);
  rc = sqlite3_exec(dest, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return engine_error(dest, rc);
  return {};
}

}  // namespace

std::string backup_file_name(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M", &local);
  return std::string("vantrel-backup-") + stamp + ".db";
}

Status backup_database(db::Connection& conn, const std::filesystem::path& target) {
  // The copy goes into a file this call creates, exclusively and readable by the user alone (it
  // holds their history): an existing file of that name, an older backup, is never written over
  // nor removed, and a failed copy removes only the file it began.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return Error("output file already exists");  // as the engine's VACUUM INTO words it
    return make_error("cannot create {}: {}", target.string(), system_reason(errno));
  }
  ::close(fd);
  // The engine's page-by-page copy (its backup interface) reads the database as one snapshot, every
  // table included, at the speed of a file copy.
  Status copied = copy_pages(conn, target);
  if (!copied.ok()) {
    // With the side files its connection made for it.
    ::unlink(target.c_str());
    for (const char* extra : {"-journal", "-wal", "-shm"}) ::unlink((target.string() + extra).c_str());
  }
  return copied;
}

}  // namespace vantrel::status
