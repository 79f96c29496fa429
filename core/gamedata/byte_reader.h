// The read position over a whole game file in memory (bytes, length, position) that the
// primitives and space.bin readers share: little-endian loads that fail with "failed to fill
// whole buffer", moving the position to the end, when fewer bytes remain than a read needs.
#pragma once

#include "core/util/error.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vantrel::gamedata {

static_assert(std::endian::native == std::endian::little, "the game-file readers load little-endian numbers directly");

inline constexpr const char* kShortRead = "failed to fill whole buffer";

class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes, std::size_t position = 0)
      : bytes_(bytes), pos_(position) {}

  std::string_view bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  std::size_t position() const { return pos_; }
  // Bytes left after the position (0 at or past the end).
  std::size_t remaining() const { return pos_ >= bytes_.size() ? 0 : bytes_.size() - pos_; }
  bool at_end() const { return remaining() == 0; }
  void seek(std::size_t position) { pos_ = position; }

  // The next n bytes, or the short-read error (position then at the end).
  Result<std::string_view> take(std::uint64_t n) {
    if (n > remaining()) return short_read();
    std::string_view out = bytes_.substr(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return out;
  }
  Status skip(std::uint64_t n) {
    if (n > remaining()) return short_read();
    pos_ += static_cast<std::size_t>(n);
    return {};
  }
  Result<std::uint32_t> u32() {
    std::uint32_t v = 0;
    VT_TRY_STATUS(load(&v, 4));
    return v;
  }
  Result<float> f32() {
    std::uint32_t bits = 0;
    VT_TRY_STATUS(load(&bits, 4));
    float f = 0;
    std::memcpy(&f, &bits, 4);
    return f;
  }

 private:
  Error short_read() {
    pos_ = bytes_.size();
    return Error(kShortRead);
  }
  // Little-endian load of n bytes into the low bytes of *out.
  Status load(void* out, std::size_t n) {
    if (n > remaining()) return short_read();
    std::memcpy(out, bytes_.data() + pos_, n);
    pos_ += n;
    return {};
  }

  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// Reads a little-endian unsigned 32-bit number at an offset the caller has checked.
inline std::uint32_t load_u32le(const char* p) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, 4);
  return v;
}
inline std::uint16_t load_u16le(const char* p) {
  std::uint16_t v = 0;
  std::memcpy(&v, p, 2);
  return v;
}

}  // namespace vantrel::gamedata
