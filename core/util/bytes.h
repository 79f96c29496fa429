// Little-endian numbers read from a byte position that the caller has checked holds them (the
// replay container, the packet stream and its packets, DDS headers).
#pragma once

#include <cstdint>
#include <cstring>

namespace vantrel {

inline std::uint16_t load_u16_le(const void* at) {
  const auto* p = static_cast<const unsigned char*>(at);
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t load_u32_le(const void* at) {
  const auto* p = static_cast<const unsigned char*>(at);
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

inline std::uint64_t load_u64_le(const void* at) {
  const auto* p = static_cast<const unsigned char*>(at);
  return std::uint64_t{load_u32_le(p)} | (std::uint64_t{load_u32_le(p + 4)} << 32);
}

inline float load_f32_le(const void* at) {
  const std::uint32_t bits = load_u32_le(at);
  float f = 0;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace vantrel
