/*
 * Turns a map description into a terrain request, then answers that request from a JSON file on
 * disk or, failing that, from a fresh build. The request's name and grid size together pick the
 * file. The cache only saves time: a file that can't be read, parsed or written does not fail the
 * request.
 */
#include "core/maps/terrain_cache.h"

#include "core/gamedata/game_paths.h"
#include "core/util/file.h"
#include "core/util/text.h"

#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <system_error>

namespace vantrel::maps {

namespace fs = std::filesystem;

std::uint32_t terrain_grid_size(double side) {
  const double t = 0.25 * side;
  std::uint32_t samples = 0;
  // A double beyond the uint32 range must not be cast, so it is capped first; NaN and negative
  // sides fail both tests and stay 0. Side 1000 gives 250, raised to 256; 2000 gives 500; 4000
  // gives 1000, cut to 768.
  if (t >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    samples = std::numeric_limits<std::uint32_t>::max();
  } else if (t > 0) {
    samples = static_cast<std::uint32_t>(t);
  }
  return std::min<std::uint32_t>(std::max<std::uint32_t>(samples, 256), 768);
}

TerrainRequest terrain_request(const Json& meta, std::string_view map) {
  TerrainRequest request;
  request.name = std::string(map);
  double values[3] = {-500, -500, 1000};
  if (meta.is_object()) {
    if (auto it = meta.find("bounds"); it != meta.end() && it->is_array()) {
      // A short array keeps the later defaults: [-300] gives -300, -500 and 1000.
      for (std::size_t i = 0; i < 3 && i < it->size(); ++i) {
        if ((*it)[i].is_number()) values[i] = (*it)[i].get<double>();
      }
    }
    if (auto it = meta.find("geometry"); it != meta.end() && it->is_string()) request.name = it->get<std::string>();
  }
  request.area = TerrainArea{values[0], values[1], values[2]};
  request.n = terrain_grid_size(values[2]);
  return request;
}

std::string terrain_cache_file_name(std::string_view name, std::uint32_t n) {
  return fmt::format("terrain2-{}-{}.json", to_lower_ascii(name), n);
}

Result<Json> load_map_terrain(const fs::path& cache_folder, const fs::path& game_folder,
                              const TerrainRequest& request) {
  VT_TRY_STATUS(gamedata::check_map_name(request.name));
  const fs::path file = cache_folder / terrain_cache_file_name(request.name, request.n);
  if (auto text = read_whole_file(file); text.ok()) {
    // Parsing without exceptions marks bad text as discarded; such a file is built anew and
    // overwritten.
    Json cached = Json::parse(*text, nullptr, false);
    if (!cached.is_discarded()) return cached;
  }
  VT_TRY(TerrainGrid grid, build_terrain_grid(game_folder, request.name, request.area, request.n));
  Json answer = terrain_grid_json(grid);
  std::error_code ec;
  fs::create_directories(cache_folder, ec);
  if (!ec) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // Bytes that are not valid UTF-8 are replaced, since the strict handler would throw here.
    if (out) out << answer.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  return answer;
}

}  // namespace vantrel::maps
