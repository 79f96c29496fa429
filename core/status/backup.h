// The database backup: a complete copy made by the database engine into
// vantrel-backup-YYYYMMDD-HHMM.db beside the database file.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>

#include "core/db/connection.h"
#include "core/util/error.h"

namespace vantrel::status {

// "vantrel-backup-" and the local time as "%Y%m%d-%H%M", then ".db".
std::string backup_file_name(std::time_t when);

// Copies the whole database of `conn` (every table, the stored settings as they are: credentials
// only enciphered) into a new file `target`, with "VACUUM INTO". The caller holds the
// connection's lock. Fails with the engine's message, for a target that exists too; a failed copy
// removes the file it began and never an older one.
Status backup_database(db::Connection& conn, const std::filesystem::path& target);

}  // namespace vantrel::status
