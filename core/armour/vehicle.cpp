/*
 * Reads a nation's vehicle list and a tank's own XML and condenses them into JSON and lists of
 * model paths. One route starts from a tank id, finds the tank's name in the list and builds the
 * whole definition; the other starts from a tag and collects only the model paths. Both pass
 * through vehicle_element and part_models_of, so they order the paths alike. Element pointers
 * refer into a tree that lives for one call, so whatever is returned from it is copied into
 * strings or JSON first.
 */
#include "core/armour/vehicle.h"

#include <fmt/format.h>

#include "core/gamedata/extract_common.h"
#include "core/gamedata/package_index.h"
#include "core/util/utf8.h"

namespace vantrel::armour {

using gamedata::XmlNode;

namespace {

// A file that cannot be read and one that cannot be parsed both come back as none, so callers
// cannot tell the two apart.
std::optional<XmlNode> read_xml(const std::filesystem::path& game_folder, const std::string& game_path) {
  auto bytes = gamedata::read_game_file(game_folder, game_path);
  if (!bytes.ok()) return std::nullopt;
  auto parsed = gamedata::parse_game_xml(*bytes);
  if (!parsed.ok()) return std::nullopt;
  return std::move(*parsed);
}

// Accepts null so that lookups can be chained over elements that may be absent.
const XmlNode* first_child(const XmlNode* node) {
  return node && !node->children.empty() ? &node->children.front() : nullptr;
}

// Lets a decimal comma through the number parser: "0,5" becomes "0.5".
std::string with_dots(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == ',') c = '.';
  }
  return out;
}

// The numbers of an element's value; an absent element gives an empty array.
Json floats_of_node(const XmlNode* node) {
  Json out = Json::array();
  if (!node) return out;
  const std::string text = with_dots(node->value);
  // A word that is not a number is dropped, not replaced by 0, so the array can be shorter than
  // the text suggests; vec3_from_json fills up what is missing.
  for (std::string_view word : gamedata::split_words(text)) {
    if (auto v = gamedata::parse_f64(word)) out.push_back(gamedata::json_number(*v));
  }
  return out;
}

// The armour elements under the element's first "armor" child.
Json armour_values(const XmlNode* node) {
  Json out = Json::object();
  const XmlNode* armor = node ? node->child("armor") : nullptr;
  if (!armor) return out;
  for (const XmlNode& element : armor->children) {
    // A thickness that does not parse is taken as 0, so the element still appears in the result.
    const double thickness = gamedata::parse_f64(with_dots(trim_unicode_space(element.value))).value_or(0.0);
    // Only a factor that parses to exactly 0 clears the flag. A missing or unreadable factor, or
    // one of 0.5, leaves it at 1.
    int flag = 1;
    if (const XmlNode* factor = element.child("vehicleDamageFactor")) {
      const auto v = gamedata::parse_f64(trim_unicode_space(factor->value));
      if (v && *v == 0) flag = 0;
    }
    // Keyed by element name, so of two elements with the same name the later one stays.
    out[element.name] = Json::array({gamedata::json_number(thickness), flag});
  }
  return out;
}

// A part without models gives an empty array, which keeps the "model" member an array in every
// case.
Json model_list_json(const PartModelPaths& models, const std::string& part) {
  Json out = Json::array();
  if (auto it = models.find(part); it != models.end()) {
    for (const auto& path : it->second) out.push_back(path);
  }
  return out;
}

// Takes the turret by name or else the first, then the gun in the same way from within that
// turret. The tree is only read, and the returned paths are copies.
PartModelPaths part_models_of(const XmlNode& vehicle, const std::optional<std::string>& turret_name,
                              const std::optional<std::string>& gun_name) {
  PartModelPaths paths;
  auto put = [&](const char* part, const XmlNode* node) {
    if (!node) return;
    auto list = model_paths_of(*node);
    if (!list.empty()) paths[part] = std::move(list);
  };
  put("hull", vehicle.child("hull"));
  put("chassis", first_child(vehicle.child("chassis")));
  const XmlNode* turrets = vehicle.child("turrets0");
  const XmlNode* turret = nullptr;
  if (turrets) {
    if (turret_name) turret = turrets->child(*turret_name);
    if (!turret) turret = first_child(turrets);
  }
  if (turret) {
    // collect_paths descends into everything, so the guns are removed from a copy to keep their
    // models out of the turret's list. The original turret still has them for the gun lookup
    // below.
    XmlNode without_guns = *turret;
    std::erase_if(without_guns.children, [](const XmlNode& c) { return c.name == "guns"; });
    put("turret", &without_guns);
    const XmlNode* guns = turret->child("guns");
    const XmlNode* gun = nullptr;
    if (guns) {
      if (gun_name) gun = guns->child(*gun_name);
      if (!gun) gun = first_child(guns);
    }
    put("gun", gun);
  }
  return paths;
}

// Sorts paths by kind into three lists while walking the tree, since document order may mix the
// kinds. A matched element's children are visited as well, and blank values are left out.
void collect_paths(const XmlNode& node, std::vector<std::string>& collision, std::vector<std::string>& undamaged,
                   std::vector<std::string>& destroyed) {
  for (const XmlNode& c : node.children) {
    std::vector<std::string>* into = nullptr;
    if (c.name == "collisionModel" || c.name == "collisionModelClient")
      into = &collision;
    else if (c.name == "undamaged")
      into = &undamaged;
    else if (c.name == "destroyed" || c.name == "exploded")
      into = &destroyed;
    if (into) {
      const std::string_view value = trim_unicode_space(c.value);
      if (!value.empty()) into->emplace_back(value);
    }
    collect_paths(c, collision, undamaged, destroyed);
  }
}

}  // namespace

// The result is a reference into the object, or to a static null that outlives the call. Because a
// null object is accepted, nested lookups such as chassis and then hull_pos need no checks in
// between.
const Json& definition_member(const Json& object, const char* key) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// The null name stored for a missing turret or gun comes back as none, which later lookups treat
// as "take the first".
std::optional<std::string> definition_text(const Json& object, const char* key) {
  const Json& v = definition_member(object, key);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

// Returns a reference into root, so root has to be kept alive while the result is in use.
const XmlNode& vehicle_element(const XmlNode& root, std::string_view name) {
  if (const XmlNode* named = root.child(std::string(name) + ".xml")) return *named;
  if (const XmlNode* first = first_child(&root); first && first->child("hull")) return *first;
  return root;
}

// With an undamaged path A, a collision path B and a destroyed path C in the document, the result
// is B, A, C. That order lets a caller try the collision models first.
std::vector<std::string> model_paths_of(const XmlNode& part) {
  std::vector<std::string> collision, undamaged, destroyed;
  collect_paths(part, collision, undamaged, destroyed);
  collision.insert(collision.end(), undamaged.begin(), undamaged.end());
  collision.insert(collision.end(), destroyed.begin(), destroyed.end());
  return collision;
}

PartModelPaths collect_part_models(const std::filesystem::path& game_folder, std::string_view tag,
                                   const std::optional<std::string>& turret, const std::optional<std::string>& gun) {
  const auto colon = tag.find(':');
  if (colon == std::string_view::npos) return {};
  const std::string nation(tag.substr(0, colon));
  const std::string name(tag.substr(colon + 1));
  auto root = read_xml(game_folder, fmt::format("scripts/item_defs/vehicles/{}/{}.xml", nation, name));
  if (!root) return {};
  return part_models_of(vehicle_element(*root, name), turret, gun);
}

std::optional<Json> read_vehicle_definition(const std::filesystem::path& game_folder, std::int64_t tank_id) {
  // For id 4660 the nation index is (4660 >> 4) & 15 = 3 and the number is 4660 >> 8 = 18; the low
  // four bits play no part. The mask keeps the index within 0 to 15 even for a negative id, and
  // the check below covers nations the table does not have.
  const std::int64_t nation_index = (tank_id >> 4) & 15;
  if (nation_index >= static_cast<std::int64_t>(gamedata::kNations.size())) return std::nullopt;
  const std::string nation(gamedata::kNations[static_cast<std::size_t>(nation_index)]);
  const std::string number = std::to_string(tank_id >> 8);

  auto list_root = read_xml(game_folder, fmt::format("scripts/item_defs/vehicles/{}/list.xml", nation));
  if (!list_root) return std::nullopt;
  const XmlNode* list = &*list_root;
  // The list may be wrapped in one extra element. When the first child has no "id" but its own
  // first child does, the entries are one level further down.
  if (const XmlNode* first = first_child(list);
      first && !first->child("id") && first_child(first) && first_child(first)->child("id"))
    list = first;
  const XmlNode* entry = nullptr;
  for (const XmlNode& c : list->children) {
    const XmlNode* id = c.child("id");
    // Compared as text, so the list has to write the number in plain decimal. The first entry that
    // matches wins.
    if (id && trim_unicode_space(id->value) == number) {
      entry = &c;
      break;
    }
  }
  if (!entry) return std::nullopt;
  const std::string name = entry->name;

  auto tank_root = read_xml(game_folder, fmt::format("scripts/item_defs/vehicles/{}/{}.xml", nation, name));
  if (!tank_root) return std::nullopt;
  const XmlNode* vehicle = tank_root->child(name + ".xml");
  if (!vehicle) vehicle = &*tank_root;

  const XmlNode* hull = vehicle->child("hull");
  const XmlNode* chassis = first_child(vehicle->child("chassis"));
  const XmlNode* turret = first_child(vehicle->child("turrets0"));
  const XmlNode* gun = turret ? first_child(turret->child("guns")) : nullptr;

  // Passing on the names of the turret and gun picked above makes the model lists belong to the
  // same pieces as the armour and positions.
  std::optional<std::string> turret_name, gun_name;
  if (turret) turret_name = turret->name;
  if (gun) gun_name = gun->name;
  // The same file as collect_part_models reads, already parsed.
  const PartModelPaths models = part_models_of(vehicle_element(*tank_root, name), turret_name, gun_name);

  const XmlNode* turret_positions = hull ? hull->child("turretPositions") : nullptr;
  // All four sections are written even when their elements are absent; their lists are then empty
  // and the names null.
  Json def = Json::object();
  def["tag"] = fmt::format("{}:{}", nation, name);
  def["hull"] = {{"model", model_list_json(models, "hull")},
                 {"armor", armour_values(hull)},
                 {"turret_pos", floats_of_node(first_child(turret_positions))}};
  def["chassis"] = {{"model", model_list_json(models, "chassis")},
                    {"armor", armour_values(chassis)},
                    {"hull_pos", floats_of_node(chassis ? chassis->child("hullPosition") : nullptr)}};
  def["turret"] = {{"model", model_list_json(models, "turret")},
                   {"armor", armour_values(turret)},
                   {"gun_pos", floats_of_node(turret ? turret->child("gunPosition") : nullptr)},
                   {"name", turret_name ? Json(*turret_name) : Json(nullptr)}};
  def["gun"] = {{"model", model_list_json(models, "gun")},
                {"armor", armour_values(gun)},
                {"name", gun_name ? Json(*gun_name) : Json(nullptr)}};
  return def;
}

// The definition stores an empty array for a missing position, which becomes the zero vector here,
// so such a part sits at the origin of the one it is mounted on.
std::array<float, 3> vec3_from_json(const Json& value) {
  std::array<float, 3> out{0, 0, 0};
  if (!value.is_array()) return out;
  for (std::size_t i = 0; i < 3 && i < value.size(); ++i) {
    if (value[i].is_number()) out[i] = static_cast<float>(value[i].get<double>());
  }
  return out;
}

}  // namespace vantrel::armour
