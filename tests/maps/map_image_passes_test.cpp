// The picture's ground in one pass (sharpened and shaded as each row is written) is, pixel for
// pixel, the upscale, the sharpening and the hill shade done one after another; the upscale and
// the sharpening give the pixels of their rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/maps/map_image.h"

namespace vantrel::maps {
namespace {

TEST(MapImagePasses, OnePassGivesThePixelsOfTheStepsOneAfterAnother) {
  MapImageInputs inputs;
  inputs.minimap.width = 48;
  inputs.minimap.height = 40;
  inputs.minimap.pixels.resize(48 * 40 * 3);
  for (std::size_t i = 0; i < inputs.minimap.pixels.size(); ++i)
    inputs.minimap.pixels[i] = static_cast<std::uint8_t>((i * 37 + (i / 144) * 11) % 256);
  inputs.n = 33;
  for (std::uint32_t r = 0; r < inputs.n; ++r) {
    for (std::uint32_t c = 0; c < inputs.n; ++c)
      inputs.heights.push_back(static_cast<float>(40 * std::sin(r * 0.3) + 25 * std::cos(c * 0.2)));
  }
  // Square and wide bounds; the minimap's own size (no upscale) and larger ones; no terrain.
  const ImageBounds square{-300, -300, 300, 300}, wide{-300, -100, 300, 100};
  struct Case {
    ImageBounds bounds;
    std::uint32_t px;
    bool terrain;
  };
  for (const Case& c :
       {Case{square, 96, true}, Case{wide, 130, true}, Case{square, 48, true}, Case{square, 80, false}}) {
    SCOPED_TRACE(c.px);
    MapImageInputs in = inputs;
    if (!c.terrain) {
      in.heights.clear();
      in.n = 0;
    }
    const bool same = in.minimap.width == c.px && in.minimap.height == c.px;
    RgbImage steps = sharpen(same ? in.minimap : resize_lanczos3(in.minimap, c.px, c.px));
    apply_hill_shade(steps, hill_shade(in.heights, in.n, 600), in.n, c.bounds);
    const RgbImage fused = render_map_image(in, c.bounds, c.px);
    ASSERT_EQ(fused.width, steps.width);
    ASSERT_EQ(fused.height, steps.height);
    EXPECT_TRUE(fused.pixels == steps.pixels);
  }
}

// The unsharp mask as its rule reads, one tap and one pixel at a time: a Gaussian of sigma 1.2
// over offsets -2..2 along columns, then along rows (edge pixels repeated), and where a channel
// differs from its rounded blur by more than 4, the difference added once more.
RgbImage plain_sharpen(const RgbImage& image) {
  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  double total = 0;
  for (int k = -2; k <= 2; ++k) total += std::exp(-(k * k) / (2 * 1.2 * 1.2));
  float kernel[5];
  for (int k = -2; k <= 2; ++k) kernel[k + 2] = static_cast<float>(std::exp(-(k * k) / (2 * 1.2 * 1.2)) / total);
  auto at = [&](int r, int c, int ch) { return image.pixels[(std::size_t(r) * w + c) * 3 + ch]; };
  std::vector<float> columns(std::size_t(w) * h * 3);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      for (int ch = 0; ch < 3; ++ch) {
        float acc = 0;
        for (int k = -2; k <= 2; ++k) acc += kernel[k + 2] * at(std::clamp(r + k, 0, h - 1), c, ch);
        columns[(std::size_t(r) * w + c) * 3 + ch] = acc;
      }
    }
  }
  RgbImage out = image;
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      for (int ch = 0; ch < 3; ++ch) {
        float acc = 0;
        for (int k = -2; k <= 2; ++k)
          acc += kernel[k + 2] * columns[(std::size_t(r) * w + std::clamp(c + k, 0, w - 1)) * 3 + ch];
        const float v = acc + 0.5f;
        const int rounded = !(v > 0) ? 0 : v >= 255 ? 255 : static_cast<int>(v);
        const int value = at(r, c, ch), diff = value - rounded;
        out.pixels[(std::size_t(r) * w + c) * 3 + ch] =
            static_cast<std::uint8_t>(diff > 4 || diff < -4 ? std::clamp(value + diff, 0, 255) : value);
      }
    }
  }
  return out;
}

// Widths whose rows are not a whole number of the vector blocks, a single pixel and single rows.
TEST(MapImagePasses, SharpeningGivesThePixelsOfItsRule) {
  for (const auto& [w, h] : {std::pair{1u, 1u}, {1u, 7u}, {9u, 1u}, {5u, 6u}, {17u, 11u}, {40u, 23u}, {64u, 3u}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    RgbImage image;
    image.width = w;
    image.height = h;
    image.pixels.resize(std::size_t{w} * h * 3);
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
      image.pixels[i] = static_cast<std::uint8_t>((i * 97 + (i / 7) * 31 + (i % 5) * 60) % 256);
    EXPECT_TRUE(sharpen(image).pixels == plain_sharpen(image).pixels);
  }
}

// The Lanczos-3 resampling as its rule reads, one output value at a time: for each output, the
// inputs whose centres lie within 3 of its centre (3 times the scale when shrinking), weighted by
// the kernel and normalised, summed along columns in floats, then along rows, rounded.
RgbImage plain_resize(const RgbImage& image, std::uint32_t width, std::uint32_t height) {
  struct Tap {
    std::uint32_t at;
    float weight;
  };
  auto taps = [](std::uint32_t in, std::uint32_t out) {
    std::vector<std::vector<Tap>> all(out);
    const double scale = double(in) / out, filter = std::max(scale, 1.0), support = 3 * filter;
    for (std::uint32_t o = 0; o < out; ++o) {
      const double centre = (o + 0.5) * scale;
      const double lo = std::max(std::floor(centre - support + 0.5), 0.0);
      const double hi = std::min(std::floor(centre + support + 0.5), double(in));
      std::vector<double> w;
      double total = 0;
      for (double i = lo; i < hi; ++i) {
        const double x = (i + 0.5 - centre) / filter, px = 3.141592653589793 * x;
        w.push_back(x == 0 ? 1 : (x <= -3 || x >= 3) ? 0 : 3 * std::sin(px) * std::sin(px / 3) / (px * px));
        total += w.back();
      }
      for (std::size_t k = 0; k < w.size(); ++k)
        all[o].push_back(
            {static_cast<std::uint32_t>(lo) + static_cast<std::uint32_t>(k), static_cast<float>(w[k] / total)});
    }
    return all;
  };
  const auto down = taps(image.height, height), along = taps(image.width, width);
  std::vector<float> mid(std::size_t{height} * image.width * 3);
  for (std::uint32_t r = 0; r < height; ++r) {
    for (std::size_t x = 0; x < std::size_t{image.width} * 3; ++x) {
      float acc = 0;
      for (const Tap& t : down[r]) acc += t.weight * image.pixels[std::size_t{t.at} * image.width * 3 + x];
      mid[std::size_t{r} * image.width * 3 + x] = acc;
    }
  }
  RgbImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(std::size_t{width} * height * 3);
  for (std::uint32_t r = 0; r < height; ++r) {
    for (std::uint32_t c = 0; c < width; ++c) {
      for (int ch = 0; ch < 3; ++ch) {
        float acc = 0;
        for (const Tap& t : along[c]) acc += t.weight * mid[(std::size_t{r} * image.width + t.at) * 3 + ch];
        const float v = acc + 0.5f;
        out.pixels[(std::size_t{r} * width + c) * 3 + ch] = static_cast<std::uint8_t>(!(v > 0)   ? 0
                                                                                      : v >= 255 ? 255
                                                                                                 : static_cast<int>(v));
      }
    }
  }
  return out;
}

// Upscales (the pixels near the right and bottom edges read past their row's taps), shrinking,
// single pixels and rows, and a size kept.
TEST(MapImagePasses, ResamplingGivesThePixelsOfItsRule) {
  struct Case {
    std::uint32_t w, h, to_w, to_h;
  };
  for (const Case& c : {Case{13, 9, 40, 31}, Case{16, 16, 64, 64}, Case{1, 1, 3, 3}, Case{7, 1, 29, 2},
                        Case{20, 20, 7, 5}, Case{9, 4, 1, 1}, Case{11, 6, 11, 6}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " to " + std::to_string(c.to_w) + "x" +
                 std::to_string(c.to_h));
    RgbImage image;
    image.width = c.w;
    image.height = c.h;
    image.pixels.resize(std::size_t{c.w} * c.h * 3);
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
      image.pixels[i] = static_cast<std::uint8_t>((i * 89 + (i / 5) * 41 + (i % 3) * 70) % 256);
    EXPECT_TRUE(resize_lanczos3(image, c.to_w, c.to_h).pixels == plain_resize(image, c.to_w, c.to_h).pixels);
  }
}

}  // namespace
}  // namespace vantrel::maps
