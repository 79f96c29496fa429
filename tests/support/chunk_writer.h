// Test fixtures: the game's terrain chunk files (a ZIP holding "terrain2/heights": some leading
// bytes, then a PNG whose RGBA pixels are heights in millimetres), the small PNG writer behind
// them (also grey and 16-bit images), and game folders whose packages hold such chunks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/game_install_writer.h"

namespace vantrel::testing {

enum class PngKind { grey8, grey16, rgb8, rgba8, rgba16 };

// A PNG of w x h pixels; `samples` holds the channel values row by row (1, 3 or 4 per pixel by
// kind; 16-bit kinds take the whole value, 8-bit ones its low byte).
std::string test_png(unsigned w, unsigned h, PngKind kind, const std::vector<std::uint16_t>& samples);
// An 8-bit RGBA PNG whose pixels hold the heights (mm, row by row) as little-endian int32.
std::string heights_png(unsigned w, unsigned h, const std::vector<std::int32_t>& mm);
// A k x k heights PNG with height(row, column) in mm.
std::string heights_png(unsigned k, const std::function<std::int32_t(unsigned, unsigned)>& height);

// A chunk file: a ZIP whose `entry` holds `junk` then the PNG (other entries before it as given).
std::string chunk_file(const std::string& png, const std::string& entry = "terrain2/heights",
                       const std::string& junk = std::string(11, '\x5a'), const std::vector<ZipEntry>& before = {});
// A chunk file of k x k pixels, every height `mm`.
std::string flat_chunk(unsigned k, std::int32_t mm);

// "{cx:04x}{cz:04x}o.cdata_processed" (two's complement, so -2 is fffe).
std::string chunk_file_name(int cx, int cz);
// "spaces/{map}/" and the chunk file name.
std::string chunk_entry(const std::string& map, int cx, int cz);

// Puts a chunk for every (cx, cz) with lo <= cx, cz < hi of the map's folder into `package`,
// each k x k pixels with height(world x, world z) in mm at its pixel centres (the chunk's 100 m
// span pixels 3 to k - 3 for k of 16 or more).
void add_terrain_chunks(GameInstall& game, const std::string& map, int lo, int hi, unsigned k,
                        const std::function<std::int32_t(double, double)>& height,
                        const std::string& package = "terrain.pkg");

// A game folder (res/packages/terrain.pkg) whose maps have terrain over -500..500 in x and z:
// 10 x 10 chunks of 16 x 16 pixels, gentle hills from about 20 to 60 m.
void write_terrain_game(const std::filesystem::path& root, const std::vector<std::string>& maps);

}  // namespace vantrel::testing
