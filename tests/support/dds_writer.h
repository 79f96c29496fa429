// Test fixtures: DDS files built in code (legacy FourCC, DX10 and uncompressed RGB headers).
#pragma once

#include <cstdint>
#include <string>

namespace vantrel::testing {

// A 128-byte header with the FourCC flag and the given FourCC, followed by the payload.
std::string dds_fourcc(std::uint32_t width, std::uint32_t height, const std::string& fourcc,
                       const std::string& payload);
// FourCC "DX10" with the 20-byte extension header naming the DXGI format, then the payload.
std::string dds_dx10(std::uint32_t width, std::uint32_t height, std::uint32_t dxgi, const std::string& payload);
// An uncompressed RGB header (flag 0x40, plus 0x1 when alpha_mask is not 0) with bit count and masks.
std::string dds_rgb(std::uint32_t width, std::uint32_t height, std::uint32_t bit_count, std::uint32_t r_mask,
                    std::uint32_t g_mask, std::uint32_t b_mask, std::uint32_t alpha_mask, const std::string& payload);
// A 4x4 DXT1 texture of one colour (RGB565).
std::string dds_solid_dxt1(std::uint16_t rgb565);

}  // namespace vantrel::testing
