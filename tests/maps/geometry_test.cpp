// The scenery rules (which placements are drawn, how meshes are rated and kept within the
// triangle budget), model files read through the index, and the VRG1 blob.
#include "core/maps/geometry.h"
#include "tests/support/gzip.h"
#include "tests/support/replay_writer.h"
#include "tests/support/space_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

namespace vantrel::maps {
namespace {

using namespace vantrel::testing;

// A mesh of `triangles` triangles whose box is size x height x size.
GeometryMesh mesh_of(float size, unsigned triangles, float height = 0) {
  // The same three corners are indexed over and over, so the vertex count stays at three while the
  // triangle count is free: mesh_of(20, 30) has 9 coordinates and 90 indices. That lets a test set
  // a model's size and its cost separately.
  GeometryMesh m;
  m.vertices = {0, 0, 0, size, height, 0, 0, 0, size};
  for (unsigned i = 0; i < triangles; ++i) m.indices.insert(m.indices.end(), {0, 1, 2});
  return m;
}

// A space built in memory: one StaticModel per entry, named (or not) through the strings.
struct Scene {
  SpaceFile space;
  std::map<std::string, GeometryMesh> meshes;  // by model name
  std::vector<std::string> loads;              // the names asked for, in order

  // Returns the model's index, which place() takes. The words are appended to the list shared by
  // all models and the model keeps a half-open range into it: after a first model with one word, a
  // second with two words gets 1 to 3. The height here goes into the space's own box and is
  // independent of the height of the mesh.
  std::uint32_t model(const std::string& name, GeometryMesh mesh, std::vector<std::uint32_t> words = {0x0183},
                      float height = 1) {
    const std::uint32_t key = static_cast<std::uint32_t>(space.models.size() + 1000);
    StaticModel m;
    m.box = {0, 0, 0, 0, height, 0};
    m.name_key = key;
    m.kind_first = static_cast<std::uint32_t>(space.kind_words.size());
    space.kind_words.insert(space.kind_words.end(), words.begin(), words.end());
    m.kind_end = static_cast<std::uint32_t>(space.kind_words.size());
    // An empty name leaves the key without a string, which makes the model nameless.
    if (!name.empty()) space.strings[key] = name;
    meshes[name] = std::move(mesh);
    space.models.push_back(m);
    return static_cast<std::uint32_t>(space.models.size() - 1);
  }
  // The model index is stored unchecked, so a test can place a model that does not exist.
  void place(std::uint32_t model, float x, float z, float scale = 1) {
    ModelInstance inst;
    inst.transform = placed(model, x, 0, z, scale).transform;
    inst.model = model;
    space.instances.push_back(inst);
  }
  MapGeometry build(std::optional<GeometryBounds> bounds = std::nullopt, std::uint64_t budget = kNoTriangleBudget) {
    return assemble_map_geometry(
        space,
        [this](std::string_view name) -> std::optional<GeometryMesh> {
          // Logged before the lookup, so requests that fail are recorded as well.
          loads.emplace_back(name);
          auto it = meshes.find(std::string(name));
          // A mesh without indices answers like an unknown name; tests register an empty mesh to
          // stand for a model that cannot be loaded.
          if (it == meshes.end() || it->second.indices.empty()) return std::nullopt;
          return it->second;
        },
        bounds, budget);
  }
};

// The rules are tried from the name, the words and the space's box height. The carriage rows show
// the precedence: above 2.0 m the name is enough, at 2.0 m the words decide again.
TEST(GeometryRules, WhichPlacementsAreDrawn) {
  struct Case {
    const char* what;
    std::string name;
    std::vector<std::uint32_t> words;
    float height;
    bool drawn;
  };
  const Case cases[] = {
      {"a carriage 2.5 m high, words saying no", "content/Train/Carriage_01.model", {0x0001}, 2.5f, true},
      {"a carriage exactly 2.0 m high goes to the words", "content/Train/CARRIAGE.model", {0x0001}, 2.0f, false},
      {"a carriage 2.0 m high with an accepting word", "content/Train/carriage.model", {0x0183}, 2.0f, true},
      {"a decor folder even with accepting words", "content/Decor/barrel.model", {0x0183, 0x0090}, 5, false},
      {"the skipped folders are case-sensitive", "content/decor/barrel.model", {0x0183}, 1, true},
      {"an outland model", "x/Outland/hill.model", {0x0183}, 1, false},
      {"a railway carriage is still railway", "x/Railway/Carriage.model", {0x0183}, 3, false},
      {"word 0x83 with second byte 0x6C passes on", "content/a.model", {0x6C83}, 1, false},
      {"0x6C passes on to a later 0x90", "content/a.model", {0x6C83, 0x0090}, 1, true},
      {"word 0xFF", "content/a.model", {0x00FF}, 1, true},
      {"other high word, a building", "content/Buildings/a.model", {0x0081}, 1, true},
      {"other high word, the installations spelled so", "x/MillitaryInstallations/a.model", {0x00C0}, 1, true},
      {"other high word, no building", "content/Rocks/a.model", {0x0081}, 1, false},
      {"other high word with 0x6C", "content/Buildings/a.model", {0x6C81}, 1, false},
      {"a low word", "content/Buildings/a.model", {0x0005}, 1, false},
      {"no words", "content/Buildings/a.model", {}, 1, false},
  };
  for (const Case& c : cases) {
    Scene s;
    // One scene per row, with a mesh 10 m wide and no triangle budget, so a missing instance comes
    // from the placement rules and not from the size or budget limits.
    s.place(s.model(c.name, mesh_of(10, 1), c.words, c.height), 0, 0);
    const MapGeometry g = s.build();
    EXPECT_EQ(g.instances.size(), c.drawn ? 1u : 0u) << c.what;
  }
}

// With pairs present, a model is drawn when the first value is below the second: 1 and 2 pass, 2
// and 2 do not. A second value of 0xFFFFFFFF is refused although 1 is below it.
TEST(GeometryRules, PairsAndModelRanges) {
  struct Case {
    std::uint32_t first, second;
    bool drawn;
  };
  for (const Case& c : {Case{1, 2, true}, Case{2, 2, false}, Case{3, 2, false}, Case{1, 0xFFFFFFFF, false}}) {
    Scene s;
    // Word 0x0001 in a folder that is no building would be refused by the words, so the drawn case
    // can only come from the pair.
    s.place(s.model("content/Rocks/a.model", mesh_of(10, 1), {0x0001}), 0, 0);
    s.space.has_model_pairs = true;  // the pair decides, whatever the words
    s.space.models[0].pair_first = c.first;
    s.space.models[0].pair_second = c.second;
    EXPECT_EQ(s.build().instances.size(), c.drawn ? 1u : 0u) << c.first << " " << c.second;
  }
  // A reversed range, a range past the words and a model index past the models draw nothing.
  Scene s;
  const auto m = s.model("content/a.model", mesh_of(10, 1), {0x0183});
  s.space.models[m].kind_first = 1;
  s.space.models[m].kind_end = 0;
  s.place(m, 0, 0);
  // No words are added here, so the shared list still holds the single word of the first model. A
  // range from 5 to 0xFFFFFFFF therefore starts past its end, and walking it unchecked would read
  // outside the vector.
  const auto far = s.model("content/b.model", mesh_of(10, 1), {});
  s.space.models[far].kind_first = 5;
  s.space.models[far].kind_end = 0xFFFFFFFF;
  s.place(far, 0, 0);
  s.place(99, 0, 0);
  EXPECT_TRUE(s.build().instances.empty());
}

// The two models are placed in turn, three times each, yet each name must be asked for once, in
// the order of first placement. The failed load has to be remembered too, or the broken model
// would appear three times in the log.
TEST(GeometryRules, EachModelIsLoadedOnceAndFailuresAreRemembered) {
  Scene s;
  const auto a = s.model("content/a.model", mesh_of(10, 1));
  const auto broken = s.model("content/broken.model", GeometryMesh{});
  for (int i = 0; i < 3; ++i) {
    s.place(a, float(i), 0);
    s.place(broken, float(i), 0);
  }
  const MapGeometry g = s.build();
  EXPECT_EQ(s.loads, (std::vector<std::string>{"content/a.model", "content/broken.model"}));
  ASSERT_EQ(g.meshes.size(), 1u);
  EXPECT_EQ(g.instances.size(), 3u);
  EXPECT_EQ(g.dropped_small + g.dropped_budget, 0u);  // a model without a mesh counts nowhere
}

// Bounds of 0 to 100 with the margin give an open range from -120 to 220 on both axes. A placement
// exactly on -120 or 220 is left out, one at 219.9 is kept.
TEST(GeometryRules, BoundsAreStrictAt120Metres) {
  const GeometryBounds bounds{0, 0, 100, 100};
  struct Case {
    float x, z;
    bool drawn;
  };
  const Case cases[] = {{-120, 50, false}, {-119.9f, 50, true}, {220, 50, false}, {219.9f, 50, true},
                        {50, -120, false}, {50, 219.9f, true},  {50, 50, true}};
  for (const Case& c : cases) {
    Scene s;
    s.place(s.model("content/a.model", mesh_of(10, 1)), c.x, c.z);
    const MapGeometry g = s.build(bounds);
    EXPECT_EQ(g.instances.size(), c.drawn ? 1u : 0u) << c.x << " " << c.z;
    // A model whose sole placement is out of bounds must not leave its mesh in the result.
    EXPECT_EQ(g.meshes.size(), c.drawn ? 1u : 0u);
  }
}

TEST(GeometryRules, ScoresOrderAndBudget) {
  // Sorted by score x sqrt(placements): 80, 30, 15 triangles; a budget of 100 keeps the first and
  // the third, the second's placements are dropped for the budget.
  Scene s;
  // The sort keys are 10 x 1 = 10 for m15, 30 x 1 = 30 for m80 and 20 x sqrt(2), about 28.3, for
  // m30. After the 80 triangles 20 are left: 30 do not fit, but the walk goes on and 15 do, which
  // makes 95.
  const auto m15 = s.model("content/m15.model", mesh_of(10, 15));
  const auto m80 = s.model("content/m80.model", mesh_of(30, 80));
  const auto m30 = s.model("content/m30.model", mesh_of(20, 30));
  s.place(m15, 0, 0);
  s.place(m80, 1, 0);
  s.place(m30, 2, 0);
  s.place(m30, 3, 0);
  MapGeometry g = s.build(std::nullopt, 100);
  ASSERT_EQ(g.meshes.size(), 2u);
  EXPECT_EQ(g.meshes[0].indices.size(), 240u);
  EXPECT_EQ(g.meshes[1].indices.size(), 45u);
  // Placements are counted, not models: m30 was placed twice.
  EXPECT_EQ(g.dropped_budget, 2u);
  EXPECT_EQ(g.dropped_small, 0u);
  ASSERT_EQ(g.instances.size(), 2u);  // in placement order, renumbered
  // m15 was placed first but its mesh ranks second, so the first instance points at mesh 1.
  EXPECT_EQ(g.instances[0].mesh, 1u);
  EXPECT_EQ(g.instances[1].mesh, 0u);

  // Equal keys keep the order of first acceptance; a score of 1.99 is small whatever the budget.
  Scene t;
  // Both keys are 5. The differing triangle counts tell the two apart in the result, and b comes
  // first because it was placed first, not by name or index order.
  const auto b = t.model("content/b.model", mesh_of(5, 2));
  const auto a = t.model("content/a.model", mesh_of(5, 1));
  const auto tiny = t.model("content/tiny.model", mesh_of(1.99f, 1));
  t.place(b, 0, 0);
  t.place(a, 0, 0);
  t.place(tiny, 0, 0);
  // The second placement lifts the sort key to 1.99 x sqrt(2), about 2.81, yet both placements are
  // expected among the small ones.
  t.place(tiny, 5, 0);
  g = t.build();
  ASSERT_EQ(g.meshes.size(), 2u);
  EXPECT_EQ(g.meshes[0].indices.size(), 6u);
  EXPECT_EQ(g.meshes[1].indices.size(), 3u);
  EXPECT_EQ(g.dropped_small, 2u);

  // Height counts at 0.6 and the scale multiplies: a flat 1 m model at scale 3 scores 3, a 3 m
  // tall pole of no width at scale 1 scores 1.8 (small), and a NaN coordinate is passed over.
  Scene u;
  const auto flat = u.model("content/flat.model", mesh_of(1, 1));
  const auto pole = u.model("content/pole.model", mesh_of(0, 1, 3));
  GeometryMesh nan = mesh_of(4, 1);
  // Just the x of the first corner is spoilt. The other corners still span 4 m, so this model
  // stays and the two meshes left are the flat one and this one.
  nan.vertices[0] = std::nanf("");
  const auto with_nan = u.model("content/nan.model", nan);
  u.place(flat, 0, 0, 3);
  u.place(pole, 0, 0);
  u.place(with_nan, 0, 0);
  g = u.build();
  EXPECT_EQ(g.meshes.size(), 2u);
  EXPECT_EQ(g.dropped_small, 1u);
}

// The name is cut at the first ".primitives" and the processed ending is put on, even when that
// first match lies in a folder name, as in the third case. A name without it is returned
// unchanged.
TEST(GeometryRules, ModelFilePath) {
  const std::pair<const char*, const char*> cases[] = {
      {"content/a/house.primitives", "content/a/house.primitives_processed"},
      {"content/a/house.primitives.model", "content/a/house.primitives_processed"},
      {"content/a.primitives/b.primitives", "content/a.primitives_processed"},
      {"content/a/house.model", "content/a/house.model"},
  };
  for (const auto& [name, path] : cases) EXPECT_EQ(model_file_path(name), path) << name;
}

TEST(GeometryModels, MeshesReadThroughTheIndex) {
  TempDir dir;
  const auto package = dir / "models.pkg";
  gamedata::PrimitivesIndex index;
  index.packages.push_back(package);
  std::vector<ZipEntry> entries;
  // Enters the bytes under one name in both the package and the index, where 0 is the position in
  // index.packages. The package is written after the last call, so entries added later would be
  // indexed but not found in it.
  const auto add = [&](const std::string& name, std::string bytes) {
    entries.push_back({name, std::move(bytes), true});
    index.entries[name] = {0, name};
  };
  add("m/box.primitives_processed", box_model(4, 2, 3));
  add("m/bad_triangles.primitives_processed", box_model(4, 2, 3, 2));
  // These three differ in the last argument alone: the first two must load, while "positions" must
  // give no mesh.
  add("m/xyz.primitives_processed", box_model(1, 1, 1, 0, "lod0.xyznuv"));
  add("m/set3.primitives_processed", box_model(1, 1, 1, 0, "set3/x"));
  add("m/other.primitives_processed", box_model(1, 1, 1, 0, "positions"));
  add("m/no_triangles.primitives_processed", triangle_model(1, 0));
  add("m/not_primitives.primitives_processed", "PK junk");
  write_zip(package, entries);

  auto box = load_model_mesh(index, "m/box.primitives");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->vertex_count(), 8u);
  EXPECT_EQ(box->indices.size(), 36u);
  // A box has 8 corners and 12 triangles, hence 36 indices. This element is the z of the last
  // corner, the third of the sizes 4, 2 and 3.
  EXPECT_FLOAT_EQ(box->vertices[3 * 7 + 2], 3.0f);
  // Triangles naming vertex 8 of 8 are left out, the rest kept in order.
  auto cut = load_model_mesh(index, "m/bad_triangles.primitives");
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->indices, box->indices);
  EXPECT_TRUE(load_model_mesh(index, "m/xyz.primitives"));
  EXPECT_TRUE(load_model_mesh(index, "m/set3.primitives"));
  // Unknown vertex data, zero triangles, unreadable bytes and a name missing from the index all
  // give an empty answer rather than an error.
  for (const char* none :
       {"m/other.primitives", "m/no_triangles.primitives", "m/not_primitives.primitives", "m/missing.primitives"}) {
    EXPECT_FALSE(load_model_mesh(index, none)) << none;
  }
}

// Copies four bytes in the machine's own order, which works at any alignment. The offset is not
// checked: at + 4 must lie within the string, so callers assert the size first.
std::uint32_t word(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

TEST(Vrg1, BlobLayoutAndGzipForm) {
  const MapGeometry empty;
  EXPECT_EQ(vrg1_blob(empty), std::string("VRG1") + le32(0) + le32(0));

  MapGeometry one;
  one.meshes.push_back(mesh_of(2, 1));
  GeometryInstance inst;
  // Values 1 to 16 make every element recognisable by its position, so a wrong order or a wrongly
  // dropped element shows up. Elements 2 and 6 are then replaced to try zero and NaN where the
  // sign is flipped.
  for (int i = 0; i < 16; ++i) inst.transform[i] = float(i + 1);
  inst.transform[2] = 0.0f;
  inst.transform[6] = std::nanf("");
  inst.mesh = 0;
  one.instances.push_back(inst);
  const std::string blob = vrg1_blob(one);
  // The sum is 4 for the tag, 4 for the mesh count, 8 for the vertex and index counts, 36 of
  // coordinates, 12 of indices, 4 for the instance count, 4 for the mesh number and 48 for twelve
  // floats.
  ASSERT_EQ(blob.size(), 120u);
  EXPECT_EQ(word(blob, 4), 1u);
  EXPECT_EQ(word(blob, 8), 3u);
  EXPECT_EQ(word(blob, 12), 3u);
  EXPECT_EQ(blob.substr(16, 36), std::string(reinterpret_cast<const char*>(one.meshes[0].vertices.data()), 36));
  EXPECT_EQ(word(blob, 52), 0u);
  EXPECT_EQ(word(blob, 64), 1u);  // instance count
  EXPECT_EQ(word(blob, 68), 0u);  // its mesh
  // The twelve floats: rows without their fourth element, each third element's sign flipped.
  const std::uint32_t t2 = word(blob, 72 + 8);
  EXPECT_EQ(t2, 0x80000000u);  // 0.0 written as -0.0
  std::uint32_t nan_bits = 0;
  std::memcpy(&nan_bits, &inst.transform[6], 4);
  // Float 5 of the blob is element 6 of the transform, as element 3 was left out. Bits are
  // compared because a NaN is not equal even to itself.
  EXPECT_EQ(word(blob, 72 + 20), nan_bits ^ 0x80000000u);  // a NaN keeps its payload
  const float expected[12] = {1, 2, -0.0f, 5, 6, 0, 9, 10, -11, 13, 14, -15};
  for (int i = 0; i < 12; ++i) {
    // These two were checked by their bits above. As floats, -0.0 would equal 0.0 and hide a
    // missing flip, and the NaN would fail any comparison.
    if (i == 2 || i == 5) continue;
    float f = 0;
    std::memcpy(&f, blob.data() + 72 + 4 * i, 4);
    EXPECT_EQ(f, expected[i]) << i;
  }

  auto gz = encode_map_geometry(one);
  ASSERT_TRUE(gz.ok());
  // A gzip stream has at least a 10-byte header and an 8-byte trailer, so the header bytes read
  // below exist.
  ASSERT_GE(gz->size(), 18u);
  EXPECT_EQ(static_cast<unsigned char>((*gz)[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>((*gz)[1]), 0x8b);
  EXPECT_EQ((*gz)[3], 0);       // no name, comment or extra field
  EXPECT_EQ(word(*gz, 4), 0u);  // modification time 0
  EXPECT_EQ(gunzip(*gz), blob);
  auto gz_empty = encode_map_geometry(empty);
  ASSERT_TRUE(gz_empty.ok());
  EXPECT_EQ(gunzip(*gz_empty).size(), 12u);
}

}  // namespace
}  // namespace vantrel::maps
