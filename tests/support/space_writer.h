// Test fixtures: a map's space.bin (root BWTB and its directory, BWST strings, BWT2 terrain
// settings in the layout the reader walks, BSMO models and BSMI placements), its pieces for
// hand-made damaged files, and small model files (.primitives_processed) of a given size.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::testing {

struct SpaceModelSpec {
  std::array<float, 6> box{0, 0, 0, 1, 1, 1};  // box[1] lowest y, box[4] highest y
  std::uint32_t name_key = 0;
  std::uint32_t kind_first = 0, kind_end = 0;
};

struct SpaceInstanceSpec {
  std::array<float, 16> transform{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::uint32_t model = 0;
};

// A placement at (x, y, z) scaled evenly by `scale`.
SpaceInstanceSpec placed(std::uint32_t model, float x, float y, float z, float scale = 1);

struct SpaceSpec {
  std::vector<std::pair<std::uint32_t, std::string>> strings;  // key, text (offsets follow in order)
  std::uint32_t string_elem_size = 12;
  std::vector<SpaceModelSpec> models;
  std::uint32_t model_elem_size = 40;
  std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> pairs;  // the first BSMO array
  std::uint32_t pair_elem_size = 8;
  std::vector<std::uint32_t> kind_words;
  std::vector<SpaceInstanceSpec> instances;
  std::optional<std::uint32_t> index_count;  // fewer (or more) index elements than transforms
  std::uint32_t bsmo_version = 2, bsmi_version = 2;
  bool bwst = true, bwt2 = true, bsmo = true, bsmi = true;
};

// Sections in the order BWST, BSMO, BSMI, BWT2 (the terrain settings last, so that cutting the
// file's end cuts into them).
std::string build_space_bin(const SpaceSpec& spec);

// The pieces: a 24-byte directory entry and a sized array.
std::string space_section(const char tag[4], std::uint32_t version, std::uint32_t offset);
std::string sized_array(std::uint32_t elem_size, std::uint32_t count, const std::string& data);

// A model file: a box of the given extents (8 vertices, 12 triangles of 16-bit indices) in
// sections "vertices" and "indices", plus `extra_triangles` triangles naming vertex 8 (which does
// not exist). With `vertex_section_name` the vertex section takes that name.
std::string box_model(float dx, float dy, float dz, unsigned extra_triangles = 0,
                      const std::string& vertex_section_name = "vertices");
// A model file of exactly `triangles` triangles over three vertices spanning `size` metres.
std::string triangle_model(float size, unsigned triangles);

// A game folder whose maps have scenery: "m1" (package m1.pkg, entry "Spaces\M1\Space.bin"),
// "m3" and "05_prohorovka" share its models. Each places a house (10 x 6 x 8 m, 12 triangles) at
// (0, 0) and at (50, 60) twice the size, a wall (20 x 3 x 1 m) at (10, -20) and at (300, 0), a
// barrel from a decor folder and a model no package holds. The house sits in models_a.pkg, the
// wall in models_b.pkg (stored as "Content\Walls\Wall.primitives_processed").
void write_scenery_game(const std::filesystem::path& root);
// The scenery space itself.
SpaceSpec scenery_space();

}  // namespace vantrel::testing
