/*
 * Builds a sectioned geometry file and the vertex and index sections that can go into it. The
 * section builders return plain bytes, which a caller wraps with a name and hands to
 * build_primitives; the data goes first and the table last, followed by the table's length, so a
 * reader finds the table from the end of the file. Integers are written byte by byte, while floats
 * are copied in the host's byte order.
 */
#include "tests/support/primitives_writer.h"

#include <cstring>

namespace vantrel::testing {
namespace {

void put32(std::string& out, std::uint32_t v, bool big = false) {
  for (int i = 0; i < 4; ++i) {
    const int shift = big ? 8 * (3 - i) : 8 * i;
    out += static_cast<char>((v >> shift) & 0xff);
  }
}
void put_float(std::string& out, float f) {
  char raw[4];
  std::memcpy(raw, &f, 4);
  out.append(raw, 4);
}

}  // namespace

std::string build_primitives(const std::vector<PrimitivesSection>& sections) {
  std::string out;
  put32(out, 0x42A14E65);
  std::string table;
  for (const auto& s : sections) {
    out += s.data;
    // The outer modulo turns a filler of 4 into 0: 5 bytes get 3 more, 8 bytes get none. The table
    // records the size before padding, so a reader must round it up to reach the next section.
    out.append((4 - s.data.size() % 4) % 4, '\0');
    put32(table, static_cast<std::uint32_t>(s.data.size()));
    table.append(16, '\0');
    put32(table, static_cast<std::uint32_t>(s.name.size()));
    table += s.name;
    table.append((4 - s.name.size() % 4) % 4, '\0');
  }
  out += table;
  put32(out, static_cast<std::uint32_t>(table.size()));
  return out;
}

std::string format_field(const std::string& name) {
  // Cutting to 64 first keeps the unsigned subtraction below from wrapping.
  std::string field = name.substr(0, 64);
  field.append(64 - field.size(), '\0');
  return field;
}

std::string vertex_section(const std::string& format, std::uint32_t count,
                           const std::vector<std::array<float, 3>>& positions, std::size_t stride,
                           const std::string& second_format) {
  std::string out;
  if (second_format.empty()) {
    out += format_field(format);
    put32(out, count);
  } else {
    // The prefix shares the 64-byte field with the format name, and this first header carries a
    // count of 0; the real count stands in the second.
    out += format_field("BPVT" + format);
    put32(out, 0);
    out += format_field(second_format);
    put32(out, count);
  }
  for (const auto& p : positions) {
    std::string vertex;
    for (float f : p) put_float(vertex, f);
    // A position takes 12 bytes, so a stride of 12 or less adds nothing and a stride of 32 adds 20
    // filler bytes.
    if (stride > vertex.size()) vertex.append(stride - vertex.size(), '\x7f');
    out += vertex;
  }
  return out;
}

std::string uv_vertex_section(const std::string& format, const std::vector<std::array<float, 3>>& positions,
                              const std::vector<std::array<float, 2>>& uvs, bool bpvt) {
  const auto count = static_cast<std::uint32_t>(positions.size());
  std::string out;
  if (bpvt) {
    out += format_field("BPVT" + format);
    put32(out, 0);
  }
  out += format_field(format);
  put32(out, count);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    for (float f : positions[i]) put_float(out, f);
    put32(out, 0x7f7f7f7f);
    // Positions alone decide the vertex count: missing uvs become 0,0 and surplus ones are
    // ignored.
    const std::array<float, 2> uv = i < uvs.size() ? uvs[i] : std::array<float, 2>{0, 0};
    put_float(out, uv[0]);
    put_float(out, uv[1]);
  }
  return out;
}

std::string index_section(const std::string& format, const std::vector<std::uint32_t>& indices, std::uint32_t groups) {
  std::string out = format_field(format);
  put32(out, static_cast<std::uint32_t>(indices.size()));
  put32(out, groups);
  // Only the exact name "list32" gives four bytes per index. Any other name keeps the low 16 bits,
  // so 70000 is written as 4464.
  const bool wide = format == "list32";
  for (auto i : indices) {
    out += static_cast<char>(i & 0xff);
    out += static_cast<char>((i >> 8) & 0xff);
    if (wide) {
      out += static_cast<char>((i >> 16) & 0xff);
      out += static_cast<char>((i >> 24) & 0xff);
    }
  }
  return out;
}

std::string index_section(const std::string& format, const std::vector<std::uint32_t>& indices,
                          const std::vector<PrimitiveGroupRecord>& groups) {
  // Taking the count from the vector keeps header and records in agreement. The records follow the
  // indices without padding: after three 2-byte indices they start at 64 + 8 + 6 = 78.
  std::string out = index_section(format, indices, static_cast<std::uint32_t>(groups.size()));
  for (const auto& g : groups) {
    for (std::uint32_t v : g) put32(out, v);
  }
  return out;
}

}  // namespace vantrel::testing
