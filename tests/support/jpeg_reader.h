// Test support: a JPEG file, or the JPEG of a "data:image/jpeg;base64," text, decoded with
// libjpeg, to check what the encoders wrote: as 8-bit RGB, or in the file's own channels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::testing {

struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // R, G, B per pixel, rows from the top
};

// None when the bytes are no JPEG libjpeg can read.
std::optional<RgbImage> decode_jpeg(std::string_view bytes);
// None also when the text is not a JPEG data URL of valid base64.
std::optional<RgbImage> decode_jpeg_data_url(std::string_view url);

struct JpegPicture {
  unsigned width = 0, height = 0, components = 0;
  std::vector<std::uint8_t> pixels;
};
// The picture of JPEG bytes in the channels it was written with (1 for grey, 3 for colour), or
// none when libjpeg refuses them.
std::optional<JpegPicture> read_jpeg(const std::string& bytes);

}  // namespace vantrel::testing
