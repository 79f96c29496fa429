// The build information record: the program's version and edition, the operating system it runs
// on, the client version of the newest stored battle and the number of stored battles.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/util/json.h"

namespace vantrel::status {

// The system's description values. On Linux "ProductName" is NAME of os-release,
// "DisplayVersion" its VERSION_ID and "CurrentBuild" the kernel release; an unknown name, or a
// file that is missing, unreadable or garbled, gives the empty text. Starts no process.
std::string read_windows_value(std::string_view name);

// The same, read from the given os-release files in turn (the first that can be opened) and
// the given kernel release: what read_windows_value does with the system's own.
std::string read_windows_value_from(std::string_view name, const std::vector<std::filesystem::path>& os_release,
                                    std::string_view kernel_release);

// Every "Windows 10" in the product name becomes "Windows 11".
std::string name_windows_version(std::string_view product);

// The three values joined: product (renamed when the build is 22000 or later), a blank, the
// display version, " (build ", the build, ")", stripped of white space at both ends.
std::string join_windows_version(std::string_view product, std::string_view display, std::string_view build);

// The record. The caller holds the connection's lock (only the two queries need it); a failing
// query gives its default (an empty client, 0 battles). Never fails.
Json build_info(db::Connection& conn, std::string_view version, std::string_view edition, std::string_view windows);

}  // namespace vantrel::status
