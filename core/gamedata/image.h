// Image decoding and encoding shared by the map and model readers: PNG files from their bytes to
// 8-bit RGBA (the bitmap type of the DDS decoder, whose encode_png writes them back), and baseline
// JPEG files from such a bitmap or from packed 8-bit RGB pixels.
#pragma once

#include "core/gamedata/dds.h"
#include "core/util/error.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::gamedata {

// A PNG image as 8-bit RGBA, rows from the top: grey becomes R = G = B, an image without alpha
// gets A = 255 (a tRNS colour becomes transparent), palettes are expanded, 16-bit samples keep
// their high byte, interlaced images are read whole. An image wider or taller than `max_side`
// pixels is refused from its header, before any pixel buffer is allocated. Bytes after the
// image's end are ignored. Errors: "PNG decoding failed: {libpng's text}",
// "PNG decoding failed: {w}x{h} pixels is more than {max_side} a side".
Result<RgbaBitmap> decode_png(std::span<const std::uint8_t> data, std::uint32_t max_side);
inline Result<RgbaBitmap> decode_png(std::string_view data, std::uint32_t max_side) {
  return decode_png(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), max_side);
}

// A baseline JPEG (quality 1 to 100, 4:2:0 chroma, the standard Huffman tables) of the bitmap's
// red, green and blue; the alpha channel is dropped, nothing is blended. libjpeg's errors come
// back as "JPEG encoding failed: {its text}", never ending the process.
Result<std::vector<std::uint8_t>> encode_jpeg(const RgbaBitmap& bitmap, int quality);

// The same encoder over width x height RGB pixels (3 bytes each, rows from the top, packed back to
// back), with no copy into a bitmap. A size of 0 or over 65,500 a side is "JPEG encoding failed:
// bad image size {w}x{h}"; fewer pixels than the size names is refused before encoding.
Result<std::string> encode_jpeg(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                                int quality);

}  // namespace vantrel::gamedata
