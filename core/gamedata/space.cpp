/*
 * Reads a counted array of fixed-size elements into its own copy, then picks single floats out of
 * each water element by byte offset.
 */
#include "core/gamedata/space.h"

#include <cstring>

namespace vantrel::gamedata {

Result<SizedArray> read_sized_array(ByteReader& reader) {
  SizedArray array;
  VT_TRY(array.elem_size, reader.u32());
  VT_TRY(array.count, reader.u32());
  // Multiplied in 64 bits, since the product of two 32-bit values from the file can exceed 32
  // bits.
  const std::uint64_t bytes = std::uint64_t{array.elem_size} * array.count;
  VT_TRY(auto data, reader.take(bytes));  // checked before anything is copied
  array.data.assign(data);
  return array;
}

Result<std::vector<WaterPlane>> read_water_section(std::string_view space_bin, std::uint64_t offset) {
  // An offset past the end is clamped to the end, so it fails as a short read in read_sized_array.
  ByteReader reader(space_bin, offset > space_bin.size() ? space_bin.size() : static_cast<std::size_t>(offset));
  VT_TRY(auto array, read_sized_array(reader));
  std::vector<WaterPlane> planes;
  const auto too_small = [&] {
    return make_error("BWWa elem_size {} too small for position+size", array.elem_size);
  };
  if (array.elem_size < 176) return too_small();
  if (array.count == 0) return planes;
  // 232 is the end of the last float each element must have, at 228 + 4; the float at 232 is
  // optional and needs 236.
  if (array.elem_size < 232) return too_small();
  planes.reserve(array.count);
  for (std::size_t i = 0; i < array.count; ++i) {
    const char* e = array.data.data() + i * array.elem_size;
    const auto at = [e](std::size_t off) {
      float f = 0;
      std::memcpy(&f, e + off, 4);
      return f;
    };
    WaterPlane plane;
    plane.f212 = at(212);
    plane.f220 = at(220);
    plane.f224 = at(224);
    plane.f228 = at(228);
    plane.f0 = at(0);
    plane.f8 = at(8);
    plane.f12 = at(12);
    plane.f20 = at(20);
    plane.f4 = at(4);
    plane.f232 = array.elem_size >= 236 ? at(232) : 0.0f;
    planes.push_back(plane);
  }
  return planes;
}

}  // namespace vantrel::gamedata
