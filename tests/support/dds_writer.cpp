/*
 * Builds small DDS textures as byte strings: a common 128-byte header, patched at fixed offsets
 * for the pixel format, followed by the payload exactly as given. Nothing checks the payload's
 * size against the width and height.
 */
#include "tests/support/dds_writer.h"

namespace vantrel::testing {
namespace {

// Writes little-endian whatever the host's byte order; s must already reach off + 4 bytes.
void put_u32(std::string& s, std::size_t off, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) s[off + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

std::string header(std::uint32_t width, std::uint32_t height, std::uint32_t pf_flags) {
  std::string h(128, '\0');
  h.replace(0, 4, "DDS ");
  // The size field leaves out the four magic bytes: 128 - 4.
  put_u32(h, 4, 124);
  put_u32(h, 8, 0x1007);  // caps, height, width, pixel format
  put_u32(h, 12, height);
  put_u32(h, 16, width);
  put_u32(h, 76, 32);
  put_u32(h, 80, pf_flags);
  put_u32(h, 108, 0x1000);
  return h;
}

}  // namespace

std::string dds_fourcc(std::uint32_t width, std::uint32_t height, const std::string& fourcc,
                       const std::string& payload) {
  std::string h = header(width, height, 0x4);
  // fourcc needs at least four characters, since a shorter one would shrink the header and shift
  // the payload.
  h.replace(84, 4, fourcc.substr(0, 4));
  return h + payload;
}

std::string dds_dx10(std::uint32_t width, std::uint32_t height, std::uint32_t dxgi, const std::string& payload) {
  // The empty payload lets the 20-byte extension follow the header directly, so the pixel data
  // starts at byte 148.
  std::string h = dds_fourcc(width, height, "DX10", "");
  std::string ext(20, '\0');
  put_u32(ext, 0, dxgi);
  put_u32(ext, 4, 3);  // two-dimensional texture
  put_u32(ext, 12, 1);
  return h + ext + payload;
}

std::string dds_rgb(std::uint32_t width, std::uint32_t height, std::uint32_t bit_count, std::uint32_t r_mask,
                    std::uint32_t g_mask, std::uint32_t b_mask, std::uint32_t alpha_mask, const std::string& payload) {
  std::string h = header(width, height, alpha_mask ? 0x41u : 0x40u);
  put_u32(h, 88, bit_count);
  put_u32(h, 92, r_mask);
  put_u32(h, 96, g_mask);
  put_u32(h, 100, b_mask);
  put_u32(h, 104, alpha_mask);
  return h + payload;
}

std::string dds_solid_dxt1(std::uint16_t rgb565) {
  // Both endpoint colours are the same and the four index bytes stay zero, so all 16 pixels take
  // the first colour. 0xF800 gives 00 F8 00 F8, then zeros.
  std::string block(8, '\0');
  block[0] = static_cast<char>(rgb565 & 0xFF);
  block[1] = static_cast<char>(rgb565 >> 8);
  block[2] = block[0];
  block[3] = block[1];
  return dds_fourcc(4, 4, "DXT1", block);
}

}  // namespace vantrel::testing
