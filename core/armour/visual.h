// The visual model chain: a .model file names a .visual, whose render sets name sections of a
// .primitives file; load_visual_model follows it to one triangle mesh with its material groups.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/armour/primitives.h"
#include "core/gamedata/game_xml.h"
#include "core/util/error.h"

namespace vantrel::armour {

struct ModelGroup {
  std::string name;  // the material's identifier, else "armor_{kind}", else "unknown"
  std::uint32_t first_index = 0;
  std::uint32_t index_count = 0;
  std::optional<std::int64_t> kind;
};

struct VisualModel {
  std::vector<float> positions;  // x, y, z per vertex, every render set's vertices in turn
  std::vector<std::uint32_t> indices;
  std::vector<ModelGroup> groups;
  std::optional<std::array<float, 6>> bbox;  // min x, y, z, max x, y, z
};

// The files of a model: the .model names the visual (its "nodefullVisual", else "nodelessVisual",
// else "visual"; the model path itself when the .model is missing or names none), read as
// ".visual_processed" or else ".visual", with its ".primitives_processed" or else ".primitives".
struct VisualFiles {
  std::string base;  // the visual's path without ".visual"
  gamedata::XmlNode visual;
  std::string primitives;
  SectionTable table;
};
// Errors: the file, parse and section-table errors as they come.
Result<VisualFiles> read_visual_files(const std::filesystem::path& game_folder, std::string_view model_path);

// Follows the chain from a model path. Render sets that cannot be read are passed over; errors
// "no readable geometry ({} of {} pieces skipped): {}", "model has no triangles",
// "group indices out of range", and the file, parse and indices-section errors as they come.
Result<VisualModel> load_visual_model(const std::filesystem::path& game_folder, std::string_view model_path);

// The floats in the value of the first node named `name` (none when no node has the name).
std::optional<std::vector<float>> child_floats(const std::vector<gamedata::XmlNode>& nodes, std::string_view name);
// The nodes of the list named exactly `name`, in order.
std::vector<const gamedata::XmlNode*> children_named(const std::vector<gamedata::XmlNode>& nodes,
                                                     std::string_view name);

}  // namespace vantrel::armour
