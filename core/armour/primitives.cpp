/*
 * Parses a primitives file held in memory in steps: read_section_table() finds where each section
 * lies, resolve_section() matches a render set's name to one of them, section_bytes() cuts it out,
 * and the two section readers decode vertices or indices from that cut. The table's spans are
 * unchecked, so section_bytes() has to come between the table and the readers. Nothing is shared
 * between the calls. Counts and lengths are widened to 64 bits and compared with the bytes at hand
 * before anything is sized by them.
 */
#include "core/armour/primitives.h"

#include <fmt/format.h>

#include <cstring>

#include "core/gamedata/byte_reader.h"
#include "core/util/text.h"

namespace vantrel::armour {

using gamedata::ByteReader;
using gamedata::load_u32le;
using gamedata::pad4;
using gamedata::SectionSpan;

// The table sits at the end, followed by its own length in the last 4 bytes. In a file of 100
// bytes with a length of 36 it runs from byte 60 to byte 96.
Result<SectionTable> read_section_table(std::string_view bytes) {
  if (bytes.size() < 8) return Error("primitives file too small");
  const std::uint64_t size = bytes.size();
  const std::uint64_t table_length = load_u32le(bytes.data() + size - 4);
  // Must come before the start of the table is computed, as the unsigned subtraction below would
  // wrap.
  if (size < table_length + 4) return Error("bad section table");
  SectionTable table;
  std::uint64_t p = size - 4 - table_length;
  // The table gives sizes but no offsets, so these are summed up. Data starts after the first 4
  // bytes and each section is padded to a multiple of 4: sizes 10 and 8 lie at offsets 4 and 16.
  std::uint64_t offset = 4;
  while (p + 24 <= size - 4) {
    ByteReader reader(bytes, static_cast<std::size_t>(p));
    auto entry = gamedata::read_section_entry(reader);
    if (!entry.ok()) return Error("bad section name");
    table[std::move(entry->name)] = SectionSpan{offset, entry->size};
    offset += pad4(entry->size);
    // An entry is 24 fixed bytes and the padded name, so a 10-byte name moves on by 36. Fewer than
    // 24 bytes left over end the loop without an error.
    p += 24 + pad4(entry->name_length);
  }
  return table;
}

namespace {

std::string normalised(std::string_view name) {
  std::string out = to_lower_ascii(name);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::string_view last_piece(std::string_view name) {
  const auto slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace

// Goes from strict to loose and stops at the first fit: the exact name, then the name without
// regard to case, slash direction or folder, then a section of the right kind that contains the
// stem, and last the only section of that kind.
std::optional<SectionSpan> resolve_section(const SectionTable& table, std::string_view wanted, std::string_view kind,
                                           std::size_t render_sets) {
  if (auto it = table.find(std::string(wanted)); it != table.end()) return it->second;
  const std::string want = normalised(trim(wanted));
  const std::string_view last = last_piece(want);
  std::vector<std::pair<std::string, SectionSpan>> names;
  names.reserve(table.size());
  for (const auto& [name, span] : table) names.emplace_back(normalised(name), span);
  for (const auto& [name, span] : names) {
    if (name == want || name == last || last_piece(name) == last) return span;
  }
  // The stem is the last piece up to its first dot. "Hull.vertices" gives "hull", which fits a
  // section named "hull_shape.vertices".
  const std::string_view stem = last.substr(0, std::min(last.find('.'), last.size()));
  std::vector<const std::pair<std::string, SectionSpan>*> candidates;
  for (const auto& entry : names) {
    if (ends_with(entry.first, kind) || (kind == "indices" && ends_with(entry.first, "primitives")))
      candidates.push_back(&entry);
  }
  if (!stem.empty()) {
    for (const auto* c : candidates) {
      if (c->first.find(stem) != std::string::npos) return c->second;
    }
  }
  // With several render sets a lone candidate could belong to another one, so this guess is made
  // only when there is a single set.
  if (render_sets == 1 && candidates.size() == 1) return candidates.front()->second;
  return std::nullopt;
}

std::optional<std::string_view> section_bytes(std::string_view file, const SectionSpan& span) {
  // Written as a subtraction after the offset check so that a huge offset plus size cannot wrap
  // around and pass.
  if (span.offset > file.size() || span.size > file.size() - span.offset) return std::nullopt;
  return file.substr(static_cast<std::size_t>(span.offset), static_cast<std::size_t>(span.size));
}

namespace {

// Bytes per vertex of the known formats; 0 for any other name.
std::uint64_t format_stride(std::string_view format) {
  static constexpr std::pair<std::string_view, std::uint64_t> kStrides[] = {
      {"xyz", 12},
      {"xyzn", 16},
      {"xyznuv", 24},
      {"xyznuvtb", 32},
      {"xyznuviiiwwtb", 37},
      {"set3/xyzpc", 12},
      {"set3/xyznpc", 16},
      {"set3/xyznuvpc", 24},
      {"set3/xyznuvtbpc", 32},
      {"set3/xyznuviiiwwtbpc", 40},
  };
  for (const auto& [name, stride] : kStrides) {
    if (name == format) return stride;
  }
  return 0;
}

}  // namespace

Result<std::vector<float>> read_vertex_section(std::string_view section) {
  const std::uint64_t s = section.size();
  if (s < 68) return Error("vertices truncated");
  std::string format = gamedata::read_format_name(section.substr(0, 64));
  std::uint64_t count = load_u32le(section.data() + 64);
  std::uint64_t header = 68;
  // Here a second header follows the first: a 64-byte format name at 68 and the count at 132, with
  // vertices from 136. These replace the values read above.
  if (format.find("BPVT") != std::string::npos) {
    if (s < 136) return Error("vertices truncated");
    format = gamedata::read_format_name(section.substr(68, 64));
    count = load_u32le(section.data() + 132);
    header = 136;
  }
  // Also guards the division by count below.
  if (count == 0) return Error("no vertices");
  const std::uint64_t room = s > header ? s - header : 0;
  const std::uint64_t per = room / count;
  std::uint64_t stride = format_stride(format);
  if (stride != 0) {
    // When the data divides evenly, the measured size wins over the table: 3200 bytes for 100
    // vertices give 32 even if the format is listed with 24. With a remainder the listed stride
    // stays.
    if (per >= 12 && room % count == 0) stride = per;
  } else if (per >= 12) {
    stride = per;
  } else {
    return make_error("unknown vertex format {}", format);
  }
  // The first vertex whose record does not fit, found before anything is reserved.
  const std::uint64_t fitting = room < 12 ? 0 : (room - 12) / stride + 1;
  // Only the 12 position bytes of the last vertex have to fit, not its whole record. With 103
  // bytes, 5 vertices and a stride of 24, (103 - 12) / 24 + 1 = 4 fit, so vertex 4 is reported.
  if (fitting < count) return make_error("vertex {} truncated", fitting);
  std::vector<float> positions(static_cast<std::size_t>(count * 3));
  const char* data = section.data() + header;
  // Copied with memcpy because a record need not start at a float's alignment, for instance with a
  // stride of 37.
  for (std::uint64_t i = 0; i < count; ++i) std::memcpy(&positions[i * 3], data + i * stride, 12);
  return positions;
}

// The layout is a 64-byte format name, two counts, the indices from byte 72 and then 16 bytes per
// group. Six 16-bit indices put the groups at 84, and two groups end at 116. Index values are not
// compared with any vertex count here.
Result<IndexSection> read_index_section(std::string_view section) {
  const std::uint64_t s = section.size();
  const bool wide = s >= 64 && gamedata::read_format_name(section.substr(0, 64)) == "list32";
  if (s < 72) return Error("indices truncated");
  const std::uint64_t count = load_u32le(section.data() + 64);
  const std::uint64_t group_count = load_u32le(section.data() + 68);
  const std::uint64_t width = wide ? 4 : 2;
  // Both length checks come before the resizes, so a false count gives an error rather than a huge
  // allocation.
  if (count * width > s - 72) return Error("indices truncated");
  const std::uint64_t groups_at = 72 + count * width;
  if (group_count * 16 > s - groups_at) return Error("groups truncated");
  IndexSection out;
  out.indices.resize(static_cast<std::size_t>(count));
  const char* p = section.data() + 72;
  if (wide) {
    std::memcpy(out.indices.data(), p, static_cast<std::size_t>(count * 4));
  } else {
    for (std::uint64_t i = 0; i < count; ++i) out.indices[i] = gamedata::load_u16le(p + 2 * i);
  }
  out.groups.resize(static_cast<std::size_t>(group_count));
  const char* g = section.data() + groups_at;
  for (std::uint64_t i = 0; i < group_count; ++i) {
    out.groups[i] = PrimitiveGroup{load_u32le(g + 16 * i), load_u32le(g + 16 * i + 4), load_u32le(g + 16 * i + 8),
                                   load_u32le(g + 16 * i + 12)};
  }
  return out;
}

}  // namespace vantrel::armour
