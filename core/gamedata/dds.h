// DDS textures: the container, the uncompressed pixel layouts and the BC1-BC5 and BC7 block
// formats, decoded to 8-bit RGBA; and the PNG encoding of the result.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/util/error.h"

namespace vantrel::gamedata {

// Width and height 1 to 16384; R, G, B, A per pixel, rows from the top, packed back to back.
struct RgbaBitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// The largest image of a DDS file. Sizes from the header are checked against the data before
// anything is allocated.
Result<RgbaBitmap> decode_dds(std::span<const std::uint8_t> data);
inline Result<RgbaBitmap> decode_dds(std::string_view data) {
  return decode_dds(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// 8-bit RGBA PNG (not interlaced, fast compression, adaptive row filters) of a bitmap.
Result<std::vector<std::uint8_t>> encode_png(const RgbaBitmap& bitmap);

// decode_dds, then encode_png; decoding errors pass through unchanged.
Result<std::vector<std::uint8_t>> dds_to_png(std::span<const std::uint8_t> data);
inline Result<std::vector<std::uint8_t>> dds_to_png(std::string_view data) {
  return dds_to_png(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

}  // namespace vantrel::gamedata
