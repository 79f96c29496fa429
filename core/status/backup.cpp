#include "core/status/backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/util/file.h"

namespace vantrel::status {

namespace {

// The engine's message of a connection, or of a result code without one.
Error engine_error(sqlite3* db, int rc) {
  return Error(db ? std::string(sqlite3_errmsg(db)) : std::string(sqlite3_errstr(rc))).with_code(rc);
}

// The copy's file layer: the engine's own, except that the main file's writes that follow each
// other are gathered into one write of up to 64 KiB (the engine's file layer takes
// no single write of 128 KiB or more). The engine writes a page per call, and on
// a large history those calls, not the bytes, were most of the backup's time. Reads, sizes,
// truncation, syncs and closing write out what is gathered first; a write that fails gives its
// error from the call that made it happen (a later write, or the flush asked for at the end).
constexpr const char* kGatherVfs = "vantrel-gather";
constexpr int kGatherFlush = 0x56540001;  // a file control of our own: write out what is gathered
constexpr int kGatherCap = 64 << 10;

struct GatherFile {
  sqlite3_file base;
  sqlite3_file* real;
  char* buffer;  // null for files other than the main one: everything goes straight through
  sqlite3_int64 offset;
  int length;
  int failed;  // the first write that failed: every later flush gives it again
};

sqlite3_vfs* real_vfs() { return sqlite3_vfs_find(nullptr); }

int flush(GatherFile* f) {
  if (f->failed != SQLITE_OK) return f->failed;
  if (f->length == 0) return SQLITE_OK;
  const int rc = f->real->pMethods->xWrite(f->real, f->buffer, f->length, f->offset);
  f->length = 0;
  f->failed = rc;
  return rc;
}

GatherFile* gather(sqlite3_file* file) { return reinterpret_cast<GatherFile*>(file); }

// What is gathered written out before the call that needs the file as it is.
int flushed(GatherFile* f) { return f->buffer ? flush(f) : SQLITE_OK; }

int g_close(sqlite3_file* file) {
  GatherFile* f = gather(file);
  const int written = flushed(f);
  const int rc = f->real->pMethods->xClose(f->real);
  sqlite3_free(f->buffer);
  f->buffer = nullptr;
  return written != SQLITE_OK ? written : rc;
}
int g_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  GatherFile* f = gather(file);
  if (int rc = flushed(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xRead(f->real, out, amount, offset);
}
int g_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  GatherFile* f = gather(file);
  if (!f->buffer) return f->real->pMethods->xWrite(f->real, data, amount, offset);
  if (f->failed != SQLITE_OK) return f->failed;
  if (f->length > 0 && (offset != f->offset + f->length || f->length + amount > kGatherCap)) {
    if (int rc = flush(f); rc != SQLITE_OK) return rc;
  }
  if (amount > kGatherCap) return f->real->pMethods->xWrite(f->real, data, amount, offset);
  if (f->length == 0) f->offset = offset;
  std::memcpy(f->buffer + f->length, data, static_cast<std::size_t>(amount));
  f->length += amount;
  return SQLITE_OK;
}
int g_truncate(sqlite3_file* file, sqlite3_int64 size) {
  GatherFile* f = gather(file);
  if (int rc = flushed(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xTruncate(f->real, size);
}
int g_sync(sqlite3_file* file, int flags) {
  GatherFile* f = gather(file);
  if (int rc = flushed(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xSync(f->real, flags);
}
int g_file_size(sqlite3_file* file, sqlite3_int64* size) {
  GatherFile* f = gather(file);
  if (int rc = flushed(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFileSize(f->real, size);
}
int g_lock(sqlite3_file* file, int level) { return gather(file)->real->pMethods->xLock(gather(file)->real, level); }
int g_unlock(sqlite3_file* file, int level) {
  GatherFile* f = gather(file);
  if (int rc = flushed(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xUnlock(f->real, level);
}
int g_check_reserved(sqlite3_file* file, int* out) {
  return gather(file)->real->pMethods->xCheckReservedLock(gather(file)->real, out);
}
int g_file_control(sqlite3_file* file, int op, void* arg) {
  GatherFile* f = gather(file);
  if (op == kGatherFlush) return flushed(f);
  return f->real->pMethods->xFileControl(f->real, op, arg);
}
int g_sector_size(sqlite3_file* file) { return gather(file)->real->pMethods->xSectorSize(gather(file)->real); }
int g_device(sqlite3_file* file) { return gather(file)->real->pMethods->xDeviceCharacteristics(gather(file)->real); }
int g_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  return gather(file)->real->pMethods->xShmMap(gather(file)->real, region, size, extend, out);
}
int g_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  return gather(file)->real->pMethods->xShmLock(gather(file)->real, offset, n, flags);
}
void g_shm_barrier(sqlite3_file* file) { gather(file)->real->pMethods->xShmBarrier(gather(file)->real); }
int g_shm_unmap(sqlite3_file* file, int remove) {
  return gather(file)->real->pMethods->xShmUnmap(gather(file)->real, remove);
}
int g_fetch(sqlite3_file*, sqlite3_int64, int, void** out) {
  *out = nullptr;  // no mapped pages: every read goes through g_read, after the flush
  return SQLITE_OK;
}
int g_unfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

const sqlite3_io_methods kGatherMethods = {
    3,          g_close,       g_read,           g_write,        g_truncate,    g_sync,   g_file_size,
    g_lock,     g_unlock,      g_check_reserved, g_file_control, g_sector_size, g_device, g_shm_map,
    g_shm_lock, g_shm_barrier, g_shm_unmap,      g_fetch,        g_unfetch};

int g_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  GatherFile* f = gather(file);
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  f->buffer = nullptr;
  f->offset = 0;
  f->length = 0;
  f->failed = SQLITE_OK;
  sqlite3_vfs* real = real_vfs();
  const int rc = real->xOpen(real, name, f->real, flags, out_flags);
  if (!f->real->pMethods) {
    f->base.pMethods = nullptr;
    return rc;
  }
  f->base.pMethods = &kGatherMethods;
  if (rc == SQLITE_OK && (flags & SQLITE_OPEN_MAIN_DB)) {
    f->buffer = static_cast<char*>(sqlite3_malloc(kGatherCap));
    if (!f->buffer) {
      f->real->pMethods->xClose(f->real);
      f->base.pMethods = nullptr;
      return SQLITE_NOMEM;
    }
  }
  return rc;
}
int g_delete(sqlite3_vfs*, const char* name, int sync_dir) { return real_vfs()->xDelete(real_vfs(), name, sync_dir); }
int g_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return real_vfs()->xAccess(real_vfs(), name, flags, out);
}
int g_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return real_vfs()->xFullPathname(real_vfs(), name, size, out);
}

// Registers the layer once, beside the engine's own (never as the default).
bool gather_vfs_ready() {
  static sqlite3_vfs vfs;
  static int registered = SQLITE_ERROR;
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_vfs* real = real_vfs();
    if (!real) return;
    vfs = *real;
    vfs.pNext = nullptr;
    vfs.szOsFile = static_cast<int>(sizeof(GatherFile)) + real->szOsFile;
    vfs.zName = kGatherVfs;
    vfs.xOpen = g_open;
    vfs.xDelete = g_delete;
    vfs.xAccess = g_access;
    vfs.xFullPathname = g_full_pathname;
    registered = sqlite3_vfs_register(&vfs, 0);
  });
  return registered == SQLITE_OK;
}

// Copies every page of the source into the empty file at `target`, then makes the copy a file of
// its own (no write-ahead log beside it).
Status copy_pages(db::Connection& source, const std::filesystem::path& target) {
  sqlite3* dest = nullptr;
  int rc = sqlite3_open_v2(target.c_str(), &dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                           gather_vfs_ready() ? kGatherVfs : nullptr);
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
  // What the last pages left gathered: a full disk shows here at the latest.
  rc = sqlite3_file_control(dest, "main", kGatherFlush, nullptr);
  if (rc != SQLITE_OK && rc != SQLITE_NOTFOUND) return engine_error(nullptr, rc);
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
