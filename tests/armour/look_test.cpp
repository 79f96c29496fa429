// The tank look on small fixtures: the node hierarchy and render sets of a visual, the texture
// files, sizes and table, the quarter-turn alignment, and the look builder on the fixture tank.
// Map of this file:
//   visual helpers ................ xml, mapped, node, render_set
//   LookGeometry .................. node rows and hierarchy, texture coordinates, groups, render sets
//   LookTextures .................. files and sizes, JPEG encoding, data URLs and the table
//   LookAlignment, LookParts ...... quarter turns, undamaged models
//   LookBuilder ................... the fixture tank, part failures and fallbacks
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "core/armour/look_geometry.h"
#include "core/armour/look_textures.h"
#include "core/armour/primitives.h"
#include "core/armour/tank_look.h"
#include "core/gamedata/game_xml.h"
#include "core/gamedata/image.h"
#include "tests/support/dds_writer.h"
#include "tests/support/game_install_writer.h"
#include "tests/support/jpeg_reader.h"
#include "tests/support/primitives_writer.h"
#include "tests/support/tank_writer.h"
#include "tests/support/temp_dir.h"

namespace vantrel::armour {
namespace {

namespace fs = std::filesystem;
using gamedata::XmlNode;
using testing::build_primitives;
using testing::index_section;
using testing::PrimitivesSection;
using testing::TempDir;
using testing::uv_vertex_section;
using testing::vertex_section;

// Malformed fixture text is recorded as a non-fatal failure together with the text itself, and an
// empty node goes back, so the calling test runs on and reports its own mismatches too.
XmlNode xml(const std::string& text) {
  auto parsed = gamedata::parse_game_xml(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? std::move(*parsed) : XmlNode{};
}

// Runs the node collector from the identity over a wrapped fragment, then moves p by the transform
// found under id. With the default p of zero the result is the node's translation alone. A missing
// id fails the test and yields zeros, which keeps the end iterator from being dereferenced.
std::array<float, 3> mapped(const std::string& nodes, const std::string& id, std::array<float, 3> p = {0, 0, 0}) {
  NodeTransforms map;
  collect_node_transforms(xml("<root>" + nodes + "</root>"), NodeTransform{}, map);
  const auto it = map.find(id);
  EXPECT_NE(it, map.end()) << id;
  return it == map.end() ? std::array<float, 3>{} : it->second.apply(p[0], p[1], p[2]);
}

// The rows go in as raw XML, so a caller can leave some out and see what the collector uses for
// them. Nested nodes belong in inner, which lands beside the transform and not inside it.
std::string node(const std::string& id, const std::string& rows, const std::string& inner = "") {
  return "<node><identifier>" + id + "</identifier><transform>" + rows + "</transform>" + inner + "</node>";
}

TEST(LookGeometry, NodeRowsAndHierarchy) {
  struct Case {
    const char* row0;
    std::array<float, 3> x_axis;  // where (1, 0, 0) lands
  };
  // Since (1, 0, 0) is multiplied by the rows, it lands on row0 itself: "0,5 0 0" puts it at 0.5
  // on x. A count other than three falls back to the identity row, so no 2 shows up in the result,
  // and that count is taken after words are dropped.
  const Case cases[] = {
      {"0,5 0 0", {0.5f, 0, 0}},  // decimal comma
      {"2 0", {1, 0, 0}},         // two numbers: the identity row
      {"2 0 0 0", {1, 0, 0}},     // four numbers: the identity row
      {"0 word 3 0", {0, 3, 0}},  // the word is dropped, three numbers remain
  };
  for (const Case& c : cases)
    EXPECT_EQ(mapped(node("n", std::string("<row0>") + c.row0 + "</row0>"), "n", {1, 0, 0}), c.x_axis) << c.row0;
  // The child's translation in the parent's axes, plus the parent's translation.
  const std::string nested =
      node("parent", "<row0>0 0 1</row0><row3>0 2 0</row3>", node("child", "<row3>1 0 0</row3>"));
  // Traced: the child's origin first moves to (1, 0, 0) by its own row3. The parent's row0 then
  // sends x to z, giving (0, 0, 1), and the parent's row3 adds (0, 2, 0), which makes (0, 2, 1).
  // Applying the parent's translation before its rotation, or skipping the rotation, would give
  // another point.
  EXPECT_EQ(mapped(nested, "child"), (std::array<float, 3>{0, 2, 1}));
  // The parent's own (1, 0, 0) has to reach the same spot, because that is where the child's
  // origin sits in the parent's axes.
  EXPECT_EQ(mapped(nested, "parent", {1, 0, 0}), (std::array<float, 3>{0, 2, 1}));
  // A later node of the same identifier replaces the earlier; an empty identifier is a key.
  EXPECT_EQ(mapped(node("a", "<row3>1 0 0</row3>") + node("a", "<row3>2 0 0</row3>"), "a"),
            (std::array<float, 3>{2, 0, 0}));
  // The identifier is trimmed before it becomes a key, so a single blank is found under the empty
  // string.
  EXPECT_EQ(mapped(node(" ", "<row3>0 0 4</row3>"), ""), (std::array<float, 3>{0, 0, 4}));
}

// The primitives and visual of a test: render sets "s{k}" over sections "s{k}.vertices" and
// "s{k}.indices".
LookGeometry geometry_of(const std::string& render_sets, const std::vector<PrimitivesSection>& sections,
                         const std::string& nodes = "") {
  // The section table holds offsets and sizes, not bytes, so the reader is given the primitives
  // string and the table made from it together.
  const std::string primitives = build_primitives(sections);
  auto table = read_section_table(primitives);
  EXPECT_TRUE(table.ok());
  return read_look_geometry(xml("<root>" + nodes + render_sets + "</root>"), primitives, *table);
}

// The number k ties the render set to the sections "s{k}.vertices" and "s{k}.indices" that the
// test has to supply. Node and world-space elements go in extra, as children of the render set,
// while primitive groups sit inside the geometry.
std::string render_set(int k, const std::string& groups, const std::string& extra = "") {
  const std::string name = "s" + std::to_string(k);
  return "<renderSet>" + extra + "<geometry><vertices>" + name + ".vertices</vertices><primitive>" + name +
         ".indices</primitive>" + groups + "</geometry></renderSet>";
}

const std::vector<std::array<float, 3>> kTriangle = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
// The NaN in the second pair checks that a non-finite coordinate is replaced by 0 on its own: the
// pair (NaN, 1) is expected back as (0, 1), with its good half kept.
const std::vector<std::array<float, 2>> kUvs = {{0.25f, 0.5f}, {std::numeric_limits<float>::quiet_NaN(), 1}, {1, 0}};

TEST(LookGeometry, TextureCoordinatesByLayout) {
  const std::string indices = index_section("list16", {0, 1, 2}, {{0, 1, 0, 3}});
  struct Case {
    const char* name;
    std::string vertices;
    std::vector<float> uvs;
  };
  // Layouts of 12 and 16 bytes have no texture coordinates to read, yet a zero pair is expected
  // for each vertex. That keeps uvs at two numbers per vertex, in step with the three per vertex
  // in positions.
  const Case cases[] = {
      {"12 bytes", vertex_section("xyz", 3, kTriangle, 12), {0, 0, 0, 0, 0, 0}},
      {"16 bytes", vertex_section("xyzn", 3, kTriangle, 16), {0, 0, 0, 0, 0, 0}},
      {"24 bytes", uv_vertex_section("xyznuv", kTriangle, kUvs), {0.25f, 0.5f, 0, 1, 1, 0}},
      {"BPVT", uv_vertex_section("set3/xyznuvpc", kTriangle, kUvs, true), {0.25f, 0.5f, 0, 1, 1, 0}},
  };
  for (const Case& c : cases) {
    const auto g = geometry_of(render_set(0, "<primitiveGroup>0</primitiveGroup>"),
                               {{"s0.vertices", c.vertices}, {"s0.indices", indices}});
    EXPECT_EQ(g.uvs, c.uvs) << c.name;
    // Positions must come out the same for the four layouts; a wrong stride would shift the second
    // and third vertex even where the texture coordinates are zeros.
    EXPECT_EQ(g.positions, (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0})) << c.name;
  }
}

TEST(LookGeometry, PrimitiveGroupsIndicesAndRenderSets) {
  const std::vector<std::array<float, 3>> four = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  // Three groups of one triangle; the third runs two triangles, past the list's end.
  const std::vector<PrimitivesSection> sections = {
      {"s0.vertices", uv_vertex_section("xyznuv", four, {})},
      {"s0.indices", index_section("list32", {0, 1, 2, 1, 2, 3, 2, 3, 9}, {{0, 1, 0, 4}, {3, 1, 0, 4}, {6, 2, 0, 4}})}};
  struct Case {
    const char* text;
    std::vector<std::uint32_t> indices;  // empty: no group
  };
  // The text picks one of the section's three groups. A leading plus is accepted, while a negative
  // number, trailing letters, an empty text and an overflow fall back to group 0. A plain number
  // past the last group, here 3, selects nothing and does not fall back. For "+2" the group starts
  // at index 6 and wants six entries, but three remain: 2, 3 and 9. With four vertices the 9
  // becomes 3, hence 2, 3, 3.
  const Case cases[] = {
      {"+2", {2, 3, 3}},  // beyond the list left out, beyond the vertices clamped to the last
      {"1", {1, 2, 3}},
      {"-1", {0, 1, 2}},
      {"1a", {0, 1, 2}},
      {"", {0, 1, 2}},
      {"99999999999999999999999", {0, 1, 2}},  // an overflow
      {"3", {}},
  };
  for (const Case& c : cases) {
    const auto g = geometry_of(render_set(0, std::string("<primitiveGroup>") + c.text + "</primitiveGroup>"), sections);
    EXPECT_EQ(g.indices, c.indices) << c.text;
    // This has to be an ASSERT, as groups[0] is read just below.
    ASSERT_EQ(g.groups.size(), c.indices.empty() ? 0u : 1u) << c.text;
    if (!c.indices.empty()) {
      // The group's count is in indices and not triangles, and it counts what was kept: 3 for
      // "+2", although that group announces two triangles.
      EXPECT_EQ(g.groups[0].count, c.indices.size()) << c.text;
    }
  }

  // The second render set's indices follow the first one's vertices; its groups start after the
  // first one's entries.
  const auto two = geometry_of(
      render_set(0, "<primitiveGroup>0</primitiveGroup>") + render_set(1, "<primitiveGroup>0</primitiveGroup>"),
      {{"s0.vertices", uv_vertex_section("xyznuv", kTriangle, {})},
       {"s0.indices", index_section("list16", {0, 1, 2}, {{0, 1, 0, 3}})},
       {"s1.vertices", uv_vertex_section("xyznuv", kTriangle, {})},
       {"s1.indices", index_section("list16", {2, 1, 7}, {{0, 1, 0, 3}})}});
  // The second set's indices 2, 1, 7 are traced as follows: 7 is clamped to 2, the last of that
  // set's three vertices, and then 3, the number of vertices already stored by the first set, is
  // added. That gives 5, 4, 5.
  EXPECT_EQ(two.indices, (std::vector<std::uint32_t>{0, 1, 2, 5, 4, 5}));
  ASSERT_EQ(two.groups.size(), 2u);
  EXPECT_EQ(two.groups[1].start, 3u);
  // Six vertices make 18 position numbers and 12 texture numbers. The fixture passes no texture
  // coordinates, but the pairs are still counted.
  EXPECT_EQ(two.positions.size(), 18u);
  EXPECT_EQ(two.uvs.size(), 12u);

  // A render set whose sections cannot be read adds nothing, and the rest still counts.
  const auto skipped = geometry_of(
      render_set(0, "<primitiveGroup>0</primitiveGroup>") + render_set(1, "<primitiveGroup>0</primitiveGroup>"),
      {{"s0.vertices", "short"},
       {"s0.indices", index_section("list16", {0, 1, 2}, {{0, 1, 0, 3}})},
       {"s1.vertices", uv_vertex_section("xyznuv", kTriangle, {})},
       {"s1.indices", index_section("list16", {0, 1, 2}, {{0, 1, 0, 3}})}});
  // The unreadable set must leave no vertices behind. If it had, the second set's indices would be
  // shifted by their number and not start at 0.
  EXPECT_EQ(skipped.indices, (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(LookGeometry, RenderSetNodesAndDiffuseTextures) {
  const std::vector<PrimitivesSection> sections = {{"s0.vertices", uv_vertex_section("xyznuv", kTriangle, {})},
                                                   {"s0.indices", index_section("list16", {0, 1, 2}, {{0, 1, 0, 3}})}};
  const std::string nodes = node("N", "<row3>5 0 0</row3>");
  struct NodeCase {
    const char* extra;
    float first_x;
  };
  // The first vertex of the triangle lies at zero, so the first x shows directly whether the node
  // N, translated by 5, was applied. It is applied when exactly one non-empty node name remains
  // and that name is known. Two names leave the vertices where they are, even when both are N. The
  // world-space flag switches the node off, and its text is compared trimmed and without regard to
  // case.
  const NodeCase node_cases[] = {
      {"<node>N</node>", 5},
      {"<node> N </node><node></node>", 5},  // an empty node text is left out
      {"<treatAsWorldSpaceObject>TrUe</treatAsWorldSpaceObject><node>N</node>", 0},
      {"<treatAsWorldSpaceObject> false </treatAsWorldSpaceObject><node>N</node>", 5},
      {"<node>N</node><node>N</node>", 0},
      {"<node>M</node>", 0},
      {"", 0},
  };
  for (const NodeCase& c : node_cases) {
    const auto g = geometry_of(render_set(0, "<primitiveGroup>0</primitiveGroup>", c.extra), sections, nodes);
    ASSERT_FALSE(g.positions.empty()) << c.extra;
    EXPECT_EQ(g.positions[0], c.first_x) << c.extra;
  }

  struct TextureCase {
    const char* material;
    std::optional<std::string> texture;
  };
  // The property's own text names the map and its child holds the path. "DiffuseMap" and
  // "diffuseMap2" both count as diffuse maps, so neither case nor a suffix matters there, whereas
  // the child's name must be spelt "Texture" exactly. The path is trimmed.
  const TextureCase texture_cases[] = {
      {"<property>DiffuseMap<Texture> a/b.dds </Texture></property>", "a/b.dds"},
      {"<property>normalMap<Texture>n.dds</Texture></property><property>diffuseMap2<Texture>d.tga</Texture>"
       "</property>",
       "d.tga"},
      {"<property>diffuseMap<texture>x.dds</texture></property><property>diffuseMap<Texture>y.dds</Texture>"
       "</property>",
       std::nullopt},  // the first diffuse map decides, though its child is not "Texture"
      {"<property>specularMap<Texture>s.dds</Texture></property>", std::nullopt},
      {"", std::nullopt},
  };
  for (const TextureCase& c : texture_cases) {
    const auto g = geometry_of(
        render_set(0, std::string("<primitiveGroup>0<material>") + c.material + "</material></primitiveGroup>"),
        sections);
    // A group without a texture must still be present, because its triangles are drawn all the
    // same; what is missing is the path, as an empty optional.
    ASSERT_EQ(g.groups.size(), 1u) << c.material;
    EXPECT_EQ(g.groups[0].texture, c.texture) << c.material;
  }
}

TEST(LookTextures, FilesSizesAndTheTriangleFilter) {
  // Lower-case .tga and .png endings are removed, even several in a row, and .dds is appended. An
  // existing .dds ending is recognised in either case and kept as written, but .TGA is not
  // removed, so it ends up as .TGA.dds. The dot is part of the ending, which is why "dds" alone
  // gets one added.
  const std::pair<const char*, const char*> files[] = {
      {"t/hull.tga", "t/hull.dds"},
      {"t/hull.png", "t/hull.dds"},
      {"t/hull.DDS", "t/hull.DDS"},
      {"t/hull.TGA", "t/hull.TGA.dds"},
      {"t/a.png.tga.tga", "t/a.dds"},
      {"", ".dds"},
      {"dds", "dds.dds"},
  };
  for (const auto& [path, file] : files) EXPECT_EQ(texture_file(path), file) << path;

  using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  // Width alone is limited to 1024, and height follows in proportion, rounded down: 3000 x 1000
  // gives 1000 * 1024 / 3000 = 341. A tall 1024 x 4096 is therefore left as it is. At 4096 x 2 the
  // height would be 0.5, which rounds to 0, and so there is no size at all.
  EXPECT_EQ(embedded_size(2048, 2048), Size({1024, 1024}));
  EXPECT_EQ(embedded_size(2048, 1024), Size({1024, 512}));
  EXPECT_EQ(embedded_size(1024, 4096), Size({1024, 4096}));
  EXPECT_EQ(embedded_size(3000, 1000), Size({1024, 341}));
  EXPECT_EQ(embedded_size(4096, 2), Size());

  // Four pixels to two: each output a triangle over three samples, weights 3:3:1 and 1:3:3.
  gamedata::RgbaBitmap row{4, 1, {}};
  // The grey values are chosen so that the weights can be told from the result. The first output
  // is (3*0 + 3*100 + 200) / 7 = 71.4 and the second (100 + 3*200 + 3*255) / 7 = 209.3. At the
  // borders the weights are divided by their own sum of 7, so the edges do not darken.
  for (std::uint8_t v : {0, 100, 200, 255}) row.pixels.insert(row.pixels.end(), {v, v, v, 255});
  const auto half = scale_triangle(row, 2, 1);
  EXPECT_EQ(half.pixels, (std::vector<std::uint8_t>{71, 71, 71, 255, 209, 209, 209, 255}));
  gamedata::RgbaBitmap column{1, 4, row.pixels};
  // The same four pixels stacked as a column must give the same two values, which checks the
  // vertical pass against the horizontal one.
  EXPECT_EQ(scale_triangle(column, 1, 2).pixels, half.pixels);
}

TEST(LookTextures, JpegEncoding) {
  gamedata::RgbaBitmap grey{16, 8, {}};
  // The alpha runs from 0 to 127 across the pixels while the grey stays at 90. An encoder that
  // multiplied the colour by alpha, or took alpha for a colour channel, would fail the check on
  // the decoded pixels.
  for (int i = 0; i < 16 * 8; ++i) grey.pixels.insert(grey.pixels.end(), {90, 90, 90, static_cast<std::uint8_t>(i)});
  auto jpeg = gamedata::encode_jpeg(grey, 85);
  ASSERT_TRUE(jpeg.ok()) << jpeg.error().message();
  const auto image = testing::decode_jpeg(std::string_view(reinterpret_cast<const char*>(jpeg->data()), jpeg->size()));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 16u);
  EXPECT_EQ(image->height, 8u);
  // JPEG is lossy, so the decoded values are compared with a margin of 2. ASSERT stops at the
  // first bad value and does not report the rest of the image.
  for (std::uint8_t v : image->pixels) ASSERT_NEAR(v, 90, 2);
  EXPECT_EQ(gamedata::encode_jpeg(gamedata::RgbaBitmap{0, 0, {}}, 85).error().message(),
            "JPEG encoding failed: 0x0 pixels cannot be encoded");
  // A 2 x 2 image needs 16 bytes of RGBA and gets 3; the mismatch must be refused before the
  // encoder reads past the vector.
  EXPECT_EQ(gamedata::encode_jpeg(gamedata::RgbaBitmap{2, 2, {1, 2, 3}}, 85).error().message(),
            "JPEG encoding failed: the pixels do not fill the image");
}

// A BC1 texture of one colour, (w / 4) x (h / 4) blocks.
std::string solid_bc1(std::uint32_t w, std::uint32_t h, std::uint16_t rgb565) {
  // The block starts with its two end colours, low byte first, and then 32 bits of two-bit
  // selectors. Zero selectors pick the first colour for all 16 texels, so the second colour has no
  // effect.
  std::string block = {static_cast<char>(rgb565 & 0xff), static_cast<char>(rgb565 >> 8), 0, 0, 0, 0, 0, 0};
  std::string payload;
  // Whole blocks are counted by integer division, so width and height should be multiples of 4, as
  // they are in the cases below.
  for (std::uint32_t i = 0; i < (w / 4) * (h / 4); ++i) payload += block;
  return testing::dds_fourcc(w, h, "DXT1", payload);
}

TEST(LookTextures, DataUrlsAndTheTable) {
  struct Case {
    std::string dds;
    std::uint32_t width, height;  // 0: no image
  };
  // The sizes follow the width rule: 8192 x 8 shrinks by 8 to 1024 x 1, and 4096 x 8 by 4 to 1024
  // x 2. A width of 8192 is still accepted and 8196 is not. The truncated one needs 128 header
  // bytes and four blocks of 8, 160 in total, and is cut inside its second block.
  const Case cases[] = {
      {solid_bc1(2048, 2048, 0xF800), 1024, 1024}, {solid_bc1(2048, 1024, 0xF800), 1024, 512},
      {solid_bc1(1024, 4096, 0xF800), 1024, 4096}, {solid_bc1(8192, 8, 0xF800), 1024, 1},
      {solid_bc1(8196, 8, 0xF800), 0, 0},  // over the cap, refused from the header
      {solid_bc1(4096, 8, 0xF800), 1024, 2},       {solid_bc1(8, 8, 0xF800).substr(0, 140), 0, 0},  // truncated
  };
  for (const Case& c : cases) {
    const auto url = texture_data_url(c.dds);
    if (c.width == 0) {
      EXPECT_FALSE(url) << c.dds.size();
      continue;
    }
    ASSERT_TRUE(url) << c.width << "x" << c.height;
    const auto image = testing::decode_jpeg_data_url(*url);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    // The bounds are loose because both the 565 colour and JPEG change values slightly; they still
    // tell red from a picture with swapped channels.
    EXPECT_GT(image->pixels[0], 240);  // red
    EXPECT_LT(image->pixels[1], 16);
  }
  // Transparency is dropped, the colours kept as they are (not blended with any background).
  const auto clear = texture_data_url(testing::solid_rgba_dds(16, 16, 200, 100, 50, 0));
  ASSERT_TRUE(clear);
  const auto image = testing::decode_jpeg_data_url(*clear);
  ASSERT_TRUE(image);
  EXPECT_NEAR(image->pixels[0], 200, 3);
  EXPECT_NEAR(image->pixels[1], 100, 3);
  EXPECT_NEAR(image->pixels[2], 50, 3);

  TempDir dir;
  testing::GameInstall game(dir / "game");
  game.packaged("vehicles/t/a.dds", solid_bc1(8, 8, 0x001F)).packaged("vehicles/t/b.dds", solid_bc1(8, 8, 0x07E0));
  game.write();
  // The table maps a requested path to an index into textures, and it is shared by the calls
  // below, so their order fixes the expected numbers.
  TextureTable table;
  EXPECT_EQ(embed_texture(game.root(), "vehicles/t/a.tga", table), 0u);
  EXPECT_EQ(embed_texture(game.root(), "vehicles/t/a.tga", table), 0u);  // the same path once
  // The file is found despite the different case, but the table compares paths exactly as written,
  // so the same picture is stored a second time.
  EXPECT_EQ(embed_texture(game.root(), "VEHICLES/t/A.tga", table), 1u);  // another path, embedded again
  EXPECT_EQ(embed_texture(game.root(), "vehicles/t/missing.tga", table), std::nullopt);
  EXPECT_EQ(embed_texture(game.root(), "", table), std::nullopt);
  // The two failed lookups before it took no slot, so the next texture gets index 2.
  EXPECT_EQ(embed_texture(game.root(), "vehicles/t/b.png", table), 2u);
  EXPECT_EQ(table.textures.size(), 3u);
  EXPECT_EQ(table.indices.size(), 3u);
  EXPECT_EQ(table.textures[0], table.textures[1]);
}

// A box from lo to hi as the six bounds' corner points.
std::vector<float> box(float x0, float y0, float z0, float x1, float y1, float z1) { return {x0, y0, z0, x1, y1, z1}; }

TEST(LookAlignment, QuarterTurns) {
  // The quarter turns about the y axis, written out: turn 1 maps (x, y, z) to (z, y, -x), turn 2
  // to (-x, y, -z) and turn 3 to (-z, y, x). Height stays as it is in all three.
  EXPECT_EQ(turn_positions({1, 2, 3}, 1), (std::vector<float>{3, 2, -1}));
  EXPECT_EQ(turn_positions({1, 2, 3}, 2), (std::vector<float>{-1, 2, -3}));
  EXPECT_EQ(turn_positions({1, 2, 3}, 3), (std::vector<float>{-3, 2, 1}));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> positions, collision;
    int turn;
  };
  // The score of a turn is the sum of the absolute differences of the six bounds, and lower is
  // better. For "exactly 0.8", unturned, x and z are off by 1 at both ends and the top by 16: 20.
  // Turn 1 removes the four ones. With a top of 16.5 the limit is 0.8 * 20.5 = 16.4, which 16.5
  // exceeds. For "within 0.001", turn 1 scores about 0.0006 and turn 3 scores 0, too small a gain
  // to replace the earlier one.
  const Case cases[] = {
      {"matching", box(0, 0, 0, 1, 1, 2), box(0, 0, 0, 1, 1, 2), 0},
      {"x and z exchanged", box(-2, 0, 0, 0, 1, 1), box(0, 0, 0, 1, 1, 2), 1},
      {"the other way", box(0, 0, -1, 2, 1, 0), box(0, 0, 0, 1, 1, 2), 3},
      // Scores 20 unturned and 16 turned: exactly 0.8 of it applies the turn ...
      {"exactly 0.8", box(-1, 0, -2, 1, 0, 2), box(-2, 0, -1, 2, 16, 1), 1},
      // ... 16 of 20.5 does not.
      {"just over 0.8", box(-1, 0, -2, 1, 0, 2), box(-2, 0, -1, 2, 16.5f, 1), 0},
      // Turns 1 and 3 within 0.001 of each other: the earlier stays.
      {"within 0.001", box(-1, 0, -2, 1.0003f, 0, 2), box(-2, 0, -1, 2, 0, 1.0003f), 1},
      {"NaN coordinates ignored", {-2, 0, 0, nan, nan, nan, 0, 1, 1}, box(0, 0, 0, 1, 1, 2), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(best_turn(c.positions, c.collision), c.turn) << c.name;
}

TEST(LookParts, UndamagedModelsFromTheVehicleXml) {
  // A blank undamaged element does not end the search; the next one with text is taken, trimmed.
  EXPECT_EQ(find_undamaged_model(xml("<hull><a><undamaged> </undamaged></a><b><undamaged> h.model </undamaged></b>"
                                     "</hull>")),
            "h.model");
  // The search leaves guns alone, since otherwise a turret without a model of its own would get
  // its gun's.
  EXPECT_EQ(find_undamaged_model(xml("<t><guns><g><undamaged>gun.model</undamaged></g></guns></t>")), std::nullopt);

  TempDir dir;
  const fs::path game = dir / "game";
  const std::string file = "scripts/item_defs/vehicles/poland/Tank.xml";
  // In T2 the guns stand before the turret's own model, so a search that went through them in
  // document order would return g3 for the turret.
  const std::string turrets =
      "<turrets0><T1><models><undamaged>t1</undamaged></models><guns><G1><models><undamaged>g1</undamaged></models>"
      "</G1><G2><models><undamaged>g2</undamaged></models></G2></guns></T1>"
      "<T2><guns><G3><undamaged>g3</undamaged></G3></guns><undamaged>t2</undamaged></T2></turrets0>";
  using Models = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::string xml;
    std::optional<std::string> turret, gun;
    Models expected;
  };
  // The first three cases set the order in which the vehicle's node is chosen: a child named like
  // the file, then the first child holding a hull, then the root. In the first two the root has a
  // hull h0 as well, which must lose.
  const Case cases[] = {
      {"the child named after the file",
       "<root><Tank.xml><hull><undamaged>h1</undamaged></hull></Tank.xml><hull><undamaged>h0</undamaged></hull></root>",
       {},
       {},
       {{"hull", "h1"}}},
      {"the first child holding a hull",
       "<root><v><hull><undamaged>h1</undamaged></hull></v><hull><undamaged>h0</undamaged></hull></root>",
       {},
       {},
       {{"hull", "h1"}}},
      {"the root itself",
       "<root><chassis><C><models><undamaged>c</undamaged></models></C></chassis><hull><undamaged>h0</undamaged>"
       "</hull></root>",
       {},
       {},
       {{"chassis", "c"}, {"hull", "h0"}}},
      {"turret and gun by name", "<root>" + turrets + "</root>", "T2", "G3", {{"turret", "t2"}, {"gun", "g3"}}},
      {"unknown names: the first of each",
       "<root>" + turrets + "</root>",
       "T9",
       "G9",
       {{"turret", "t1"}, {"gun", "g1"}}},
      {"an empty chassis", "<root><chassis/><turrets0/></root>", {}, {}, {}},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same file, so the models have to be read from disk again at each
    // call.
    testing::write_file(game / "res" / file, c.xml);
    EXPECT_EQ(look_part_models(game, "poland:Tank", c.turret, c.gun), c.expected) << c.name;
  }
  EXPECT_EQ(look_part_models(game, "Tank", {}, {}), Models()) << "a tag without a colon";
  EXPECT_EQ(look_part_models(game, "poland:Other", {}, {}), Models()) << "a missing file";
}

// Each test gets a fresh fixture and with it its own temporary folder. The game written by build
// stays on disk until the test ends, so a test can alter files afterwards and build again.
class LookBuilder : public ::testing::Test {
 protected:
  // Writes the fixture tank with the given options and builds its look. A failed build is reported
  // with its message and returned as a null Json, so the caller's own checks fail as well.
  Json build(const testing::FixtureTankOptions& options) {
    testing::GameInstall game(dir.path() / "game");
    testing::add_fixture_tank(game, options);
    game.write();
    auto look = build_tank_look(dir.path() / "game", testing::kFixtureTankId);
    EXPECT_TRUE(look.ok()) << look.error().message();
    return look.ok() ? std::move(*look) : Json();
  }
  fs::path loose(const std::string& game_path) const { return dir.path() / "game/res" / game_path; }
  TempDir dir;
};

std::vector<float> floats(const Json& array) {
  std::vector<float> out;
  // The JSON holds the numbers as doubles; going back to float makes the comparison with float
  // literals exact.
  for (const Json& v : array) out.push_back(v.get<float>());
  return out;
}

TEST_F(LookBuilder, TheFixtureTank) {
  const Json look = build({.look = true});
  EXPECT_EQ(look["tank_id"], 5265);
  EXPECT_EQ(look["errors"], Json::array());
  ASSERT_EQ(look["parts"].size(), 4u);
  const char* names[] = {"chassis", "hull", "turret", "gun"};
  // The chassis has null and not 0: no turn was chosen for it, which differs from a part that was
  // compared and left unturned.
  const Json turns[] = {nullptr, 1, 0, 0};
  for (std::size_t i = 0; i < 4; ++i) {
    const Json& part = look["parts"][i];
    EXPECT_EQ(part["part"], names[i]);
    EXPECT_EQ(part["turn"], turns[i]) << names[i];
    // Eight vertices give 24 position numbers and 16 texture numbers, and twelve triangles give 36
    // indices.
    EXPECT_EQ(part["positions"].size(), 24u) << names[i];
    EXPECT_EQ(part["uvs"].size(), 16u) << names[i];
    EXPECT_EQ(part["indices"].size(), 36u) << names[i];
    for (const char* key : {"groups", "indices", "offset", "part", "positions", "turn", "uvs"})
      EXPECT_TRUE(part.contains(key)) << key;
    // With the seven keys checked above, the size rules out any extra key.
    EXPECT_EQ(part.size(), 7u);
  }
  EXPECT_EQ(to_compact(look["parts"][2]["offset"]), "[0.0,1.25,-0.5]");
  // The hull turned onto its collision box; the turret moved there by its nodes.
  const auto hull = floats(look["parts"][1]["positions"]);
  // The minimum runs over x, y and z together, so it shows that no coordinate of the hull is left
  // below zero.
  EXPECT_EQ(*std::min_element(hull.begin(), hull.end()), 0.0f);
  EXPECT_EQ(std::vector<float>(hull.begin(), hull.begin() + 3), (std::vector<float>{0, 0, 0.2f}));
  const auto turret = floats(look["parts"][2]["positions"]);
  EXPECT_EQ(std::vector<float>(turret.begin(), turret.begin() + 3), (std::vector<float>{0, 0, 0}));
  // Two textures: the hull's shared with the turret's second group.
  ASSERT_EQ(look["textures"].size(), 2u);
  EXPECT_EQ(look["parts"][1]["groups"],
            Json::parse(std::string(R"([{"count":36,"path":")") + testing::kHullTexture + R"(","start":0,"tex":0}])"));
  // Indices follow the order of first use. The hull comes before the turret, so its texture is 0;
  // the turret's first group adds 1, and its second finds the hull's path already in the table.
  EXPECT_EQ(look["parts"][2]["groups"][0]["tex"], 1);
  EXPECT_EQ(look["parts"][2]["groups"][1]["tex"], 0);
  // A gun group without a texture keeps both keys with null values, so a consumer need not test
  // for their presence.
  EXPECT_EQ(look["parts"][3]["groups"][0]["path"], nullptr);
  EXPECT_EQ(look["parts"][3]["groups"][0]["tex"], nullptr);
  const auto hull_image = testing::decode_jpeg_data_url(look["textures"][0].get<std::string>());
  ASSERT_TRUE(hull_image);
  EXPECT_EQ(hull_image->width, 1024u);
  EXPECT_EQ(hull_image->height, 512u);
  const auto turret_image = testing::decode_jpeg_data_url(look["textures"][1].get<std::string>());
  ASSERT_TRUE(turret_image);
  EXPECT_EQ(turret_image->width, 512u);
}

TEST_F(LookBuilder, PartFailuresAndFallbacks) {
  {
    const Json look = build({.look = true, .no_gun_visual = true});
    ASSERT_EQ(look["errors"].size(), 1u);
    // Compared by prefix, as more text may follow the part that matters: the part's name, the
    // model path asked for, and the visual that was looked for.
    EXPECT_TRUE(look["errors"][0].get<std::string>().starts_with(
        "gun: vehicles/poland/Pl21_CS_63/normal/lod0/Gun_skin.model: vehicles/poland/Pl21_CS_63/normal/lod0/"
        "Gun_skin.visual not found in the game packages"))
        << look["errors"];
    EXPECT_EQ(look["parts"].size(), 3u);
  }
  {
    // A missing .model: the visual of the same base name is read. Missing texture files leave
    // the groups their paths and no image.
    TempDir other;
    testing::GameInstall game(other / "game");
    testing::FixtureTankOptions options{.look = true, .no_hull_model = true};
    options.texture_files = {{"unused.dds", "x"}};
    testing::add_fixture_tank(game, options);
    game.write();
    auto look = build_tank_look(game.root(), testing::kFixtureTankId);
    ASSERT_TRUE(look.ok()) << look.error().message();
    EXPECT_EQ((*look)["errors"], Json::array());
    // The turn is still found, so the visual read in place of the model gives the hull the same
    // geometry as before.
    EXPECT_EQ((*look)["parts"][1]["turn"], 1);
    EXPECT_EQ((*look)["textures"], Json::array());
    EXPECT_EQ((*look)["parts"][1]["groups"][0]["tex"], nullptr);
    EXPECT_EQ((*look)["parts"][1]["groups"][0]["path"], testing::kHullTexture);
  }

  // A vehicle XML naming no undamaged models: every part fails, the build with the chassis's.
  testing::write_file(loose("scripts/item_defs/vehicles/poland/Pl21_CS_63.xml"),
                      "<root><hull/><chassis><C/></chassis><turrets0><T><guns><G/></guns></T></turrets0></root>");
  // This uses the game from the first block, with the vehicle's XML replaced by the loose file
  // just written.
  auto none = build_tank_look(dir.path() / "game", testing::kFixtureTankId);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(),
            "could not read the tank's look: chassis: no visual model in the vehicle definition");
  // 5521 is 5265 + 256: the nation bits are unchanged and the vehicle number is one higher, so the
  // nation's list is found but has no such entry.
  auto unknown = build_tank_look(dir.path() / "game", 5521);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "tank 5521 could not be found in the game's vehicle list");
}

}  // namespace
}  // namespace vantrel::armour
