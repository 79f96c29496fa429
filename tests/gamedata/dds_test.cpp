// The DDS reader and the DDS-to-PNG step. Map of this file:
//   helpers ....................... pixel, bytes, error_of
//   container and plain layouts ... container errors, uncompressed layouts
//   BC1 to BC5 by hand ............ Bc1WorkedByHand, Bc2Bc3Bc4Bc5WorkedByHand
//   BC7 by hand ................... Bc7Block, modes 6, 5, 4, 1, 0
//   against the reference codec ... test_image, reference_decode, encoded images, anchor tables
//   DdsToPng ...................... the decoded pixels as RGBA PNG
#include <gtest/gtest.h>
#include <png.h>
#include <squish.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/gamedata/dds.h"
#include "tests/support/dds_writer.h"

namespace vantrel::gamedata {
namespace {

using testing::dds_dx10;
using testing::dds_fourcc;
using testing::dds_rgb;
using Px = std::array<int, 4>;

Px pixel(const RgbaBitmap& b, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = b.pixels.data() + (static_cast<std::size_t>(y) * b.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

std::string le16(unsigned v) { return bytes({static_cast<int>(v & 0xFF), static_cast<int>(v >> 8)}); }

std::string error_of(const std::string& data) {
  auto r = decode_dds(data);
  return r.ok() ? "<ok>" : r.error().to_string();
}

TEST(DecodeDds, ContainerErrorsInTheOrderTheyAreChecked) {
  const std::string dxt1_block(8, '\0');
  std::string fourcc_flag_only = dds_fourcc(4, 4, "DXT1", "").substr(0, 86);
  std::string luminance = dds_fourcc(4, 4, "DXT1", dxt1_block);
  luminance[80] = 0x00;
  luminance[81] = 0x00;
  luminance[82] = 0x02;  // luminance flag 0x20000, neither FourCC nor RGB
  std::string rgb_cut = dds_rgb(1, 1, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, "").substr(0, 107);
  std::string rgb_no_alpha_cut = dds_rgb(1, 1, 24, 0xFF0000, 0xFF00, 0xFF, 0, "").substr(0, 103);
  std::string dx10_cut = dds_dx10(1, 1, 71, "").substr(0, 131);
  std::string dx10_ext_cut = dds_dx10(1, 1, 71, "").substr(0, 140);

  struct Case {
    std::string name, data, want;
  } cases[] = {
      {"empty", "", "not a DDS file"},
      {"three bytes", "DDS", "not a DDS file"},
      {"wrong magic", "DDS!" + std::string(200, '\0'), "not a DDS file"},
      {"before the size", "DDS " + std::string(15, '\0'), "DDS file too short"},
      {"width 0", dds_fourcc(0, 4, "DXT1", dxt1_block), "bad DDS size 0x4"},
      {"width 16385 named first", dds_fourcc(16385, 7, "DXT1", dxt1_block), "bad DDS size 16385x7"},
      {"height 0", dds_fourcc(3, 0, "DXT1", dxt1_block), "bad DDS size 3x0"},
      {"before the pixel format", dds_fourcc(4, 4, "DXT1", "").substr(0, 83), "DDS file too short"},
      {"FourCC cut off reads as zeros", fourcc_flag_only, std::string("unsupported DDS compression ") + std::string(4, '\0')},
      {"unknown FourCC", dds_fourcc(4, 4, "ABCD", dxt1_block), "unsupported DDS compression ABCD"},
      {"FourCC not UTF-8", dds_fourcc(4, 4, "A\xff" "B\xc3", dxt1_block),
       "unsupported DDS compression A\xEF\xBF\xBD" "B\xEF\xBF\xBD"},
      {"neither FourCC nor RGB", luminance, "unsupported DDS pixel format"},
      {"RGB masks cut off", rgb_no_alpha_cut, "DDS file too short"},
      {"RGB alpha mask cut off", rgb_cut, "DDS file too short"},
      {"DX10 without its format", dx10_cut, "DDS file too short"},
      {"DX10 header cut off", dx10_ext_cut, "DDS file too short"},
      {"BC6H", dds_dx10(4, 4, 95, std::string(16, '\0')), "unsupported DDS format (DXGI 95)"},
      {"DXGI 90", dds_dx10(4, 4, 90, std::string(64, '\0')), "unsupported DDS format (DXGI 90)"},
      {"bit count 40", dds_rgb(1, 1, 40, 0xFF, 0xFF00, 0xFF0000, 0, std::string(5, '\0')), "unsupported DDS bit depth 40"},
      {"bit count 15", dds_rgb(1, 1, 15, 0x1F, 0x3E0, 0x7C00, 0, std::string(2, '\0')), "unsupported DDS bit depth 15"},
      {"pixels cut off", dds_rgb(2, 2, 24, 0xFF0000, 0xFF00, 0xFF, 0, std::string(11, '\0')), "DDS file too short"},
      {"one DXT1 byte short", dds_fourcc(1, 1, "DXT1", std::string(7, '\0')),
       "DDS decode: Not enough data to decode image!"},
      {"5x5 DXT5 one byte short", dds_fourcc(5, 5, "DXT5", std::string(63, '\0')),
       "DDS decode: Not enough data to decode image!"},
      {"huge size, tiny file", dds_fourcc(16384, 16384, "DXT1", dxt1_block),
       "DDS decode: Not enough data to decode image!"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.data), c.want) << c.name;

  EXPECT_TRUE(decode_dds(dds_fourcc(1, 1, "DXT1", dxt1_block)).ok());
  EXPECT_TRUE(decode_dds(dds_fourcc(5, 5, "DXT5", std::string(64, '\0'))).ok());
  auto wide = decode_dds(dds_fourcc(16384, 1, "ATI1", std::string(4096 * 8, '\0')));
  ASSERT_TRUE(wide.ok()) << wide.error().to_string();
  EXPECT_EQ(wide->width, 16384u);
  EXPECT_EQ(wide->pixels.size(), 16384u * 4);
}

TEST(DecodeDds, UncompressedLayouts) {
  // 24-bit legacy RGB, 2x1: bytes are little-endian B, G, R.
  auto rgb24 = decode_dds(dds_rgb(2, 1, 24, 0xFF0000, 0xFF00, 0xFF, 0, bytes({0x30, 0x20, 0x10, 0xFF, 0x00, 0x80})));
  ASSERT_TRUE(rgb24.ok()) << rgb24.error().to_string();
  EXPECT_EQ(pixel(*rgb24, 0, 0), (Px{0x10, 0x20, 0x30, 255}));
  EXPECT_EQ(pixel(*rgb24, 1, 0), (Px{0x80, 0x00, 0xFF, 255}));

  // 16-bit 5-6-5: red 31 -> 255, red 16 -> 16*255/31 = 131, green 63 -> 255, blue 1 -> 8.
  auto rgb565 = decode_dds(dds_rgb(2, 1, 16, 0xF800, 0x07E0, 0x001F, 0, le16(31u << 11) + le16((16u << 11) | (63u << 5) | 1)));
  ASSERT_TRUE(rgb565.ok()) << rgb565.error().to_string();
  EXPECT_EQ(pixel(*rgb565, 0, 0), (Px{255, 0, 0, 255}));
  EXPECT_EQ(pixel(*rgb565, 1, 0), (Px{131, 255, 8, 255}));

  // 32-bit with an alpha mask (flag 0x1), 1x2: rows stay in file order.
  auto argb = decode_dds(dds_rgb(1, 2, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000,
                                 bytes({1, 2, 3, 4, 5, 6, 7, 8})));
  ASSERT_TRUE(argb.ok());
  EXPECT_EQ(pixel(*argb, 0, 0), (Px{3, 2, 1, 4}));
  EXPECT_EQ(pixel(*argb, 0, 1), (Px{7, 6, 5, 8}));

  // A 4-bit alpha mask scales 0..15 to 0..255.
  auto a4 = decode_dds(dds_rgb(1, 1, 16, 0x0F00, 0x00F0, 0x000F, 0xF000, le16(0x8F51)));
  ASSERT_TRUE(a4.ok());
  EXPECT_EQ(pixel(*a4, 0, 0), (Px{255, 85, 17, 136}));

  const std::string four = bytes({10, 20, 30, 40});
  struct Case {
    std::uint32_t dxgi;
    Px want;
  } cases[] = {
      {27, {10, 20, 30, 40}}, {28, {10, 20, 30, 40}}, {29, {10, 20, 30, 40}},
      {87, {30, 20, 10, 40}}, {91, {30, 20, 10, 40}},
      {88, {30, 20, 10, 255}}, {93, {30, 20, 10, 255}},
  };
  for (const auto& c : cases) {
    auto r = decode_dds(dds_dx10(1, 1, c.dxgi, four));
    ASSERT_TRUE(r.ok()) << c.dxgi << ": " << r.error().to_string();
    EXPECT_EQ(pixel(*r, 0, 0), c.want) << "DXGI " << c.dxgi;
  }
  EXPECT_EQ(error_of(dds_dx10(2, 1, 28, four)), "DDS file too short");
}

TEST(DecodeDds, Bc1WorkedByHand) {
  // Four-colour mode: red 0xF800 > blue 0x001F; indices 0,1,2,3 across the first row.
  std::string four = le16(0xF800) + le16(0x001F) + bytes({0xE4, 0x00, 0x00, 0x00});
  auto r = decode_dds(dds_fourcc(4, 4, "DXT1", four));
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(pixel(*r, 0, 0), (Px{255, 0, 0, 255}));
  EXPECT_EQ(pixel(*r, 1, 0), (Px{0, 0, 255, 255}));
  EXPECT_EQ(pixel(*r, 2, 0), (Px{170, 0, 85, 255}));  // (2*255+0)/3, (2*0+255)/3
  EXPECT_EQ(pixel(*r, 3, 0), (Px{85, 0, 170, 255}));
  EXPECT_EQ(pixel(*r, 3, 3), (Px{255, 0, 0, 255}));

  // Three-colour mode (first endpoint not greater): index 2 is the mean, index 3 transparent black.
  std::string three = le16(0x001F) + le16(0xF800) + bytes({0xE4, 0x00, 0x00, 0x00});
  auto t = decode_dds(dds_fourcc(4, 4, "DXT1", three));
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(pixel(*t, 2, 0), (Px{127, 0, 127, 255}));
  EXPECT_EQ(pixel(*t, 3, 0), (Px{0, 0, 0, 0}));

  // A 5x5 image takes 2x2 blocks; the edge blocks are cut. Block 3 (bottom right) is green.
  std::string blocks;
  for (std::uint16_t c : {0xF800, 0x001F, 0xFFFF, 0x07E0}) blocks += le16(c) + le16(c) + std::string(4, '\0');
  auto five = decode_dds(dds_fourcc(5, 5, "DXT1", blocks));
  ASSERT_TRUE(five.ok());
  EXPECT_EQ(five->pixels.size(), 5u * 5 * 4);
  EXPECT_EQ(pixel(*five, 3, 3), (Px{255, 0, 0, 255}));
  EXPECT_EQ(pixel(*five, 4, 0), (Px{0, 0, 255, 255}));
  EXPECT_EQ(pixel(*five, 0, 4), (Px{255, 255, 255, 255}));
  EXPECT_EQ(pixel(*five, 4, 4), (Px{0, 255, 0, 255}));
}

TEST(DecodeDds, Bc2Bc3Bc4Bc5WorkedByHand) {
  // BC2: explicit 4-bit alpha, texel i has alpha i*17; colour always four-colour mode.
  std::string alpha4 = bytes({0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE});
  std::string white_colour = le16(0xFFFF) + le16(0xFFFF) + std::string(4, '\0');
  auto bc2 = decode_dds(dds_fourcc(4, 4, "DXT3", alpha4 + white_colour));
  ASSERT_TRUE(bc2.ok());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(pixel(*bc2, i % 4, i / 4)[3], i * 17) << i;
  // The same colour endpoints that give BC1 its three-colour mode interpolate four colours here.
  std::string colour = le16(0x001F) + le16(0xF800) + bytes({0xE4, 0, 0, 0});
  auto bc2b = decode_dds(dds_fourcc(4, 4, "DXT2", std::string(8, '\xff') + colour));
  ASSERT_TRUE(bc2b.ok());
  EXPECT_EQ(pixel(*bc2b, 3, 0), (Px{170, 0, 85, 255}));

  // Eight-value alpha (a0 > a1): 255, 0, then (7-i)*255/7 truncated. Indices 0..7 in row 0-1.
  // 3-bit indices 0,1,2,3,4,5,6,7 packed: 0b111110101100011010001000 = 0xFAC688.
  std::string ramp_idx = bytes({0x88, 0xC6, 0xFA, 0x00, 0x00, 0x00});
  auto bc3 = decode_dds(dds_fourcc(4, 4, "DXT5", bytes({255, 0}) + ramp_idx + white_colour));
  ASSERT_TRUE(bc3.ok());
  const int eight[8] = {255, 0, 218, 182, 145, 109, 72, 36};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(pixel(*bc3, i % 4, i / 4)[3], eight[i]) << i;
  EXPECT_EQ(pixel(*bc3, 0, 0)[0], 255);

  // Six-value alpha (a0 <= a1): 0, 255, four steps, then 0 and 255.
  auto bc4 = decode_dds(dds_fourcc(4, 4, "ATI1", bytes({0, 255}) + ramp_idx));
  ASSERT_TRUE(bc4.ok());
  const int six[8] = {0, 255, 51, 102, 153, 204, 0, 255};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(pixel(*bc4, i % 4, i / 4), (Px{six[i], 0, 0, 255})) << i;
  auto bc4u = decode_dds(dds_dx10(4, 4, 80, bytes({0, 255}) + ramp_idx));
  ASSERT_TRUE(bc4u.ok());
  EXPECT_EQ(bc4u->pixels, bc4->pixels);

  // BC5: red block then green block; blue 0, alpha 255.
  auto bc5 = decode_dds(dds_fourcc(4, 4, "BC5U", bytes({200, 100}) + std::string(6, '\0') + bytes({10, 20}) +
                                                     bytes({0x01, 0, 0, 0, 0, 0})));
  ASSERT_TRUE(bc5.ok());
  EXPECT_EQ(pixel(*bc5, 0, 0), (Px{200, 20, 0, 255}));
  EXPECT_EQ(pixel(*bc5, 1, 0), (Px{200, 10, 0, 255}));
}

// Builds a 128-bit BC7 block field by field, least significant bit first.
class Bc7Block {
 public:
  Bc7Block& put(unsigned value, int bits) {
    for (int i = 0; i < bits; ++i, ++pos_)
      if ((value >> i) & 1) b_[pos_ / 8] |= static_cast<char>(1 << (pos_ % 8));
    return *this;
  }
  std::string done() const {
    EXPECT_EQ(pos_, 128);
    return b_;
  }

 private:
  std::string b_ = std::string(16, '\0');
  int pos_ = 0;
};

Result<RgbaBitmap> bc7(const std::string& block) { return decode_dds(dds_dx10(4, 4, 98, block)); }

TEST(DecodeDds, Bc7Mode6SingleSubsetWithPBits) {
  Bc7Block b;
  b.put(1 << 6, 7);
  for (unsigned v : {0x7Fu, 0u, 0u, 0x7Fu, 0x40u, 0x40u, 0x7Fu, 0x7Fu}) b.put(v, 7);
  b.put(1, 1).put(0, 1);  // p-bits of the two endpoints
  b.put(0, 3);            // anchor texel: one bit fewer
  for (unsigned t = 1; t < 16; ++t) b.put(t, 4);
  auto r = bc7(b.done());
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  // Endpoints: (255,1,129,255) and (0,254,128,254).
  EXPECT_EQ(pixel(*r, 0, 0), (Px{255, 1, 129, 255}));
  EXPECT_EQ(pixel(*r, 0, 2), (Px{120, 135, 128, 254}));  // weight 34: (30*e0 + 34*e1 + 32) >> 6
  EXPECT_EQ(pixel(*r, 3, 3), (Px{0, 254, 128, 254}));
}

TEST(DecodeDds, Bc7Mode5RotationAndSeparateAlpha) {
  Bc7Block b;
  b.put(1 << 5, 6).put(1, 2);  // rotation 1: red and alpha swap
  for (unsigned v : {0x7Fu, 0u, 0x40u, 0x40u, 0u, 0x7Fu}) b.put(v, 7);
  b.put(0x10, 8).put(0xF0, 8);
  b.put(1, 1);
  for (int t = 1; t < 16; ++t) b.put(3, 2);
  b.put(0, 1);
  for (int t = 1; t < 16; ++t) b.put(2, 2);
  auto r = bc7(b.done());
  ASSERT_TRUE(r.ok());
  // Texel 0: colour weight 21 gives (171,129,84), alpha 16; rotated.
  EXPECT_EQ(pixel(*r, 0, 0), (Px{16, 129, 84, 171}));
  // Texel 1: colour weight 64 gives (0,129,255), alpha weight 43 gives 167.
  EXPECT_EQ(pixel(*r, 1, 0), (Px{167, 129, 255, 0}));
}

TEST(DecodeDds, Bc7Mode4IndexSelection) {
  Bc7Block b;
  b.put(1 << 4, 5).put(0, 2).put(1, 1);  // no rotation; colour takes the 3-bit indices
  for (unsigned v : {31u, 0u, 0u, 31u, 16u, 16u}) b.put(v, 5);
  b.put(0, 6).put(63, 6);
  b.put(1, 1);
  for (int t = 1; t < 16; ++t) b.put(2, 2);  // alpha indices
  b.put(3, 2).put(7, 3);
  for (int t = 2; t < 16; ++t) b.put(0, 3);  // colour indices
  auto r = bc7(b.done());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(pixel(*r, 0, 0), (Px{147, 108, 132, 84}));
  EXPECT_EQ(pixel(*r, 1, 0), (Px{0, 255, 132, 171}));
  EXPECT_EQ(pixel(*r, 2, 0), (Px{255, 0, 132, 171}));
}

TEST(DecodeDds, Bc7Mode1TwoSubsetsSharedPBit) {
  Bc7Block b;
  b.put(1 << 1, 2).put(13, 6);  // shape 13: top two rows subset 0, bottom two subset 1
  for (unsigned v : {63u, 0u, 0u, 0u}) b.put(v, 6);  // red
  for (unsigned v : {0u, 0u, 0u, 0u}) b.put(v, 6);   // green
  for (unsigned v : {0u, 0u, 0u, 63u}) b.put(v, 6);  // blue
  b.put(1, 1).put(0, 1);                             // one p-bit per subset
  b.put(0, 2);
  for (int t = 1; t < 8; ++t) b.put(7, 3);
  b.put(0, 3);
  for (int t = 9; t < 15; ++t) b.put(7, 3);
  b.put(3, 2);  // texel 15 anchors subset 1
  auto r = bc7(b.done());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(pixel(*r, 0, 0), (Px{255, 2, 2, 255}));
  EXPECT_EQ(pixel(*r, 1, 0), (Px{2, 2, 2, 255}));
  EXPECT_EQ(pixel(*r, 0, 2), (Px{0, 0, 0, 255}));
  EXPECT_EQ(pixel(*r, 1, 2), (Px{0, 0, 253, 255}));
  EXPECT_EQ(pixel(*r, 3, 3), (Px{0, 0, 107, 255}));
}

TEST(DecodeDds, Bc7Mode0ThreeSubsetsAndReservedMode) {
  Bc7Block b;
  b.put(1, 1).put(0, 4);  // shape 0
  for (unsigned v : {15u, 0u, 0u, 0u, 0u, 0u}) b.put(v, 4);
  for (unsigned v : {0u, 0u, 15u, 0u, 0u, 0u}) b.put(v, 4);
  for (unsigned v : {0u, 0u, 0u, 0u, 15u, 0u}) b.put(v, 4);
  for (unsigned p : {1u, 0u, 1u, 1u, 0u, 0u}) b.put(p, 1);
  // Anchors: texel 0, texel 3 (subset 1), texel 15 (subset 2).
  for (int t = 0; t < 16; ++t) {
    const int bits = (t == 0 || t == 3 || t == 15) ? 2 : 3;
    b.put(t == 12 ? 4 : t == 15 ? 3 : 0, bits);
  }
  auto r = bc7(b.done());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(pixel(*r, 0, 0), (Px{255, 8, 8, 255}));
  EXPECT_EQ(pixel(*r, 2, 0), (Px{8, 255, 8, 255}));
  EXPECT_EQ(pixel(*r, 1, 2), (Px{0, 0, 247, 255}));
  EXPECT_EQ(pixel(*r, 0, 3), (Px{0, 0, 104, 255}));
  EXPECT_EQ(pixel(*r, 3, 3), (Px{0, 0, 143, 255}));

  auto reserved = bc7(std::string(16, '\0'));
  ASSERT_TRUE(reserved.ok());
  EXPECT_EQ(reserved->pixels, std::vector<std::uint8_t>(64, 0));
}

// A textured test image: gradients with some noise, so that every block has its own endpoints.
std::vector<std::uint8_t> test_image(int w, int h) {
  std::vector<std::uint8_t> img(static_cast<std::size_t>(w) * h * 4);
  std::uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      std::uint8_t* p = &img[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / (w - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (h - 1));
      p[2] = static_cast<std::uint8_t>((seed >> 16) & 0xFF);
      p[3] = static_cast<std::uint8_t>(((x + y) * 40) & 0xFF);
    }
  return img;
}

// Decodes blocks with the reference codec. Its own BC4/BC5 decoding is not usable, so each
// single-channel block is decoded as the alpha half of a DXT5 block, whose decoding is the same.
std::vector<std::uint8_t> reference_decode(const std::string& blocks, int w, int h, int flags) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
  if (!(flags & (squish::kBc4 | squish::kBc5))) {
    squish::DecompressImage(out.data(), w, h, blocks.data(), flags);
    return out;
  }
  const int halves = (flags & squish::kBc5) ? 2 : 1;
  for (int half = 0; half < halves; ++half) {
    std::string dxt5;
    for (std::size_t b = 0; b < blocks.size(); b += 8 * halves)
      dxt5 += blocks.substr(b + 8 * half, 8) + std::string(8, '\0');
    std::vector<std::uint8_t> rgba(out.size());
    squish::DecompressImage(rgba.data(), w, h, dxt5.data(), squish::kDxt5);
    for (int i = 0; i < w * h; ++i) out[i * 4 + half] = rgba[i * 4 + 3];
  }
  return out;
}

TEST(DecodeDds, MatchesTheReferenceCodecOnEncodedImages) {
  struct Case {
    const char* fourcc;
    int squish_flags;
    int channels;  // channels the format carries
  } cases[] = {
      {"DXT1", squish::kDxt1, 3}, {"DXT3", squish::kDxt3, 4}, {"DXT5", squish::kDxt5, 4},
      {"ATI1", squish::kBc4, 1},  {"ATI2", squish::kBc5, 2},
  };
  const int w = 13, h = 10;  // not a multiple of the block size
  for (const auto& c : cases) {
    auto img = test_image(w, h);
    if (c.channels == 3)
      for (int i = 0; i < w * h; ++i) img[i * 4 + 3] = 255;  // DXT1 would make faint texels transparent
    std::string blocks(static_cast<std::size_t>(squish::GetStorageRequirements(w, h, c.squish_flags)), '\0');
    squish::CompressImage(img.data(), w, h, blocks.data(), c.squish_flags | squish::kColourIterativeClusterFit);
    const auto ref = reference_decode(blocks, w, h, c.squish_flags);

    auto r = decode_dds(dds_fourcc(w, h, c.fourcc, blocks));
    ASSERT_TRUE(r.ok()) << c.fourcc << ": " << r.error().to_string();
    int max_error = 0;
    for (int i = 0; i < w * h; ++i) {
      for (int ch = 0; ch < c.channels; ++ch) {
        ASSERT_EQ(r->pixels[i * 4 + ch], ref[i * 4 + ch]) << c.fourcc << " texel " << i << " channel " << ch;
        max_error = std::max(max_error, std::abs(r->pixels[i * 4 + ch] - img[i * 4 + ch]));
      }
      for (int ch = c.channels; ch < 3; ++ch) ASSERT_EQ(r->pixels[i * 4 + ch], 0) << c.fourcc;
      if (c.channels < 4) {
        ASSERT_EQ(r->pixels[i * 4 + 3], 255) << c.fourcc;
      }
    }
    // The decoded picture is close to the source (a decoder that misplaced blocks would not be).
    EXPECT_LT(max_error, c.channels <= 2 ? 24 : 160) << c.fourcc;
  }
}

// With every index bit set, anchor texels read one bit fewer and so take a smaller index than the
// others; with endpoints that light one channel per subset, each texel shows its subset (the lit
// channel) and whether it was read as an anchor (84 for weight 21, 255 for weight 64).
void expect_one_anchor_per_subset(const RgbaBitmap& r, int subsets, unsigned shape) {
  int anchors[3] = {0, 0, 0};
  for (int t = 0; t < 16; ++t) {
    const Px p = pixel(r, t % 4, t / 4);
    int lit = -1;
    for (int ch = 0; ch < subsets; ++ch)
      if (p[ch] > 50) {
        EXPECT_EQ(lit, -1) << "shape " << shape << " texel " << t;
        lit = ch;
      }
    ASSERT_NE(lit, -1) << "shape " << shape << " texel " << t;
    if (p[lit] == 84) ++anchors[lit];
    else EXPECT_EQ(p[lit], 255) << "shape " << shape << " texel " << t;
    if (t == 0) {
      EXPECT_EQ(lit, 0) << "shape " << shape;
      EXPECT_EQ(p[0], 84) << "shape " << shape;
    }
  }
  for (int s = 0; s < subsets; ++s) EXPECT_EQ(anchors[s], 1) << "shape " << shape << " subset " << s;
}

TEST(Bc7Tables, EveryAnchorLiesInItsSubset) {
  for (unsigned shape = 0; shape < 64; ++shape) {
    // Mode 3: two subsets, 7-bit endpoints with a p-bit each, 2-bit indices.
    Bc7Block two;
    two.put(1 << 3, 4).put(shape, 6);
    for (int ch = 0; ch < 3; ++ch)
      for (int e = 0; e < 4; ++e) two.put(e == 1 + 2 * ch ? 127 : 0, 7);  // subset s lights channel s at its end
    for (unsigned p : {0u, 1u, 0u, 1u}) two.put(p, 1);
    two.put(0x3FFFFFFF, 30);
    auto r2 = bc7(two.done());
    ASSERT_TRUE(r2.ok());
    expect_one_anchor_per_subset(*r2, 2, shape);

    // Mode 2: three subsets, 5-bit endpoints, 2-bit indices.
    Bc7Block three;
    three.put(1 << 2, 3).put(shape, 6);
    for (int ch = 0; ch < 3; ++ch)
      for (int e = 0; e < 6; ++e) three.put(e == 1 + 2 * ch ? 31 : 0, 5);
    three.put(0x1FFFFFFF, 29);
    auto r3 = bc7(three.done());
    ASSERT_TRUE(r3.ok());
    expect_one_anchor_per_subset(*r3, 3, shape);
  }
}

std::vector<std::uint8_t> read_png(const std::vector<std::uint8_t>& png, png_uint_32& w, png_uint_32& h, int& depth,
                                   int& colour, int& interlace) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> out(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.data(), 0, nullptr));
  w = image.width;
  h = image.height;
  // IHDR fields straight from the bytes: width, height, bit depth, colour type, ..., interlace.
  depth = png[24];
  colour = png[25];
  interlace = png[28];
  return out;
}

TEST(DdsToPng, EncodesTheDecodedPixelsAsRgbaPng) {
  const std::string dds = dds_rgb(3, 2, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000,
                                  bytes({1, 2, 3, 4, 50, 60, 70, 80, 255, 0, 255, 0, 9, 8, 7, 6, 0, 0, 0, 255, 1, 1, 1, 1}));
  auto png = dds_to_png(dds);
  ASSERT_TRUE(png.ok()) << png.error().to_string();
  png_uint_32 w = 0, h = 0;
  int depth = 0, colour = 0, interlace = -1;
  auto pixels = read_png(*png, w, h, depth, colour, interlace);
  EXPECT_EQ(w, 3u);
  EXPECT_EQ(h, 2u);
  EXPECT_EQ(depth, 8);
  EXPECT_EQ(colour, 6);
  EXPECT_EQ(interlace, 0);
  EXPECT_EQ(pixels, decode_dds(dds)->pixels);

  auto not_dds = dds_to_png(std::string("PNG?"));
  ASSERT_FALSE(not_dds.ok());
  EXPECT_EQ(not_dds.error().to_string(), "not a DDS file");
  auto cut = dds_to_png(dds_fourcc(8, 8, "DXT5", std::string(40, '\0')));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().to_string(), "DDS decode: Not enough data to decode image!");
}

}  // namespace
}  // namespace vantrel::gamedata
