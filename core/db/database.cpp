#include "core/db/database.h"

#include <filesystem>
#include <system_error>

#include "core/db/migrations.h"

namespace vantrel::db {

Result<std::unique_ptr<Connection>> open_database(const std::string& path) {
  const std::filesystem::path p(path);
  if (p.has_parent_path() && path.rfind("file:", 0) != 0) {
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
    if (ec) return make_error("cannot create folder {}: {}", p.parent_path().string(), ec.message());
  }
  VT_TRY(auto conn, Connection::open_raw(path));
  VT_TRY_STATUS(conn->exec_batch(kWritePragmas));
  VT_TRY_STATUS(migrate_schema(*conn));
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
