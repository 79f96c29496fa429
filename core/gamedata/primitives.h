// The .primitives container (named sections of vertex and index data) as the map geometry reads
// it: the section table, vertex positions and triangle indices. The container's building blocks
// (magic, table entries, 64-byte format names) are shared with the armour side's own reader.
#pragma once

#include "core/gamedata/byte_reader.h"
#include "core/util/error.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::gamedata {

// The first four bytes of a primitives file (bytes 65 4E A1 42).
inline constexpr std::uint32_t kPrimitivesMagic = 0x42A14E65;

// A byte count rounded up to a multiple of 4 (sections and names are padded to it).
inline constexpr std::uint64_t pad4(std::uint64_t n) { return (n + 3) & ~std::uint64_t{3}; }

// The name in a 64-byte (or shorter) format-name field: the bytes before the first NUL (all of
// them when there is none), as UTF-8 with invalid sequences replaced by U+FFFD.
std::string read_format_name(std::string_view field);

// One section-table entry: the section's data size and its name. Reads the data size, skips the
// 16 bytes it does not use, then the name length and the name (lossy UTF-8); the name's filler
// is left to the caller. Short data gives "failed to fill whole buffer".
struct SectionEntry {
  std::uint32_t size = 0;
  std::uint32_t name_length = 0;
  std::string name;
};
Result<SectionEntry> read_section_entry(ByteReader& reader);

struct SectionSpan {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};
// Section name to (offset, size); a later entry of the same name replaces the earlier one.
using PrimitivesFile = std::map<std::string, SectionSpan>;

struct Position {
  float x = 0, y = 0, z = 0;
};
using Triangle = std::array<std::uint32_t, 3>;

// The section table at the end of the file. Errors: "Primitives file too small" (under 8 bytes),
// "Invalid primitives magic: {8 hex digits}", "failed to fill whole buffer" (a table that runs
// past the file), and "Section '{}' lies outside the file" for a section whose data would.
Result<PrimitivesFile> read_primitives_sections(std::string_view bytes);
// The 64-byte format name at the position (advanced by 64).
Result<std::string> read_vertex_header(ByteReader& reader);
// The x, y, z of every vertex of the named vertex section (a second header after "BPVT").
// Errors: "Section '{}' not found in primitives", "Vertex stride {} too small for positions",
// "failed to fill whole buffer".
Result<std::vector<Position>> read_vertex_positions(std::string_view bytes, std::string_view section);
// The triangles of the named index section ("list" 16-bit, "list32" 32-bit indices). Errors as
// above and "Unknown index type: {}".
Result<std::vector<Triangle>> read_triangle_indices(std::string_view bytes, std::string_view section);

}  // namespace vantrel::gamedata
