/*
 * Writes one made-up tank into a game install: its list entry, its definition and the model files
 * the definition refers to. add_fixture_tank builds the definition from nested packed elements,
 * then adds grid meshes as collision models. With the look option, add_look_models supplies
 * textured boxes whose extents follow from the same grid formula, so the two must change together;
 * otherwise one-triangle models take their place. The other options leave out files or rename
 * groups, so that tests can meet incomplete data.
 */
#include "tests/support/tank_writer.h"

#include <cmath>
#include <vector>

#include "tests/support/dds_writer.h"
#include "tests/support/packed_xml_writer.h"
#include "tests/support/primitives_writer.h"

namespace vantrel::testing {
namespace {

constexpr const char* kFolder = "vehicles/poland/Pl21_CS_63";
constexpr const char* kPackage = "vehicles.pkg";

PackedChild text(const std::string& name, const std::string& value) { return {name, packed_string(value)}; }
PackedChild floats(const std::string& name, std::initializer_list<float> values) {
  return {name, packed_floats(values)};
}
// An element can hold a value of its own beside its children, as the primitive groups do with
// their number; by default it is the empty string.
PackedChild element(const std::string& name, std::vector<PackedChild> children, PackedValue own = packed_string("")) {
  PackedElement e;
  e.own = std::move(own);
  e.children = std::move(children);
  return {name, packed_element(std::move(e))};
}
std::string packed(std::vector<PackedChild> children) {
  PackedElement root;
  root.children = std::move(children);
  return build_packed_xml(root);
}

struct Group {
  std::string identifier;
  // Negative means that no materialKind child is written, which keeps 0 usable as a kind.
  int kind = -1;  // none when negative
};

// A grid mesh of exactly `triangles` triangles, split evenly among the groups.
void add_model(GameInstall& game, const std::string& path, std::uint32_t triangles, const std::vector<Group>& groups) {
  // Takes what follows the last slash. Without a slash rfind gives npos, npos + 1 wraps to 0 and
  // the whole path is the name.
  const std::string name = path.substr(path.rfind('/') + 1);
  // Two triangles fill a cell, and the grid is made as square as it can be. Five triangles need 3
  // cells, hence w = 2, h = 2 and 9 vertices. The lower limit of 1 for w keeps the division for h
  // valid with no triangles.
  const std::uint32_t cells = (triangles + 1) / 2;
  const std::uint32_t w = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::ceil(std::sqrt(double(cells)))));
  const std::uint32_t h = (cells + w - 1) / w;
  std::vector<std::array<float, 3>> vertices;
  for (std::uint32_t z = 0; z <= h; ++z) {
    // Height grows with x + z, so the grid is a slope whose highest corner is 0.05 * (w + h), the
    // same figure as in the bounding box.
    for (std::uint32_t x = 0; x <= w; ++x) vertices.push_back({0.1f * float(x), 0.05f * float(x + z), 0.1f * float(z)});
  }
  std::vector<std::uint32_t> indices;
  for (std::uint32_t c = 0; c < cells && indices.size() < 3u * triangles; ++c) {
    const std::uint32_t x = c % w, z = c / w;
    // A row holds w + 1 vertices. With w = 2, cell 3 has x = 1 and z = 1, so a, b, d and e are 4,
    // 5, 7 and 8.
    const std::uint32_t a = z * (w + 1) + x, b = a + 1, d = a + w + 1, e = d + 1;
    indices.insert(indices.end(), {a, b, d});
    // Leaves the second half of the last cell out when the number of triangles is odd.
    if (indices.size() < 3u * triangles) indices.insert(indices.end(), {b, e, d});
  }
  std::vector<PrimitiveGroupRecord> records;
  std::vector<PackedChild> geometry = {text("vertices", name + ".vertices"), text("primitive", name + ".indices")};
  const std::uint32_t n = static_cast<std::uint32_t>(groups.size());
  for (std::uint32_t g = 0; g < n; ++g) {
    // Each group starts where the one before ended, so none is lost to rounding: 5 triangles in 3
    // groups have bounds 0, 1, 3 and 5, and sizes 1, 2 and 2.
    const std::uint32_t first = triangles * g / n, last = triangles * (g + 1) / n;
    // The start counts indices, hence the factor 3, while the length counts triangles.
    records.push_back({3 * first, last - first, 0, 0});
    std::vector<PackedChild> material;
    material.push_back(text("identifier", groups[g].identifier));
    if (groups[g].kind >= 0) material.push_back({"materialKind", packed_int(groups[g].kind, 1)});
    geometry.push_back(element("primitiveGroup", {element("material", std::move(material))}, packed_int(g, g ? 1 : 0)));
  }
  game.packaged(path + ".model", packed({text("nodefullVisual", path)}), kPackage);
  game.packaged(
      path + ".visual_processed",
      packed({element("renderSet", {element("geometry", std::move(geometry))}),
              element("boundingBox", {floats("min", {0, 0, 0}),
                                      floats("max", {0.1f * float(w), 0.05f * float(w + h), 0.1f * float(h)})})}),
      kPackage);
  game.packaged(path + ".primitives_processed",
                build_primitives({{name + ".vertices",
                                   vertex_section("xyznuv", static_cast<std::uint32_t>(vertices.size()), vertices, 24)},
                                  {name + ".indices", index_section("list32", indices, records)}}),
                kPackage);
}

// One render set of the look: 24-byte vertices with texture coordinates and one primitive group
// per texture path (empty: a material without a diffuse map), the triangles split among them.
struct LookMesh {
  // Runs parallel to uvs: entry i of both describes vertex i, so they must have the same length.
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<float, 2>> uvs;
  std::vector<std::uint32_t> indices;
  std::vector<std::string> textures;
  bool bpvt = false;
  std::string node;  // the render set's node, with the node hierarchy of the turret
};

PackedChild look_material(const std::string& texture) {
  std::vector<PackedChild> properties = {text("identifier", "paint")};
  // The material still gets a texture property, but under normalMap, so a reader that takes
  // whatever texture it finds would pick the wrong one.
  if (texture.empty()) {
    properties.push_back(element("property", {text("Texture", "unused_NM.dds")}, packed_string("normalMap")));
  } else {
    properties.push_back(element("property", {text("Texture", texture)}, packed_string("diffuseMap")));
  }
  return element("material", std::move(properties));
}

// The two flags remove different halves: without files only the .model is written and points to a
// visual that is not there; without model the visual and primitives exist but nothing leads to
// them by a .model.
void add_look_model(GameInstall& game, const std::string& path, const LookMesh& mesh, bool files = true,
                    bool model = true) {
  const std::string name = path.substr(path.rfind('/') + 1);
  std::vector<PackedChild> geometry = {text("vertices", name + ".vertices"), text("primitive", name + ".indices")};
  std::vector<PrimitiveGroupRecord> records;
  const auto triangles = static_cast<std::uint32_t>(mesh.indices.size() / 3);
  const auto n = static_cast<std::uint32_t>(mesh.textures.size());
  for (std::uint32_t g = 0; g < n; ++g) {
    const std::uint32_t first = triangles * g / n, last = triangles * (g + 1) / n;
    // Unlike the records of add_model, these carry the number of vertices of the whole mesh; all
    // groups share one vertex list.
    records.push_back({3 * first, last - first, 0, static_cast<std::uint32_t>(mesh.positions.size())});
    geometry.push_back(element("primitiveGroup", {look_material(mesh.textures[g])}, packed_int(g, g ? 1 : 0)));
  }
  std::vector<PackedChild> set = {element("geometry", std::move(geometry))};
  std::vector<PackedChild> visual;
  if (!mesh.node.empty()) {
    // Goes in front of the geometry, and its text must equal the identifier of the inner node
    // below, which ties the render set to that node.
    set.insert(set.begin(), text("node", mesh.node));
    // "Scene Root" turned a quarter about y and lifted; its child moved along the root's axes.
    visual.push_back(
        element("node", {text("identifier", "Scene Root"),
                         element("transform", {text("row0", "0 0 -1"), text("row1", "0 1 0"), text("row2", "1 0 0"),
                                               text("row3", "0 0,5 0")}),
                         element("node", {text("identifier", mesh.node),
                                          element("transform", {text("row0", "0 0 1"), text("row1", "0 1 0"),
                                                                text("row2", "-1 0 0"), text("row3", "0 0 0,25")})})}));
  }
  visual.push_back(element("renderSet", std::move(set)));
  if (model) game.packaged(path + ".model", packed({text("nodefullVisual", path)}), kPackage);
  if (!files) return;
  game.packaged(path + ".visual_processed", packed(std::move(visual)), kPackage);
  game.packaged(
      path + ".primitives_processed",
      build_primitives({{name + ".vertices", uv_vertex_section("xyznuv", mesh.positions, mesh.uvs, mesh.bpvt)},
                        {name + ".indices", index_section("list32", mesh.indices, records)}}),
      kPackage);
}

// A box-shaped mesh over [lo, hi]: its eight corners and twelve triangles, u and v from x and z.
LookMesh box_mesh(std::array<float, 3> lo, std::array<float, 3> hi) {
  LookMesh mesh;
  for (int c = 0; c < 8; ++c) {
    // The bits of c choose between lo and hi for x, y and z: corner 5 is (hi x, lo y, hi z).
    const std::array<float, 3> p = {c & 1 ? hi[0] : lo[0], c & 2 ? hi[1] : lo[1], c & 4 ? hi[2] : lo[2]};
    mesh.positions.push_back(p);
    // Height plays no part, so corners 0 and 2, one above the other, share a texture coordinate.
    // The values are 0 or 1 whatever the size of the box.
    mesh.uvs.push_back({c & 1 ? 1.0f : 0.0f, c & 4 ? 1.0f : 0.0f});
  }
  mesh.indices = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                  2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
  return mesh;
}

// A BC1 texture of w x h whose blocks shade from red to blue across and dark to light down.
std::string bc1_texture(std::uint32_t w, std::uint32_t h) {
  std::string payload;
  // A block covers 4 x 4 pixels in 8 bytes, so w and h should be multiples of 4; a remainder is
  // dropped by the division.
  payload.reserve(std::size_t{w / 4} * (h / 4) * 8);
  for (std::uint32_t by = 0; by < h / 4; ++by) {
    for (std::uint32_t bx = 0; bx < w / 4; ++bx) {
      // Integer steps over the columns: in a texture 2048 wide there are 512, and column 256 has r
      // = 31 - 15 = 16 and b = 15.
      const auto r = static_cast<std::uint16_t>(31 - 31 * bx / (w / 4)),
                 b = static_cast<std::uint16_t>(31 * bx / (w / 4));
      const auto g = static_cast<std::uint16_t>(63 * by / (h / 4));
      // Packs 5, 6 and 5 bits. The extra top bit keeps c0 above c1 = 0, which in BC1 selects the
      // mode with four opaque colours; it also means that stored red is at least 16.
      const std::uint16_t c0 = static_cast<std::uint16_t>((r << 11) | (g << 5) | b) | 0x8000;
      const std::uint16_t c1 = 0;
      payload += {static_cast<char>(c0 & 0xff),
                  static_cast<char>(c0 >> 8),
                  static_cast<char>(c1 & 0xff),
                  static_cast<char>(c1 >> 8),
                  '\x44',
                  '\x44',
                  '\x11',
                  '\x11'};
    }
  }
  return dds_fourcc(w, h, "DXT1", payload);
}

// A BC3 texture of w x h: BC1 colours below an alpha of 128.
std::string bc3_texture(std::uint32_t w, std::uint32_t h) {
  // Skips the 128 bytes of DDS magic and header, leaving the bare colour blocks.
  const std::string colours = bc1_texture(w, h).substr(128);
  std::string payload;
  for (std::size_t i = 0; i < colours.size(); i += 8) {
    // Both alpha ends are 128 and the six index bytes are 0, so every pixel has alpha 128. The
    // braces make a string of eight chars, zeros included; a literal read as a C string would stop
    // at the first zero.
    payload += std::string{'\x80', '\x80', 0, 0, 0, 0, 0, 0};
    payload += colours.substr(i, 8);
  }
  return dds_fourcc(w, h, "DXT5", payload);
}

// The DDS file a texture path is read from.
std::string dds_path(std::string path) {
  // "a.tga" and "a" both become "a.dds", and "a.dds" stays as it is.
  if (path.ends_with(".tga")) path.resize(path.size() - 4);
  if (!path.ends_with(".dds")) path += ".dds";
  return path;
}

void add_look_models(GameInstall& game, const FixtureTankOptions& options) {
  const std::string normal = std::string(kFolder) + "/normal/lod0/";
  // The collision boxes of the grid meshes: x to 0.1 w, y to 0.05 (w + h), z to 0.1 h.
  const std::uint32_t cells = (options.triangles + 1) / 2;
  // Repeats the grid formula of add_model and must stay equal to it, or the look would no longer
  // cover the collision boxes. Five triangles give gw = gh = 2, a box of 0.2 on every side.
  const std::uint32_t gw = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::ceil(std::sqrt(double(cells)))));
  const std::uint32_t gh = (cells + gw - 1) / gw;
  const float w = 0.1f * float(gw), y = 0.05f * float(gw + gh), d = 0.1f * float(gh);

  LookMesh chassis = box_mesh({-0.5f, -0.25f, -1.0f}, {0.5f, 0.0f, 1.0f});
  chassis.textures = {options.look_textures[0]};
  add_look_model(game, normal + "Chassis_skin", chassis);

  // Modelled with x and z exchanged: a quarter turn (z, y, -x) brings it onto the collision box.
  LookMesh hull = box_mesh({-d, 0, 0}, {0, y, w});
  hull.textures = {options.look_textures[1]};
  add_look_model(game, normal + "Hull_skin", hull, true, !options.no_hull_model);

  // No look files are written for the turret in this case, though the definition still names its
  // model.
  if (!options.failing_turret) {
    // The node hierarchy moves the box by (0.25, 0.5, 0) onto the collision box.
    LookMesh turret = box_mesh({-0.25f, -0.5f, 0}, {w - 0.25f, y - 0.5f, d});
    // Two textures make two groups, so the box's 12 triangles are split 6 and 6. The second is the
    // hull's texture, shared between two parts.
    turret.textures = {options.look_textures[2], options.look_textures[1]};
    // Under this node a point (x, y, z) first becomes (-z, y, x + 0.25), then (x + 0.25, y + 0.5,
    // z) under the root: the two quarter turns cancel and only the shift is left. A reader that
    // skips a node or swaps their order gets another result.
    turret.node = "HP_Turret";
    add_look_model(game, normal + "Turret_skin", turret);
  }

  LookMesh gun = box_mesh({0, 0, 0}, {w, y, d});
  gun.textures = {options.look_textures[3]};
  gun.bpvt = true;
  add_look_model(game, normal + "Gun_skin", gun, !options.no_gun_visual);

  // A test that passes its own texture files gets only those; the default pair is not added to
  // them.
  if (options.texture_files.empty()) {
    // The hull path goes through dds_path to reach the file name it is stored under, while the
    // turret path is used as it is.
    game.packaged(dds_path(kHullTexture), bc1_texture(2048, 1024), kPackage);
    game.packaged(kTurretTexture, bc3_texture(512, 512), kPackage);
  }
  for (const auto& [path, bytes] : options.texture_files) game.packaged(path, bytes, kPackage);
}

// The model elements of a part: the undamaged model (the look's are named "{part}_skin", so that
// no collision file of the same name stands in for a missing one) and the collision model (none
// for the chassis of the look).
std::vector<PackedChild> model_children(const std::string& part, bool look = false, bool collision = true) {
  const std::string undamaged = std::string(kFolder) + "/normal/lod0/" + part + (look ? "_skin" : "") + ".model";
  std::vector<PackedChild> out = {element("models", {text("undamaged", undamaged)})};
  if (collision)
    out.push_back(element(
        "hitTester", {text("collisionModelClient", std::string(kFolder) + "/collision_client/" + part + ".model")}));
  return out;
}

// Both lists are taken by value, so the elements of b can be moved to the end of a without
// touching the caller's.
std::vector<PackedChild> with(std::vector<PackedChild> a, std::vector<PackedChild> b) {
  a.insert(a.end(), std::make_move_iterator(b.begin()), std::make_move_iterator(b.end()));
  return a;
}

}  // namespace

void add_fixture_tank(GameInstall& game, const FixtureTankOptions& options) {
  // The fixture tank comes second, after one with another id, so code that simply takes the first
  // entry finds the wrong tank.
  game.packaged("scripts/item_defs/vehicles/poland/list.xml",
                packed({element("Pl20_Other", {{"id", packed_int(19, 1)}}),
                        element("Pl21_CS_63", {{"id", packed_int(20, 1)}, text("userString", "CS-63")})}),
                kPackage);

  // Built from the inside out, since the turret element contains the gun and the root contains the
  // turret.
  const PackedChild gun =
      element(kFixtureGun, with(model_children("Gun", options.look), {element("armor", {floats("mantlet", {150})})}));
  const PackedChild turret = element(
      kFixtureTurret, with(model_children("Turret", options.look),
                           {element("armor", {floats("armor_1", {120}), floats("armor_3", {60})}),
                            floats("gunPosition", {kGunPos[0], kGunPos[1], kGunPos[2]}), element("guns", {gun})}));
  // With the look the chassis names no collision model, although its collision files are still
  // written below.
  const PackedChild chassis =
      element("Chassis_Pl21_CS_63", with(model_children("Chassis", options.look, !options.look),
                                         {element("armor", {floats("leftTrack", {20}), floats("armor_5", {15})}),
                                          floats("hullPosition", {kHullPos[0], kHullPos[1], kHullPos[2]})}));
  // The three plates are stored in different ways: a plain number as text, a decimal with a comma,
  // and a value of 40 on an element that also has a child.
  const PackedChild hull = element(
      "hull", with(model_children("Hull", options.look),
                   {element("armor", {text("armor_1", "80"), text("armor_2", "50,5"),
                                      element("armor_3", {floats("vehicleDamageFactor", {0})}, packed_string("40"))}),
                    element("turretPositions", {floats("turret", {kTurretPos[0], kTurretPos[1], kTurretPos[2]})})}));
  game.packaged("scripts/item_defs/vehicles/poland/Pl21_CS_63.xml",
                packed({hull, element("chassis", {chassis}), element("turrets0", {turret})}), kPackage);

  const std::string folder = std::string(kFolder) + "/collision_client/";
  const std::string normal = std::string(kFolder) + "/normal/lod0/";
  // The option reaches the chassis as well as the hull: here the second group loses its name and
  // has only a kind.
  if (options.unmatched_hull)
    add_model(game, folder + "Chassis", options.triangles, {{"track", -1}, {"", 7}});
  else
    add_model(game, folder + "Chassis", options.triangles, {{"track", -1}, {"wheel", 5}});
  // "foo" and "bar" occur nowhere among the armor names of the definition. In the other case
  // "Armor_2" differs from armor_2 in case, and "plate" matches no name and brings kind 3.
  if (options.unmatched_hull)
    add_model(game, folder + "Hull", options.triangles, {{"foo", -1}, {"bar", 9}});
  else
    add_model(game, folder + "Hull", options.triangles, {{"armor_1", -1}, {"plate", 3}, {"Armor_2", -1}});
  // Without these files the turret's hitTester points to a model that does not exist.
  if (!options.failing_turret) add_model(game, folder + "Turret", options.triangles, {{"armour3", -1}});
  add_model(game, folder + "Gun", options.triangles, {{"Mantlet", -1}});
  if (options.look) {
    add_look_models(game, options);
    // The look has its own undamaged models, named with "_skin", so the small ones below are not
    // written.
    return;
  }
  // One triangle is enough here, which gives the undamaged models other contents than the
  // collision models when options.triangles is larger.
  if (!options.failing_turret) add_model(game, normal + "Turret", 1, {{"turret_paint", -1}});
  for (const char* part : {"Chassis", "Hull", "Gun"}) add_model(game, normal + part, 1, {{"paint", -1}});
}

}  // namespace vantrel::testing
