// The JPEG encoder: baseline pictures that libjpeg reads back close to the pixels, and refusals
// that come back as errors instead of ending the process.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/gamedata/image.h"
#include "tests/support/jpeg_reader.h"

namespace vantrel::gamedata {
namespace {

TEST(EncodeJpeg, ReadsBackAsTheSamePicture) {
  const std::uint32_t w = 300, h = 170;  // not multiples of the 8 x 8 blocks
  std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = rgb.data() + (std::size_t{y} * w + x) * 3;
      p[0] = static_cast<std::uint8_t>(x < w / 2 ? 200 : 30);
      p[1] = static_cast<std::uint8_t>(y * 255 / h);
      p[2] = 90;
    }
  }
  auto jpeg = encode_jpeg(rgb, w, h, 88);
  ASSERT_TRUE(jpeg) << jpeg.error().message();
  ASSERT_GT(jpeg->size(), 4u);
  EXPECT_EQ(jpeg->substr(0, 3), "\xFF\xD8\xFF");
  EXPECT_EQ(jpeg->substr(jpeg->size() - 2), "\xFF\xD9");
  auto picture = testing::read_jpeg(*jpeg);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, w);
  EXPECT_EQ(picture->height, h);
  ASSERT_EQ(picture->components, 3u);
  for (std::size_t at : {std::size_t{10 * w + 10}, std::size_t{150 * w + 280}}) {
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(picture->pixels[at * 3 + ch], rgb[at * 3 + ch], 8) << at << " " << ch;
  }
  // Lower quality, fewer bytes.
  auto rough = encode_jpeg(rgb, w, h, 20);
  ASSERT_TRUE(rough);
  EXPECT_LT(rough->size(), jpeg->size());
  // The RGBA bitmap form is the same encoder: the same pixels give the same bytes, whatever the alpha.
  RgbaBitmap bitmap{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
    for (int ch = 0; ch < 3; ++ch) bitmap.pixels[i * 4 + ch] = rgb[i * 3 + ch];
    bitmap.pixels[i * 4 + 3] = static_cast<std::uint8_t>(i % 256);
  }
  auto from_bitmap = encode_jpeg(bitmap, 88);
  ASSERT_TRUE(from_bitmap) << from_bitmap.error().message();
  EXPECT_EQ(std::string(from_bitmap->begin(), from_bitmap->end()), *jpeg);
}

TEST(EncodeJpeg, RefusalsAreErrors) {
  const std::vector<std::uint8_t> rgb(12, 0);
  EXPECT_EQ(encode_jpeg(rgb, 0, 1, 88).error().message(), "JPEG encoding failed: bad image size 0x1");
  EXPECT_EQ(encode_jpeg(rgb, 70000, 1, 88).error().message(), "JPEG encoding failed: bad image size 70000x1");
  EXPECT_EQ(encode_jpeg(rgb, 2, 3, 88).error().message(), "JPEG encoding failed: fewer pixels than the image size");
  EXPECT_TRUE(encode_jpeg(rgb, 2, 2, 88));
}

}  // namespace
}  // namespace vantrel::gamedata
