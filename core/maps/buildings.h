// The buildings, walls and rocks layer of the composed map picture: the placed models of the map
// geometry 2.5 m tall or more drawn from above as light-grey footprints with dark outlines,
// brighter the taller they are, each casting a short shadow toward the south-east. Also the RGB
// working image of the map picture and the 5 x 5 grid closing the layer uses.
#pragma once

#include "core/maps/geometry.h"
#include "core/platform/memory.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace vantrel::maps {

// 8-bit R, G, B per pixel, rows from the top (north), packed back to back.
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  platform::LargeVector<std::uint8_t> pixels;
};

// A grid of n x n values, row-major.
using FloatGrid = platform::LargeVector<float>;

// The area a map picture covers, world metres: min x, min z, max x, max z.
using ImageBounds = std::array<double, 4>;

// A new n x n grid (row-major) of the 5 x 5 window around each cell, cells outside the grid
// counting as 0 and not-a-number values ignored: the largest value (erode false), or the cell's
// own value when the smallest is above 0 and 0 otherwise (erode true).
FloatGrid morph_grid(std::uint32_t n, const FloatGrid& grid, bool erode);

// Draws the instances of the geometry into the image (px x px, covering the bounds; row 0 at max
// z, column 0 at min x). Objects lower than 2.5 m are left out; a triangle with a pixel
// coordinate that is not finite is skipped. The closing's working grid is kept in `scratch` when
// one is given (its contents not read), else in a buffer of its own.
void draw_geometry_layer(RgbImage& image, const MapGeometry& geometry, const ImageBounds& bounds,
                         FloatGrid* scratch = nullptr);

// The geometry of the map built without a triangle budget, then drawn. False, with the image
// untouched, when the geometry cannot be built.
bool draw_buildings_layer(RgbImage& image, const std::filesystem::path& game_folder, std::string_view map,
                          const ImageBounds& bounds);

}  // namespace vantrel::maps
