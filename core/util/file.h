// Reading a whole file into memory.
#pragma once

#include <filesystem>
#include <string>

#include "core/util/error.h"

namespace vantrel {

// The bytes of the file at `path`; an error with the system's reason when it cannot be opened or
// read (a folder included).
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace vantrel
