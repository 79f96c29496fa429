// The .primitives container (section table, positions, triangles) and the space.bin readers.
#include "core/gamedata/primitives.h"
#include "core/gamedata/space.h"
#include "tests/support/primitives_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace vantrel::gamedata {
namespace {

using namespace vantrel::testing;

// Gives "(ok)" for a success, so it can be compared or streamed without first checking the result.
template <typename T>
std::string message(const Result<T>& r) {
  return r.ok() ? "(ok)" : r.error().message();
}

// Copies the value in the host's byte order, so the tests expect a host that matches the
// little-endian files.
std::string u32(std::uint32_t v) {
  std::string out(4, '\0');
  std::memcpy(out.data(), &v, 4);
  return out;
}
std::string f32(float f) {
  std::string out(4, '\0');
  std::memcpy(out.data(), &f, 4);
  return out;
}

TEST(Primitives, SectionTable) {
  // The smallest file is 8 bytes: the magic at the start and the table size at the end.
  EXPECT_EQ(message(read_primitives_sections(std::string(7, '\0'))), "Primitives file too small");
  // The magic is printed byte by byte in file order, so a zip passed by mistake shows up as
  // 504b0304.
  EXPECT_EQ(message(read_primitives_sections(std::string("PK\x03\x04\0\0\0\0", 8))),
            "Invalid primitives magic: 504b0304");
  auto empty = read_primitives_sections(u32(kPrimitivesMagic) + u32(0));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(message(read_vertex_positions(u32(kPrimitivesMagic) + u32(0), "v")), "Section 'v' not found in primitives");

  // Sizes 10 and 8 give offsets 4 and 16; a 5-byte name takes 3 filler bytes, a 4-byte name none.
  const std::string file = build_primitives({{"hull.", std::string(10, 'a')}, {"abcd", std::string(8, 'b')}});
  auto table = read_primitives_sections(file);
  ASSERT_TRUE(table.ok()) << message(table);
  ASSERT_EQ(table->size(), 2u);
  // Data starts right after the 4-byte magic. Ten bytes are padded to 12, so the next section
  // begins at 4 + 12 = 16, while size keeps the unpadded 10.
  EXPECT_EQ(table->at("hull.").offset, 4u);
  EXPECT_EQ(table->at("hull.").size, 10u);
  EXPECT_EQ(table->at("abcd").offset, 16u);
  EXPECT_EQ(table->at("abcd").size, 8u);
  // Magic 4, data 12 and 8, table entries 32 and 28 (24 fixed bytes plus the padded name), and 4
  // for the table size.
  EXPECT_EQ(file.size(), 4u + 12 + 8 + 32 + 28 + 4);

  // A later entry of the same name wins.
  auto twice = read_primitives_sections(build_primitives({{"s", "1234"}, {"s", "12345678"}}));
  ASSERT_TRUE(twice.ok());
  // The first "s" still takes up its four data bytes, so the second starts at 4 + 4 = 8.
  EXPECT_EQ(twice->at("s").offset, 8u);
}

TEST(Primitives, DamagedTables) {
  const std::string good = build_primitives({{"a", "1234"}});
  // T larger than the file.
  std::string big = good;
  // The table size T is the last four bytes. The whole file is 40 bytes, so 1000 would put the
  // table before its start.
  big.replace(big.size() - 4, 4, u32(1000));
  EXPECT_EQ(message(read_primitives_sections(big)), "failed to fill whole buffer");
  // T that the entries do not add up to: reading runs past the table into the end.
  std::string odd = good;
  // The real table is 28 bytes. The table is located from the end of the file, so a T of 32 starts
  // the parse four bytes early, inside the section data.
  odd.replace(odd.size() - 4, 4, u32(28 + 4));
  EXPECT_EQ(message(read_primitives_sections(odd)), "failed to fill whole buffer");
  // A name length far past the end.
  std::string name = good;
  // Steps back over T and the 28-byte entry, then 20 bytes in to the name length. The value is
  // near the top of the 32-bit range, so adding the position in 32 bits would wrap to a small
  // number.
  name.replace(name.size() - 4 - 28 + 20, 4, u32(0xFFFFFFF0u));
  EXPECT_EQ(message(read_primitives_sections(name)), "failed to fill whole buffer");
  // A section whose data would run past the file is refused, not read.
  std::string past = good;
  // The section size is the first field of the entry, and 1 << 30 claims a gibibyte.
  past.replace(past.size() - 4 - 28, 4, u32(1u << 30));
  EXPECT_EQ(message(read_primitives_sections(past)), "Section 'a' lies outside the file");
  EXPECT_EQ(message(read_vertex_positions(past, "a")), "Section 'a' lies outside the file");
}

TEST(Primitives, VertexPositions) {
  const std::vector<std::array<float, 3>> five{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {13, 14, 15}};
  // A name outside the table: stride from the section size.
  auto xyz = build_primitives({{"v", vertex_section("xyz", 5, five, 12)}});
  auto positions = read_vertex_positions(xyz, "v");
  ASSERT_TRUE(positions.ok()) << message(positions);
  ASSERT_EQ(positions->size(), 5u);
  EXPECT_EQ((*positions)[4].x, 13);
  EXPECT_EQ((*positions)[4].z, 15);
  // The same 60 bytes with a count of 6 give 60 / 6 = 10, less than the 12 bytes a position needs.
  EXPECT_EQ(message(read_vertex_positions(build_primitives({{"v", vertex_section("xyz", 6, five, 12)}}), "v")),
            "Vertex stride 10 too small for positions");

  // BPVT: the second header counts; positions at 136, 160, 184.
  const std::vector<std::array<float, 3>> three{{1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
  // Each header is a 64-byte name and a 4-byte count, so two of them put the first vertex at 2 x
  // 68 = 136.
  auto bpvt = build_primitives({{"v", vertex_section("xyznuv", 3, three, 24, "set3/xyznuvpc")}});
  positions = read_vertex_positions(bpvt, "v");
  ASSERT_TRUE(positions.ok()) << message(positions);
  ASSERT_EQ(positions->size(), 3u);
  EXPECT_EQ((*positions)[2].y, 3);

  // The 37-byte format; the last vertex needs only its 12 position bytes.
  std::string section = vertex_section("xyznuviiiwwtb", 2, {{1, 2, 3}, {4, 5, 6}}, 37);
  // Cutting 37 - 12 = 25 bytes leaves the last vertex with its position only. Requiring a full
  // stride for it would refuse this section.
  section.resize(section.size() - 25);
  positions = read_vertex_positions(build_primitives({{"v", section}}), "v");
  ASSERT_TRUE(positions.ok()) << message(positions);
  EXPECT_EQ((*positions)[1].x, 4);
  // One byte less cuts into the last coordinate.
  section.resize(section.size() - 1);
  EXPECT_EQ(message(read_vertex_positions(build_primitives({{"v", section}}), "v")), "failed to fill whole buffer");

  // A 64-byte name without a NUL matches nothing in the table: stride computed (here 12).
  const std::string long_name(64, 'x');
  positions = read_vertex_positions(build_primitives({{"v", vertex_section(long_name, 5, five, 12)}}), "v");
  ASSERT_TRUE(positions.ok()) << message(positions);
  EXPECT_EQ(positions->size(), 5u);

  // A count far beyond the data reserves nothing large and fails.
  EXPECT_EQ(message(read_vertex_positions(build_primitives({{"v", vertex_section("xyznuv", 0xFFFFFFFFu, five, 24)}}), "v")),
            "failed to fill whole buffer");
  auto none = read_vertex_positions(build_primitives({{"v", vertex_section("xyznuv", 0, {}, 24)}}), "v");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // 60 bytes cannot even hold the 64-byte format name.
  EXPECT_EQ(message(read_vertex_positions(build_primitives({{"v", std::string(60, 'x')}}), "v")),
            "failed to fill whole buffer");
}

TEST(Primitives, TriangleIndices) {
  // Seven indices make two whole triangles, and the leftover index is dropped without an error.
  auto list = build_primitives({{"i", index_section("list", {0, 1, 2, 3, 4, 5, 6})}});
  auto triangles = read_triangle_indices(list, "i");
  ASSERT_TRUE(triangles.ok()) << message(triangles);
  ASSERT_EQ(triangles->size(), 2u);
  EXPECT_EQ((*triangles)[1], (Triangle{3, 4, 5}));

  // 70000 does not fit in 16 bits, so it survives only if list32 is read as four-byte indices.
  std::string wide = index_section("list32", {0, 70000, 2, 3, 4, 5, 6, 7, 8});
  triangles = read_triangle_indices(build_primitives({{"i", wide}}), "i");
  ASSERT_TRUE(triangles.ok());
  EXPECT_EQ((*triangles)[0], (Triangle{0, 70000, 2}));
  // Twelve bytes are three four-byte indices, one whole triangle.
  wide.resize(wide.size() - 12);  // data ends after 2 of 3 triangles
  EXPECT_EQ(message(read_triangle_indices(build_primitives({{"i", wide}}), "i")), "failed to fill whole buffer");

  // Format names are matched exactly, including case. An empty name is also unknown and leaves
  // nothing after the colon.
  for (const char* name : {"LIST", "list16", ""}) {
    EXPECT_EQ(message(read_triangle_indices(build_primitives({{"i", index_section(name, {0, 1, 2})}}), "i")),
              std::string("Unknown index type: ") + name);
  }
  auto two = read_triangle_indices(build_primitives({{"i", index_section("list", {0, 1})}}), "i");
  ASSERT_TRUE(two.ok());
  EXPECT_TRUE(two->empty());
  // The group count must be there.
  std::string no_groups = format_field("list") + u32(3);
  EXPECT_EQ(message(read_triangle_indices(build_primitives({{"i", no_groups}}), "i")), "failed to fill whole buffer");
}

TEST(SpaceArrays, SizedArray) {
  ByteReader seven(std::string_view("1234567"));
  EXPECT_EQ(message(read_sized_array(seven)), "failed to fill whole buffer");
  // A failed read uses up the rest of the input, so the position ends at 7 and not back at 0.
  EXPECT_EQ(seven.position(), 7u);

  const std::string twelve = u32(4) + u32(3) + "abcdefghijkl" + "tail";
  ByteReader reader(twelve);
  auto array = read_sized_array(reader);
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(array->data, "abcdefghijkl");
  EXPECT_EQ(array->element(2), "ijkl");
  // 8 header bytes and 4 x 3 = 12 data bytes; "tail" is left for the next read.
  EXPECT_EQ(reader.position(), 20u);

  const std::string eleven = u32(4) + u32(3) + "abcdefghijk";
  ByteReader short_reader(eleven);
  EXPECT_EQ(message(read_sized_array(short_reader)), "failed to fill whole buffer");
  EXPECT_EQ(short_reader.position(), eleven.size());

  // An element size of 0 makes the data 0 x 1000 = 0 bytes long, so only the header is consumed.
  const std::string zero = u32(0) + u32(1000);
  ByteReader zero_reader(zero);
  array = read_sized_array(zero_reader);
  ASSERT_TRUE(array.ok());
  EXPECT_TRUE(array->data.empty());
  EXPECT_EQ(zero_reader.position(), 8u);

  // The product needs 64 bits. In 32 bits it would wrap to 1, and the five bytes of "small" would
  // then pass as enough data.
  const std::string huge = u32(0xFFFFFFFFu) + u32(0xFFFFFFFFu) + "small";
  ByteReader huge_reader(huge);
  EXPECT_EQ(message(read_sized_array(huge_reader)), "failed to fill whole buffer");
}

// Builds a section whose floats tell where they came from: each is its byte offset plus 1000 times
// the element number, so offset 212 of element 1 holds 1212.
std::string water(std::uint32_t elem_size, std::uint32_t count) {
  std::string out = u32(elem_size) + u32(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string e(elem_size, '\0');
    for (std::uint32_t off = 0; off + 4 <= elem_size; off += 4) {
      const std::string f = f32(static_cast<float>(off) + 1000.0f * static_cast<float>(i));
      e.replace(off, 4, f);
    }
    out += e;
  }
  return out;
}

TEST(SpaceArrays, WaterSection) {
  const std::string prefix = "XXXX";  // the section starts at an offset
  EXPECT_EQ(message(read_water_section(prefix + water(175, 1), 4)), "BWWa elem_size 175 too small for position+size");
  auto empty = read_water_section(prefix + water(200, 0), 4);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  // The same element size passed just above with a count of 0; here there is an element to read
  // and it is too short.
  EXPECT_EQ(message(read_water_section(prefix + water(200, 1), 4)), "BWWa elem_size 200 too small for position+size");

  // 232 bytes end just before the field at offset 232, so f232 falls back to 0 while the fields
  // below it are read normally.
  auto short_elements = read_water_section(prefix + water(232, 2), 4);
  ASSERT_TRUE(short_elements.ok()) << message(short_elements);
  ASSERT_EQ(short_elements->size(), 2u);
  EXPECT_EQ((*short_elements)[1].f232, 0.0f);
  EXPECT_EQ((*short_elements)[1].f212, 1212.0f);

  auto planes = read_water_section(prefix + water(240, 2), 4);
  ASSERT_TRUE(planes.ok());
  const WaterPlane& p = (*planes)[1];
  // The section has no names, so the reader leaves this one unset.
  EXPECT_FALSE(p.name.has_value());
  // The expected values are the byte offsets, in the order of got. Checking the second element
  // adds 1000 and also proves the step from one element to the next.
  const float expected[] = {212, 220, 224, 228, 0, 8, 12, 20, 4, 232};
  const float got[] = {p.f212, p.f220, p.f224, p.f228, p.f0, p.f8, p.f12, p.f20, p.f4, p.f232};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(got[i], expected[i] + 1000.0f) << i;

  // Offset 400 falls inside the second element, so float bits are taken as size and count. Their
  // product is far larger than the 84 bytes that follow.
  EXPECT_EQ(message(read_water_section(prefix + water(240, 2), 400)), "failed to fill whole buffer");
}

}  // namespace
}  // namespace vantrel::gamedata
