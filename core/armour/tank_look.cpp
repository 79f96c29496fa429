/*
 * Turns a tank id into one JSON object holding the meshes, textures and placement of its four
 * parts. The vehicle definition gives the mounting positions and the turret and gun names, and
 * those names select the visual model of each part from the vehicle XML. Each part then goes
 * through the same steps: read its files, build the mesh, compare its box with the collision
 * model's, turn it if that fits better, and write it out. A part that fails adds an error and the
 * loop goes on, while one texture table is shared by all parts.
 */
#include "core/armour/tank_look.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "core/armour/json_numbers.h"
#include "core/armour/look_geometry.h"
#include "core/armour/look_textures.h"
#include "core/armour/vehicle.h"
#include "core/armour/visual.h"
#include "core/gamedata/package_index.h"
#include "core/util/text.h"
#include "core/util/utf8.h"

namespace vantrel::armour {

using gamedata::XmlNode;

// A blank "undamaged" does not end the search, because its own children are still visited. Guns
// are nested inside the turret element, so without the "guns" check a turret lacking its own model
// would be given a gun's.
std::optional<std::string> find_undamaged_model(const XmlNode& element) {
  for (const XmlNode& child : element.children) {
    if (child.name == "guns") continue;
    if (child.name == "undamaged") {
      const std::string_view text = trim_unicode_space(child.value);
      if (!text.empty()) return std::string(text);
    }
    if (auto found = find_undamaged_model(child)) return found;
  }
  return std::nullopt;
}

namespace {

// The returned pointer refers into the parent's tree, which has to outlive it. A name that is not
// found falls back to the first child, so the result is null only when the parent is null or has
// no children.
const XmlNode* named_or_first(const XmlNode* parent, const std::optional<std::string>& name) {
  if (!parent || parent->children.empty()) return nullptr;
  if (name) {
    if (const XmlNode* named = parent->child(*name)) return named;
  }
  return &parent->children.front();
}

}  // namespace

std::map<std::string, std::string> look_part_models(const std::filesystem::path& game_folder, std::string_view tag,
                                                    const std::optional<std::string>& turret_name,
                                                    const std::optional<std::string>& gun_name) {
  std::map<std::string, std::string> models;
  const auto colon = tag.find(':');
  if (colon == std::string_view::npos) return models;
  const std::string_view nation = tag.substr(0, colon), name = tag.substr(colon + 1);
  auto bytes = gamedata::read_game_file(game_folder, fmt::format("scripts/item_defs/vehicles/{}/{}.xml", nation, name));
  if (!bytes.ok()) return models;
  auto root = gamedata::parse_game_xml(*bytes);
  if (!root.ok()) return models;
  const XmlNode& vehicle = vehicle_element(*root, name);
  // A part without a model gets no key at all, and build_tank_look reports the missing key as that
  // part's error.
  auto put = [&](const char* part, const XmlNode* element) {
    if (!element) return;
    if (auto model = find_undamaged_model(*element)) models[part] = std::move(*model);
  };
  put("hull", vehicle.child("hull"));
  if (const XmlNode* chassis = vehicle.child("chassis"); chassis && !chassis->children.empty())
    put("chassis", &chassis->children.front());
  if (const XmlNode* turret = named_or_first(vehicle.child("turrets0"), turret_name)) {
    put("turret", turret);
    // The gun is searched under the turret just chosen, so when the turret falls back to the first
    // one, the gun comes from that turret too.
    put("gun", named_or_first(turret->child("guns"), gun_name));
  }
  return models;
}

// Only the low two bits of k count, so 4 acts as 0 and -1 as 3. With k = 1 the point (1, 2, 3)
// becomes (3, 2, -1). Each case is a pure rotation, not a mirror image, so triangle winding is
// kept and the indices and texture coordinates stay valid.
std::vector<float> turn_positions(const std::vector<float>& positions, int k) {
  std::vector<float> out(positions.size());
  // Written as i + 2 < size because size - 2 would wrap around for an empty vector.
  for (std::size_t i = 0; i + 2 < positions.size(); i += 3) {
    const float x = positions[i], y = positions[i + 1], z = positions[i + 2];
    switch (k & 3) {
      case 0:
        out[i] = x, out[i + 1] = y, out[i + 2] = z;
        break;
      case 1:
        out[i] = z, out[i + 1] = y, out[i + 2] = -x;
        break;
      case 2:
        out[i] = -x, out[i + 1] = y, out[i + 2] = -z;
        break;
      default:
        out[i] = -z, out[i + 1] = y, out[i + 2] = x;
        break;
    }
  }
  return out;
}

namespace {

constexpr float kFloatMax = std::numeric_limits<float>::max();

// Minimum and maximum of x, y and z; NaN coordinates are passed over.
std::array<float, 6> bounds_of(const std::vector<float>& positions) {
  // The box starts inside out so that the first number met replaces both bounds. Without any
  // vertex it stays that way.
  std::array<float, 6> b = {kFloatMax, kFloatMax, kFloatMax, -kFloatMax, -kFloatMax, -kFloatMax};
  for (std::size_t i = 0; i + 2 < positions.size(); i += 3) {
    for (std::size_t k = 0; k < 3; ++k) {
      const float v = positions[i + k];
      if (std::isnan(v)) continue;
      b[k] = std::min(b[k], v);
      b[k + 3] = std::max(b[k + 3], v);
    }
  }
  return b;
}

// Sum of the six absolute bound differences: 0 for equal boxes, growing with both shift and
// difference in size.
float score_of(const std::array<float, 6>& a, const std::array<float, 6>& b) {
  float sum = 0;
  for (std::size_t i = 0; i < 6; ++i) sum += std::abs(a[i] - b[i]);
  return sum;
}

}  // namespace

// For example, a mesh spanning x -1..1 and z -3..3 against a collision box of x -3..3 and z -1..1,
// with equal heights, scores 8 unturned and 0 at k = 1. The half turn scores 8 again and k = 3
// only ties at 0, so the result is 1.
int best_turn(const std::vector<float>& positions, const std::vector<float>& collision) {
  const auto target = bounds_of(collision);
  int best = 0;
  float best_score = kFloatMax;
  float unturned = 0;
  for (int k = 0; k < 4; ++k) {
    const auto own = k == 0 ? bounds_of(positions) : bounds_of(turn_positions(positions, k));
    const float score = score_of(own, target);
    if (k == 0) unturned = score;
    if (score < best_score - 0.001f) {
      best = k;
      best_score = score;
    }
  }
  // A turn has to be clearly better than leaving the part alone: with an unturned score of 10, a
  // best score of 8.5 is rejected and 7.5 is accepted.
  if (best == 0 || best_score > 0.8f * unturned) return 0;
  return best;
}

namespace {

// Where a part sits, with the hull as the origin.
struct Placement {
  const char* part;
  std::array<float, 3> offset;
};

// The collision positions of a part: the first of its model paths naming a collision model
// that loads.
std::optional<std::vector<float>> collision_positions(const std::filesystem::path& game_folder,
                                                      const PartModelPaths& paths, const std::string& part) {
  const auto it = paths.find(part);
  if (it == paths.end()) return std::nullopt;
  for (const std::string& path : it->second) {
    // The list also holds undamaged and destroyed models, which must not serve as the reference
    // box. A collision model that does not load gives way to the next one.
    if (to_lower_ascii(path).find("collision") == std::string::npos) continue;
    auto model = load_visual_model(game_folder, path);
    if (model.ok()) return std::move(model->positions);
  }
  return std::nullopt;
}

// Works on the underlying array so that its space can be reserved once for the whole index list.
Json indices_json(const std::vector<std::uint32_t>& indices) {
  Json out = Json::array();
  auto& array = out.get_ref<Json::array_t&>();
  array.reserve(indices.size());
  for (std::uint32_t i : indices) array.emplace_back(i);
  return out;
}

}  // namespace

Result<Json> build_tank_look(const std::filesystem::path& game_folder, std::int64_t tank_id) {
  auto definition = read_vehicle_definition(game_folder, tank_id);
  if (!definition) return make_error("tank {} could not be found in the game's vehicle list", tank_id);
  const Json& def = *definition;
  const Json& chassis = definition_member(def, "chassis");
  const Json& hull = definition_member(def, "hull");
  const Json& turret = definition_member(def, "turret");
  const Json& gun = definition_member(def, "gun");
  const auto hull_pos = vec3_from_json(definition_member(chassis, "hull_pos"));
  const auto turret_pos = vec3_from_json(definition_member(hull, "turret_pos"));
  const auto gun_pos = vec3_from_json(definition_member(turret, "gun_pos"));
  const std::string tag = definition_text(def, "tag").value_or("");
  const auto turret_name = definition_text(turret, "name");
  const auto gun_name = definition_text(gun, "name");

  // hull_pos is the hull's place on the chassis, so its negative puts the chassis under a hull at
  // the origin: (0, 1, 0) gives (0, -1, 0). gun_pos is relative to the turret and is therefore
  // added to turret_pos.
  const Placement placements[] = {
      {"chassis", {-hull_pos[0], -hull_pos[1], -hull_pos[2]}},
      {"hull", {0, 0, 0}},
      {"turret", turret_pos},
      {"gun", {turret_pos[0] + gun_pos[0], turret_pos[1] + gun_pos[1], turret_pos[2] + gun_pos[2]}},
  };
  const auto models = look_part_models(game_folder, tag, turret_name, gun_name);
  // Filled at the first part that has geometry and reused for the later ones, so the vehicle XML
  // is parsed for it at most once.
  std::optional<PartModelPaths> collision_paths;

  TextureTable textures;
  Json parts = Json::array();
  std::vector<std::string> errors;
  for (const Placement& p : placements) {
    const auto model = models.find(p.part);
    if (model == models.end()) {
      errors.push_back(fmt::format("{}: no visual model in the vehicle definition", p.part));
      continue;
    }
    auto fail = [&](const Error& e) {
      errors.push_back(fmt::format("{}: {}: {}", p.part, model->second, e.message()));
    };
    auto files = read_visual_files(game_folder, model->second);
    if (!files.ok()) {
      fail(files.error());
      continue;
    }
    LookGeometry geometry = read_look_geometry(files->visual, files->primitives, files->table);
    if (geometry.indices.empty()) {
      fail(make_error("no geometry in {}", files->base));
      continue;
    }

    if (!collision_paths) collision_paths = collect_part_models(game_folder, tag, turret_name, gun_name);
    // Null in the output means no collision model could be loaded to compare with; 0 means the
    // comparison left the part unturned.
    Json turn = nullptr;
    if (auto collision = collision_positions(game_folder, *collision_paths, p.part)) {
      const int k = best_turn(geometry.positions, *collision);
      if (k != 0) geometry.positions = turn_positions(geometry.positions, k);
      turn = k;
    }

    Json groups = Json::array();
    for (const LookGroup& g : geometry.groups) {
      // A group without a texture has both values null. A path with a null tex means the texture
      // was named but could not be embedded.
      Json tex = nullptr, path = nullptr;
      if (g.texture) {
        path = *g.texture;
        if (auto index = embed_texture(game_folder, *g.texture, textures)) tex = *index;
      }
      groups.push_back(
          Json{{"count", g.count}, {"path", std::move(path)}, {"start", g.start}, {"tex", std::move(tex)}});
    }
    Json part = Json::object();
    part["groups"] = std::move(groups);
    part["indices"] = indices_json(geometry.indices);
    part["offset"] = vec3_to_json(p.offset);
    part["part"] = p.part;
    part["positions"] = floats_to_json(geometry.positions);
    part["turn"] = std::move(turn);
    part["uvs"] = floats_to_json(geometry.uvs);
    parts.push_back(std::move(part));
  }
  // Every part that is passed over has added an error, so the first entry here belongs to the
  // chassis, the first part tried.
  if (parts.empty())
    return make_error("could not read the tank's look: {}", errors.empty() ? std::string() : errors.front());

  Json out = Json::object();
  // Written even when empty: tank_skin_job caches the look only when this array has no entries.
  out["errors"] = errors;
  out["parts"] = std::move(parts);
  out["tank_id"] = tank_id;
  out["textures"] = std::move(textures.textures);
  return out;
}

}  // namespace vantrel::armour
