// Map terrain: the height image of one terrain chunk file, the height grid of a map sampled from
// its chunks, and the "Terrain:" section of the model diagnostics report.
#pragma once

#include "core/maps/space_index.h"
#include "core/util/error.h"
#include "core/util/json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantrel::maps {

// The largest height image read, pixels a side (the game's chunks have a few dozen).
constexpr std::uint32_t kMaxHeightsSide = 4096;

// A chunk's heights in metres: side x side, row-major, row 0 the image's first row (lowest z),
// column 0 its leftmost (lowest x).
struct ChunkHeights {
  std::uint32_t side = 0;
  std::vector<float> heights;
};

// A chunk file (itself a ZIP archive) to its heights: the first entry whose name ends with
// "terrain2/heights" (ASCII case and "\" ignored) holds a PNG after some leading bytes; each
// pixel's R, G, B, A bytes are a little-endian signed 32-bit height in millimetres. Errors: the
// ZIP reader's text, "no terrain2/heights", "heights: no PNG inside", the PNG decoder's text,
// "heights: unexpected size {w}x{h}" (not square, or under 8 a side).
Result<ChunkHeights> read_chunk_heights(std::string bytes);

// The chunk coordinates in a chunk file's name (the text after the last "/" or "\"): its first
// eight characters as two 16-bit two's-complement hexadecimal numbers, cx then cz. None for a
// shorter name or one that does not begin with eight hexadecimal digits.
std::optional<std::pair<std::int32_t, std::int32_t>> chunk_coordinates(std::string_view chunk_name);

// The square to sample, world metres: smallest x and z, and the side.
struct TerrainArea {
  double x0 = 0;
  double z0 = 0;
  double side = 0;
};

// The height grid of a map: n x n samples, row r along z from z0 upward, column c along x from x0
// upward, each rounded to a tenth of a metre; min and max are unrounded (0 when no sample lies in
// a read chunk), and samples outside every read chunk take the minimum.
struct TerrainGrid {
  std::string map;
  TerrainArea area;
  std::uint32_t n = 0;
  std::size_t chunks = 0;  // distinct chunk coordinates read
  std::size_t failed = 0;  // chunk files that could not be read
  float min = 0;
  float max = 0;
  std::vector<float> heights;
};

// Chunk coordinates (cx, cz) to their heights; chunk (cx, cz) covers x from 100 cx to 100 cx + 100
// and z likewise.
struct ChunkKeyHash {
  std::size_t operator()(const std::pair<std::int32_t, std::int32_t>& k) const {
    return std::hash<std::uint64_t>()((std::uint64_t(std::uint32_t(k.first)) << 32) | std::uint32_t(k.second));
  }
};
using ChunkTable = std::unordered_map<std::pair<std::int32_t, std::int32_t>, ChunkHeights, ChunkKeyHash>;

// Samples the chunks bilinearly on the grid (min, max, heights and n of the result; the rest is
// left for the caller).
TerrainGrid sample_terrain(const ChunkTable& chunks, const TerrainArea& area, std::uint32_t n);

// The grid of the named map (its index key is the name in ASCII lower case; `map` keeps the name
// as given). Errors: the space index's, "no terrain for {name} in the game packages", the
// system's or the ZIP reader's text for a package of the map that cannot be opened, "could not
// read any terrain chunk for {name} ({failed} failed)". A chunk that cannot be read only counts in
// `failed`; one whose name carries no coordinates is passed over.
Result<TerrainGrid> build_terrain_grid(const std::filesystem::path& game_folder, std::string_view map_name,
                                       const TerrainArea& area, std::uint32_t n);

// {"bounds", "chunks", "failed", "heights", "map", "max", "min", "n"}: numbers written as the
// doubles of their single-precision values, anything not finite as null.
Json terrain_grid_json(const TerrainGrid& grid);

// The "Terrain:" section of the model diagnostics report: the number of maps with chunks, the
// first six map keys in byte order with their chunk counts and first chunk, and a trial read of
// that first chunk (its archive's entries and its height image's size and range). Every line
// ends with a line feed and an empty line closes the section. Never fails.
std::string terrain_diagnostics(const std::filesystem::path& game_folder);

}  // namespace vantrel::maps
