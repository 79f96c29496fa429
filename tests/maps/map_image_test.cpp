// The map picture: the minimap reader's choice of package and entry, the composition's steps
// (size, terrain samples, hill shade, upscale, sharpening), the buildings layer's footprints,
// outlines and shadows, the sidecar, and the export's order of sources.
#include "core/maps/map_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "core/gamedata/dds.h"
#include "core/gamedata/image.h"
#include "core/maps/minimap.h"
#include "core/util/base64.h"
#include "tests/support/chunk_writer.h"
#include "tests/support/dds_writer.h"
#include "tests/support/jpeg_reader.h"
#include "tests/support/map_picture_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace vantrel::maps {
namespace {

namespace fs = std::filesystem;
using namespace vantrel::testing;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The first pixel of a PNG, as (R, G, B).
std::array<int, 3> first_pixel(const std::vector<std::uint8_t>& png) {
  auto bitmap = gamedata::decode_png(png, 16384);
  if (!bitmap) return {-1, -1, -1};
  return {bitmap->pixels[0], bitmap->pixels[1], bitmap->pixels[2]};
}

MapPictureGame picture_game(std::string minimap, bool terrain = true) {
  MapPictureGame spec;
  spec.minimap = std::move(minimap);
  spec.terrain = terrain;
  return spec;
}

std::string red() { return solid_rgba_dds(4, 4, 200, 0, 0, 255); }
std::string green() { return solid_rgba_dds(4, 4, 0, 200, 0, 255); }
std::string blue() { return solid_rgba_dds(4, 4, 0, 0, 200, 255); }

// Minimap packages of map m1: which package and entry is read, or the error.
TEST(Minimap, CandidatePackagesAndTheirOrder) {
  using Packages = std::map<std::string, std::vector<ZipEntry>>;
  const std::string hd = "spaces/m1/mmap_hd.dds", standard = "spaces/m1/mmap.dds";
  struct Case {
    const char* what;
    Packages packages;
    std::array<int, 3> colour;  // of the minimap read, when it is read
    std::string error;          // else the error's start
  };
  const std::vector<Case> cases = {
      {"m1.pkg sorts before m1_hd.pkg, so its standard minimap wins",
       {{"m1.pkg", {{standard, red()}}}, {"m1_hd.pkg", {{hd, green()}}}},
       {200, 0, 0},
       ""},
      {"m1-part2.pkg sorts first",
       {{"m1-part2.pkg", {{standard, green()}}}, {"m1.pkg", {{standard, red()}}}},
       {0, 200, 0},
       ""},
      {"within one package the high-resolution one wins",
       {{"m1.pkg", {{standard, red()}, {hd, blue()}}}},
       {0, 0, 200},
       ""},
      {"m10.pkg, M1.pkg and m1.PKG are passed by",
       {{"m10.pkg", {{standard, red()}}}, {"M1.pkg", {{standard, red()}}}, {"m1.PKG", {{standard, red()}}}},
       {},
       "no minimap for m1 in "},
      {"a damaged package is skipped", {{"m1-a.pkg", {}}, {"m1.pkg", {{standard, green()}}}}, {0, 200, 0}, ""},
      {"a high-resolution entry that is not DDS fails; the standard one is not tried",
       {{"m1.pkg", {{hd, "not a texture"}, {standard, red()}}}},
       {},
       "not a DDS file"},
      {"a damaged texture fails", {{"m1.pkg", {{standard, red().substr(0, 140)}}}}, {}, "DDS file too short"},
      {"no packages at all", {}, {}, "no minimap for m1 in "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directories(dir.path() / "res/packages");
    for (const auto& [name, entries] : c.packages) {
      if (entries.empty()) {
        write_file(dir.path() / "res/packages" / name, "PK\x03\x04 damaged");
      } else {
        write_zip(dir.path() / "res/packages" / name, entries);
      }
    }
    auto png = read_minimap(dir.path(), "m1");
    if (c.error.empty()) {
      ASSERT_TRUE(png) << png.error().message();
      EXPECT_EQ(first_pixel(*png), c.colour);
    } else {
      ASSERT_FALSE(png);
      EXPECT_EQ(png.error().message().substr(0, c.error.size()), c.error);
      if (c.error.starts_with("no minimap")) {
        EXPECT_EQ(png.error().message(), "no minimap for m1 in " + (dir.path() / "res/packages").string());
      }
    }
  }
  TempDir none;
  auto missing = read_minimap(none.path(), "m1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory");
}

TEST(MapImageSizes, PixelsAndTerrainSamples) {
  EXPECT_EQ(map_image_px(ImageBounds{-500, -500, 500, 500}), 2048u);
  EXPECT_EQ(map_image_px(ImageBounds{-900, -900, 900, 900}), 3600u);
  EXPECT_EQ(map_image_px(ImageBounds{-1250, -1000, 1250, 1000}), 4096u);
  EXPECT_EQ(map_image_px(std::nullopt), 2048u);
  EXPECT_EQ(map_image_px(ImageBounds{kNaN, 0, 1000, 1000}), 2048u);
  EXPECT_EQ(map_image_px(ImageBounds{500, 500, -500, -500}), 2048u);
  EXPECT_EQ(terrain_samples(1000), 1024u);
  EXPECT_EQ(terrain_samples(3300), 2048u);
  EXPECT_EQ(terrain_samples(kNaN), 1024u);
  EXPECT_EQ(terrain_samples(-5), 1024u);

  EXPECT_EQ(arena_record_bounds(Json::parse(R"({"bounds":[-500,-400,500.5,400]})")),
            (ImageBounds{-500, -400, 500.5, 400}));
  // Other elements are passed over; only four numbers make bounds.
  EXPECT_EQ(arena_record_bounds(Json::parse(R"({"bounds":[-500,"x",-400,500,400]})")),
            (ImageBounds{-500, -400, 500, 400}));
  EXPECT_EQ(arena_record_bounds(Json::parse(R"({"bounds":[-500,-500,500,"x"]})")), std::nullopt);
  EXPECT_EQ(arena_record_bounds(Json::parse(R"({"bounds":[1,2,3,4,5]})")), std::nullopt);
  EXPECT_EQ(arena_record_bounds(Json::parse(R"({"name":"m1"})")), std::nullopt);
}

RgbImage grey_image(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  RgbImage image;
  image.width = w;
  image.height = h;
  image.pixels.assign(std::size_t{w} * h * 3, v);
  return image;
}

int channel(const RgbImage& image, std::uint32_t row, std::uint32_t col, int ch = 0) {
  return image.pixels[(std::size_t{row} * image.width + col) * 3 + ch];
}

TEST(HillShade, FlatGroundLightensEveryChannelBy117Percent) {
  const std::uint32_t n = 8;
  const FloatGrid shade = hill_shade(std::vector<float>(n * n, 42.0f), n, 100);
  for (float s : shade) EXPECT_FLOAT_EQ(s, 0.7071f);
  RgbImage image = grey_image(4, 1, 0);
  const std::uint8_t values[4] = {100, 200, 218, 217};
  for (int j = 0; j < 4; ++j) image.pixels[j * 3] = values[j];
  apply_hill_shade(image, shade, n, ImageBounds{0, 0, 100, 100});
  EXPECT_EQ(channel(image, 0, 0), 117);
  EXPECT_EQ(channel(image, 0, 1), 234);
  EXPECT_EQ(channel(image, 0, 2), 255);
  EXPECT_EQ(channel(image, 0, 3), 253);
}

TEST(HillShade, SlopesFacingTheNorthWestLightAreLit) {
  const std::uint32_t n = 16;
  auto shade_of = [&](float per_x, float per_z) {
    std::vector<float> h(n * n);
    for (std::uint32_t r = 0; r < n; ++r) {
      for (std::uint32_t c = 0; c < n; ++c) h[r * n + c] = per_x * c + per_z * r;  // row r northward
    }
    return hill_shade(h, n, 160)[5 * n + 5];  // 10 m a cell
  };
  EXPECT_GT(shade_of(1, 0), 0.7071f);   // rising toward the east: faces west
  EXPECT_LT(shade_of(-1, 0), 0.7071f);  // rising toward the west
  EXPECT_GT(shade_of(0, -1), 0.7071f);  // rising toward the south: faces north
  EXPECT_LT(shade_of(0, 1), 0.7071f);
  // A wall facing away from the light is black, not negative.
  EXPECT_EQ(shade_of(-1000, 0), 0.0f);
}

TEST(HillShade, OnlyTheSouthernHalfOfAWideShallowMapIsSampled) {
  const std::uint32_t n = 8;
  // Rows 0 to 4 flat, rows 5 to 7 (the far north) a steep slope.
  std::vector<float> h(n * n, 0.0f);
  for (std::uint32_t r = 5; r < n; ++r) {
    for (std::uint32_t c = 0; c < n; ++c) h[r * n + c] = 1000.0f * c;
  }
  RgbImage wide = grey_image(8, 8, 100);
  apply_hill_shade(wide, hill_shade(h, n, 1000), n, ImageBounds{0, 0, 1000, 500});
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(channel(wide, i, 4), 117) << i;
  RgbImage square = grey_image(8, 8, 100);
  apply_hill_shade(square, hill_shade(h, n, 1000), n, ImageBounds{0, 0, 1000, 1000});
  EXPECT_NE(channel(square, 0, 4), 117);
  EXPECT_EQ(channel(square, 7, 4), 117);
}

TEST(Sharpen, UniformImagesPassUnchangedAndEdgesGainContrast) {
  RgbImage uniform = grey_image(32, 24, 137);
  EXPECT_EQ(sharpen(uniform).pixels, uniform.pixels);
  // Upscaling a uniform image changes nothing either.
  RgbImage big = resize_lanczos3(uniform, 64, 64);
  ASSERT_EQ(big.width, 64u);
  ASSERT_EQ(big.height, 64u);
  EXPECT_EQ(big.pixels, platform::LargeVector<std::uint8_t>(64 * 64 * 3, 137));

  // A vertical edge from 50 to 200: the dark side darkens next to it, the bright side brightens.
  RgbImage edge = grey_image(16, 4, 50);
  for (std::uint32_t r = 0; r < 4; ++r) {
    for (std::uint32_t c = 8; c < 16; ++c) {
      for (int ch = 0; ch < 3; ++ch) edge.pixels[(r * 16 + c) * 3 + ch] = 200;
    }
  }
  RgbImage sharp = sharpen(edge);
  EXPECT_LT(channel(sharp, 1, 7), 50);
  EXPECT_GT(channel(sharp, 1, 8), 200);
  EXPECT_EQ(channel(sharp, 1, 0), 50);
  EXPECT_EQ(channel(sharp, 1, 15), 200);
}

TEST(Sharpen, UpscalingKeepsTheLayoutOfTheMinimap) {
  // Left half red, right half blue: after doubling, columns keep their side and rows stay alike.
  RgbImage image = grey_image(8, 6, 0);
  for (std::uint32_t r = 0; r < 6; ++r) {
    for (std::uint32_t c = 0; c < 8; ++c) image.pixels[(r * 8 + c) * 3 + (c < 4 ? 0 : 2)] = 240;
  }
  RgbImage big = resize_lanczos3(image, 16, 16);
  EXPECT_EQ(channel(big, 3, 1, 0), 240);
  EXPECT_EQ(channel(big, 3, 1, 2), 0);
  EXPECT_EQ(channel(big, 12, 14, 2), 240);
  EXPECT_EQ(channel(big, 12, 14, 0), 0);
}

TEST(TerrainHeights, IncompleteGridsAreRefused) {
  auto short_grid = checked_terrain_heights(std::vector<float>(1024 * 1024 - 1, 1.0f), 1024);
  ASSERT_FALSE(short_grid);
  EXPECT_EQ(short_grid.error().message(), "terrain incomplete");
  EXPECT_FALSE(checked_terrain_heights({}, 0));
  auto ok = checked_terrain_heights({1.0f, std::nanf(""), INFINITY, 2.0f}, 2);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<float>{1, 0, 0, 2}));
}

// A box of w x h x d metres whose south-west corner stands at (x, z).
void add_box(MapGeometry& g, double x, double z, float w, float h, float d) {
  GeometryMesh mesh;
  mesh.vertices = {0, 0, 0, w, 0, 0, w, 0, d, 0, 0, d, 0, h, 0, w, h, 0, w, h, d, 0, h, d};
  mesh.indices = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
  g.meshes.push_back(std::move(mesh));
  GeometryInstance inst;
  inst.transform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, float(x), 0, float(z), 1};
  inst.mesh = static_cast<std::uint32_t>(g.meshes.size() - 1);
  g.instances.push_back(inst);
}

// 200 x 200 pixels over 100 m: 2 pixels a metre (mpp 0.5); pixel (row, col) lies at
// x = col / 2, z = 100 - row / 2.
const ImageBounds kSmall{0, 0, 100, 100};

RgbImage drawn(const MapGeometry& g, std::uint32_t px = 200, const ImageBounds& bounds = kSmall) {
  RgbImage image = grey_image(px, px, 100);
  draw_geometry_layer(image, g, bounds);
  return image;
}

TEST(BuildingsLayer, WallsFrom2Point5MetresAreDrawn) {
  for (float h : {2.4f, 2.5f}) {
    MapGeometry g;
    add_box(g, 40, 40, 10, h, 10);
    RgbImage image = drawn(g);
    EXPECT_EQ(channel(image, 110, 90) != 100, h >= 2.5f) << h;
  }
}

TEST(BuildingsLayer, ColoursOfTallBuildingsTheirOutlinesAndShadows) {
  MapGeometry g;
  add_box(g, 20, 60, 10, 30, 10);  // columns 40..59, rows 60..79
  RgbImage image = drawn(g);
  EXPECT_EQ(channel(image, 70, 50, 0), 159);
  EXPECT_EQ(channel(image, 70, 50, 1), 155);
  EXPECT_EQ(channel(image, 70, 50, 2), 147);
  EXPECT_EQ(channel(image, 60, 50, 0), 87);  // the northern edge
  EXPECT_EQ(channel(image, 60, 50, 1), 85);
  EXPECT_EQ(channel(image, 60, 50, 2), 81);
  EXPECT_EQ(channel(image, 70, 40, 0), 87);   // the western edge
  EXPECT_EQ(channel(image, 59, 50, 0), 100);  // north of it: no shadow
  EXPECT_EQ(channel(image, 50, 30, 0), 100);
}

TEST(BuildingsLayer, ShadowTrailsOf14PixelsAndAtMost40) {
  // The south-east corner pixel of the footprint is (79, 59); its trail runs down and right.
  MapGeometry low;
  add_box(low, 20, 60, 10, 10, 10);
  RgbImage image = drawn(low);
  EXPECT_EQ(channel(image, 80, 60), 64);  // 1 - 1/15
  EXPECT_EQ(channel(image, 93, 73), 97);  // 1 - 14/15
  EXPECT_EQ(channel(image, 94, 74), 100);

  MapGeometry tower;
  add_box(tower, 20, 60, 10, 100, 10);
  RgbImage tall = drawn(tower);
  EXPECT_EQ(channel(tall, 80, 60), 62);   // 1 - 1/41
  EXPECT_EQ(channel(tall, 119, 99), 99);  // the 40th step
  EXPECT_EQ(channel(tall, 120, 100), 100);

  // A trail that reaches the image's edge stops there.
  MapGeometry corner;
  add_box(corner, 88, 10, 10, 100, 5);  // columns 176..195, rows 170..179
  RgbImage cut = drawn(corner);
  EXPECT_LT(channel(cut, 199, 199), 100);
  EXPECT_EQ(channel(cut, 150, 150), 100);
}

TEST(BuildingsLayer, AFootprintAtTheBorderLosesItsOuterTwoColumns) {
  MapGeometry g;
  add_box(g, 0, 60, 10, 30, 10);  // columns 0..19, rows 60..79
  RgbImage image = drawn(g);
  EXPECT_EQ(channel(image, 70, 0), 100);
  EXPECT_EQ(channel(image, 70, 1), 100);
  EXPECT_EQ(channel(image, 70, 2), 87);  // now the outline
  EXPECT_EQ(channel(image, 70, 3), 159);
}

TEST(BuildingsLayer, GapsOfThreePixelsCloseWithTheTallestHeightNearby) {
  MapGeometry g;
  add_box(g, 20, 60, 10, 10, 10);    // columns 40..59, 10 m
  add_box(g, 31.5, 60, 10, 20, 10);  // columns 63..82, 20 m
  RgbImage image = drawn(g);
  // 10 m: 12 + 147.84 x 0.832; 20 m: 12 + 147.84 x 0.944.
  EXPECT_EQ(channel(image, 70, 59), 135);
  EXPECT_EQ(channel(image, 70, 60), 135);
  EXPECT_EQ(channel(image, 70, 61), 151);
  EXPECT_EQ(channel(image, 70, 62), 151);
  EXPECT_EQ(channel(image, 70, 63), 151);
  EXPECT_EQ(channel(image, 70, 57), 135);
}

TEST(BuildingsLayer, SubPixelTrianglesAndSinglePixels) {
  auto one_triangle = [](std::array<double, 6> uv) {
    // Pixel coordinates to world points (u = 2x, v = 2 (100 - z)), heights 0 and 3.
    MapGeometry g;
    GeometryMesh mesh;
    const float ys[3] = {0, 3, 3};
    for (int p = 0; p < 3; ++p) {
      mesh.vertices.insert(mesh.vertices.end(), {float(uv[p * 2] / 2), ys[p], float(100 - uv[p * 2 + 1] / 2)});
    }
    mesh.indices = {0, 1, 2};
    g.meshes.push_back(mesh);
    g.instances.push_back(GeometryInstance{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 0});
    return g;
  };
  const RgbImage blank = grey_image(200, 200, 100);
  EXPECT_EQ(drawn(one_triangle({10.1, 10.1, 10.4, 10.1, 10.1, 10.4})).pixels, blank.pixels);

  RgbImage single = drawn(one_triangle({10.2, 10.2, 10.9, 10.2, 10.2, 10.9}));
  EXPECT_EQ(channel(single, 10, 10), 67);  // a 3 m outline pixel
  EXPECT_EQ(channel(single, 10, 11), 100);
  EXPECT_EQ(channel(single, 11, 10), 100);
  EXPECT_EQ(channel(single, 9, 10), 100);
  EXPECT_LT(channel(single, 11, 11), 100);  // its shadow
}

TEST(BuildingsLayer, BoundsWithoutWidthOrNumbersDrawNothing) {
  MapGeometry g;
  add_box(g, 20, 60, 10, 30, 10);
  const RgbImage blank = grey_image(200, 200, 100);
  EXPECT_EQ(drawn(g, 200, ImageBounds{20, 0, 20, 100}).pixels, blank.pixels);
  EXPECT_EQ(drawn(g, 200, ImageBounds{kNaN, 0, 100, 100}).pixels, blank.pixels);
  EXPECT_EQ(drawn(g, 200, ImageBounds{0, 0, 100, kNaN}).pixels, blank.pixels);
  // Huge coordinates are clamped, not cast.
  MapGeometry far;
  add_box(far, 1e30, -1e30, 10, 30, 10);
  EXPECT_EQ(drawn(far).pixels, blank.pixels);
}

TEST(MorphGrid, DilateAndErodeOverFiveByFive) {
  const std::uint32_t n = 7;
  FloatGrid grid(n * n, 0.0f);
  grid[3 * n + 3] = 5;
  grid[0] = std::nanf("");
  const FloatGrid wide = morph_grid(n, grid, false);
  EXPECT_EQ(wide[1 * n + 1], 5);
  EXPECT_EQ(wide[5 * n + 5], 5);
  EXPECT_EQ(wide[0], 0);  // the NaN is passed over
  EXPECT_EQ(wide[6 * n + 6], 0);
  const FloatGrid back = morph_grid(n, wide, true);
  for (std::uint32_t i = 0; i < n * n; ++i) EXPECT_EQ(back[i], i == 3 * n + 3 ? 5 : 0) << i;
}

TEST(MapImageSidecar, KeysInByteOrderAndTheTimeInUtc) {
  using namespace std::chrono;
  const auto t = system_clock::time_point(seconds(1'800'000'000));
  EXPECT_EQ(rfc3339_utc(t), "2027-01-15T08:00:00+00:00");
  EXPECT_EQ(rfc3339_utc(t + milliseconds(120)), "2027-01-15T08:00:00.120+00:00");
  EXPECT_EQ(rfc3339_utc(t + microseconds(123456)), "2027-01-15T08:00:00.123456+00:00");
  EXPECT_EQ(rfc3339_utc(t + nanoseconds(5)), "2027-01-15T08:00:00.000000005+00:00");

  EXPECT_EQ(
      map_image_sidecar("m1", ImageBounds{-500, -500, 500, 500.5}, 2048, "1.24.1.0", "abc", t),
      R"x({"arena_bounds":[-500.0,-500.0,500.0,500.5],"client_version":"1.24.1.0","format":"jpeg",)x"
      R"x("layers":["game minimap (upscaled)","terrain hill shade","buildings, walls and rocks from map models"],)x"
      R"x("made":"2027-01-15T08:00:00+00:00","map":"m1",)x"
      R"x("orientation":"row 0 = north (max z), column 0 = west (min x)","px":2048,"recipe":4,)x"
      R"x("sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"})x");
  const Json odd = Json::parse(map_image_sidecar("m1", ImageBounds{kNaN, 0, 1, 1}, 2048, std::nullopt, "", t));
  EXPECT_TRUE(odd["arena_bounds"][0].is_null());
  EXPECT_TRUE(odd["client_version"].is_null());
  EXPECT_EQ(composed_image_file_name("m1", 2048), "m1.hd4-2048.jpg");
  EXPECT_EQ(composed_sidecar_file_name("m1", 3600), "m1.hd4-3600.json");
}

// The composition over the generated game at a small size (the export picks 2048 and more).
TEST(ComposeMapImage, TheLayersOfTheGeneratedMap) {
  TempDir dir;
  write_map_picture_game(dir.path(), picture_game(solid_rgba_dds(64, 64, 90, 120, 60, 255)));
  const ImageBounds bounds{-500, -500, 500, 500};
  auto inputs = read_map_image_inputs(dir.path(), "m1", bounds);
  ASSERT_TRUE(inputs) << inputs.error().to_string();
  EXPECT_EQ(inputs->minimap.width, 64u);
  EXPECT_EQ(inputs->n, 1024u);
  ASSERT_TRUE(inputs->geometry);
  EXPECT_FALSE(inputs->geometry->instances.empty());

  const RgbImage image = render_map_image(*inputs, bounds, 400);
  ASSERT_EQ(image.width, 400u);
  ASSERT_EQ(image.height, 400u);
  MapImageInputs bare = *inputs;
  bare.geometry.reset();
  const RgbImage ground = render_map_image(bare, bounds, 400);
  // The house at (0, 0), 10 x 8 m and 6 m tall, covers pixel (row 198, column 202); far from the
  // scenery the two pictures agree.
  EXPECT_NE(channel(image, 198, 202, 1), channel(ground, 198, 202, 1));
  EXPECT_EQ(channel(image, 20, 20, 1), channel(ground, 20, 20, 1));
  // Open ground: the minimap's colour times the hill shade's factor.
  EXPECT_GT(channel(ground, 20, 20, 1), 120 * 0.35);
  EXPECT_LT(channel(ground, 20, 20, 1), 120 * 1.35 + 1);

  auto jpeg = compose_map_image(dir.path(), "m1", bounds, 256);
  ASSERT_TRUE(jpeg) << jpeg.error().to_string();
  auto picture = read_jpeg(*jpeg);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 256u);
  EXPECT_EQ(picture->height, 256u);
  EXPECT_EQ(picture->components, 3u);
}

TEST(ComposeMapImage, WhatEndsItAndWhatIsLeftOut) {
  TempDir no_terrain, no_minimap, no_space, damaged;
  write_map_picture_game(no_terrain.path(), picture_game(solid_rgba_dds(8, 8, 1, 2, 3, 255), false));
  write_map_picture_game(no_minimap.path(), picture_game(""));
  const ImageBounds bounds{-500, -500, 500, 500};
  auto a = compose_map_image(no_terrain.path(), "m1", bounds, 128);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "no terrain for m1 in the game packages");
  auto b = compose_map_image(no_minimap.path(), "m1", bounds, 128);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message().substr(0, 18), "no minimap for m1 ");

  // Without a space the picture is made of the minimap and the hill shade.
  {
    GameInstall game(no_space.path());
    game.packaged("spaces/m1/mmap.dds", solid_rgba_dds(8, 8, 100, 100, 100, 255), "m1.pkg");
    add_terrain_chunks(game, "m1", -5, 5, 16, [](double, double) { return 1000; });
    game.write();
  }
  auto c = read_map_image_inputs(no_space.path(), "m1", bounds);
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_FALSE(c->geometry);
  const RgbImage flat = render_map_image(*c, bounds, 64);
  EXPECT_EQ(flat.pixels, platform::LargeVector<std::uint8_t>(64 * 64 * 3, 117));

  // Damaged chunks, and bounds without width or numbers: an error or a picture, never a crash.
  {
    GameInstall game(damaged.path());
    game.packaged("spaces/m1/mmap.dds", solid_rgba_dds(8, 8, 100, 100, 100, 255), "m1.pkg");
    game.packaged(chunk_entry("m1", 0, 0), chunk_file("\x89PNG cut"), "terrain.pkg");
    game.packaged(chunk_entry("m1", 1, 0), "not a zip", "terrain.pkg");
    game.write();
  }
  auto d = compose_map_image(damaged.path(), "m1", bounds, 64);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "could not read any terrain chunk for m1 (2 failed)");
  for (const ImageBounds& odd : {ImageBounds{0, 0, 0, 0}, ImageBounds{kNaN, kNaN, kNaN, kNaN},
                                 ImageBounds{-500, kNaN, 500, 500}, ImageBounds{500, 500, -500, -500}}) {
    auto e = compose_map_image(no_space.path(), "m1", odd, 64);
    if (e) {
      EXPECT_TRUE(read_jpeg(*e));
    }
  }
}

std::string url_payload(const std::string& url, const std::string& prefix) {
  if (url.substr(0, prefix.size()) != prefix) return "(prefix) " + url.substr(0, 40);
  auto bytes = base64_decode(url.substr(prefix.size()));
  return bytes ? std::string(bytes->begin(), bytes->end()) : "(not base64)";
}

// The export's sources other than a new composition (the command's tests compose).
TEST(ExportMapImage, CachedFilesAndThePlainMinimap) {
  TempDir cache, game;
  write_map_picture_game(game.path(), picture_game(solid_rgba_dds(8, 8, 10, 20, 30, 255), false));
  fs::create_directories(game.path() / "replays");
  MapImageSources sources{cache.path(), game.path() / "replays", ImageBounds{-500, -500, 500, 500}};

  // No terrain: the minimap as PNG, cached as m1.png; no composed file or sidecar.
  auto first = export_map_image("m1", sources);
  ASSERT_TRUE(first);
  const std::string png = url_payload(*first, "data:image/png;base64,");
  EXPECT_EQ(first_pixel(std::vector<std::uint8_t>(png.begin(), png.end())), (std::array<int, 3>{10, 20, 30}));
  EXPECT_EQ(read_file(cache.path() / "m1.png"), png);
  EXPECT_FALSE(fs::exists(cache.path() / "m1.hd4-2048.jpg"));
  EXPECT_FALSE(fs::exists(cache.path() / "m1.hd4-2048.json"));

  // Without a replays folder only cached files answer: png before webp, webp before jpg.
  MapImageSources offline{cache.path(), std::nullopt, ImageBounds{-500, -500, 500, 500}};
  write_file(cache.path() / "m1.webp", "WEBP");
  EXPECT_EQ(url_payload(export_map_image("m1", offline).value_or(""), "data:image/png;base64,"), png);
  fs::remove(cache.path() / "m1.png");
  EXPECT_EQ(url_payload(export_map_image("m1", offline).value_or(""), "data:image/webp;base64,"), "WEBP");
  fs::remove(cache.path() / "m1.webp");
  write_file(cache.path() / "m1.jpg", "JPG");
  EXPECT_EQ(url_payload(export_map_image("m1", offline).value_or(""), "data:image/jpeg;base64,"), "JPG");
  fs::remove(cache.path() / "m1.jpg");
  EXPECT_EQ(export_map_image("m1", offline), std::nullopt);

  // A composed file answers first, whatever else is there; its px follows the bounds.
  write_file(cache.path() / "m1.hd4-3600.jpg", "COMPOSED");
  MapImageSources wide{cache.path(), std::nullopt, ImageBounds{-900, -900, 900, 900}};
  EXPECT_EQ(url_payload(export_map_image("m1", wide).value_or(""), "data:image/jpeg;base64,"), "COMPOSED");

  // A damaged minimap and no cached file: none.
  TempDir cache2, broken;
  write_map_picture_game(broken.path(), picture_game(solid_rgba_dds(8, 8, 1, 1, 1, 255).substr(0, 150)));
  fs::create_directories(broken.path() / "replays");
  EXPECT_EQ(export_map_image("m1", {cache2.path(), broken.path() / "replays", ImageBounds{-500, -500, 500, 500}}),
            std::nullopt);
  EXPECT_TRUE(fs::is_empty(cache2.path()));
}

TEST(ExportMapImage, NamesThatAreNoPlainFileNameTouchNothing) {
  TempDir cache;
  write_file(cache.path() / "x.png", "PNG");
  for (const char* name : {"..", ".", "a\\b", "a/b", "", "c:x", "../x"}) {
    EXPECT_EQ(export_map_image(name, {cache.path() / "sub", cache.path(), std::nullopt}), std::nullopt) << name;
  }
  EXPECT_FALSE(fs::exists(cache.path() / "sub"));
}

}  // namespace
}  // namespace vantrel::maps
