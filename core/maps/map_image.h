// The map picture: the detailed top-down image of one map (the game minimap upscaled and
// sharpened, the terrain's hill shade, the buildings layer) composed as a JPEG, and its export:
// the cached composed image, a new one written with its JSON sidecar, a cached plain minimap, or
// the minimap read from the game (then cached), as a data URL. Writes the map cache folder's
// "{map}.hd4-{px}.jpg", "{map}.hd4-{px}.json" and "{map}.png".
#pragma once

#include "core/maps/buildings.h"
#include "core/util/error.h"
#include "core/util/json.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::maps {

// The version of the composition, part of the composed file's name and of its sidecar.
inline constexpr int kMapImageRecipe = 4;

// The bounds of an arena record: the numeric elements of its "bounds" array, in order (others
// passed over); exactly four make the bounds, anything else none.
std::optional<ImageBounds> arena_record_bounds(const Json& record);

// Pixels a side of the composed image: twice the larger side of the bounds in metres, at least
// 2048 and at most 4096; 2048 without bounds (or with a side that is not a number or negative).
std::uint32_t map_image_px(const std::optional<ImageBounds>& bounds);

// Terrain samples a side for an area side: about 1.5 m a sample, at least 1024, at most 2048.
std::uint32_t terrain_samples(double side);

// The steps of the composition, each on plain row-major arrays.
// PNG bytes to RGB, alpha dropped without blending; errors: the PNG decoder's.
Result<RgbImage> minimap_rgb(std::span<const std::uint8_t> png);
// The heights of a terrain grid as the composition takes them: "terrain incomplete" when there
// are none or not n x n of them; a value that is not finite counts as 0.
Result<std::vector<float>> checked_terrain_heights(std::vector<float> heights, std::uint32_t n);
// The hill shade of an n x n height grid (row r northward, column c eastward) over `side` metres:
// light from the north-west, 45 degrees up, heights exaggerated 1.4 times; flat ground 0.7071.
FloatGrid hill_shade(const std::vector<float>& heights, std::uint32_t n, double side);
// Resampled to width x height with a Lanczos-3 filter, first along columns, then along rows. The
// floats between the two passes are kept in `scratch` when one is given (its memory reused by a
// later step), else in a buffer of their own.
RgbImage resize_lanczos3(const RgbImage& image, std::uint32_t width, std::uint32_t height,
                         FloatGrid* scratch = nullptr);
// Unsharp mask: a Gaussian blur of sigma 1.2 (cut at 2.4 pixels); where a channel differs from
// its blur by more than 4, the difference is added once more.
RgbImage sharpen(const RgbImage& image);
// Each pixel times the factor of the hill shade cell under its centre (nearest cell; flat ground
// 1.17, limited to 0.35..1.35).
void apply_hill_shade(RgbImage& image, const FloatGrid& shade, std::uint32_t n, const ImageBounds& bounds);

// What the composition reads from the game: the minimap in RGB, the terrain heights (n x n) and
// the map geometry (none when it cannot be built).
struct MapImageInputs {
  RgbImage minimap;
  std::vector<float> heights;
  std::uint32_t n = 0;
  std::optional<MapGeometry> geometry;
};
// Errors: read_minimap's, the PNG decoder's, build_terrain_grid's, "terrain incomplete".
Result<MapImageInputs> read_map_image_inputs(const std::filesystem::path& game_folder, std::string_view map,
                                             const ImageBounds& bounds);
// The px x px picture of the inputs: upscale, sharpen, shade, buildings.
RgbImage render_map_image(const MapImageInputs& inputs, const ImageBounds& bounds, std::uint32_t px);
// The inputs read, rendered and encoded as a baseline JPEG of quality 88.
Result<std::string> compose_map_image(const std::filesystem::path& game_folder, std::string_view map,
                                      const ImageBounds& bounds, std::uint32_t px);

// "{map}.hd4-{px}.jpg" and the sidecar "{map}.hd4-{px}.json".
std::string composed_image_file_name(std::string_view map, std::uint32_t px);
std::string composed_sidecar_file_name(std::string_view map, std::uint32_t px);
// The sidecar of a composed image (compact JSON, keys in byte order).
std::string map_image_sidecar(std::string_view map, const ImageBounds& bounds, std::uint32_t px,
                              const std::optional<std::string>& client_version, std::string_view jpeg,
                              std::chrono::system_clock::time_point made);
// The time in UTC as RFC 3339 with "+00:00" and 0, 3, 6 or 9 fractional digits, the fewest that
// hold it exactly.
std::string rfc3339_utc(std::chrono::system_clock::time_point t);

struct MapImageSources {
  std::optional<std::filesystem::path> cache_folder;   // none: nothing cached is read or written
  std::optional<std::filesystem::path> replay_folder;  // the setting replay_dir, none when unset
  std::optional<ImageBounds> bounds;                   // from the map's arena record
};

// The map picture as a data URL, or none when no picture can be had. Never fails: errors lead to
// the next source. A map name that is not one plain file-name component gives none without
// touching any file.
std::optional<std::string> export_map_image(std::string_view map, const MapImageSources& sources);

}  // namespace vantrel::maps
