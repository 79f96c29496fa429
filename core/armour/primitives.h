// The .primitives container as the armour side reads it: the section table, the resolution of a
// render set's section names against it, and the vertex positions, indices and primitive groups
// of one section. Built over the container core of core/gamedata/primitives.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/gamedata/primitives.h"
#include "core/util/error.h"

namespace vantrel::armour {

// Section name to (offset, size) within the file; a name given twice keeps its later entry.
// Offsets and sizes are not compared with the file's length here.
using SectionTable = std::unordered_map<std::string, gamedata::SectionSpan>;

// Errors "primitives file too small", "bad section table", "bad section name".
Result<SectionTable> read_section_table(std::string_view bytes);

// The section a render set means by `wanted` ("vertices" or "indices" for `kind`), when the name
// in the .visual does not match the table exactly; none when nothing fits.
std::optional<gamedata::SectionSpan> resolve_section(const SectionTable& table, std::string_view wanted,
                                                     std::string_view kind, std::size_t render_sets);

// The bytes of a section, or none when it reaches past the end of the file.
std::optional<std::string_view> section_bytes(std::string_view file, const gamedata::SectionSpan& span);

// x, y, z of every vertex. Errors "vertices truncated", "no vertices", "unknown vertex format {}",
// "vertex {} truncated".
Result<std::vector<float>> read_vertex_section(std::string_view section);

struct PrimitiveGroup {
  std::uint32_t start_index = 0;
  std::uint32_t triangles = 0;
  std::uint32_t start_vertex = 0;
  std::uint32_t unused = 0;
};

struct IndexSection {
  std::vector<std::uint32_t> indices;
  std::vector<PrimitiveGroup> groups;
};

// "list32" gives 32-bit indices, any other format name 16-bit ones. Errors "indices truncated",
// "groups truncated".
Result<IndexSection> read_index_section(std::string_view section);

}  // namespace vantrel::armour
