// Every row of every table of a database file as text, for tests that compare two databases.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace vantrel::testing {

// Table name -> its rows, each row its columns quoted as SQL literals and joined by ",", the rows
// sorted and one a line. Tables of SQLite's own (sqlite_*) are left out. An unreadable file gives
// one entry "error" with the reason.
std::map<std::string, std::string> table_rows(const std::filesystem::path& db_file);

// The names of the tables whose rows differ, with the first differing line of each; empty when
// the two are the same.
std::string differing_tables(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b);

}  // namespace vantrel::testing
