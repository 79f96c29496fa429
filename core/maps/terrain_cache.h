// The terrain cache: one JSON file per terrain name and grid size in the game data folder's
// "terrain" ("terrain2-{name}-{n}.json"), and what a map_terrain request asks for, worked out from
// the map description.
#pragma once

#include "core/maps/terrain.h"
#include "core/util/error.h"
#include "core/util/json.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantrel::maps {

struct TerrainRequest {
  std::string name;  // the terrain's name, letter case kept
  TerrainArea area;
  std::uint32_t n = 0;
};

// The grid size of an area side: a quarter of the side in whole samples, at least 256 and at most 768.
std::uint32_t terrain_grid_size(double side);

// From the map description (map_meta): the area from "bounds" (x0, z0, side; -500, -500 and 1000
// for what is missing or not a number), the name from "geometry" when it is a text (else `map`),
// and the grid size of the side.
TerrainRequest terrain_request(const Json& meta, std::string_view map);

// "terrain2-{name in ASCII lower case}-{n}.json".
std::string terrain_cache_file_name(std::string_view name, std::uint32_t n);

// The terrain of the request: the cache file's JSON when it reads and parses (whatever it
// holds), else the grid built and written to the cache (a failed write changes nothing). The
// name must be one plain name ("bad map name {}") before any file is read or written; the build's
// errors pass through.
Result<Json> load_map_terrain(const std::filesystem::path& cache_folder, const std::filesystem::path& game_folder,
                              const TerrainRequest& request);

}  // namespace vantrel::maps
