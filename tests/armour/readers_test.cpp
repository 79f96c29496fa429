// The armour side's readers on small fixtures: the primitives container and its section
// resolution, the vehicle definition, the visual model chain and the armour model builder.
// Map of this file:
//   primitives .................... u32, table_of, resolved_name, ArmourPrimitives
//   JSON and XML helpers .......... ArmourJson, ArmourXml
//   the GameFolder fixture ........ GameFolder, the vehicle definition
//   visual model chain ............ chain_render_set, points, VisualModelChain
//   the armour model .............. group_of, the fixture tank, failures and warnings
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "core/armour/armour_model.h"
#include "core/armour/json_numbers.h"
#include "core/armour/primitives.h"
#include "core/armour/vehicle.h"
#include "core/armour/visual.h"
#include "core/gamedata/game_xml.h"
#include "tests/support/game_install_writer.h"
#include "tests/support/primitives_writer.h"
#include "tests/support/tank_writer.h"
#include "tests/support/temp_dir.h"

namespace vantrel::armour {
namespace {

namespace fs = std::filesystem;
using testing::build_primitives;
using testing::format_field;
using testing::GameInstall;
using testing::index_section;
using testing::TempDir;
using testing::vertex_section;

// The four bytes are in the host's order. The tests use it to write counts and to overwrite length
// fields inside primitives that are already built.
std::string u32(std::uint32_t v) {
  std::string out(4, '\0');
  std::memcpy(out.data(), &v, 4);
  return out;
}

// Each name gets its own offset, because resolved_name identifies a section by offset alone. The
// bytes behind the offsets do not exist, so these tables suit the name resolution but not a
// reader.
SectionTable table_of(std::initializer_list<const char*> names) {
  SectionTable t;
  std::uint64_t at = 4;
  for (const char* n : names) t[n] = {at++, 1};
  return t;
}

// Turns the resolved span back into a name, so that cases can be compared as text: "-" stands for
// no match, and "?" for a span that belongs to none of the table's entries.
std::string resolved_name(const SectionTable& t, std::string_view wanted, std::string_view kind, std::size_t sets) {
  auto span = resolve_section(t, wanted, kind, sets);
  if (!span) return "-";
  for (const auto& [name, s] : t) {
    if (s.offset == span->offset) return name;
  }
  return "?";
}

TEST(ArmourPrimitives, SectionTableAndResolution) {
  // Eight bytes are the smallest file: four at the start, before the first section, and four at
  // the end with the table's length. A length of 0 means no sections, which is valid here and no
  // error.
  auto empty = read_section_table(std::string(8, '\0'));
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(read_section_table(std::string(7, '\0')).error().message(), "primitives file too small");
  // The table claims 5 bytes, but just 4 stand before the length field.
  EXPECT_EQ(read_section_table(std::string(4, '\0') + u32(5)).error().message(), "bad section table");
  std::string cut = build_primitives({{"a.vertices", "12345"}});
  // Counted back from the end: 4 bytes of table length, 12 of name ("a.vertices" padded from 10)
  // and 24 of fixed fields lead to the start of the entry. The name's length is at byte 20 of it.
  cut.replace(cut.size() - 4 - 24 - 12 + 20, 4, u32(200));  // the name length runs past the file
  EXPECT_EQ(read_section_table(cut).error().message(), "bad section name");

  auto two = read_section_table(build_primitives({{"a", "12345"}, {"b", "12345678"}}));
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->at("a").offset, 4u);
  EXPECT_EQ(two->at("a").size, 5u);
  // Section data is padded to four bytes: "a" starts at 4 and holds 5 bytes, which take up 8, so
  // "b" starts at 12. The stored size stays 5.
  EXPECT_EQ(two->at("b").offset, 12u);

  struct Case {
    SectionTable table;
    const char* wanted;
    const char* kind;
    std::size_t sets;
    const char* expected;
  };
  // Names match without regard to case, folder or surrounding blanks. If the name is unknown, the
  // sole section of the wanted kind is taken when the model has one render set. With two sets that
  // guess could hand one set the other's data, so the result is no match, as it is with two
  // candidates. A matching stem is enough despite another ending, as with hull_b.vtx.
  const Case cases[] = {
      {table_of({"hull.vertices", "hull.indices"}), "Hull.Vertices", "vertices", 1, "hull.vertices"},
      {table_of({"hull.vertices", "hull.indices"}), "models/x/Hull.vertices ", "vertices", 1, "hull.vertices"},
      {table_of({"hull_a.vertices", "hull_b.vertices"}), "turret.vertices", "vertices", 1, "-"},
      {table_of({"hull_a.vertices", "x.indices"}), "turret.vertices", "vertices", 1, "hull_a.vertices"},
      {table_of({"hull_a.vertices", "x.indices"}), "turret.vertices", "vertices", 2, "-"},
      {table_of({"hull_a.vertices", "hull_b.vertices"}), "hull_b.vtx", "vertices", 2, "hull_b.vertices"},
      {table_of({"hull.primitives", "hull.vertices"}), "hull.idx", "indices", 2, "hull.primitives"},
      {table_of({"a.vertices"}), "c", "vertices", 2, "a.vertices"},  // "vertices" holds the stem c
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolved_name(c.table, c.wanted, c.kind, c.sets), c.expected) << c.wanted << " with " << c.sets;
  }
}

TEST(ArmourPrimitives, VertexStridesAndIndexSections) {
  struct Case {
    std::string format;
    std::size_t stride_written;
    std::size_t extra;
    const char* second;
    float second_x;  // x of vertex 1 as read, or NaN for an error
    const char* error;
  };
  const float nan = std::nanf("");
  // The stride has to agree with the data as well as with the format's name: 25 bytes per vertex
  // is read correctly under a name that is also written with 24, and five stray bytes at the end
  // do no harm. Ten bytes cannot hold three floats, hence the error.
  const Case cases[] = {
      {"xyznuv", 24, 0, "", 1.0f, ""},
      {"xyznuv", 25, 0, "", 1.0f, ""},
      {"xyznuv", 24, 5, "", 1.0f, ""},
      {"xyzuv", 20, 0, "", 1.0f, ""},
      {"xyzuv", 10, 0, "", nan, "unknown vertex format xyzuv"},
      {"xyz", 32, 0, "xyznuvtb", 1.0f, ""},  // BPVT: the second name gives the stride
  };
  for (const Case& c : cases) {
    std::vector<std::array<float, 3>> positions;
    // The x of a vertex is its own number, so a value read from the wrong place can be told at
    // once.
    for (int i = 0; i < 10; ++i) positions.push_back({float(i), 2.0f * float(i), 3.0f});
    std::string section;
    // A stride below 12 has no room for a position, so the section is put together by hand: the
    // name, a count of 10 and 100 zero bytes.
    if (c.stride_written < 12) {
      section = format_field(c.format) + u32(10) + std::string(100, '\0');
    } else {
      section = vertex_section(c.format, 10, positions, c.stride_written, c.second) + std::string(c.extra, '\0');
    }
    auto read = read_vertex_section(section);
    if (*c.error) {
      ASSERT_FALSE(read.ok()) << c.format;
      EXPECT_EQ(read.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(read.ok()) << c.format << ": " << read.error().message();
    ASSERT_EQ(read->size(), 30u);
    EXPECT_EQ((*read)[3], c.second_x) << c.format << " " << c.stride_written;
    // Element 27 is the x of vertex 9. A stride wrong by a single byte adds up to nine bytes
    // there, so the last vertex is checked along with the second.
    EXPECT_EQ((*read)[27], 9.0f) << c.format << " " << c.stride_written;
  }
  // 67 bytes are one short of the 64-byte format name plus the four-byte count.
  EXPECT_EQ(read_vertex_section(std::string(67, '\0')).error().message(), "vertices truncated");
  EXPECT_EQ(read_vertex_section(format_field("BPVTxyz") + std::string(40, '\0')).error().message(),
            "vertices truncated");
  EXPECT_EQ(read_vertex_section(format_field("xyz") + u32(0)).error().message(), "no vertices");
  // Vertex 0 fits into the 30 bytes. Vertex 1 starts at byte 24 and needs 12 bytes for its
  // position, which would end at 36. The message therefore names vertex 1.
  EXPECT_EQ(read_vertex_section(format_field("xyznuv") + u32(3) + std::string(30, '\0')).error().message(),
            "vertex 1 truncated");

  // "list" stores 16-bit indices, and 65535 is the largest of them; it must come back as a
  // positive number and not as -1 or a marker. The 70000 further down fits the 32-bit list alone.
  auto list16 = read_index_section(index_section("list", {1, 2, 65535}, {{0, 1, 0, 0}}));
  ASSERT_TRUE(list16.ok());
  EXPECT_EQ(list16->indices, (std::vector<std::uint32_t>{1, 2, 65535}));
  ASSERT_EQ(list16->groups.size(), 1u);
  EXPECT_EQ(list16->groups[0].triangles, 1u);
  auto list32 = read_index_section(index_section("list32", {70000, 0, 1}));
  ASSERT_TRUE(list32.ok());
  EXPECT_EQ(list32->indices[0], 70000u);
  // Two groups are announced, but the 20 bytes that follow are not enough for both.
  EXPECT_EQ(read_index_section(index_section("list", {1, 2, 3}, 2) + std::string(20, '\0')).error().message(),
            "groups truncated");
  // The count of 1000 is checked against the bytes present before any index is read.
  EXPECT_EQ(read_index_section(format_field("list32") + u32(1000) + u32(0)).error().message(), "indices truncated");
  EXPECT_EQ(read_index_section(std::string(71, '\0')).error().message(), "indices truncated");
}

// A float is widened to a double and printed in full, so 0.3f appears as 0.30000001192092896. JSON
// has no NaN or infinity, and null takes their place so that the array keeps its length.
TEST(ArmourJson, FloatsAsDoublesAndNonFiniteAsNull) {
  EXPECT_EQ(to_compact(floats_to_json({0.3f, std::nanf(""), 1.0f / 0.0f, -2.5f})),
            "[0.30000001192092896,null,null,-2.5]");
  EXPECT_EQ(to_compact(floats_to_json({})), "[]");
  EXPECT_EQ(to_compact(vec3_to_json({1, 0.5f, 0})), "[1.0,0.5,0.0]");
  // Reading is lenient: an element that is no number and an element that is absent both become 0,
  // and a value that is no array gives three zeros.
  EXPECT_EQ(vec3_from_json(Json::parse(R"([1, "x"])")), (std::array<float, 3>{1, 0, 0}));
  EXPECT_EQ(vec3_from_json(Json::parse(R"({"a":1})")), (std::array<float, 3>{0, 0, 0}));
}

TEST(ArmourXml, FindNamedEntryTrimsTheFirstMatch) {
  std::vector<gamedata::XmlNode> nodes(3);
  nodes[0].name = "a";
  // The no-break space is two bytes in UTF-8, so a trim that knew ASCII blanks alone would leave
  // it in front of the x.
  nodes[0].value = "\u00a0 x \n";
  nodes[1].name = "b";
  nodes[2].name = "a";
  nodes[2].value = "y";
  EXPECT_EQ(gamedata::find_named_entry(nodes, "a"), "x");
  // An entry that exists without text gives an empty string, whereas an absent name gives no
  // value. Callers can tell the two apart, and the name's case counts.
  EXPECT_EQ(gamedata::find_named_entry(nodes, "b"), "");
  EXPECT_EQ(gamedata::find_named_entry(nodes, "A"), std::nullopt);
}

// A test adds its files to game first and then calls write, which puts them on disk.
class GameFolder : public ::testing::Test {
 protected:
  GameFolder() : game(dir / "game") {}
  void write() { game.write(); }
  // The folder has to be declared before game: members are initialised in this order, and game's
  // path is made from dir.
  TempDir dir;
  GameInstall game;
};

// R00 has no id and must be passed over without stopping the search; the id of R01 is padded with
// blanks that have to be trimmed.
constexpr const char* kUssrList =
    "<list.xml><R00><name>x</name></R00><R01><id> 17 </id></R01><R02><id>18</id></R02></list.xml>";
// The odd values are deliberate inputs: a decimal comma, a thickness that is no number, a damage
// factor of zero, an empty factor, and a word among the coordinates of hullPosition.
constexpr const char* kR01 = R"(<R01.xml>
  <hull>
    <models><undamaged>v/hull.model</undamaged><destroyed>v/hull_d.model</destroyed></models>
    <exploded>v/hull_e.model</exploded>
    <hitTester><collisionModelClient> v/c/hull.model </collisionModelClient></hitTester>
    <armor><armor_1>40,5</armor_1><armor_2>abc</armor_2>
      <armor_3>30<vehicleDamageFactor>0.0</vehicleDamageFactor></armor_3>
      <armor_4>10<vehicleDamageFactor></vehicleDamageFactor></armor_4></armor>
    <turretPositions>0 1.5 0</turretPositions>
  </hull>
  <chassis><Ch1><models><undamaged>v/ch.model</undamaged></models><hullPosition>0 0,5 x 2</hullPosition></Ch1></chassis>
  <turrets0>
    <T1><models><undamaged>v/t1.model</undamaged></models><gunPosition>0 0.25 1</gunPosition>
      <guns><G1><models><undamaged>v/g1.model</undamaged></models></G1><G2><models><undamaged>v/g2.model</undamaged></models></G2></guns></T1>
    <T2><models><undamaged>v/t2.model</undamaged></models></T2>
  </turrets0>
</R01.xml>)";

TEST_F(GameFolder, VehicleDefinition) {
  game.loose("scripts/item_defs/vehicles/ussr/list.xml", kUssrList)
      .loose("scripts/item_defs/vehicles/ussr/R01.xml", kR01)
      .loose("scripts/item_defs/vehicles/germany/list.xml", "<list.xml><G01><id>017</id></G01></list.xml>")
      .loose("scripts/item_defs/vehicles/germany/G01.xml", kR01);
  write();
  const fs::path root = game.root();
  // The id holds the vehicle's number from bit 8 upwards and the nation in the four bits above the
  // lowest four: number 17, nation 0 (ussr), low bits 1. The low bits do not take part in the
  // search, as the ids further down leave them at 0.
  auto def = read_vehicle_definition(root, (17 << 8) | (0 << 4) | 1);
  ASSERT_TRUE(def);
  // Models are listed in the order collision, undamaged, destroyed, exploded. An armour pair is
  // the thickness and then a flag that is 0 when the damage factor is zero; a missing or empty
  // factor gives 1. "abc" becomes 0.0, and the word in "0 0,5 x 2" is dropped. Without names
  // given, the first turret and its first gun are used.
  const Json expected = Json::parse(R"({
    "tag": "ussr:R01",
    "hull": {"model": ["v/c/hull.model", "v/hull.model", "v/hull_d.model", "v/hull_e.model"],
             "armor": {"armor_1": [40.5, 1], "armor_2": [0.0, 1], "armor_3": [30.0, 0], "armor_4": [10.0, 1]},
             "turret_pos": []},
    "chassis": {"model": ["v/ch.model"], "armor": {}, "hull_pos": [0.0, 0.5, 2.0]},
    "turret": {"model": ["v/t1.model"], "armor": {}, "gun_pos": [0.0, 0.25, 1.0], "name": "T1"},
    "gun": {"model": ["v/g1.model"], "armor": {}, "name": "G1"}})");
  EXPECT_EQ(*def, expected) << def->dump();

  // Ids are compared as text, so the leading zero in the German list makes the entry a different
  // one.
  EXPECT_FALSE(read_vehicle_definition(root, (17 << 8) | (1 << 4)));   // "017" is not 17
  EXPECT_FALSE(read_vehicle_definition(root, (17 << 8) | (11 << 4)));  // nation 11 names none
  EXPECT_FALSE(read_vehicle_definition(root, (19 << 8)));

  // A turret or gun name the file lacks falls back to the first; a named one is taken.
  auto other = collect_part_models(root, "ussr:R01", std::string("nope"), std::string("G2"));
  EXPECT_EQ(other["turret"], (std::vector<std::string>{"v/t1.model"}));
  EXPECT_EQ(other["gun"], (std::vector<std::string>{"v/g2.model"}));
  auto second = collect_part_models(root, "ussr:R01", std::string("T2"), std::nullopt);
  EXPECT_EQ(second["turret"], (std::vector<std::string>{"v/t2.model"}));
  // T2 has no guns, so the gun gets no entry; a gun of another turret is not used.
  EXPECT_FALSE(second.count("gun"));
  EXPECT_TRUE(collect_part_models(root, "ussr-R01", std::nullopt, std::nullopt).empty());
}

// A nation whose list the packages lack has no tanks: another nation's list of the same name is
// no stand-in, though it holds the same number.
TEST_F(GameFolder, AMissingNationListIsNotTakenFromAnotherNation) {
  // The file for ussr's G01 is there on purpose. If the German list were read for ussr, number 17
  // would lead to an existing vehicle and the mistake would show up as a definition.
  game.packaged("scripts/item_defs/vehicles/germany/list.xml", "<list.xml><G01><id>17</id></G01></list.xml>")
      .packaged("scripts/item_defs/vehicles/germany/G01.xml", kR01)
      .packaged("scripts/item_defs/vehicles/ussr/G01.xml", kR01);
  write();
  EXPECT_FALSE(read_vehicle_definition(game.root(), (17 << 8) | (0 << 4)));  // ussr
  auto germany = read_vehicle_definition(game.root(), (17 << 8) | (1 << 4));
  ASSERT_TRUE(germany);
  EXPECT_EQ((*germany)["tag"], "germany:G01");
}

// A loose model: vname's vertices and pname's indices in one primitives file, the visual's
// render sets given as XML text.
void loose_model(GameInstall& game, const std::string& base, const std::string& render_sets,
                 const std::vector<testing::PrimitivesSection>& sections, const std::string& extra = "") {
  // The visual and the primitives share one base name, since the loader goes from the one to the
  // other by it. What is passed as extra follows the render sets under the root.
  game.loose(base + ".visual", "<root>" + render_sets + extra + "</root>");
  game.loose(base + ".primitives", build_primitives(sections));
}

// The section names are given by the caller, so a render set can ask for sections that its
// primitives file does not have.
std::string chain_render_set(const std::string& v, const std::string& p, const std::string& groups) {
  return "<renderSet><geometry><vertices>" + v + "</vertices><primitive>" + p + "</primitive>" + groups +
         "</geometry></renderSet>";
}

// Points on the x axis, told apart by their number.
std::vector<std::array<float, 3>> points(int n) {
  std::vector<std::array<float, 3>> out;
  for (int i = 0; i < n; ++i) out.push_back({float(i), 0, 0});
  return out;
}

TEST_F(GameFolder, VisualModelChain) {
  const auto verts4 = vertex_section("xyz", 4, points(4), 12);
  const auto verts6 = vertex_section("xyz", 6, points(6), 12);
  // Two render sets of 4 and 6 vertices; an index equal to vc is clamped to vc - 1; an empty
  // group text selects group 0, a group number past the groups is ignored.
  game.loose("m/two.model",
             "<root><nodelessVisual>m/wrong</nodelessVisual><nodefullVisual>m/two.visual</nodefullVisual></root>");
  // Traced for the first set: 0, 1, 4 becomes 0, 1, 3 with four vertices. In the second, 5, 6, 2
  // becomes 5, 5, 2 with six, and then 4 is added for the vertices before it: 9, 9, 6. The
  // bounding box has a min of just two numbers and so must be dropped, without making the model
  // fail.
  loose_model(
      game, "m/two",
      chain_render_set("a.vertices", "a.indices",
                       "<primitiveGroup><material><identifier></identifier><materialKind> 3 </materialKind></material>"
                       "</primitiveGroup><primitiveGroup>1</primitiveGroup>") +
          chain_render_set(
              "b.vertices", "b.indices",
              "<primitiveGroup>+0<material><identifier>Hull_armor</identifier><materialKind>3</materialKind>"
              "</material></primitiveGroup>"),
      {{"a.vertices", verts4},
       {"a.indices", index_section("list", {0, 1, 4}, {{0, 1, 0, 0}})},
       {"b.vertices", verts6},
       {"b.indices", index_section("list", {5, 6, 2}, {{0, 1, 0, 0}})}},
      "<boundingBox><min>0 0</min><max>1 1 1</max></boundingBox>");
  // No .model file: the path is the visual's; a bounding box is read.
  loose_model(game, "m/plain", chain_render_set("p.vertices", "p.indices", "<primitiveGroup>0</primitiveGroup>"),
              {{"p.vertices", verts4}, {"p.indices", index_section("list32", {0, 1, 2}, {{0, 1, 0, 0}})}},
              "<boundingBox><min>0 0 0</min><max>1 2,5 3</max></boundingBox>");
  // Three pieces, none readable.
  loose_model(game, "m/none",
              "<renderSet><nodes/></renderSet>" + chain_render_set("x.vertices", "x.indices", "") +
                  chain_render_set("y.vertices", "y.indices", ""),
              {{"h1.vertices", verts4}, {"h2.vertices", verts4}, {"h.indices", index_section("list", {0, 1, 2})}});
  // An index section that reaches past the file's data, and a group past the indices.
  loose_model(game, "m/range", chain_render_set("r.vertices", "r.indices", "<primitiveGroup>0</primitiveGroup>"),
              {{"r.vertices", verts4}, {"r.indices", index_section("list", {0, 1, 2}, {{3, 1, 0, 0}})}});
  // The index section has a triangle, but the visual names no primitive group, so nothing is
  // selected from it.
  loose_model(game, "m/empty", chain_render_set("e.vertices", "e.indices", ""),
              {{"e.vertices", verts4}, {"e.indices", index_section("list", {0, 1, 2}, {{0, 1, 0, 0}})}});
  write();
  {
    // The table entries are 24 bytes plus a name padded to 12, and an entry begins with its
    // section's size. The second entry is therefore 36 bytes after the table's start, and its
    // first four bytes are the size to overwrite.
    std::string past = build_primitives({{"q.vertices", verts4}, {"q.indices", index_section("list", {0, 1, 2})}});
    // The second entry's size, at the table's second entry, made larger than the file.
    const std::size_t table = past.size() - 4 - (24 + 12) - (24 + 12);
    past.replace(table + 36, 4, u32(100000));
    // Written straight into the res folder, because the installation's files have already been put
    // on disk by write above.
    testing::write_file(game.root() / "res/m/past.primitives", past);
    testing::write_file(
        game.root() / "res/m/past.visual",
        "<root>" + chain_render_set("q.vertices", "q.indices", "<primitiveGroup>0</primitiveGroup>") + "</root>");
  }
  const fs::path root = game.root();

  // The path is trimmed and both .model endings are removed before the .model file is looked up.
  // That file names two visuals; the nodefull one is taken although the nodeless one comes first
  // and leads nowhere.
  auto two = load_visual_model(root, " m/two.model.model ");
  ASSERT_TRUE(two.ok()) << two.error().message();
  EXPECT_EQ(two->indices, (std::vector<std::uint32_t>{0, 1, 3, 5 + 4, 5 + 4, 2 + 4}));
  EXPECT_EQ(two->positions.size(), 30u);
  ASSERT_EQ(two->groups.size(), 2u);
  // An empty identifier is replaced by a name made from the material kind, 3 here. The second
  // group has the same kind but keeps its own name, so the kind is just a fallback.
  EXPECT_EQ(two->groups[0].name, "armor_3");
  EXPECT_EQ(two->groups[0].kind, 3);
  EXPECT_EQ(two->groups[1].name, "Hull_armor");
  EXPECT_EQ(two->groups[1].kind, 3);
  // Counted in the joined index list: the first set contributed three indices.
  EXPECT_EQ(two->groups[1].first_index, 3u);
  EXPECT_EQ(two->groups[1].index_count, 3u);
  EXPECT_FALSE(two->bbox);  // a min of two numbers

  auto plain = load_visual_model(root, "m/plain");
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  // Neither an identifier nor a kind is given, which leaves a fixed name.
  EXPECT_EQ(plain->groups[0].name, "unknown");
  ASSERT_TRUE(plain->bbox);
  // The box is stored as min x, y, z and then max x, y, z, so element 4 is the upper y, written
  // "2,5" with a decimal comma.
  EXPECT_EQ((*plain->bbox)[4], 2.5f);

  struct Failure {
    const char* path;
    const char* message;
  };
  // A piece that cannot be read is skipped, and the model fails when none is left; the message
  // then carries the first piece's reason. A group past the indices, by contrast, fails with its
  // own message and without a count of skipped pieces.
  const Failure failures[] = {
      {"m/none", "no readable geometry (3 of 3 pieces skipped): renderSet without geometry"},
      {"m/range", "group indices out of range"},
      {"m/empty", "model has no triangles"},
      {"m/past",
       "no readable geometry (1 of 1 pieces skipped): q.indices: section reaches past the end of the primitives"},
      {"m/missing", "m/missing.visual not found in the game packages"},
  };
  for (const Failure& f : failures) {
    auto r = load_visual_model(root, f.path);
    ASSERT_FALSE(r.ok()) << f.path;
    EXPECT_EQ(r.error().message(), f.message) << f.path;
  }
}

// Looks a group up by its exact name, so that the tests do not depend on the order of groups
// within a part. A part without such a group gives null.
Json group_of(const Json& part, const std::string& name) {
  for (const Json& g : part["groups"]) {
    if (g["name"] == name) return g;
  }
  return nullptr;
}

TEST_F(GameFolder, ArmourModelOfTheFixtureTank) {
  testing::add_fixture_tank(game);
  write();
  auto model = build_armour_model(game.root(), testing::kFixtureTankId);
  ASSERT_TRUE(model.ok()) << model.error().message();
  const Json& m = *model;
  EXPECT_EQ(m["tag"], testing::kFixtureTankTag);
  EXPECT_EQ(m["tank_id"], testing::kFixtureTankId);
  EXPECT_EQ(m["turret"], testing::kFixtureTurret);
  EXPECT_EQ(m["gun"], testing::kFixtureGun);
  EXPECT_EQ(m["errors"], Json::array());
  EXPECT_EQ(m["warnings"], Json::array());
  ASSERT_EQ(m["parts"].size(), 4u);
  std::vector<std::string> order;
  for (const Json& p : m["parts"]) order.push_back(p["part"]);
  // The order of parts is fixed and the checks below rely on it, since they take the parts by
  // position.
  EXPECT_EQ(order, (std::vector<std::string>{"chassis", "hull", "turret", "gun"}));
  const Json& chassis = m["parts"][0];
  const Json& hull = m["parts"][1];
  const Json& turret = m["parts"][2];
  const Json& gun = m["parts"][3];
  // Offsets are relative to the hull, which stays at zero. The expected values pass through
  // floats_to_json as well, so -0.1f is widened to a double in the same way and the comparison is
  // exact.
  EXPECT_EQ(chassis["offset"], floats_to_json({-0.1f, -0.5f, -0.2f}));
  EXPECT_EQ(hull["offset"], floats_to_json({0, 0, 0}));
  EXPECT_EQ(turret["offset"], floats_to_json({0, 1.25f, -0.5f}));
  EXPECT_EQ(gun["offset"], floats_to_json({0, 1.5f, 1.0f}));
  // Rule 1 (the name), rule 2 (the kind), rule 3 ("armor" or "armour" and digits), rule 4 (case).
  EXPECT_EQ(group_of(hull, "armor_1")["armor"], 80.0);
  EXPECT_EQ(group_of(hull, "plate")["armor"], 40.0);
  EXPECT_EQ(group_of(hull, "plate")["spaced"], true);
  EXPECT_EQ(group_of(hull, "Armor_2")["armor"], 50.5);
  EXPECT_EQ(group_of(hull, "Armor_2")["spaced"], false);
  EXPECT_EQ(group_of(chassis, "wheel")["armor"], 15.0);
  EXPECT_EQ(group_of(chassis, "track")["armor"], nullptr);
  EXPECT_EQ(group_of(turret, "armour3")["armor"], 60.0);
  EXPECT_EQ(group_of(gun, "Mantlet")["armor"], 150.0);
  EXPECT_EQ(hull["primary"], Json::parse("[80.0, 50.5, 40.0]"));
  // The three places keep their meaning when a value is missing: the 60.0 of armour3 stays third,
  // with null before it, and does not move up.
  EXPECT_EQ(turret["primary"], Json::parse("[120.0, null, 60.0]"));
  EXPECT_EQ(gun["primary"], Json::parse("[null, null, null]"));
  EXPECT_EQ(hull["indices"].size(), 18u);
  // Armor_2 covers indices 12 to 17, which ends exactly at the hull's 18 indices.
  EXPECT_EQ(group_of(hull, "Armor_2")["start"], 12);
  EXPECT_EQ(group_of(hull, "Armor_2")["count"], 6);
  EXPECT_TRUE(hull["bbox"].is_array());
}

TEST_F(GameFolder, ArmourModelFailuresAndWarnings) {
  testing::add_fixture_tank(game, {.triangles = 6, .failing_turret = true, .unmatched_hull = true});
  // A tank whose parts name no model at all, and one whose models are all missing.
  game.loose("scripts/item_defs/vehicles/ussr/list.xml",
             "<list.xml><R01><id>1</id></R01><R02><id>2</id></R02></list.xml>")
      .loose("scripts/item_defs/vehicles/ussr/R01.xml", "<R01.xml><hull/><chassis><C/></chassis></R01.xml>")
      .loose("scripts/item_defs/vehicles/ussr/R02.xml", kR01);
  write();
  auto model = build_armour_model(game.root(), testing::kFixtureTankId);
  ASSERT_TRUE(model.ok()) << model.error().message();
  ASSERT_EQ((*model)["errors"].size(), 1u);
  // The number counts the candidate paths for the part, and the reason quoted is that of the last
  // one tried.
  EXPECT_TRUE((*model)["errors"][0].get<std::string>().starts_with("turret: 4 paths tried; last: "))
      << (*model)["errors"];
  EXPECT_EQ((*model)["warnings"],
            Json::array({"hull: armour values not matched (materials bar#9, foo; armour armor_1, armor_2, armor_3)"}));
  std::vector<std::string> order;
  // A part that fails is left out and the others keep their order. The hull, which has a warning
  // and no error, is still delivered.
  for (const Json& p : (*model)["parts"]) order.push_back(p["part"]);
  EXPECT_EQ(order, (std::vector<std::string>{"chassis", "hull", "gun"}));

  // Number 1 of nation 0 is R01, whose XML names no model. The build fails because not one of the
  // four parts could be loaded, and the message quotes the chassis, the first of them, with 0
  // paths tried.
  auto none = build_armour_model(game.root(), (1 << 8) | 1);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "could not load any part (4 tried): chassis: 0 paths tried; last: no model path");
  // R02 has the definition used further up, with model paths that do not exist in this game, so
  // here one path was tried for the chassis.
  auto missing = build_armour_model(game.root(), (2 << 8) | 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().message().starts_with(
      "could not load any part (4 tried): chassis: 1 paths tried; last: v/ch.model: v/ch.visual not found"))
      << missing.error().message();
  // (9 << 8) | 1 is 2305, the number shown in the message; the ussr list above ends at id 2.
  EXPECT_EQ(build_armour_model(game.root(), (9 << 8) | 1).error().message(),
            "tank 2305 could not be found in the game's vehicle list");
}

}  // namespace
}  // namespace vantrel::armour
