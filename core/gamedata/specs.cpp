/*
 * Digests each vehicle from the last turret in its definition, that turret's last gun and the last
 * engine. Gun figures and engine power are looked up in the vehicle's own elements first and then,
 * by element name, under "shared" in the nation's component files. build_vehicle_specs loads those
 * files once per nation and hands them to vehicle_spec for each listed vehicle, collecting the
 * results by tank id. write_vehicle_specs saves that document first and the equipment document
 * second.
 */
#include "core/gamedata/specs.h"

#include <cmath>

#include "core/gamedata/equipment.h"
#include "core/gamedata/extract_common.h"
#include "core/util/utf8.h"

namespace vantrel::gamedata {
namespace {

// Null for a null or childless node, so look-ups can be chained without a check at each step. The
// pointer leads into the node's own children and is valid only while that tree stays unchanged.
const XmlNode* last_child(const XmlNode* node) {
  return node && !node->children.empty() ? &node->children.back() : nullptr;
}

std::string strip_leading_underscores(std::string_view name) {
  while (!name.empty() && name.front() == '_') name.remove_prefix(1);
  return std::string(name);
}

// The number of the gun's own element, else of its shared definition.
std::optional<double> gun_number(const XmlNode& gun, const XmlNode* shared, std::string_view name) {
  // Falls back even when the gun has the element but no number in it. gun_child differs: there the
  // mere presence of the gun's own element decides.
  if (auto v = child_number(&gun, name)) return v;
  return child_number(shared, name);
}

Json optional_number(std::optional<double> v) { return v ? json_number(*v) : Json(nullptr); }

// The shell objects of the gun's shot elements that name a shell of the shell components.
std::vector<Json> shell_specs(const XmlNode& shells, const XmlNode* shots) {
  std::vector<Json> out;
  if (!shots) return out;
  for (const XmlNode& shot : shots->children) {
    // A shot with no shell of the same name is left out, and the others keep their order.
    // vehicle_spec relies on that order when it takes the first one's damage.
    const XmlNode* shell = shells.child(shot.name);
    if (!shell) continue;
    const XmlNode* kind = shell->child("kind");
    // Missing figures become 0 here, whereas vehicle_spec writes several of its missing figures as
    // null. Caliber, damage and kind come from the shell, penetration and speed from the gun's
    // shot.
    out.push_back(Json{
        {"caliber", json_number(child_number(shell, "caliber").value_or(0))},
        {"damage", json_number(child_number(shell->child("damage"), "armor").value_or(0))},
        {"kind", kind ? std::string(trim_unicode_space(kind->value)) : std::string()},
        {"name", strip_leading_underscores(shot.name)},
        {"pen", json_number(child_number(&shot, "piercingPower").value_or(0))},
        {"speed", json_number(child_number(&shot, "speed").value_or(0))},
    });
  }
  return out;
}

}  // namespace

std::optional<double> child_number(const XmlNode* node, std::string_view name) {
  if (!node) return std::nullopt;
  const XmlNode* child = node->child(name);
  if (!child) return std::nullopt;
  const std::string_view word = first_word(child->value);
  if (word.empty()) return std::nullopt;
  return parse_f64(word);
}

const XmlNode* gun_child(const XmlNode& gun, const XmlNode* shared, std::string_view name) {
  if (const XmlNode* own = gun.child(name)) return own;
  return shared ? shared->child(name) : nullptr;
}

std::optional<XmlNode> load_component_file(const std::filesystem::path& game_folder, std::string_view nation,
                                           std::string_view kind) {
  auto root = read_game_xml(game_folder, fmt::format("scripts/item_defs/vehicles/{}/components/{}.xml", nation, kind));
  if (!root) return std::nullopt;
  const XmlNode& top = top_node(*root, fmt::format("{}.xml", kind));
  // `top` is only a reference, while `root` ends with this function. When they are the same node
  // the root itself is returned; otherwise the node is copied so that the result stands on its
  // own.
  if (&top == &*root) return root;
  return XmlNode(top);
}

std::optional<Json> vehicle_spec(const XmlNode& definition, const XmlNode& guns, const XmlNode& shells,
                                 const XmlNode* engines) {
  const XmlNode* turret = last_child(definition.child("turrets0"));
  if (!turret) return std::nullopt;
  const XmlNode* gun = last_child(turret->child("guns"));
  if (!gun) return std::nullopt;
  const XmlNode* shared_guns = guns.child("shared");
  // Null when the component file has no shared gun of that name; the gun look-ups below accept
  // null and then use the vehicle's own elements alone.
  const XmlNode* shared = shared_guns ? shared_guns->child(gun->name) : nullptr;

  const double reload = gun_number(*gun, shared, "reloadTime").value_or(0);
  std::vector<Json> shells_out = shell_specs(shells, gun_child(*gun, shared, "shots"));
  double alpha = 0;
  // The first shell that was matched sets the damage per shot. With no shells it stays 0, and so
  // does the damage per minute.
  if (!shells_out.empty() && shells_out.front()["damage"].is_number())
    alpha = shells_out.front()["damage"].get<double>();

  const XmlNode* clip = gun_child(*gun, shared, "clip");
  const std::optional<double> clip_count = child_number(clip, "count");
  // A missing clip, or a count below 1, is treated as one shot, so the cycle below never has a
  // negative number of intervals.
  const double count = clip_count && *clip_count >= 1 ? *clip_count : 1;
  const std::optional<double> rate = child_number(clip, "rate");
  // The rate is in shots per minute: 30 gives an interval of 2. A missing or non-positive rate
  // gives 0 and avoids the division.
  const double interval = rate && *rate > 0 ? 60 / *rate : 0;

  double cycle_reload = reload;
  // An autoreload's reloadTime may list several numbers, and their sum replaces the plain reload
  // in the cycle: "10 8 6" counts as 24. Words that are no number are passed over. The "reload"
  // field still reports the plain value.
  if (const XmlNode* autoreload = gun_child(*gun, shared, "autoreload")) {
    if (const XmlNode* times = autoreload->child("reloadTime")) {
      cycle_reload = 0;
      for (std::string_view word : split_words(trim_unicode_space(times->value)))
        if (auto v = parse_f64(word)) cycle_reload += *v;
    }
  }
  // A clip of n shots has n - 1 intervals. With alpha 400, count 3, interval 2 and a reload of 26,
  // the cycle is 26 + 2 * 2 = 30 and the damage per minute 400 * 3 * 60 / 30 = 2400. A cycle of 0
  // gives 0 rather than a division by zero.
  const double cycle = cycle_reload + (count - 1) * interval;
  const double dpm = cycle > 0 ? std::round(alpha * count * 60 / cycle) : 0;

  const XmlNode* hull = definition.child("hull");
  const double hp = child_number(hull, "maxHealth").value_or(0) + child_number(turret, "maxHealth").value_or(0);

  std::optional<double> power;
  if (const XmlNode* engine = last_child(definition.child("engines"))) {
    power = child_number(engine, "power");
    // The shared engine is consulted only when the vehicle's own engine element gives no power and
    // the engines file was loaded; otherwise the power stays unset and is written as null.
    if (!power && engines) {
      const XmlNode* shared_engines = engines->child("shared");
      power = child_number(shared_engines ? shared_engines->child(engine->name) : nullptr, "power");
    }
  }
  const XmlNode* speeds = definition.child("speedLimits");

  // A single-shot gun has a null "clip", and so does an infinite count, which JSON cannot express.
  // The shells are moved out here, so alpha has to be read from them earlier.
  return Json{
      {"aim", optional_number(gun_number(*gun, shared, "aimingTime"))},
      {"alpha", json_number(alpha)},
      {"clip", count > 1 && !std::isinf(count) ? json_number(count) : Json(nullptr)},
      {"dispersion", optional_number(gun_number(*gun, shared, "shotDispersionRadius"))},
      {"dpm", json_number(dpm)},
      {"gun", strip_leading_underscores(gun->name)},
      {"hp", json_number(hp)},
      {"power", optional_number(power)},
      {"reload", json_number(reload)},
      {"reverse", optional_number(child_number(speeds, "backward"))},
      {"shells", std::move(shells_out)},
      {"speed", optional_number(child_number(speeds, "forward"))},
      {"view", optional_number(child_number(turret, "circularVisionRadius"))},
  };
}

Json build_vehicle_specs(const std::filesystem::path& game_folder) {
  Json specs = Json::object();
  // The index is needed as well as the name: it goes into make_tank_id, so the order of kNations
  // affects the ids.
  for (std::size_t n = 0; n < kNations.size(); ++n) {
    const std::string_view nation = kNations[n];
    const auto guns = load_component_file(game_folder, nation, "guns");
    const auto shells = load_component_file(game_folder, nation, "shells");
    // Without guns or shells the whole nation is left out. Engines are optional and only cost the
    // power figures that depend on them.
    if (!guns || !shells) continue;
    const auto engines = load_component_file(game_folder, nation, "engines");
    const auto list_root = read_game_xml(game_folder, fmt::format("scripts/item_defs/vehicles/{}/list.xml", nation));
    if (!list_root) continue;
    for (const XmlNode& vehicle : top_node(*list_root, "list.xml").children) {
      const XmlNode* id_node = vehicle.child("id");
      if (!id_node) continue;
      const auto id = parse_i64(trim_unicode_space(id_node->value));
      if (!id) continue;
      const auto tank_id = make_tank_id(*id, n);
      if (!tank_id) continue;
      const std::string file_name = vehicle.name + ".xml";
      const auto definition_root =
          read_game_xml(game_folder, fmt::format("scripts/item_defs/vehicles/{}/{}", nation, file_name));
      if (!definition_root) continue;
      // The engines pointer leads into the local optional, which outlives every vehicle of this
      // nation.
      auto spec = vehicle_spec(top_node(*definition_root, file_name), *guns, *shells, engines ? &*engines : nullptr);
      // Two list entries that yield the same tank id leave only the later specification.
      if (spec) specs[std::to_string(*tank_id)] = std::move(*spec);
    }
  }
  return specs;
}

Status write_vehicle_specs(const std::filesystem::path& game_folder, const std::filesystem::path& output_folder) {
  const Json specs = build_vehicle_specs(game_folder);
  // With no vehicles at all, a specs.json from an earlier run is left as it is rather than
  // replaced by an empty document.
  if (!specs.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(output_folder, ec);
    if (ec) return Error(ec.message());
    VT_TRY_STATUS(write_file_replacing(output_folder / "specs.json", to_compact(specs)));
  }
  const Json equipment = build_equipment_list(game_folder);
  // The key is checked first because [] on a const Json requires it to exist.
  const Json* items = equipment.is_object() && equipment.contains("items") ? &equipment["items"] : nullptr;
  if (items && items->is_object() && !items->empty())
    VT_TRY_STATUS(write_file_replacing(output_folder / "equipment.json", to_compact(equipment)));
  return {};
}

}  // namespace vantrel::gamedata
