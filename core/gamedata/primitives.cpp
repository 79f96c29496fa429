/*
 * Reads a primitives file held in memory from its end: the last four bytes give the length of the
 * section table that stands just before them. The table holds sizes and names but no offsets, so
 * read_primitives_sections derives each offset by adding up the padded sizes in table order. The
 * vertex and index readers take the whole file and a section name, parse the table anew on each
 * call and then work on a view of that one section. What they return is copied out, so it does not
 * depend on the caller's bytes.
 */
#include "core/gamedata/primitives.h"

#include "core/util/utf8.h"

#include <fmt/format.h>

#include <algorithm>

namespace vantrel::gamedata {

std::string read_format_name(std::string_view field) {
  const auto nul = field.find('\0');
  return utf8_lossy(nul == std::string_view::npos ? field : field.substr(0, nul));
}

Result<SectionEntry> read_section_entry(ByteReader& reader) {
  SectionEntry entry;
  VT_TRY(entry.size, reader.u32());
  VT_TRY_STATUS(reader.skip(16));
  VT_TRY(entry.name_length, reader.u32());
  VT_TRY(auto name, reader.take(entry.name_length));
  entry.name = utf8_lossy(name);
  return entry;
}

Result<PrimitivesFile> read_primitives_sections(std::string_view bytes) {
  if (bytes.size() < 8) return Error("Primitives file too small");
  if (load_u32le(bytes.data()) != kPrimitivesMagic) {
    std::string hex;
    for (int i = 0; i < 4; ++i) hex += fmt::format("{:02x}", static_cast<unsigned char>(bytes[i]));
    return make_error("Invalid primitives magic: {}", hex);
  }
  // The table ends where this length field begins. In a 100-byte file with a table length of 28,
  // reading starts at 100 - 4 - 28 = 68 and the table fills bytes 68 to 95.
  const std::uint32_t table_length = load_u32le(bytes.data() + bytes.size() - 4);
  PrimitivesFile sections;
  if (table_length == 0) return sections;
  if (table_length > bytes.size() - 4) return Error(kShortRead);
  ByteReader reader(bytes, bytes.size() - 4 - table_length);
  std::uint64_t offset = 4;
  // Signed, and compared with zero rather than tested for being positive: an entry that overshoots
  // the table length makes it negative, it can then never return to zero, and the loop goes on
  // until a read runs out of bytes and gives the error.
  std::int64_t remaining = table_length;
  while (remaining != 0) {
    VT_TRY(auto entry, read_section_entry(reader));
    // A 5-byte name is padded to 8, so the filler is 3 and the whole entry takes 24 + 5 + 3 = 32
    // bytes; the 24 are the two 4-byte lengths and the 16 skipped bytes.
    const std::uint64_t filler = pad4(entry.name_length) - entry.name_length;
    VT_TRY_STATUS(reader.skip(filler));
    sections[std::move(entry.name)] = SectionSpan{offset, entry.size};
    // Data starts at 4, after the magic. A first section of 10 bytes is padded to 12, so the next
    // starts at 16, while its span keeps the unpadded 10. The sum must also advance for an entry
    // whose name is repeated, or all later offsets would shift.
    offset += pad4(entry.size);
    remaining -= static_cast<std::int64_t>(24 + entry.name_length + filler);
  }
  // Offsets come from the running sum alone: a section reaching past the file is refused here
  // rather than read.
  for (const auto& [name, span] : sections) {
    if (span.offset + span.size > bytes.size()) return make_error("Section '{}' lies outside the file", name);
  }
  return sections;
}

Result<std::string> read_vertex_header(ByteReader& reader) {
  VT_TRY(auto field, reader.take(64));
  return read_format_name(field);
}

namespace {

// The result is a view into `bytes`, valid only as long as they are. The substr stays in range
// because read_primitives_sections has already refused any listed span that ends past the file.
Result<std::string_view> section_bytes(std::string_view bytes, std::string_view name) {
  VT_TRY(auto sections, read_primitives_sections(bytes));
  const auto it = sections.find(std::string(name));
  if (it == sections.end()) return make_error("Section '{}' not found in primitives", name);
  return bytes.substr(static_cast<std::size_t>(it->second.offset), static_cast<std::size_t>(it->second.size));
}

// Bytes per vertex of the formats the map geometry knows; 0 for any other name.
std::uint64_t known_stride(std::string_view format) {
  if (format == "xyznuv") return 24;
  if (format == "xyznuvtb") return 32;
  if (format == "set3/xyznuvpc") return 24;
  if (format == "xyznuviiiwwtb") return 37;
  if (format == "set3/xyznuvtbpc") return 32;
  if (format == "set3/xyznuviiiwwtbpc") return 40;
  return 0;
}

// How many records of `stride` bytes, each needing its first `need` bytes, fit into `room`.
std::uint64_t fitting(std::uint64_t room, std::uint64_t stride, std::uint64_t need) {
  // The last record needs only `need` bytes, not a full stride. With room 100, stride 24 and need
  // 12 this gives 88 / 24 + 1 = 4: the record at 72 ends its needed part at 84, while one at 96
  // would need 108.
  if (room < need || stride == 0) return 0;
  return (room - need) / stride + 1;
}

}  // namespace

Result<std::vector<Position>> read_vertex_positions(std::string_view bytes, std::string_view section) {
  VT_TRY(auto data, section_bytes(bytes, section));
  ByteReader reader(data);
  VT_TRY(auto format, read_vertex_header(reader));
  VT_TRY(std::uint32_t count, reader.u32());
  std::uint64_t header = 68;
  // The second header replaces both the format and the count, and the vertices then start after
  // two blocks of 64 + 4 bytes, at 136 instead of 68.
  if (format.size() >= 4 && format.starts_with("BPVT")) {
    VT_TRY(format, read_vertex_header(reader));
    VT_TRY(count, reader.u32());
    header = 136;
  }
  std::vector<Position> positions;
  // Must come before the stride is worked out, which divides by the count.
  if (count == 0) return positions;
  std::uint64_t stride = known_stride(format);
  if (stride == 0) {
    // An unlisted format gets its stride from the space it fills: 1000 bytes after the header and
    // a count of 25 give 40. A remainder is dropped by the division.
    stride = (data.size() - header) / count;
    if (stride < 12) return make_error("Vertex stride {} too small for positions", stride);
  }
  // The count comes from the file, so the reservation is capped by what the section can hold; a
  // count that is too large then ends in the short-read error below instead of a huge allocation.
  positions.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, fitting(data.size() - header, stride, 12))));
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = header + i * stride;
    if (at + 12 > data.size()) return Error(kShortRead);
    const char* p = data.data() + at;
    Position v;
    std::memcpy(&v.x, p, 4);
    std::memcpy(&v.y, p + 4, 4);
    std::memcpy(&v.z, p + 8, 4);
    positions.push_back(v);
  }
  return positions;
}

Result<std::vector<Triangle>> read_triangle_indices(std::string_view bytes, std::string_view section) {
  VT_TRY(auto data, section_bytes(bytes, section));
  ByteReader reader(data);
  VT_TRY(auto format, read_vertex_header(reader));
  std::uint64_t width = 0;
  if (format == "list") width = 2;
  else if (format == "list32") width = 4;
  else return make_error("Unknown index type: {}", format);
  VT_TRY(std::uint32_t count, reader.u32());
  VT_TRY_STATUS(reader.skip(4));  // the group count, present but not used here
  std::vector<Triangle> triangles;
  if (count < 3) return triangles;
  // Indices that do not fill a triangle are ignored: a count of 8 gives 2 triangles and leaves the
  // last two indices unread.
  const std::uint64_t triangle_count = count / 3;
  const std::uint64_t step = 3 * width;
  triangles.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(triangle_count, reader.remaining() / step)));
  for (std::uint64_t t = 0; t < triangle_count; ++t) {
    // Each take advances by 6 or 12 bytes, starting at byte 72 of the section. If one falls short
    // the whole call fails, and no partial list is returned.
    VT_TRY(auto raw, reader.take(step));
    Triangle tri{};
    for (int k = 0; k < 3; ++k) {
      if (width == 2) tri[k] = load_u16le(raw.data() + 2 * k);
      else tri[k] = load_u32le(raw.data() + 4 * k);
    }
    triangles.push_back(tri);
  }
  return triangles;
}

}  // namespace vantrel::gamedata
