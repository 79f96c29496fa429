// A map's game minimap: the texture "spaces/{map}/mmap_hd.dds" or "spaces/{map}/mmap.dds" in the
// packages named after the map, read and converted to PNG. Reads files only.
#pragma once

#include "core/util/error.h"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace vantrel::maps {

// True for a file name of res/packages that may hold the map's minimap: valid UTF-8, ending in
// ".pkg" (exactly), and either "{map}.pkg" or beginning with "{map}-" or "{map}_hd"; compared
// byte for byte.
bool is_minimap_package_name(std::string_view file_name, std::string_view map);

// The map's minimap as PNG. The candidate packages are walked in path order; the first that opens
// as an archive and holds either entry gives it (within one package the high-resolution one
// wins). Errors: the system's text when res/packages cannot be listed, "no minimap for {map} in
// {packages folder}", the chosen entry's read error, the DDS decoder's error (no other package is
// tried after a read or decoding failure).
Result<std::vector<std::uint8_t>> read_minimap(const std::filesystem::path& game_folder, std::string_view map);

}  // namespace vantrel::maps
