// Opening connections to "vantrel.db": write connections (folder created, pragmas, migration run,
// planner statistics) and read connections (pragmas with a smaller page cache, nothing else).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/util/error.h"

namespace vantrel::db {

inline constexpr std::string_view kWritePragmas =
    "PRAGMA busy_timeout=8000; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;\n"
    "PRAGMA cache_size=-65536; PRAGMA temp_store=MEMORY; PRAGMA mmap_size=268435456;";
inline constexpr std::string_view kReadPragmas =
    "PRAGMA busy_timeout=8000; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;\n"
    "PRAGMA cache_size=-32768; PRAGMA temp_store=MEMORY; PRAGMA mmap_size=268435456;";
inline constexpr std::string_view kHelperPragmas = "PRAGMA mmap_size=0; PRAGMA cache_size=-2048;";

// A write connection: creates the file's folder (mode 0700) and the file (mode 0600), applies the
// pragmas and brings the schema up to date, one process at a time (a process that starts while
// another migrates a new database waits for it).
Result<std::unique_ptr<Connection>> open_database(const std::string& path);
// A read connection; it creates no folder and does not touch the schema.
Result<std::unique_ptr<Connection>> open_read_connection(const std::string& path);
// A read connection beside another one, for a single pass over a stretch of rows (the battle
// snapshot's and a page's helpers): no file mapping and a small page cache, since it reads each
// page once; mapped, every such connection would hold the pages it read as its own resident
// memory, again beside the main connections' mapping of the same file.
Result<std::unique_ptr<Connection>> open_helper_connection(const std::string& path);

}  // namespace vantrel::db
