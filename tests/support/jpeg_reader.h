// Test support: a JPEG file, or the JPEG of a "data:image/jpeg;base64," text, decoded with
// libjpeg to 8-bit RGB, to check what the encoders wrote.
#pragma once

#include <cstdint>
#include <optional>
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

}  // namespace vantrel::testing
