// DDS textures to RGBA bitmaps and PNG. Map of this file:
//   header reading ....................... little-endian fields, FourCC text
//   BC1 to BC5 blocks .................... colour_block, channel_block
//   BC7 blocks ........................... mode table, BitReader, partitions, bc7_block
//   uncompressed formats and decode_dds .. channel masks, the format switch
//   PNG writing .......................... encode_png, dds_to_png
#include "core/gamedata/dds.h"

#include <png.h>

#include <array>
#include <bit>
#include <csetjmp>
#include <cstring>
#include <optional>
#include <string>

#include "core/util/bytes.h"
#include "core/util/utf8.h"

namespace vantrel::gamedata {
namespace {

// Largest accepted side. At 16384 x 16384 the RGBA bitmap takes 16384 * 16384 * 4 = 2^30 bytes, so
// the size products below stay well inside 64 bits.
constexpr std::uint32_t kMaxSide = 16384;
constexpr std::size_t kHeaderSize = 128;
// The 128-byte header followed by 20 more bytes when the FourCC is "DX10"; pixel data starts after
// them.
constexpr std::size_t kDx10HeaderSize = 148;

// Does no bounds check: the caller must already know that off + 4 bytes are present, which is why
// decode_dds tests the size before each group of reads.
std::uint32_t u32_at(std::span<const std::uint8_t> d, std::size_t off) { return load_u32_le(d.data() + off); }

Error too_short() { return Error("DDS file too short"); }

// The four FourCC bytes as text, invalid UTF-8 replaced by U+FFFD.
std::string fourcc_text(const std::array<std::uint8_t, 4>& b) {
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// ---------------------------------------------------------------------------------------------
// BC1 to BC5

struct Rgb {
  std::uint8_t r, g, b;
};

// Widens 5- and 6-bit channels to 8 bits by repeating their top bits in the freed low bits, so
// both ends of the range are reached: red 31 gives 248 | 7 = 255, red 16 gives 128 | 4 = 132, and
// 0 stays 0.
Rgb unpack565(std::uint16_t c) {
  const std::uint8_t r = (c >> 11) & 0x1F, g = (c >> 5) & 0x3F, b = c & 0x1F;
  return {static_cast<std::uint8_t>((r << 3) | (r >> 2)), static_cast<std::uint8_t>((g << 2) | (g >> 4)),
          static_cast<std::uint8_t>((b << 3) | (b >> 2))};
}

// The colour half of a BC1/BC2/BC3 block into 16 RGBA texels. BC1 uses the three-colour mode
// with transparent black when the first endpoint is not greater than the second; BC2 and BC3
// always interpolate four colours.
void colour_block(const std::uint8_t* b, bool bc1, std::uint8_t out[16][4]) {
  const std::uint16_t c0 = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  const std::uint16_t c1 = static_cast<std::uint16_t>(b[2] | (b[3] << 8));
  const Rgb e0 = unpack565(c0), e1 = unpack565(c1);
  std::uint8_t pal[4][4] = {{e0.r, e0.g, e0.b, 255}, {e1.r, e1.g, e1.b, 255}, {}, {}};
  // The mode test compares the packed 16-bit values, not the expanded colours, and equal endpoints
  // fall to the three-colour branch. With c0 = 0xF800 (red) and c1 = 0x001F (blue), entries 2 and
  // 3 become (170, 0, 85) and (85, 0, 170). With the two swapped in a BC1 block, entry 2 is the
  // midpoint (127, 0, 127) and entry 3 is transparent.
  if (!bc1 || c0 > c1) {
    for (int ch = 0; ch < 3; ++ch) {
      pal[2][ch] = static_cast<std::uint8_t>((2 * pal[0][ch] + pal[1][ch]) / 3);
      pal[3][ch] = static_cast<std::uint8_t>((pal[0][ch] + 2 * pal[1][ch]) / 3);
    }
    pal[2][3] = pal[3][3] = 255;
  } else {
    for (int ch = 0; ch < 3; ++ch) pal[2][ch] = static_cast<std::uint8_t>((pal[0][ch] + pal[1][ch]) / 2);
    pal[2][3] = 255;
    pal[3][0] = pal[3][1] = pal[3][2] = pal[3][3] = 0;
  }
  // Two index bits per texel, row by row from the lowest bits: texel 5 (row 1, column 1) uses bits
  // 10 and 11.
  const std::uint32_t idx = static_cast<std::uint32_t>(b[4]) | (static_cast<std::uint32_t>(b[5]) << 8) |
                            (static_cast<std::uint32_t>(b[6]) << 16) | (static_cast<std::uint32_t>(b[7]) << 24);
  for (int i = 0; i < 16; ++i) std::memcpy(out[i], pal[(idx >> (2 * i)) & 3], 4);
}

// An 8-byte interpolated single-channel block (BC3 alpha, BC4, each half of BC5).
void channel_block(const std::uint8_t* b, std::uint8_t out[16]) {
  const unsigned a0 = b[0], a1 = b[1];
  std::uint8_t pal[8] = {static_cast<std::uint8_t>(a0), static_cast<std::uint8_t>(a1)};
  // The order of the endpoints picks the palette. 255 then 0 gives six steps between them, from 6
  // * 255 / 7 = 218 down to 255 / 7 = 36. 0 then 255, or two equal values, gives four steps (51,
  // 102, 153, 204 here) plus a fixed 0 and 255.
  if (a0 > a1) {
    for (unsigned i = 1; i < 7; ++i) pal[1 + i] = static_cast<std::uint8_t>(((7 - i) * a0 + i * a1) / 7);
  } else {
    for (unsigned i = 1; i < 5; ++i) pal[1 + i] = static_cast<std::uint8_t>(((5 - i) * a0 + i * a1) / 5);
    pal[6] = 0;
    pal[7] = 255;
  }
  // The six index bytes are joined into one number because 3-bit indices cross byte borders: texel
  // 5 uses bits 15 to 17, which lie in the second and third index bytes.
  std::uint64_t bits = 0;
  for (int k = 0; k < 6; ++k) bits |= static_cast<std::uint64_t>(b[2 + k]) << (8 * k);
  for (int i = 0; i < 16; ++i) out[i] = pal[(bits >> (3 * i)) & 7];
}

// ---------------------------------------------------------------------------------------------
// BC7

struct Bc7Mode {
  // Field widths in bits, apart from subsets, which is a count, and the two p-bit fields, which
  // are flags: one extra low bit per endpoint, or one shared by both endpoints of a subset. Zero
  // alpha_bits makes the block opaque, and zero index2_bits means colour and alpha share one index
  // set.
  int subsets, partition_bits, rotation_bits, selection_bits, colour_bits, alpha_bits, endpoint_pbits, shared_pbits,
      index_bits, index2_bits;
};

// The row number is the mode number, so the order matters. Each row must use exactly 128 bits: row
// 0 has 1 mode bit, 4 partition bits, 3 * 6 * 4 = 72 colour bits, 6 p-bits and 16 * 3 - 3 = 45
// index bits.
constexpr Bc7Mode kBc7Modes[8] = {
    {3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0}, {3, 6, 0, 0, 5, 0, 0, 0, 2, 0},
    {2, 6, 0, 0, 7, 0, 1, 0, 2, 0}, {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
    {1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0},
};

// Two-subset shapes: bit i tells the subset of texel i.
constexpr std::uint16_t kPartitions2[64] = {
    0xCCCC, 0x8888, 0xEEEE, 0xECC8, 0xC880, 0xFEEC, 0xFEC8, 0xEC80, 0xC800, 0xFFEC, 0xFE80, 0xE800, 0xFFE8,
    0xFF00, 0xFFF0, 0xF000, 0xF710, 0x008E, 0x7100, 0x08CE, 0x008C, 0x7310, 0x3100, 0x8CCE, 0x088C, 0x3110,
    0x6666, 0x366C, 0x17E8, 0x0FF0, 0x718E, 0x399C, 0xAAAA, 0xF0F0, 0x5A5A, 0x33CC, 0x3C3C, 0x55AA, 0x9696,
    0xA55A, 0x73CE, 0x13C8, 0x324C, 0x3BDC, 0x6996, 0xC33C, 0x9966, 0x0660, 0x0272, 0x04E4, 0x4E40, 0x2720,
    0xC936, 0x936C, 0x39C6, 0x639C, 0x9336, 0x9CC6, 0x817E, 0xE718, 0xCCF0, 0x0FCC, 0x7744, 0xEE22,
};

// Three-subset shapes, texel by texel.
constexpr std::uint8_t kPartitions3[64][16] = {
    {0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 1, 2, 2, 2, 2}, {0, 0, 0, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 2, 0, 0, 1, 2, 2, 1, 1, 2, 2, 1, 1}, {0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 1, 0, 1, 1, 1},
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2}, {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 2, 2},
    {0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1},
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}, {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2},
    {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2},
    {0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2, 0, 1, 1, 2}, {0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2},
    {0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2, 1, 2, 2, 2}, {0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0, 2, 2, 2, 0},
    {0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 2, 1, 1, 2, 2}, {0, 1, 1, 1, 0, 0, 1, 1, 2, 0, 0, 1, 2, 2, 0, 0},
    {0, 0, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2}, {0, 0, 2, 2, 0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 1, 1},
    {0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2, 0, 2, 2, 2}, {0, 0, 0, 1, 0, 0, 0, 1, 2, 2, 2, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2}, {0, 0, 0, 0, 1, 1, 0, 0, 2, 2, 1, 0, 2, 2, 1, 0},
    {0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1, 0, 0, 0, 0}, {0, 0, 1, 2, 0, 0, 1, 2, 1, 1, 2, 2, 2, 2, 2, 2},
    {0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1, 0, 1, 1, 0}, {0, 0, 0, 0, 0, 1, 1, 0, 1, 2, 2, 1, 1, 2, 2, 1},
    {0, 0, 2, 2, 1, 1, 0, 2, 1, 1, 0, 2, 0, 0, 2, 2}, {0, 1, 1, 0, 0, 1, 1, 0, 2, 0, 0, 2, 2, 2, 2, 2},
    {0, 0, 1, 1, 0, 1, 2, 2, 0, 1, 2, 2, 0, 0, 1, 1}, {0, 0, 0, 0, 2, 0, 0, 0, 2, 2, 1, 1, 2, 2, 2, 1},
    {0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 2, 2, 2}, {0, 2, 2, 2, 0, 0, 2, 2, 0, 0, 1, 2, 0, 0, 1, 1},
    {0, 0, 1, 1, 0, 0, 1, 2, 0, 0, 2, 2, 0, 2, 2, 2}, {0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0, 0, 1, 2, 0},
    {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0}, {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0},
    {0, 1, 2, 0, 2, 0, 1, 2, 1, 2, 0, 1, 0, 1, 2, 0}, {0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2, 0, 0, 1, 1},
    {0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0, 1, 1}, {0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2},
    {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1}, {0, 0, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2, 1, 1, 2, 2},
    {0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 2, 2, 0, 0, 1, 1}, {0, 2, 2, 0, 1, 2, 2, 1, 0, 2, 2, 0, 1, 2, 2, 1},
    {0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 0, 1, 0, 1}, {0, 0, 0, 0, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1},
    {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 2, 2}, {0, 2, 2, 2, 0, 1, 1, 1, 0, 2, 2, 2, 0, 1, 1, 1},
    {0, 0, 0, 2, 1, 1, 1, 2, 0, 0, 0, 2, 1, 1, 1, 2}, {0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2},
    {0, 2, 2, 2, 0, 1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2}, {0, 0, 0, 2, 1, 1, 1, 2, 1, 1, 1, 2, 0, 0, 0, 2},
    {0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2, 2, 1, 1, 2},
    {0, 1, 1, 0, 0, 1, 1, 0, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 2},
    {0, 0, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 0, 0, 2, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 1, 2},
    {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1}, {0, 2, 2, 2, 1, 2, 2, 2, 0, 2, 2, 2, 1, 2, 2, 2},
    {0, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, {0, 1, 1, 1, 2, 0, 1, 1, 2, 2, 0, 1, 2, 2, 2, 0},
};

// Anchor texel of the second subset of a two-subset shape, and of the second and third subsets
// of a three-subset shape (the first subset's anchor is always texel 0).
constexpr std::uint8_t kAnchor2[64] = {
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 2,  8, 2,  2, 8,
    8,  15, 2,  8,  2,  2,  8,  8,  2,  2,  15, 15, 6,  8,  2,  8,  15, 15, 2, 8,  2, 2,
    2,  15, 15, 6,  6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2, 15,
};
// An anchor's index is stored one bit short, so a wrong entry in these anchor tables would shift
// the reading of the indices that follow it in the block, not just spoil one texel.
constexpr std::uint8_t kAnchor3Second[64] = {
    3, 3,  15, 15, 8, 3,  15, 15, 8,  8, 6,  6, 6,  5,  3,  3,  3, 3,  8, 15, 3, 3, 6, 10, 5, 8,  8, 6,  8,  5,  15, 15,
    8, 15, 3,  5,  6, 10, 8,  15, 15, 3, 15, 5, 15, 15, 15, 15, 3, 15, 5, 5,  5, 8, 5, 10, 5, 10, 8, 13, 15, 12, 3,  3,
};
constexpr std::uint8_t kAnchor3Third[64] = {
    15, 8, 8, 3,  15, 15, 3,  8,  15, 15, 15, 15, 15, 15, 15, 8,  15, 8,  15, 3,  15, 8,
    15, 8, 3, 15, 6,  10, 15, 15, 10, 8,  15, 3,  15, 10, 10, 8,  9,  10, 6,  15, 8,  15,
    3,  6, 6, 8,  15, 3,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3,  15, 15, 8,
};

// Weights are in 64ths and run from 0 to 64, so the first and last index reproduce the endpoints
// exactly.
constexpr std::uint8_t kWeights2[4] = {0, 21, 43, 64};
constexpr std::uint8_t kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr std::uint8_t kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

// Takes the index widths found in kBc7Modes, 2, 3 or 4; the table returned has 2^bits entries, so
// the index must come from a field of that same width.
const std::uint8_t* weights_for(int bits) { return bits == 2 ? kWeights2 : bits == 3 ? kWeights3 : kWeights4; }

// Adding 32 rounds to nearest before the division by 64: from 0 to 255 at weight 21 the result is
// (21 * 255 + 32) >> 6 = 84.
std::uint8_t interpolate(unsigned e0, unsigned e1, unsigned w) {
  return static_cast<std::uint8_t>(((64 - w) * e0 + w * e1 + 32) >> 6);
}

// Reads a 128-bit block from its least significant bit up.
class BitReader {
 public:
  // Reads 16 bytes without a check; decode_blocks guarantees them.
  explicit BitReader(const std::uint8_t* b) {
    for (int k = 0; k < 8; ++k) {
      lo_ |= static_cast<std::uint64_t>(b[k]) << (8 * k);
      hi_ |= static_cast<std::uint64_t>(b[8 + k]) << (8 * k);
    }
  }
  // The first bit read becomes the lowest bit of the result. read(0) returns 0 and does not move,
  // which lets bc7_block read fields that a mode lacks without testing for them.
  unsigned read(int n) {
    unsigned v = 0;
    for (int i = 0; i < n; ++i) v |= bit(pos_++) << i;
    return v;
  }

 private:
  // Splits at bit 64 because shifting a 64-bit value by 64 or more is undefined. Positions past
  // the block read as 0.
  unsigned bit(int p) const {
    if (p >= 128) return 0;
    return static_cast<unsigned>(((p < 64 ? lo_ >> p : hi_ >> (p - 64))) & 1);
  }
  std::uint64_t lo_ = 0, hi_ = 0;
  int pos_ = 0;
};

unsigned subset_of(const Bc7Mode& m, unsigned partition, int texel) {
  if (m.subsets == 2) return (kPartitions2[partition] >> texel) & 1;
  if (m.subsets == 3) return kPartitions3[partition][texel];
  return 0;
}

// Tells whether a texel's index is stored without its top bit, which is then taken as 0. Each
// subset has one such texel, so the answer depends on the shape as well as on the mode.
bool is_anchor(const Bc7Mode& m, unsigned partition, int texel) {
  if (texel == 0) return true;
  if (m.subsets == 2) return texel == kAnchor2[partition];
  if (m.subsets == 3) return texel == kAnchor3Second[partition] || texel == kAnchor3Third[partition];
  return false;
}

// Decodes one 16-byte block in stream order: mode, shape, endpoints, p-bits, indices. BitReader
// keeps the position, so reads cannot be reordered or dropped without misreading everything after
// them.
void bc7_block(const std::uint8_t* b, std::uint8_t out[16][4]) {
  // The mode is the position of the lowest set bit of the first byte: 0x40 is mode 6, and any odd
  // byte is mode 0.
  int mode_index = 0;
  while (mode_index < 8 && !((b[0] >> mode_index) & 1)) ++mode_index;
  if (mode_index == 8) {  // reserved mode: transparent black
    std::memset(out, 0, 16 * 4);
    return;
  }
  const Bc7Mode& m = kBc7Modes[mode_index];
  BitReader br(b);
  // Steps over the mode's zero bits and the set bit that ends them, 7 bits for mode 6.
  br.read(mode_index + 1);
  // Cannot index outside the shape tables: a field of at most 6 bits stays below 64, and the 4-bit
  // field of mode 0 reaches only the first 16 shapes.
  const unsigned partition = br.read(m.partition_bits);
  const unsigned rotation = br.read(m.rotation_bits);
  const unsigned selection = br.read(m.selection_bits);

  // endpoints[subset * 2 + end][channel]
  unsigned ep[6][4] = {};
  const int ends = m.subsets * 2;
  // Endpoints are stored channel by channel: red of every endpoint, then green, then blue, and
  // alpha last where the mode has it.
  for (int ch = 0; ch < 3; ++ch)
    for (int e = 0; e < ends; ++e) ep[e][ch] = br.read(m.colour_bits);
  if (m.alpha_bits > 0)
    for (int e = 0; e < ends; ++e) ep[e][3] = br.read(m.alpha_bits);

  int cbits = m.colour_bits, abits = m.alpha_bits;
  // P-bits sit after all endpoint values, so they are gathered first and then appended as a new
  // lowest bit to every stored channel of their endpoint, alpha included.
  if (m.endpoint_pbits || m.shared_pbits) {
    unsigned pbit[6] = {};
    if (m.endpoint_pbits) {
      for (int e = 0; e < ends; ++e) pbit[e] = br.read(1);
    } else {
      // One bit serves both ends of a subset.
      for (int s = 0; s < m.subsets; ++s) pbit[2 * s] = pbit[2 * s + 1] = br.read(1);
    }
    for (int e = 0; e < ends; ++e) {
      for (int ch = 0; ch < 3; ++ch) ep[e][ch] = (ep[e][ch] << 1) | pbit[e];
      if (abits > 0) ep[e][3] = (ep[e][3] << 1) | pbit[e];
    }
    // The widths grow once, after the loop, to match the lengthened values; the expansion below
    // depends on them.
    ++cbits;
    if (abits > 0) ++abits;
  }
  // Widens each value to 8 bits by repeating its top bits: the 5-bit value 22 gives (22 << 3) |
  // (22 >> 2) = 181. The right shift needs a width of at least 4; with p-bits counted, the modes
  // give 5 to 8, and at 8 the value is unchanged. Without stored alpha the endpoint is set to 255.
  for (int e = 0; e < ends; ++e) {
    for (int ch = 0; ch < 3; ++ch) ep[e][ch] = (ep[e][ch] << (8 - cbits)) | (ep[e][ch] >> (2 * cbits - 8));
    ep[e][3] = abits > 0 ? (ep[e][3] << (8 - abits)) | (ep[e][3] >> (2 * abits - 8)) : 255;
  }

  unsigned idx[16] = {}, idx2[16] = {};
  // Each subset's anchor gives up one bit, so a mode with 3-bit indices and two subsets stores 16
  // * 3 - 2 = 46 index bits.
  for (int t = 0; t < 16; ++t) idx[t] = br.read(m.index_bits - (is_anchor(m, partition, t) ? 1 : 0));
  // The modes with a second index set have a single subset, so texel 0 is its only anchor.
  if (m.index2_bits > 0)
    for (int t = 0; t < 16; ++t) idx2[t] = br.read(m.index2_bits - (t == 0 ? 1 : 0));

  for (int t = 0; t < 16; ++t) {
    const unsigned s = subset_of(m, partition, t);
    const unsigned* e0 = ep[2 * s];
    const unsigned* e1 = ep[2 * s + 1];
    unsigned colour_index = idx[t], alpha_index = idx[t];
    int colour_index_bits = m.index_bits, alpha_index_bits = m.index_bits;
    // By default the first set drives colour and the second drives alpha; the selection bit
    // exchanges them. The width has to move with the index: in mode 4 the sets are 2 and 3 bits
    // wide, and a mismatch would look up the wrong weight table.
    if (m.index2_bits > 0) {
      if (selection) {
        colour_index = idx2[t];
        colour_index_bits = m.index2_bits;
      } else {
        alpha_index = idx2[t];
        alpha_index_bits = m.index2_bits;
      }
    }
    const unsigned cw = weights_for(colour_index_bits)[colour_index];
    const unsigned aw = weights_for(alpha_index_bits)[alpha_index];
    std::uint8_t px[4];
    for (int ch = 0; ch < 3; ++ch) px[ch] = interpolate(e0[ch], e1[ch], cw);
    px[3] = interpolate(e0[3], e1[3], aw);
    // Must follow interpolation, because the channel stored as alpha was blended with alpha's own
    // index. Rotation 1 exchanges alpha with red, 2 with green, 3 with blue, and 0 leaves the
    // texel alone.
    if (rotation >= 1 && rotation <= 3) std::swap(px[3], px[rotation - 1]);
    std::memcpy(out[t], px, 4);
  }
}

enum class BlockFormat { BC1, BC2, BC3, BC4, BC5, BC7 };

// Fills width x height RGBA pixels from ceil(width/4) x ceil(height/4) blocks.
Status decode_blocks(BlockFormat format, std::span<const std::uint8_t> blocks, std::uint32_t width,
                     std::uint32_t height, std::uint8_t* rgba) {
  const std::size_t block_size = (format == BlockFormat::BC1 || format == BlockFormat::BC4) ? 8 : 16;
  // Partial blocks at the right and bottom edges count as whole ones: a 5 x 5 image needs 2 x 2
  // blocks.
  const std::uint64_t bx = (static_cast<std::uint64_t>(width) + 3) / 4;
  const std::uint64_t by = (static_cast<std::uint64_t>(height) + 3) / 4;
  // The only bounds check for the input; the block decoders below read 8 or 16 bytes from p and
  // rely on it.
  if (bx * by * block_size > blocks.size()) return Error("Not enough data to decode image!");

  std::uint8_t texels[16][4];
  const std::uint8_t* p = blocks.data();
  for (std::uint64_t yb = 0; yb < by; ++yb) {
    // Blocks follow each other row by row with no padding, so p only ever moves forward by one
    // block.
    for (std::uint64_t xb = 0; xb < bx; ++xb, p += block_size) {
      switch (format) {
        case BlockFormat::BC1:
          colour_block(p, true, texels);
          break;
        case BlockFormat::BC2:
          // The colour half is the second 8 bytes. It must be decoded before the alpha loop, since
          // colour_block sets every alpha to 255.
          colour_block(p + 8, false, texels);
          for (int i = 0; i < 16; ++i) {
            // Four alpha bits per texel, the even texel in the low half of the byte. Multiplying
            // by 17 spreads 0 to 15 over 0 to 255: 8 becomes 136 and 15 becomes 255.
            const unsigned nibble = (p[i / 2] >> (4 * (i % 2))) & 0xF;
            texels[i][3] = static_cast<std::uint8_t>(nibble * 17);
          }
          break;
        case BlockFormat::BC3: {
          // Same layout as BC2, colour in the second half and written first, but the alpha half is
          // an interpolated channel.
          colour_block(p + 8, false, texels);
          std::uint8_t a[16];
          channel_block(p, a);
          for (int i = 0; i < 16; ++i) texels[i][3] = a[i];
          break;
        }
        // The single channel goes to red only, so the picture comes out in shades of red, not
        // grey.
        case BlockFormat::BC4: {
          std::uint8_t r[16];
          channel_block(p, r);
          for (int i = 0; i < 16; ++i) {
            texels[i][0] = r[i];
            texels[i][1] = texels[i][2] = 0;
            texels[i][3] = 255;
          }
          break;
        }
        // Two independent channels, red from the first half and green from the second. Blue is set
        // to 0, not computed from them.
        case BlockFormat::BC5: {
          std::uint8_t r[16], g[16];
          channel_block(p, r);
          channel_block(p + 8, g);
          for (int i = 0; i < 16; ++i) {
            texels[i][0] = r[i];
            texels[i][1] = g[i];
            texels[i][2] = 0;
            texels[i][3] = 255;
          }
          break;
        }
        case BlockFormat::BC7:
          bc7_block(p, texels);
          break;
      }
      // Copy the block's texels that fall inside the image.
      for (int ty = 0; ty < 4; ++ty) {
        // Edge blocks hold texels outside the image, and writing them would spill into the next
        // row or past the bitmap. In a 5-pixel-wide image the second block contributes only its
        // first column, x = 4.
        const std::uint64_t y = yb * 4 + ty;
        if (y >= height) break;
        for (int tx = 0; tx < 4; ++tx) {
          const std::uint64_t x = xb * 4 + tx;
          if (x >= width) break;
          std::memcpy(rgba + (y * width + x) * 4, texels[ty * 4 + tx], 4);
        }
      }
    }
  }
  return {};
}

struct Masks {
  // The field bits is the pixel size; the others select each channel's bits in the pixel value,
  // and 0 marks a channel that is absent.
  std::uint32_t bits = 0, r = 0, g = 0, b = 0, a = 0;
};

std::uint8_t scale_channel(std::uint32_t v, std::uint32_t mask) {
  // An absent channel reads as 255, which makes a pixel without alpha opaque. The test must come
  // first: a zero mask has 32 trailing zeros, and shifting a 32-bit value by 32 is undefined.
  if (mask == 0) return 255;
  const int s = std::countr_zero(mask);
  // Scales by the channel's own maximum and rounds down. With mask 0xF800 the shift is 11 and the
  // maximum 31, so a stored 16 gives 16 * 255 / 31 = 131.
  const std::uint32_t value = (v & mask) >> s;
  const std::uint32_t max = mask >> s;
  return static_cast<std::uint8_t>((value * 255u) / max);
}

Result<RgbaBitmap> decode_uncompressed(std::span<const std::uint8_t> data, std::size_t start, std::uint32_t width,
                                       std::uint32_t height, const Masks& m) {
  // Together with the division by 8 this limits a pixel to 2, 3 or 4 bytes, so it fits the 32-bit
  // value assembled below.
  if (m.bits < 16 || m.bits > 39) return make_error("unsupported DDS bit depth {}", m.bits);
  const std::size_t bpp = m.bits / 8;
  const std::uint64_t needed = static_cast<std::uint64_t>(width) * height * bpp;
  // The caller has checked that start is within the data; otherwise this subtraction would wrap to
  // a huge number.
  if (data.size() - start < needed) return too_short();
  RgbaBitmap bmp{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  const std::uint8_t* src = data.data() + start;
  std::uint8_t* dst = bmp.pixels.data();
  const std::size_t count = static_cast<std::size_t>(width) * height;
  // Pixels are read back to back, lowest byte first, with no gap between rows.
  for (std::size_t i = 0; i < count; ++i, src += bpp, dst += 4) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < bpp; ++k) v |= static_cast<std::uint32_t>(src[k]) << (8 * k);
    dst[0] = scale_channel(v, m.r);
    dst[1] = scale_channel(v, m.g);
    dst[2] = scale_channel(v, m.b);
    dst[3] = scale_channel(v, m.a);
  }
  return bmp;
}

}  // namespace

// Header offsets count from the "DDS " bytes. Size checks come in steps, each just before the
// fields it covers, so a truncated file fails at the first missing field. The format choice leaves
// either a block format or a set of masks, and start tells where the pixels begin.
Result<RgbaBitmap> decode_dds(std::span<const std::uint8_t> data) {
  if (data.size() < 4 || std::memcmp(data.data(), "DDS ", 4) != 0) return Error("not a DDS file");
  if (data.size() < 20) return too_short();
  // Height is stored before width.
  const std::uint32_t height = u32_at(data, 12);
  const std::uint32_t width = u32_at(data, 16);
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
    return make_error("bad DDS size {}x{}", width, height);
  if (data.size() < 84) return too_short();
  const std::uint32_t flags = u32_at(data, 80);
  std::array<std::uint8_t, 4> fourcc{};
  // In a file too short for the code the four bytes stay zero and match none of the names below.
  if (data.size() >= 88) std::memcpy(fourcc.data(), data.data() + 84, 4);
  const auto is = [&](const char* code) { return std::memcmp(fourcc.data(), code, 4) == 0; };

  // Left empty for uncompressed data, in which case masks holds the layout.
  std::optional<BlockFormat> block;
  Masks masks;
  std::size_t start = kHeaderSize;
  // Tested before the mask flag, so a header with both bits set is read by its FourCC.
  if (flags & 0x4) {
    if (is("DXT1"))
      block = BlockFormat::BC1;
    else if (is("DXT2") || is("DXT3"))
      block = BlockFormat::BC2;
    else if (is("DXT4") || is("DXT5"))
      block = BlockFormat::BC3;
    else if (is("ATI1") || is("BC4U"))
      block = BlockFormat::BC4;
    else if (is("ATI2") || is("BC5U"))
      block = BlockFormat::BC5;
    else if (is("DX10")) {
      // Covers only the format field at 128 to 131; the rest of the longer header is covered by
      // the check against start further down.
      if (data.size() < 132) return too_short();
      const std::uint32_t dxgi = u32_at(data, 128);
      start = kDx10HeaderSize;
      if (dxgi >= 70 && dxgi <= 72)
        block = BlockFormat::BC1;
      else if (dxgi >= 73 && dxgi <= 75)
        block = BlockFormat::BC2;
      else if (dxgi >= 76 && dxgi <= 78)
        block = BlockFormat::BC3;
      else if (dxgi >= 79 && dxgi <= 81)
        block = BlockFormat::BC4;
      else if (dxgi >= 82 && dxgi <= 84)
        block = BlockFormat::BC5;
      else if (dxgi >= 97 && dxgi <= 99)
        block = BlockFormat::BC7;
      else if (dxgi >= 27 && dxgi <= 29)
        masks = {32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000};
      else if (dxgi == 87 || dxgi == 91)
        masks = {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000};
      else if (dxgi == 88 || dxgi == 93)
        masks = {32, 0xFF0000, 0xFF00, 0xFF, 0};
      else
        return make_error("unsupported DDS format (DXGI {})", dxgi);
    } else {
      return make_error("unsupported DDS compression {}", fourcc_text(fourcc));
    }
  } else if (flags & 0x40) {
    const bool has_alpha = flags & 0x1;
    // The colour masks end at byte 104 and the alpha mask at 108, so the alpha bytes are required
    // only when the flag says they are used.
    if (data.size() < (has_alpha ? 108u : 104u)) return too_short();
    masks = {u32_at(data, 88), u32_at(data, 92), u32_at(data, 96), u32_at(data, 100),
             has_alpha ? u32_at(data, 104) : 0u};
  } else {
    return Error("unsupported DDS pixel format");
  }
  // Both paths below subtract start from the size, and this keeps that from wrapping.
  if (data.size() < start) return too_short();

  if (!block) return decode_uncompressed(data, start, width, height, masks);

  const std::size_t block_size = (*block == BlockFormat::BC1 || *block == BlockFormat::BC4) ? 8 : 16;
  // Counts the same blocks as decode_blocks, but before the bitmap is allocated, so a tiny file
  // with a large declared size costs no memory. Even a 1 x 1 BC1 image needs a whole 8-byte block.
  // Bytes after the first image are ignored.
  const std::uint64_t needed = ((width + 3ull) / 4) * ((height + 3ull) / 4) * block_size;
  if (data.size() - start < needed) return Error("DDS decode: Not enough data to decode image!");
  RgbaBitmap bmp{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  auto status = decode_blocks(*block, data.subspan(start), width, height, bmp.pixels.data());
  if (!status) return make_error("DDS decode: {}", status.error().message());
  return bmp;
}

namespace {

// Reached from libpng callbacks through both the I/O pointer and the error pointer. It must
// outlive the write struct, and out is borrowed from encode_png.
struct PngWriteState {
  std::vector<std::uint8_t>* out;
  std::string error;
  std::jmp_buf jump;
};

void png_write_bytes(png_structp png, png_bytep bytes, png_size_t n) {
  auto* st = static_cast<PngWriteState*>(png_get_io_ptr(png));
  st->out->insert(st->out->end(), bytes, bytes + n);
}

// The output is a vector, so there is nothing to flush. A null callback instead would make libpng
// fall back to its stdio flush and treat the state as a FILE.
void png_flush_nothing(png_structp) {}

// libpng requires that an error handler never returns. The message is copied before the jump, and
// control resumes at the setjmp in write_png_rows.
void png_fail(png_structp png, png_const_charp message) {
  auto* st = static_cast<PngWriteState*>(png_get_error_ptr(png));
  st->error = message ? message : "unknown error";
  std::longjmp(st->jump, 1);
}

void png_warn_nothing(png_structp, png_const_charp) {}

// Runs the libpng calls; no object with a destructor lives in this frame across setjmp.
bool write_png_rows(PngWriteState* st, png_structp png, png_infop info, std::uint32_t width, std::uint32_t height,
                    png_bytepp rows) {
  // Returns 0 when first called and 1 after png_fail jumps back, so it has to come before the
  // libpng calls that can fail.
  if (setjmp(st->jump)) return false;
  png_set_write_fn(png, st, png_write_bytes, png_flush_nothing);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP | PNG_FILTER_AVG | PNG_FILTER_PAETH);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png(const RgbaBitmap& bitmap) {
  // The row pointers below are computed from width and height alone, so the pixel buffer must
  // match them exactly.
  if (bitmap.width == 0 || bitmap.height == 0 ||
      bitmap.pixels.size() != static_cast<std::size_t>(bitmap.width) * bitmap.height * 4)
    return Error("PNG encoding failed: bad bitmap size");
  std::vector<std::uint8_t> out;
  PngWriteState st{&out, {}, {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &st, png_fail, png_warn_nothing);
  if (!png) return Error("PNG encoding failed: out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return Error("PNG encoding failed: out of memory");
  }
  // Built here and not in write_png_rows, because a longjmp over a live vector would skip its
  // destructor.
  std::vector<png_bytep> rows(bitmap.height);
  const std::size_t stride = static_cast<std::size_t>(bitmap.width) * 4;
  // libpng takes non-const row pointers, but writing only reads through them.
  for (std::uint32_t y = 0; y < bitmap.height; ++y) rows[y] = const_cast<png_bytep>(bitmap.pixels.data() + y * stride);
  const bool ok = write_png_rows(&st, png, info, bitmap.width, bitmap.height, rows.data());
  // Runs on success and on failure alike, before the result is looked at, so the error return
  // cannot leak the structs.
  png_destroy_write_struct(&png, &info);
  if (!ok) return make_error("PNG encoding failed: {}", st.error);
  return out;
}

Result<std::vector<std::uint8_t>> dds_to_png(std::span<const std::uint8_t> data) {
  VT_TRY(auto bitmap, decode_dds(data));
  return encode_png(bitmap);
}

}  // namespace vantrel::gamedata
