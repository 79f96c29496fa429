// The look geometry of one .visual with its .primitives: every render set's vertices moved into
// the model's frame by the visual's node hierarchy, their texture coordinates, the triangle
// indices on one vertex list for the whole visual, and draw groups carrying the diffuse texture
// path of each primitive group's material.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/armour/primitives.h"
#include "core/gamedata/game_xml.h"

namespace vantrel::armour {

// The node's axes (row0 to row2) and its translation (row3): a point (x, y, z) maps to
// x * row0 + y * row1 + z * row2 + row3.
struct NodeTransform {
  std::array<std::array<float, 3>, 4> rows = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}};
  std::array<float, 3> apply(float x, float y, float z) const;
};

// Node identifier to its world transform; a later node of the same identifier replaces the earlier.
using NodeTransforms = std::unordered_map<std::string, NodeTransform>;

// Records the world transform of every "node" element under the element, each node's own rows
// taken over the parent's.
void collect_node_transforms(const gamedata::XmlNode& element, const NodeTransform& parent, NodeTransforms& map);

struct LookGroup {
  std::uint32_t start = 0;  // first position in indices
  std::uint32_t count = 0;
  std::optional<std::string> texture;  // the diffuse map's path as the material names it
};

struct LookGeometry {
  std::vector<float> positions;  // x, y, z per vertex
  std::vector<float> uvs;        // u, v per vertex
  std::vector<std::uint32_t> indices;
  std::vector<LookGroup> groups;
};

// The whole visual as one mesh. Never fails: render sets that cannot be read are left out, and
// an empty result means the visual has no geometry.
LookGeometry read_look_geometry(const gamedata::XmlNode& visual, std::string_view primitives,
                                const SectionTable& table);

// The trimmed texts of the element's children of that name, in order, empty ones left out.
std::vector<std::string> child_texts(const gamedata::XmlNode& element, std::string_view name);

}  // namespace vantrel::armour
