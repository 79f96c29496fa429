// The geometry cache: one gzip VRG1 file per map and package stamp in the cache folder
// ("{map}.v1.{stamp}.vrg", written through a unique temporary file and a rename), and the
// geometry test report of the settings page, which builds without the cache and writes nothing.
#pragma once

#include "core/maps/geometry.h"
#include "core/util/error.h"
#include "core/util/json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::maps {

// The package's size then its last-write time in whole seconds since 1970 (0 before), both in
// lower-case hexadecimal without leading zeros; empty when its metadata cannot be read.
std::string package_stamp(const std::filesystem::path& package);
std::string package_stamp(std::uint64_t size, std::int64_t mtime_seconds);
// "{map}.v1.{stamp}.vrg".
std::string geometry_cache_file_name(std::string_view map_name, std::string_view stamp);

// The map's blob: the cache file when it reads and holds more than 20 bytes, else built (with
// the bounds and the command's triangle budget), written to the cache and answered. The map name
// must be one plain name ("bad map name {}") before any file is touched; a failed write is the
// answer (the system's message).
Result<std::string> load_map_geometry_blob(const std::filesystem::path& cache_folder,
                                           const std::filesystem::path& game_folder, std::string_view map_name,
                                           const std::optional<GeometryBounds>& bounds);

// The geometry test of one map: {"ok", "map", "package", "meshes", "instances", "triangles",
// "dropped_small", "dropped_budget", "bytes", "index_ms", "ms"}, or on failure {"ok": false,
// "map", "error" (the whole chain), "ms"}. Never fails.
Json map_geometry_report(const std::filesystem::path& game_folder, std::string_view map_name);

}  // namespace vantrel::maps
