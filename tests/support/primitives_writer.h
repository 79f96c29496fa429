// Test fixtures: .primitives files (sections with their table at the end) and their vertex and
// index sections.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::testing {

struct PrimitivesSection {
  std::string name;
  std::string data;
};

// Magic, the sections' data each padded to 4 bytes, the table (size, 16 unused bytes, name
// length, name, filler) and its length.
std::string build_primitives(const std::vector<PrimitivesSection>& sections);

// A 64-byte format-name field (NUL-padded; a 64-byte name fills it without a NUL).
std::string format_field(const std::string& name);
// A vertex section: format name, count, then each position padded to `stride` bytes. With a
// non-empty `second_format` the first name is "BPVT" and a second header follows.
std::string vertex_section(const std::string& format, std::uint32_t count,
                           const std::vector<std::array<float, 3>>& positions, std::size_t stride,
                           const std::string& second_format = {});
// A vertex section of 24-byte vertices (position, 4 bytes of packed normal, u, v) with the
// format name, or with "BPVT" and a second header when `bpvt` is set.
std::string uv_vertex_section(const std::string& format, const std::vector<std::array<float, 3>>& positions,
                              const std::vector<std::array<float, 2>>& uvs, bool bpvt = false);
// An index section: format name, index count, group count, the indices (2 or 4 bytes each).
std::string index_section(const std::string& format, const std::vector<std::uint32_t>& indices,
                          std::uint32_t groups = 0);
// One primitive-group record: start index, triangle count, start vertex, a fourth unused value.
using PrimitiveGroupRecord = std::array<std::uint32_t, 4>;
// An index section followed by its primitive-group records (the group count is theirs).
std::string index_section(const std::string& format, const std::vector<std::uint32_t>& indices,
                          const std::vector<PrimitiveGroupRecord>& groups);

}  // namespace vantrel::testing
