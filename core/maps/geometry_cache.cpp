/*
 * Answers a map's compressed scenery from a file when one matches the installed package, and
 * otherwise builds and stores it. The package's size and time are part of the file name, so a
 * changed package leads to a new name and a rebuild, with no separate check for staleness. The
 * report runs the same build and encoding past the cache, to measure them.
 */
#include "core/maps/geometry_cache.h"

#include "core/gamedata/game_paths.h"
#include "core/gamedata/packages.h"
#include "core/maps/primitives_index.h"
#include "core/util/file.h"
#include "core/util/text.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>

namespace vantrel::maps {

namespace fs = std::filesystem;

namespace {

// A shorter file, an empty one included, counts as not cached and is replaced by a fresh build.
constexpr std::size_t kSmallestCachedBlob = 21;

// The steady clock does not jump when the system time is set, so the difference cannot turn
// negative.
std::uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

std::string package_stamp(std::uint64_t size, std::int64_t mtime_seconds) {
  // The two numbers stand together without a separator: size 4096 and time 255 give "1000ff".
  return fmt::format("{:x}{:x}", size, mtime_seconds > 0 ? static_cast<std::uint64_t>(mtime_seconds) : 0);
}

std::string package_stamp(const fs::path& package) {
  struct stat st {};
  if (::stat(package.c_str(), &st) != 0) return {};
  return package_stamp(static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec));
}

std::string geometry_cache_file_name(std::string_view map_name, std::string_view stamp) {
  return fmt::format("{}.v1.{}.vrg", map_name, stamp);
}

Result<std::string> load_map_geometry_blob(const fs::path& cache_folder, const fs::path& game_folder,
                                           std::string_view map_name, const std::optional<GeometryBounds>& bounds) {
  // Must come first, as the name becomes part of the cache path below.
  VT_TRY_STATUS(gamedata::check_map_name(map_name));
  VT_TRY(fs::path package, gamedata::find_space_package(game_folder, map_name));
  const fs::path cache_file = cache_folder / geometry_cache_file_name(map_name, package_stamp(package));
  // A file that cannot be read is treated as a miss, not an error. The bounds matter only to a
  // build; a hit is answered as stored.
  if (auto cached = read_whole_file(cache_file); cached && cached->size() >= kSmallestCachedBlob) {
    return std::move(cached).value();
  }
  VT_TRY(MapGeometry geometry, build_map_geometry(game_folder, map_name, bounds, kCommandTriangleBudget));
  VT_TRY(std::string blob, encode_map_geometry(geometry));
  // A folder that could not be made shows up as the error of the write that follows.
  std::error_code ignored;
  fs::create_directories(cache_folder, ignored);
  VT_TRY_STATUS(write_file_replacing(cache_file, blob));
  return blob;
}

Json map_geometry_report(const fs::path& game_folder, std::string_view map_name) {
  const auto start = std::chrono::steady_clock::now();
  Json report = Json::object();
  report["map"] = std::string(map_name);
  const auto fail = [&](const Error& e) {
    report["ok"] = false;
    report["error"] = e.to_string();
  };
  // A lambda of its own lets the VT_TRY macros leave early while the function still answers a
  // report. The result fields are set only after the last step that can fail, so a failed report
  // has no partial figures.
  const auto run = [&]() -> Status {
    VT_TRY(fs::path package, gamedata::find_space_package(game_folder, map_name));
    const auto index_start = std::chrono::steady_clock::now();
    // Loaded here only to be timed, its result unused. The build below asks for the index again,
    // and that time counts in "ms" alone.
    VT_TRY_STATUS(load_primitives_index(game_folder));
    const std::uint64_t index_ms = ms_since(index_start);
    // Without bounds every placement counts, so the figures can exceed those of a blob built for
    // the playable area.
    VT_TRY(MapGeometry geometry, build_map_geometry(game_folder, map_name, std::nullopt, kCommandTriangleBudget));
    VT_TRY(std::string blob, encode_map_geometry(geometry));
    std::uint64_t triangles = 0;
    for (const auto& mesh : geometry.meshes) triangles += mesh.indices.size() / 3;
    const std::string package_text = package.string();
    report["ok"] = true;
    // A path may hold bytes that are not UTF-8, on which the JSON writer's default mode throws, so
    // such a path is reported as null.
    report["package"] = is_valid_utf8(package_text) ? Json(package_text) : Json(nullptr);
    report["meshes"] = static_cast<std::uint64_t>(geometry.meshes.size());
    report["instances"] = static_cast<std::uint64_t>(geometry.instances.size());
    report["triangles"] = triangles;
    report["dropped_small"] = geometry.dropped_small;
    report["dropped_budget"] = geometry.dropped_budget;
    report["bytes"] = static_cast<std::uint64_t>(blob.size());
    report["index_ms"] = index_ms;
    return {};
  };
  if (auto done = run(); !done) fail(done.error());
  report["ms"] = ms_since(start);
  return report;
}

}  // namespace vantrel::maps
