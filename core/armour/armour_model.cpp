/*
 * Builds the JSON armour model of one tank from its vehicle definition and the game's model files.
 * build_armour_model reads the definition, works out where each of the four parts sits relative to
 * the hull, and tries a part's candidate paths until one loads. The loaded mesh goes with the
 * part's "armor" table to part_json, which uses match_armour to give each material group its
 * thickness. A part that cannot be loaded adds to the errors and the others go on. The whole build
 * fails when the definition is missing or no part loads.
 */
#include "core/armour/armour_model.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "core/armour/json_numbers.h"
#include "core/armour/vehicle.h"
#include "core/armour/visual.h"
#include "core/gamedata/package_index.h"
#include "core/util/text.h"

namespace vantrel::armour {
namespace {

// The candidate model files of a part: its collected models, then each path of the
// definition's model list with its collision folders swapped for the other model folders.
std::vector<std::string> candidates_of(const PartModelPaths& models, const std::string& part, const Json& model_list) {
  std::vector<std::string> out;
  if (auto it = models.find(part); it != models.end()) out = it->second;
  if (model_list.is_array()) {
    // The order is one of preference, because the caller stops at the first path that loads. From
    // "v/collision_client/Hull.model" come the path itself, then its "/normal/lod0/",
    // "/crash/lod0/" and "/collision/" forms, then the same path again, which the pass below
    // drops.
    static constexpr std::string_view kTargets[] = {"/normal/lod0/", "/crash/lod0/", "/collision/",
                                                    "/collision_client/"};
    static constexpr std::string_view kPatterns[] = {"/collision_client/", "/collision/"};
    for (const Json& element : model_list) {
      if (!element.is_string()) continue;
      const std::string path = element.get<std::string>();
      out.push_back(path);
      for (std::string_view target : kTargets) {
        for (std::string_view pattern : kPatterns) {
          if (path.find(pattern) == std::string::npos) continue;
          std::string replaced;
          std::size_t at = 0;
          // Replaces each occurrence of the pattern. The search runs over the original path and
          // resumes after the last hit, so a target that contains the pattern, such as
          // "/collision/" for itself, is not scanned again and the loop ends.
          while (true) {
            const std::size_t hit = path.find(pattern, at);
            if (hit == std::string::npos) break;
            replaced.append(path, at, hit - at);
            replaced += target;
            at = hit + pattern.size();
          }
          replaced.append(path, at);
          out.push_back(std::move(replaced));
        }
      }
    }
  }
  // Paths differing only in ASCII case count as one. The first spelling and its place are kept, so
  // the order of preference survives and no path is tried twice.
  std::set<std::string> seen;
  std::vector<std::string> distinct;
  for (auto& c : out) {
    if (seen.insert(to_lower_ascii(c)).second) distinct.push_back(std::move(c));
  }
  return distinct;
}

// The armour key a group's name holds after "armor" (or "armour"): "armor_" and its digits.
std::optional<std::string> key_from_digits(const std::string& name) {
  const std::string lower = to_lower_ascii(name);
  std::size_t at = lower.find("armor");
  std::size_t length = 5;
  if (at == std::string::npos) {
    at = lower.find("armour");
    length = 6;
  }
  if (at == std::string::npos) return std::nullopt;
  // Skips whatever stands between the word and the first digit, then takes that one run of digits:
  // "armor_left_12_b" gives "armor_12". A name with no digit after the word gives none, and digits
  // before it are ignored.
  std::size_t d = at + length;
  while (d < lower.size() && (lower[d] < '0' || lower[d] > '9')) ++d;
  std::size_t end = d;
  while (end < lower.size() && lower[end] >= '0' && lower[end] <= '9') ++end;
  if (d == end) return std::nullopt;
  auto number = parse_whole_number(std::string_view(lower).substr(d, end - d));
  if (!number) return std::nullopt;
  return fmt::format("armor_{}", *number);
}

// Finds a group's entry by going from the most exact key to the loosest: its name, its kind, the
// number in its name, then its name in any case. The order decides which entry wins when several
// would fit. The result points into the table, so it is valid only while the table lives
// unchanged.
const Json* match_armour(const Json& table, const ModelGroup& group) {
  if (table.empty()) return nullptr;
  auto present = [&](const std::string& key) -> const Json* {
    const auto it = table.find(key);
    return it == table.end() ? nullptr : &*it;
  };
  if (const Json* v = present(group.name)) return v;
  // A group of kind 3 looks for "armor_3", whatever its name says. When the table lacks that key,
  // the number in the name still gets its turn.
  if (group.kind) {
    if (const Json* v = present(fmt::format("armor_{}", *group.kind))) return v;
  }
  if (auto key = key_from_digits(group.name)) {
    if (const Json* v = present(*key)) return v;
  }
  // The lookups above compare exact case, so this last resort has to walk the keys one by one.
  for (auto it = table.begin(); it != table.end(); ++it) {
    if (iequals_ascii(it.key(), group.name)) return &*it;
  }
  return nullptr;
}

// The thickness of an armour element, null unless it is a finite number.
Json thickness_of(const Json* element) {
  // The element is an array whose first entry is the thickness, as in [75, 1]. The empty test must
  // come before front(), which is undefined on an empty array. An unmatched group and a malformed
  // element both end up as null.
  if (!element || !element->is_array() || element->empty()) return nullptr;
  const Json& first = element->front();
  if (!first.is_number()) return nullptr;
  return json_number(first.get<double>());
}

// The second entry marks spaced armour when it is the integer 0: [20, 0] is spaced, while [20, 1],
// [20, 0.0] and [20] are not. An unmatched group is not spaced either.
bool spaced_of(const Json* element) {
  if (!element || !element->is_array() || element->size() < 2) return false;
  const Json& flag = (*element)[1];
  return (flag.is_number_integer() || flag.is_number_unsigned()) && flag.get<std::int64_t>() == 0;
}

Json part_json(const VisualModel& model, const Json& table, const std::array<float, 3>& offset, const char* part,
               std::vector<std::string>& warnings) {
  Json groups = Json::array();
  bool any_thickness = false;
  std::set<std::string> labels;
  for (const ModelGroup& g : model.groups) {
    const Json* element = match_armour(table, g);
    Json armor = thickness_of(element);
    // Only a thickness above zero counts as a match here, so a part whose groups all resolve to 0
    // or null is still reported below.
    if (armor.is_number() && armor.get<double>() > 0) any_thickness = true;
    // The set sorts the labels and merges groups of the same name and kind, which keeps the
    // warning text the same whatever order the groups come in.
    labels.insert(g.kind ? fmt::format("{}#{}", g.name, *g.kind) : g.name);
    groups.push_back(Json{{"armor", std::move(armor)},
                          {"count", g.index_count},
                          {"kind", g.kind ? Json(*g.kind) : Json(nullptr)},
                          {"name", g.name},
                          {"spaced", spaced_of(element)},
                          {"start", g.first_index}});
  }
  // The chassis is exempt, and so is a part without an armour table, since there was nothing to
  // match. A warning has a further effect: is_clean_model then keeps the finished model out of the
  // cache.
  if (std::string_view(part) != "chassis" && !table.empty() && !any_thickness) {
    std::string materials, keys;
    std::size_t i = 0;
    for (const auto& label : labels) {
      // At most eight labels are listed, while the armour keys after them are listed in full.
      if (i == 8) break;
      if (i++) materials += ", ";
      materials += label;
    }
    for (auto it = table.begin(); it != table.end(); ++it) {
      if (!keys.empty()) keys += ", ";
      keys += it.key();
    }
    warnings.push_back(fmt::format("{}: armour values not matched (materials {}; armour {})", part, materials, keys));
  }
  Json primary = Json::array();
  // The list has three fixed places, with null for a missing key so that a value's position still
  // tells its number. A table holding armor_1 [80] and armor_3 [40] gives [80, null, 40].
  for (const char* key : {"armor_1", "armor_2", "armor_3"}) {
    const auto it = table.find(key);
    primary.push_back(it == table.end() ? Json(nullptr) : thickness_of(&*it));
  }
  Json bbox = nullptr;
  if (model.bbox) bbox = floats_to_json(std::vector<float>(model.bbox->begin(), model.bbox->end()));
  Json indices = Json::array();
  auto& index_array = indices.get_ref<Json::array_t&>();
  index_array.reserve(model.indices.size());
  for (std::uint32_t i : model.indices) index_array.emplace_back(i);
  Json out = Json::object();
  out["bbox"] = std::move(bbox);
  out["groups"] = std::move(groups);
  out["indices"] = std::move(indices);
  out["offset"] = vec3_to_json(offset);
  out["part"] = part;
  out["positions"] = floats_to_json(model.positions);
  out["primary"] = std::move(primary);
  return out;
}

}  // namespace

Result<Json> build_armour_model(const std::filesystem::path& game_folder, std::uint64_t tank_id) {
  auto definition = read_vehicle_definition(game_folder, static_cast<std::int64_t>(tank_id));
  if (!definition) return make_error("tank {} could not be found in the game's vehicle list", tank_id);
  const Json& def = *definition;
  const Json& chassis = definition_member(def, "chassis");
  const Json& hull = definition_member(def, "hull");
  const Json& turret = definition_member(def, "turret");
  const Json& gun = definition_member(def, "gun");
  const auto hull_pos = vec3_from_json(definition_member(chassis, "hull_pos"));
  const auto turret_pos = vec3_from_json(definition_member(hull, "turret_pos"));
  const auto gun_pos = vec3_from_json(definition_member(turret, "gun_pos"));

  // The section is held by reference, so a Placement must not outlive the sections bound above.
  struct Placement {
    const char* part;
    const Json& section;
    std::array<float, 3> offset;
  };
  // The hull is the origin. The chassis stores where the hull sits on it, so its own offset is the
  // negative: hull_pos (0, 1, 0) puts the chassis at (0, -1, 0). The gun hangs on the turret, so
  // the two add up: turret_pos (0, 1, 0.5) and gun_pos (0, 0.25, 1) give (0, 1.25, 1.5).
  const Placement placements[] = {
      {"chassis", chassis, {-hull_pos[0], -hull_pos[1], -hull_pos[2]}},
      {"hull", hull, {0, 0, 0}},
      {"turret", turret, turret_pos},
      {"gun", gun, {turret_pos[0] + gun_pos[0], turret_pos[1] + gun_pos[1], turret_pos[2] + gun_pos[2]}},
  };

  const std::string tag = definition_text(def, "tag").value_or("");
  const auto turret_name = definition_text(turret, "name");
  const auto gun_name = definition_text(gun, "name");
  const PartModelPaths models = collect_part_models(game_folder, tag, turret_name, gun_name);

  Json parts = Json::array();
  std::vector<std::string> errors, warnings;
  for (const Placement& p : placements) {
    const auto candidates = candidates_of(models, p.part, definition_member(p.section, "model"));
    std::optional<VisualModel> model;
    // This text stays when there are no candidates at all. Otherwise each failed path overwrites
    // it, and the error carries the last one.
    std::string last_failure = "no model path";
    for (const auto& path : candidates) {
      auto loaded = load_visual_model(game_folder, path);
      if (loaded.ok()) {
        model = std::move(*loaded);
        break;
      }
      last_failure = fmt::format("{}: {}", path, loaded.error().message());
    }
    if (!model) {
      errors.push_back(fmt::format("{}: {} paths tried; last: {}", p.part, candidates.size(), last_failure));
      continue;
    }
    const Json& table_member = definition_member(p.section, "armor");
    // A missing or non-object member becomes an empty object, so the part is still written, with
    // null thicknesses and no warning.
    const Json table = table_member.is_object() ? table_member : Json::object();
    parts.push_back(part_json(*model, table, p.offset, p.part, warnings));
  }
  // Each part lands in either parts or errors, so with no parts the first error is the one for the
  // chassis.
  if (parts.empty())
    return make_error("could not load any part ({} tried): {}", errors.size(), errors.empty() ? "" : errors.front());

  Json out = Json::object();
  out["errors"] = errors;
  out["gun"] = gun_name ? Json(*gun_name) : Json(nullptr);
  out["parts"] = std::move(parts);
  // The definition's value goes out as it is, even when it is not text. The contains test is
  // needed because operator[] on a constant object requires the key to exist.
  out["tag"] = def.contains("tag") ? def["tag"] : Json(nullptr);
  out["tank_id"] = tank_id;
  out["turret"] = turret_name ? Json(*turret_name) : Json(nullptr);
  out["warnings"] = warnings;
  return out;
}

}  // namespace vantrel::armour
