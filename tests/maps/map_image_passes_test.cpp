// The picture's ground in one pass (sharpened and shaded as each row is written) is, pixel for
// pixel, the upscale, the sharpening and the hill shade done one after another.
#include <gtest/gtest.h>

#include <cmath>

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

}  // namespace
}  // namespace vantrel::maps
