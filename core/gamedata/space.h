// The sized arrays that make up most sections of a map's space.bin, and its water section
// "BWWa". Every read is checked against the bytes actually there before anything is copied.
#pragma once

#include "core/gamedata/byte_reader.h"
#include "core/util/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::gamedata {

// One sized array: element size, element count and the elem_size × count element bytes.
struct SizedArray {
  std::uint32_t elem_size = 0;
  std::uint32_t count = 0;
  std::string data;

  std::string_view element(std::size_t i) const {
    return std::string_view(data).substr(i * elem_size, elem_size);
  }
};

// The sized array at the position (advanced past it); "failed to fill whole buffer" with the
// position at the end when the header or the elements are not all there.
Result<SizedArray> read_sized_array(ByteReader& reader);

// One water element: the ten floats taken from element offsets 212, 220, 224, 228, 0, 8, 12, 20,
// 4 and 232 (the last 0 for elements shorter than 236 bytes).
struct WaterPlane {
  std::optional<std::string> name;  // never set by this reader
  float f212 = 0, f220 = 0, f224 = 0, f228 = 0;
  float f0 = 0, f8 = 0, f12 = 0, f20 = 0, f4 = 0;
  float f232 = 0;
};

// The water elements of the "BWWa" section at `offset`. Error "BWWa elem_size {} too small for
// position+size" for elements under 176 bytes, or under 232 bytes when there are any.
Result<std::vector<WaterPlane>> read_water_section(std::string_view space_bin, std::uint64_t offset);

}  // namespace vantrel::gamedata
