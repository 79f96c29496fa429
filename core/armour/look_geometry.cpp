/*
 * Merges the render sets of a visual into one mesh. The node tree is first flattened into a map of
 * world transforms; then each set's section names are resolved to bytes, its vertices are decoded
 * and moved by its node, and its indices are shifted to the shared vertex list. All steps that can
 * reject a set come before the first append, so a skipped set leaves nothing behind and positions
 * and texture coordinates stay parallel.
 */
#include "core/armour/look_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/armour/visual.h"
#include "core/gamedata/byte_reader.h"
#include "core/gamedata/primitives.h"
#include "core/util/text.h"
#include "core/util/utf8.h"

namespace vantrel::armour {

using gamedata::XmlNode;

std::array<float, 3> NodeTransform::apply(float x, float y, float z) const {
  std::array<float, 3> out;
  for (std::size_t k = 0; k < 3; ++k) out[k] = x * rows[0][k] + y * rows[1][k] + z * rows[2][k] + rows[3][k];
  return out;
}

void collect_node_transforms(const XmlNode& element, const NodeTransform& parent, NodeTransforms& map) {
  static constexpr const char* kRows[] = {"row0", "row1", "row2", "row3"};
  for (const XmlNode& node : element.children) {
    if (node.name != "node") continue;
    NodeTransform local;
    if (const XmlNode* transform = node.child("transform")) {
      for (std::size_t r = 0; r < 4; ++r) {
        const auto numbers = child_floats(transform->children, kRows[r]);
        // A row that is absent or does not hold exactly three numbers keeps its identity value, so
        // a node without a transform sits exactly where its parent does.
        if (numbers && numbers->size() == 3) local.rows[r] = {(*numbers)[0], (*numbers)[1], (*numbers)[2]};
      }
    }
    NodeTransform world;
    for (std::size_t r = 0; r < 4; ++r) {
      const auto& l = local.rows[r];
      for (std::size_t k = 0; k < 3; ++k) {
        // Each row is turned by the parent's axes, and the translation row also gains the parent's
        // translation. With parent axes doubled and a parent translation of (0, 2, 0), a child
        // translation of (1, 0, 0) becomes (2, 2, 0).
        world.rows[r][k] = l[0] * parent.rows[0][k] + l[1] * parent.rows[1][k] + l[2] * parent.rows[2][k] +
                           (r == 3 ? parent.rows[3][k] : 0.0f);
      }
    }
    // The identifier is trimmed like the node names from child_texts, since render_set_transform
    // compares the two exactly.
    if (const XmlNode* identifier = node.child("identifier"))
      map[std::string(trim_unicode_space(identifier->value))] = world;
    // The children get the world transform, not the local one. This also happens for a node
    // without an identifier, which is missing from the map but still moves what hangs below it.
    collect_node_transforms(node, world, map);
  }
}

std::vector<std::string> child_texts(const XmlNode& element, std::string_view name) {
  std::vector<std::string> out;
  for (const XmlNode& c : element.children) {
    if (c.name != name) continue;
    const std::string_view text = trim_unicode_space(c.value);
    if (!text.empty()) out.emplace_back(text);
  }
  return out;
}

namespace {

// An unsigned decimal with an optional "+"; anything else (empty, signed, an overflow) gives 0.
std::uint64_t group_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, as the product itself would wrap. With a limit of
    // 255, v = 25 and digit 6 the bound is 249 / 10 = 24, so 256 is refused, while digit 5 has the
    // bound 25 and passes.
    if (v > (UINT64_MAX - digit) / 10) return 0;
    v = v * 10 + digit;
  }
  return v;
}

float finite_or_zero(const char* at) {
  float v;
  // Copied byte by byte because the address may not be aligned for a float. The caller must make
  // sure that four bytes are there.
  std::memcpy(&v, at, 4);
  return std::isfinite(v) ? v : 0.0f;
}

// The texture coordinates of n vertices of a vertices section: (0, 0) for a layout too narrow to
// hold them or a vertex whose pair lies past the section.
std::vector<float> read_uvs(std::string_view section, std::uint64_t n) {
  std::vector<float> uvs;
  if (n == 0) return uvs;
  const std::string format = gamedata::read_format_name(section.substr(0, std::min<std::size_t>(section.size(), 64)));
  const std::uint64_t size = section.size();
  const std::uint64_t header = format.find("BPVT") != std::string::npos ? 136 : 68;
  // The vertex size is not read but derived from the length: three vertices in a section of 164
  // bytes with a 68-byte header give (164 - 68) / 3 = 32. The return for n = 0 above keeps this
  // from dividing by zero.
  const std::uint64_t stride = (size > header ? size - header : 0) / n;
  uvs.assign(static_cast<std::size_t>(2 * n), 0.0f);
  // The pair takes bytes 16 to 23 of a vertex, so a smaller stride would read into the next one.
  // The zeros already assigned keep the list at two values per vertex.
  if (stride < 24) return uvs;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t at = header + 16 + i * stride;
    if (at + 8 > size) continue;
    uvs[2 * i] = finite_or_zero(section.data() + at);
    uvs[2 * i + 1] = finite_or_zero(section.data() + at + 4);
  }
  return uvs;
}

// The "Texture" of the material's first property whose text starts with "diffuseMap" in any case.
std::optional<std::string> diffuse_texture(const XmlNode& primitive_group) {
  const XmlNode* material = primitive_group.child("material");
  if (!material) return std::nullopt;
  for (const XmlNode& property : material->children) {
    if (property.name != "property") continue;
    if (!to_lower_ascii(trim_unicode_space(property.value)).starts_with("diffusemap")) continue;
    // The search ends at this property even when it has no "Texture" entry; later properties are
    // not tried.
    return gamedata::find_named_entry(property.children, "Texture");
  }
  return std::nullopt;
}

// Whether the render set's positions are mapped by its node: not for a world-space object, and
// only when it names exactly one node that the hierarchy holds.
const NodeTransform* render_set_transform(const XmlNode& set, const NodeTransforms& map) {
  if (const XmlNode* world = set.child("treatAsWorldSpaceObject")) {
    if (iequals_ascii(trim_unicode_space(world->value), "true")) return nullptr;
  }
  const auto nodes = child_texts(set, "node");
  if (nodes.size() != 1 || map.empty()) return nullptr;
  const auto it = map.find(nodes.front());
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

LookGeometry read_look_geometry(const XmlNode& visual, std::string_view primitives, const SectionTable& table) {
  NodeTransforms transforms;
  collect_node_transforms(visual, NodeTransform{}, transforms);
  const auto render_sets = children_named(visual.children, "renderSet");
  LookGeometry out;
  for (const XmlNode* set : render_sets) {
    const XmlNode* geometry = set->child("geometry");
    if (!geometry) continue;
    const std::string vname = gamedata::find_named_entry(geometry->children, "vertices").value_or("");
    const std::string iname = gamedata::find_named_entry(geometry->children, "primitive").value_or("");
    const auto vspan = resolve_section(table, vname, "vertices", render_sets.size());
    const auto ispan = resolve_section(table, iname, "indices", render_sets.size());
    if (!vspan || !ispan) continue;
    // A section reaching past the end of the file is never read.
    const auto vbytes = section_bytes(primitives, *vspan);
    const auto ibytes = section_bytes(primitives, *ispan);
    if (!vbytes || !ibytes) continue;
    auto positions = read_vertex_section(*vbytes);
    if (!positions.ok()) continue;
    // read_uvs needs this count both to derive the vertex size and to return as many pairs as
    // there are positions.
    const std::uint64_t n = positions->size() / 3;
    std::vector<float> uvs = read_uvs(*vbytes, n);
    if (const NodeTransform* transform = render_set_transform(*set, transforms)) {
      for (std::size_t i = 0; i + 2 < positions->size(); i += 3) {
        const auto p = transform->apply((*positions)[i], (*positions)[i + 1], (*positions)[i + 2]);
        std::copy(p.begin(), p.end(), positions->begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    auto section = read_index_section(*ibytes);
    if (!section.ok()) continue;

    // Taken before the append, so it is the number of vertices from earlier sets: with 100 already
    // present, this set's index 5 becomes 105.
    const std::uint64_t base = out.positions.size() / 3;
    const std::uint64_t top = n == 0 ? 0 : n - 1;
    out.positions.insert(out.positions.end(), positions->begin(), positions->end());
    out.uvs.insert(out.uvs.end(), uvs.begin(), uvs.end());
    for (const XmlNode* pg : children_named(geometry->children, "primitiveGroup")) {
      const std::uint64_t g = group_number(trim_unicode_space(pg->value));
      // A number beyond the section's groups has no index range to draw, so it yields no draw
      // group.
      if (g >= section->groups.size()) continue;
      const PrimitiveGroup& group = section->groups[static_cast<std::size_t>(g)];
      const std::size_t start = out.indices.size();
      // Widened before multiplying, so three times a large triangle count cannot wrap at 32 bits.
      const std::uint64_t count = std::uint64_t{group.triangles} * 3;
      // Entries past the index list are left out, so the group never reaches beyond it.
      const std::uint64_t first = group.start_index;
      const std::uint64_t end = std::min<std::uint64_t>(first + count, section->indices.size());
      for (std::uint64_t j = first; j < end; ++j) {
        // An index past the set's own vertices is held at its last one, so it cannot reach into
        // the next set: with 4 vertices, index 7 becomes 3 before the base is added.
        const std::uint64_t v = std::min<std::uint64_t>(section->indices[static_cast<std::size_t>(j)], top) + base;
        out.indices.push_back(static_cast<std::uint32_t>(v));
      }
      // The count comes from what was really appended, not from the file. A group that starts at
      // 90 with 30 entries in a list of 100 gets 10, and one that starts past the end is recorded
      // with 0.
      out.groups.push_back(LookGroup{static_cast<std::uint32_t>(start),
                                     static_cast<std::uint32_t>(out.indices.size() - start), diffuse_texture(*pg)});
    }
  }
  return out;
}

}  // namespace vantrel::armour
