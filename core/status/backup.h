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
// only enciphered) into a new file `target`, made readable by the user alone, with the engine's
// page-by-page backup. The caller holds the connection's lock. A target that exists fails with
// "output file already exists" and stays as it is; other failures give the engine's message
// (or the system's, when the file cannot be created), and remove the file this call began.
Status backup_database(db::Connection& conn, const std::filesystem::path& target);

}  // namespace vantrel::status
