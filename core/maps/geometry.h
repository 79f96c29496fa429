// A map's static scenery (buildings, walls, rocks): the builder that reads the map's space and
// its placed models from the game's packages into a MapGeometry of distinct meshes and their
// placements, and the gzip VRG1 blob that carries it to the 3D map view and the geometry cache.
#pragma once

#include "core/gamedata/packages.h"
#include "core/maps/space_file.h"
#include "core/util/error.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::maps {

struct GeometryMesh {
  std::vector<float> vertices;         // x, y, z of each vertex in the model's own coordinates
  std::vector<std::uint32_t> indices;  // three per triangle, each below the vertex count

  std::size_t vertex_count() const { return vertices.size() / 3; }
};

struct GeometryInstance {
  std::array<float, 16> transform{};  // as the space stores it: rows x, y, z axes, translation
  std::uint32_t mesh = 0;
};

struct MapGeometry {
  std::vector<GeometryMesh> meshes;
  std::vector<GeometryInstance> instances;
  std::uint64_t dropped_small = 0;   // placements of meshes scored below 2
  std::uint64_t dropped_budget = 0;  // placements of meshes that did not fit the triangle budget
};

// The playable area in space coordinates: lower x and z, upper x and z (metres).
struct GeometryBounds {
  double x0 = 0, z0 = 0, x1 = 0, z1 = 0;
};

inline constexpr std::uint64_t kNoTriangleBudget = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::uint64_t kCommandTriangleBudget = 900'000;

// The model file a model name names: the name cut at its first ".primitives" and ending in
// ".primitives_processed", or the name unchanged when it holds no ".primitives".
std::string model_file_path(std::string_view model_name);
// A model's mesh read through the index: its vertex and index sections, the triangles that name
// a vertex beyond the vertex count left out. None for every failure (silently).
std::optional<GeometryMesh> load_model_mesh(const gamedata::PrimitivesIndex& index, std::string_view model_name);

// The scenery of a parsed space: which placements to draw, each distinct model loaded once by
// name through `load_mesh`, the meshes rated by size and kept best first within the budget.
using MeshLoader = std::function<std::optional<GeometryMesh>(std::string_view model_name)>;
MapGeometry assemble_map_geometry(const SpaceFile& space, const MeshLoader& load_mesh,
                                  const std::optional<GeometryBounds>& bounds, std::uint64_t triangle_budget);

// The scenery of one map of the installed game (the map named as its space folder). Errors,
// outermost first: those of the primitives index and of find_space_package, "Cannot open
// {package}", "Cannot read pkg as ZIP", "space.bin not found at spaces/{map}/space.bin", the
// space reader's. A space without placements is an empty geometry, no error.
Result<MapGeometry> build_map_geometry(const std::filesystem::path& game_folder, std::string_view map_name,
                                       const std::optional<GeometryBounds>& bounds, std::uint64_t triangle_budget);

// The VRG1 blob before compression: "VRG1", the meshes (vertex count, index count, vertices,
// indices), then the instances (mesh, twelve transform floats, each row's third negated).
std::string vrg1_blob(const MapGeometry& geometry);
// The blob as one gzip member (deflate level 6, no name, time 0).
Result<std::string> encode_map_geometry(const MapGeometry& geometry);

}  // namespace vantrel::maps
