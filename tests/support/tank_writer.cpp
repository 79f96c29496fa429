#include "tests/support/tank_writer.h"

#include <cmath>
#include <vector>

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
  int kind = -1;  // none when negative
};

// A grid mesh of exactly `triangles` triangles, split evenly among the groups.
void add_model(GameInstall& game, const std::string& path, std::uint32_t triangles, const std::vector<Group>& groups) {
  const std::string name = path.substr(path.rfind('/') + 1);
  const std::uint32_t cells = (triangles + 1) / 2;
  const std::uint32_t w = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::ceil(std::sqrt(double(cells)))));
  const std::uint32_t h = (cells + w - 1) / w;
  std::vector<std::array<float, 3>> vertices;
  for (std::uint32_t z = 0; z <= h; ++z) {
    for (std::uint32_t x = 0; x <= w; ++x) vertices.push_back({0.1f * float(x), 0.05f * float(x + z), 0.1f * float(z)});
  }
  std::vector<std::uint32_t> indices;
  for (std::uint32_t c = 0; c < cells && indices.size() < 3u * triangles; ++c) {
    const std::uint32_t x = c % w, z = c / w;
    const std::uint32_t a = z * (w + 1) + x, b = a + 1, d = a + w + 1, e = d + 1;
    indices.insert(indices.end(), {a, b, d});
    if (indices.size() < 3u * triangles) indices.insert(indices.end(), {b, e, d});
  }
  std::vector<PrimitiveGroupRecord> records;
  std::vector<PackedChild> geometry = {text("vertices", name + ".vertices"), text("primitive", name + ".indices")};
  const std::uint32_t n = static_cast<std::uint32_t>(groups.size());
  for (std::uint32_t g = 0; g < n; ++g) {
    const std::uint32_t first = triangles * g / n, last = triangles * (g + 1) / n;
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

// The model elements of a part: the undamaged model and the collision model.
std::vector<PackedChild> model_children(const std::string& part) {
  return {element("models", {text("undamaged", std::string(kFolder) + "/normal/lod0/" + part + ".model")}),
          element("hitTester",
                  {text("collisionModelClient", std::string(kFolder) + "/collision_client/" + part + ".model")})};
}

std::vector<PackedChild> with(std::vector<PackedChild> a, std::vector<PackedChild> b) {
  a.insert(a.end(), std::make_move_iterator(b.begin()), std::make_move_iterator(b.end()));
  return a;
}

}  // namespace

void add_fixture_tank(GameInstall& game, const FixtureTankOptions& options) {
  game.packaged("scripts/item_defs/vehicles/poland/list.xml",
                packed({element("Pl20_Other", {{"id", packed_int(19, 1)}}),
                        element("Pl21_CS_63", {{"id", packed_int(20, 1)}, text("userString", "CS-63")})}),
                kPackage);

  const PackedChild gun =
      element(kFixtureGun, with(model_children("Gun"), {element("armor", {floats("mantlet", {150})})}));
  const PackedChild turret = element(
      kFixtureTurret, with(model_children("Turret"),
                           {element("armor", {floats("armor_1", {120}), floats("armor_3", {60})}),
                            floats("gunPosition", {kGunPos[0], kGunPos[1], kGunPos[2]}), element("guns", {gun})}));
  const PackedChild chassis =
      element("Chassis_Pl21_CS_63",
              with(model_children("Chassis"), {element("armor", {floats("leftTrack", {20}), floats("armor_5", {15})}),
                                               floats("hullPosition", {kHullPos[0], kHullPos[1], kHullPos[2]})}));
  const PackedChild hull = element(
      "hull", with(model_children("Hull"),
                   {element("armor", {text("armor_1", "80"), text("armor_2", "50,5"),
                                      element("armor_3", {floats("vehicleDamageFactor", {0})}, packed_string("40"))}),
                    element("turretPositions", {floats("turret", {kTurretPos[0], kTurretPos[1], kTurretPos[2]})})}));
  game.packaged("scripts/item_defs/vehicles/poland/Pl21_CS_63.xml",
                packed({hull, element("chassis", {chassis}), element("turrets0", {turret})}), kPackage);

  const std::string folder = std::string(kFolder) + "/collision_client/";
  const std::string normal = std::string(kFolder) + "/normal/lod0/";
  if (options.unmatched_hull)
    add_model(game, folder + "Chassis", options.triangles, {{"track", -1}, {"", 7}});
  else
    add_model(game, folder + "Chassis", options.triangles, {{"track", -1}, {"wheel", 5}});
  if (options.unmatched_hull)
    add_model(game, folder + "Hull", options.triangles, {{"foo", -1}, {"bar", 9}});
  else
    add_model(game, folder + "Hull", options.triangles, {{"armor_1", -1}, {"plate", 3}, {"Armor_2", -1}});
  if (!options.failing_turret) {
    add_model(game, folder + "Turret", options.triangles, {{"armour3", -1}});
    add_model(game, normal + "Turret", 1, {{"turret_paint", -1}});
  }
  add_model(game, folder + "Gun", options.triangles, {{"Mantlet", -1}});
  for (const char* part : {"Chassis", "Hull", "Gun"}) add_model(game, normal + part, 1, {{"paint", -1}});
}

}  // namespace vantrel::testing
