// Reads the keys of a desktop entry's main group ("[Desktop Entry]"), as the desktop reads them.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace vantrel::testing {

// Key -> value of the "[Desktop Entry]" group; empty when the file cannot be read.
std::map<std::string, std::string> read_desktop_entry(const std::filesystem::path& path);

}  // namespace vantrel::testing
