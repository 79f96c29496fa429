// Reading a whole file into memory, and writing one whole through a temporary name.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/util/error.h"

namespace vantrel {

// The bytes of the file at `path`; an error with the system's reason when it cannot be opened or
// read (a folder included).
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Writes the bytes to a temporary file of a name unique to this call beside the target, flushes
// it to the disk, renames it over the target and flushes the folder, so that a crash or a failed
// write leaves the old file or the new one, never a part. On failure the temporary is removed and
// the error is the system's message.
Status write_file_replacing(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vantrel
