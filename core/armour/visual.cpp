/*
 * Loads a model from the game's files and merges its render sets into one list of vertices and
 * triangles. read_visual_files goes from the model path to the visual XML, the primitives bytes
 * and their section table, and can be used alone by callers that build their own mesh.
 * load_visual_model continues from there: for each render set it finds the vertex and index
 * sections, appends the vertices and copies the triangles group by group. Most unusable render
 * sets are skipped with a warning, and the warnings surface only when no triangles result.
 */
#include "core/armour/visual.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/armour/primitives.h"
#include "core/gamedata/extract_common.h"
#include "core/gamedata/package_index.h"
#include "core/util/utf8.h"

namespace vantrel::armour {

using gamedata::XmlNode;

// None means the entry is absent, while an entry without numbers gives an empty vector. Words that
// do not parse are dropped, so callers have to check the size before indexing.
std::optional<std::vector<float>> child_floats(const std::vector<XmlNode>& nodes, std::string_view name) {
  auto value = gamedata::find_named_entry(nodes, name);
  if (!value) return std::nullopt;
  std::replace(value->begin(), value->end(), ',', '.');
  std::vector<float> out;
  for (std::string_view word : gamedata::split_words(*value)) {
    if (auto v = gamedata::parse_f64(word)) out.push_back(static_cast<float>(*v));
  }
  return out;
}

// The pointers refer into the given vector, which must stay alive and unchanged while they are
// used.
std::vector<const XmlNode*> children_named(const std::vector<XmlNode>& nodes, std::string_view name) {
  std::vector<const XmlNode*> out;
  for (const auto& n : nodes) {
    if (n.name == name) out.push_back(&n);
  }
  return out;
}

namespace {

// Removes repeated suffixes too: "a.model.model" becomes "a". The suffix must not be empty, or the
// loop would not end.
std::string strip_suffixes(std::string text, std::string_view suffix) {
  while (text.ends_with(suffix)) text.resize(text.size() - suffix.size());
  return text;
}

// The first of the two files that reads; the second one's error when neither does.
Result<std::string> read_either(const std::filesystem::path& game_folder, const std::string& first,
                                const std::string& second) {
  if (auto bytes = gamedata::read_game_file(game_folder, first); bytes.ok()) return bytes;
  return gamedata::read_game_file(game_folder, second);
}

// An unsigned decimal with an optional "+"; anything else (also empty or signed) gives 0.
std::uint64_t group_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying, so v cannot wrap. The largest 64-bit value ends in 5: with v at
    // 1844674407370955161 a further digit 5 still fits, while a 6 gives 0.
    if (v > (UINT64_MAX - digit) / 10) return 0;
    v = v * 10 + digit;
  }
  return v;
}

// The names are sorted so that the message does not depend on the table's own order. With 12
// sections it lists ten and ends in "and 2 more".
std::string section_list(const SectionTable& table) {
  std::vector<std::string> names;
  names.reserve(table.size());
  for (const auto& [name, span] : table) names.push_back(name);
  gamedata::sort_names_by_bytes(names);
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < 10; ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  if (names.size() > 10) out += fmt::format(" and {} more", names.size() - 10);
  return out;
}

}  // namespace

// The .model file is optional: when it cannot be read, the given path itself is taken as the base
// of the visual. One that reads but does not parse is an error.
Result<VisualFiles> read_visual_files(const std::filesystem::path& game_folder, std::string_view model_path) {
  const std::string base = strip_suffixes(std::string(trim_unicode_space(model_path)), ".model");
  std::string visual_path = base;
  if (auto model_bytes = gamedata::read_game_file(game_folder, base + ".model"); model_bytes.ok()) {
    VT_TRY(XmlNode model, gamedata::parse_game_xml(*model_bytes));
    // The order is the preference: the first of these entries that is present names the visual,
    // and the others are ignored.
    for (const char* key : {"nodefullVisual", "nodelessVisual", "visual"}) {
      if (auto named = gamedata::find_named_entry(model.children, key)) {
        visual_path = std::move(*named);
        break;
      }
    }
  }
  VisualFiles files;
  // The visual and primitives files share this base and differ only in their extensions, so a
  // ".visual" already in the name has to go before they are appended.
  files.base = strip_suffixes(visual_path, ".visual");
  VT_TRY(std::string visual_bytes, read_either(game_folder, files.base + ".visual_processed", files.base + ".visual"));
  VT_TRY(files.visual, gamedata::parse_game_xml(visual_bytes));
  VT_TRY(files.primitives, read_either(game_folder, files.base + ".primitives_processed", files.base + ".primitives"));
  // The table describes exactly these bytes, and its spans are later applied to them, so the two
  // have to stay together.
  VT_TRY(files.table, read_section_table(files.primitives));
  return files;
}

Result<VisualModel> load_visual_model(const std::filesystem::path& game_folder, std::string_view model_path) {
  VT_TRY(VisualFiles files, read_visual_files(game_folder, model_path));
  const XmlNode& visual = files.visual;
  const std::string& primitives = files.primitives;
  const SectionTable& table = files.table;

  VisualModel out;
  if (const XmlNode* box = visual.child("boundingBox")) {
    auto lo = child_floats(box->children, "min");
    auto hi = child_floats(box->children, "max");
    // The box is taken only when both corners have exactly three numbers, which also keeps the
    // indexing below within range.
    if (lo && hi && lo->size() == 3 && hi->size() == 3)
      out.bbox = std::array<float, 6>{(*lo)[0], (*lo)[1], (*lo)[2], (*hi)[0], (*hi)[1], (*hi)[2]};
  }

  const auto render_sets = children_named(visual.children, "renderSet");
  // Counts all render sets, including those skipped later. It goes into the section lookup and
  // into the final error message.
  const std::size_t n = render_sets.size();
  std::vector<std::string> warnings;
  for (const XmlNode* set : render_sets) {
    const XmlNode* geometry = set->child("geometry");
    if (!geometry) {
      warnings.emplace_back("renderSet without geometry");
      continue;
    }
    const std::string vname = gamedata::find_named_entry(geometry->children, "vertices").value_or("");
    const std::string pname = gamedata::find_named_entry(geometry->children, "primitive").value_or("");
    const auto vspan = resolve_section(table, vname, "vertices", n);
    const auto pspan = resolve_section(table, pname, "indices", n);
    if (!vspan || !pspan) {
      warnings.push_back(fmt::format("wanted {} + {}, file has {}", vname, pname, section_list(table)));
      continue;
    }
    // A section whose span reaches past the data is never read; its render set is passed over.
    const auto vbytes = section_bytes(primitives, *vspan);
    const auto pbytes = section_bytes(primitives, *pspan);
    if (!vbytes || !pbytes) {
      warnings.push_back(fmt::format("{}: section reaches past the end of the primitives", vbytes ? pname : vname));
      continue;
    }
    auto vertices = read_vertex_section(*vbytes);
    if (!vertices.ok()) {
      warnings.push_back(fmt::format("{}: {}", vname, vertices.error().message()));
      continue;
    }
    // Unlike a bad vertex section, which costs only its render set, an index section that cannot
    // be read ends the whole load with its error.
    VT_TRY(IndexSection section, read_index_section(*pbytes));

    // Must be taken before the vertices are appended, since it is the number of vertices already
    // there. If earlier sets brought 400, this set's vertex 5 becomes 405 in the merged model.
    const std::uint64_t base_vertex = out.positions.size() / 3;
    const std::uint64_t vc = vertices->size() / 3;
    out.positions.insert(out.positions.end(), vertices->begin(), vertices->end());
    for (const XmlNode* pg : children_named(geometry->children, "primitiveGroup")) {
      const std::uint64_t g = group_number(trim_unicode_space(pg->value));
      // A group number beyond the section's groups is passed over without a warning. Missing or
      // unreadable text has become 0 and so selects the first group.
      if (g >= section.groups.size()) continue;
      const PrimitiveGroup& group = section.groups[static_cast<std::size_t>(g)];
      ModelGroup model_group;
      // The name is the material's identifier if it has one, else "armor_" with the kind number,
      // else "unknown".
      model_group.name = "unknown";
      if (const XmlNode* material = pg->child("material")) {
        if (auto kind = gamedata::find_named_entry(material->children, "materialKind"))
          model_group.kind = gamedata::parse_i64(*kind);
        auto identifier = gamedata::find_named_entry(material->children, "identifier");
        if (identifier && !identifier->empty())
          model_group.name = std::move(*identifier);
        else if (model_group.kind)
          model_group.name = fmt::format("armor_{}", *model_group.kind);
      }
      const std::uint64_t first = group.start_index;
      // Three indices per triangle, multiplied in 64 bits so that a large triangle count cannot
      // wrap and slip through the range check that follows.
      const std::uint64_t count = std::uint64_t{group.triangles} * 3;
      if (first + count > section.indices.size()) return Error("group indices out of range");
      // Recorded before this group's indices are added, so the groups follow each other without
      // gaps: after a first group of 10 triangles, the next starts at index 30.
      model_group.first_index = static_cast<std::uint32_t>(out.indices.size());
      out.indices.reserve(out.indices.size() + static_cast<std::size_t>(count));
      for (std::uint64_t j = first; j < first + count; ++j) {
        std::uint32_t v = section.indices[static_cast<std::size_t>(j)];
        if (v >= vc) v += group.start_vertex;
        // With 100 vertices in this set the highest index kept is 99, so with a base of 400
        // nothing in the set refers past vertex 499.
        v = static_cast<std::uint32_t>(std::min<std::uint64_t>(v, vc - 1));
        out.indices.push_back(static_cast<std::uint32_t>(v + base_vertex));
      }
      model_group.index_count = static_cast<std::uint32_t>(count);
      out.groups.push_back(std::move(model_group));
    }
  }
  // Any triangles at all count as success, and the warnings about skipped sets are then dropped.
  if (!out.indices.empty()) return out;
  if (!warnings.empty())
    return make_error("no readable geometry ({} of {} pieces skipped): {}", warnings.size(), n, warnings.front());
  return Error("model has no triangles");
}

}  // namespace vantrel::armour
