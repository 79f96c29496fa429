/*
 * Turns a map's space file into a pruned scene of shared meshes and placements, and packs such a
 * scene into a gzip blob. build_map_geometry fetches the index and the space, then hands
 * assemble_map_geometry a loader, through which alone the assembly reaches files. The assembly
 * runs in passes: pick and load models, rate them by their placements inside the bounds, rank and
 * cut, then renumber. Until the last pass a mesh number is a position in the candidate list,
 * afterwards one in the output. encode_map_geometry is a separate step that compresses what
 * vrg1_blob lays out.
 */
#include "core/maps/geometry.h"

#include "core/gamedata/game_paths.h"
#include "core/gamedata/primitives.h"
#include "core/maps/primitives_index.h"
#include "core/util/text.h"
#include "core/util/zip.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace vantrel::maps {

namespace fs = std::filesystem;

namespace {

// Matched with case, anywhere in the name. The slash on each side keeps a folder such as
// "/Decorated/" from matching "/Decor/".
constexpr std::string_view kSkippedFolders[] = {"/Outland/", "/Environment/", "/MilitaryEnvironment/",
                                                "/Decor/",   "/Railway/",     "/GatesAndFences/"};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

enum class Decision { undecided, accept, skip };

// The rules on the model's name alone.
Decision by_name(const std::string* name, const StaticModel& model) {
  // A model without a name can still pass by_words, yet it places nothing, as there is no name to
  // load a mesh by.
  if (!name) return Decision::undecided;
  for (std::string_view folder : kSkippedFolders) {
    if (contains(*name, folder)) return Decision::skip;
  }
  // The folders are tested first, so a carriage under "/Railway/" is skipped however tall it is.
  if (contains(to_lower_ascii(*name), "carriage") && model.box_height() > 2.0f) return Decision::accept;
  return Decision::undecided;
}

// The rules on the model's own words: its pair when the space has pairs, else its kind words.
bool by_words(const SpaceFile& space, const StaticModel& model, const std::string* name) {
  // An empty or reversed range, or an end with all bits set, is a no: 5 and 7 accept, 5 and 5 do
  // not.
  if (space.has_model_pairs) return model.pair_first < model.pair_second && model.pair_second != 0xFFFFFFFFu;
  // The end is cut to the words that exist. A first word at or past it gives the loop no turn, and
  // the model is refused.
  const std::size_t end = std::min<std::size_t>(model.kind_end, space.kind_words.size());
  for (std::size_t i = model.kind_first; i < end; ++i) {
    const std::uint32_t w = space.kind_words[i];
    // The lowest byte picks the rule and the next one vetoes when it is 0x6C: 0x0083 accepts,
    // 0x6C83 does not, and 0x0081 accepts only for a name in one of the two folders below.
    const unsigned c = w & 0xFF, d = (w >> 8) & 0xFF;
    if (c == 0x83 || c == 0x90 || c == 0xFF) {
      if (d != 0x6C) return true;
    } else if ((c & 0x80) && d != 0x6C && name &&
               (contains(*name, "/Buildings/") || contains(*name, "/MillitaryInstallations/"))) {
      return true;
    }
  }
  return false;
}

// Tests the translation alone, not the model's extent, so the margin of 120 keeps models that
// stand outside but reach in. With x0 at -500, an x of -619 passes and -620 does not. Given
// bounds, a NaN position fails every comparison and is outside.
bool inside(const std::optional<GeometryBounds>& bounds, const std::array<float, 16>& t) {
  if (!bounds) return true;
  const double tx = t[12], tz = t[14];
  return bounds->x0 - 120 < tx && tx < bounds->x1 + 120 && bounds->z0 - 120 < tz && tz < bounds->z1 + 120;
}

// A loaded mesh with its rating. Placements and score cover only instances inside the bounds, and
// the score is that of the largest one.
struct Candidate {
  GeometryMesh mesh;
  float dx = 0, dy = 0, dz = 0;  // extents of its box
  std::uint64_t placements = 0;
  float score = 0;
};

void measure(Candidate& c) {
  float lo[3] = {3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
  float hi[3] = {-3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
  const auto& v = c.mesh.vertices;
  for (std::size_t i = 0; i + 2 < v.size(); i += 3) {
    for (int k = 0; k < 3; ++k) {
      // An axis without a single number ends as minus infinity, which the fmax calls of the rating
      // pass over.
      lo[k] = std::fmin(lo[k], v[i + k]);  // fmin and fmax pass over NaN
      hi[k] = std::fmax(hi[k], v[i + k]);
    }
  }
  c.dx = hi[0] - lo[0];
  c.dy = hi[1] - lo[1];
  c.dz = hi[2] - lo[2];
}

// Its mesh is a candidate number, which output_number translates at the end.
struct Placement {
  std::array<float, 16> transform;
  std::uint32_t mesh;
};

// The map's space.bin out of its package, the package closed again on return.
Result<std::string> read_space_bin(const fs::path& package, std::string_view map_name) {
  ZipArchive::OpenFailure failure = ZipArchive::OpenFailure::none;
  auto archive = ZipArchive::open(package, &failure);
  if (!archive) {
    if (failure == ZipArchive::OpenFailure::file) {
      return std::move(archive).error().context(fmt::format("Cannot open {}", gamedata::quoted_path(package)));
    }
    return std::move(archive).error().context("Cannot read pkg as ZIP");
  }
  // The entry is found by its lookup key, as the package search matched it.
  const std::string entry_name = fmt::format("spaces/{}/space.bin", map_name);
  const std::string wanted = gamedata::game_path_key(entry_name);
  std::optional<std::size_t> entry;
  for (std::size_t i = 0; i < archive->entry_count() && !entry; ++i) {
    if (gamedata::game_path_key(archive->entry_name(i)) == wanted) entry = i;
  }
  const std::string not_found = fmt::format("space.bin not found at {}", entry_name);
  if (!entry) return Error("No such file").context(not_found);
  // Checked ahead of the read so that a bad local header reports as space.bin not found, while a
  // failure of the read itself keeps its own message.
  if (auto header = archive->check_local_header(*entry); !header) return std::move(header).error().context(not_found);
  return archive->read(*entry);
}

}  // namespace

// For example "a/b.primitives/c" becomes "a/b.primitives_processed": whatever follows the cut is
// lost.
std::string model_file_path(std::string_view model_name) {
  const auto at = model_name.find(".primitives");
  if (at == std::string_view::npos) return std::string(model_name);
  return std::string(model_name.substr(0, at)) + ".primitives_processed";
}

std::optional<GeometryMesh> load_model_mesh(const gamedata::PrimitivesIndex& index, std::string_view model_name) {
  auto bytes = gamedata::read_space_file(index, model_file_path(model_name));
  if (!bytes) return std::nullopt;
  auto sections = gamedata::read_primitives_sections(*bytes);
  if (!sections) return std::nullopt;
  const std::string* vertex_section = nullptr;
  if (sections->contains("vertices")) {
    vertex_section = &sections->find("vertices")->first;
  } else {
    // Without a section named exactly "vertices", the first match in the container's order is
    // taken.
    for (const auto& [name, span] : *sections) {
      if (contains(name, "xyznuv") || (name.size() >= 5 && name.starts_with("set3/"))) {
        vertex_section = &name;
        break;
      }
    }
  }
  if (!vertex_section || !sections->contains("indices")) return std::nullopt;
  auto positions = gamedata::read_vertex_positions(*bytes, *vertex_section);
  if (!positions || positions->empty()) return std::nullopt;
  auto triangles = gamedata::read_triangle_indices(*bytes, "indices");
  if (!triangles || triangles->empty()) return std::nullopt;
  GeometryMesh mesh;
  const std::size_t count = positions->size();
  mesh.indices.reserve(triangles->size() * 3);
  for (const auto& t : *triangles) {
    // One bad index drops the whole triangle: with 4 vertices, (1, 2, 4) goes. Later code can then
    // index the vertices unchecked.
    if (t[0] < count && t[1] < count && t[2] < count) mesh.indices.insert(mesh.indices.end(), t.begin(), t.end());
  }
  if (mesh.indices.empty()) return std::nullopt;
  // The copy below takes the positions as a plain run of floats, which holds only while Position
  // has no padding.
  static_assert(sizeof(gamedata::Position) == 3 * sizeof(float));
  mesh.vertices.resize(count * 3);
  std::memcpy(mesh.vertices.data(), positions->data(), count * sizeof(gamedata::Position));
  return mesh;
}

MapGeometry assemble_map_geometry(const SpaceFile& space, const MeshLoader& load_mesh,
                                  const std::optional<GeometryBounds>& bounds, std::uint64_t triangle_budget) {
  // An entry without a number records a model that has no name or failed to load, so its later
  // instances neither retry the load nor get placed.
  std::unordered_map<std::uint32_t, std::optional<std::uint32_t>> memo;  // name key -> mesh number
  std::vector<Candidate> candidates;
  std::vector<Placement> placements;
  placements.reserve(space.instances.size());  // the placements are in memory already
  for (const ModelInstance& instance : space.instances) {
    if (instance.model >= space.models.size()) continue;
    const StaticModel& model = space.models[instance.model];
    const auto named = space.strings.find(model.name_key);
    const std::string* name = named == space.strings.end() ? nullptr : &named->second;
    Decision decision = by_name(name, model);
    if (decision == Decision::undecided) decision = by_words(space, model, name) ? Decision::accept : Decision::skip;
    if (decision == Decision::skip) continue;

    // Keyed by name, not by model number, so models that share a name share one mesh.
    auto [slot, fresh] = memo.try_emplace(model.name_key);
    if (fresh && name) {
      if (auto mesh = load_mesh(*name)) {
        Candidate c;
        c.mesh = std::move(*mesh);
        measure(c);
        slot->second = static_cast<std::uint32_t>(candidates.size());
        candidates.push_back(std::move(c));
      }
    }
    if (slot->second) placements.push_back({instance.transform, *slot->second});
  }

  for (const Placement& p : placements) {
    if (!inside(bounds, p.transform)) continue;
    Candidate& c = candidates[p.mesh];
    ++c.placements;
    const float* t = p.transform.data();
    // The scale is the length of the first axis alone, so a model stretched along another axis is
    // rated by its x. The floor of 0.01 also replaces a NaN.
    const float s = std::fmax(std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]), 0.01f);
    // Height counts for 0.6 of width. At scale 1, a post 1 wide and 5 high scores 3 and stays,
    // while one 3 high scores 1.8 and falls below the limit of 2. Starting from 0, fmax also keeps
    // NaN out of the score, which the sort's ordering relies on.
    c.score = std::fmax(c.score, std::fmax(std::fmax(c.dx, c.dz) * s, c.dy * s * 0.6f));
  }

  struct Ranked {
    std::uint32_t mesh;
    float key;
  };
  std::vector<Ranked> ranked;
  for (std::uint32_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    // Frequent meshes move up: score 10 placed 4 times gives 20 and beats score 15 placed once. A
    // mesh with no placement inside the bounds is left out here and appears in neither dropped
    // count.
    if (c.placements > 0) ranked.push_back({i, c.score * std::sqrt(static_cast<float>(c.placements))});
  }
  // Stable, so equal keys keep the order of loading and the same input gives the same output.
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.key > b.key; });

  MapGeometry out;
  constexpr std::uint32_t kDropped = 0xFFFFFFFFu;
  std::vector<std::uint32_t> output_number(candidates.size(), kDropped);
  std::uint64_t total = 0;
  for (const Ranked& r : ranked) {
    Candidate& c = candidates[r.mesh];
    if (c.score < 2.0f) {
      out.dropped_small += c.placements;
      continue;
    }
    const std::uint64_t t = c.mesh.indices.size() / 3;
    // Subtracting instead of adding avoids overflow when the budget is the largest 64-bit value,
    // and the first test keeps the subtraction from wrapping. A mesh that does not fit does not
    // end the loop: at 850,000 of 900,000, one of 60,000 is dropped and a later one of 40,000
    // still enters.
    if (t <= triangle_budget && total <= triangle_budget - t) {
      output_number[r.mesh] = static_cast<std::uint32_t>(out.meshes.size());
      out.meshes.push_back(std::move(c.mesh));
      total += t;
    } else {
      out.dropped_budget += c.placements;
    }
  }
  out.instances.reserve(placements.size());
  for (const Placement& p : placements) {
    // The same bounds test as in the rating pass, so the instances written agree with the
    // placements counted there.
    if (output_number[p.mesh] == kDropped || !inside(bounds, p.transform)) continue;
    out.instances.push_back({p.transform, output_number[p.mesh]});
  }
  return out;
}

Result<MapGeometry> build_map_geometry(const fs::path& game_folder, std::string_view map_name,
                                       const std::optional<GeometryBounds>& bounds, std::uint64_t triangle_budget) {
  VT_TRY(auto index, load_primitives_index(game_folder));
  VT_TRY(fs::path package, gamedata::find_space_package(game_folder, map_name));

  VT_TRY(std::string bytes, read_space_bin(package, map_name));
  VT_TRY(SpaceFile space, parse_space_bin(bytes));
  // The raw file is released before the meshes load, to lower the peak memory.
  bytes.clear();
  bytes.shrink_to_fit();
  const gamedata::PrimitivesIndex& models = *index;
  return assemble_map_geometry(
      space, [&models](std::string_view name) { return load_model_mesh(models, name); }, bounds, triangle_budget);
}

std::string vrg1_blob(const MapGeometry& geometry) {
  std::string out;
  out.reserve(1u << 20);
  // Numbers go out as they lie in memory, so the blob has the byte order of the machine.
  const auto put_u32 = [&out](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  const auto put_bits = [&out](float f, bool flip) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &f, 4);
    if (flip) bits ^= 0x80000000u;  // the sign bit alone: 0.0 becomes -0.0, a NaN keeps its payload
    out.append(reinterpret_cast<const char*>(&bits), 4);
  };
  out += "VRG1";
  put_u32(static_cast<std::uint32_t>(geometry.meshes.size()));
  for (const GeometryMesh& m : geometry.meshes) {
    put_u32(static_cast<std::uint32_t>(m.vertex_count()));
    put_u32(static_cast<std::uint32_t>(m.indices.size()));
    out.append(reinterpret_cast<const char*>(m.vertices.data()), m.vertex_count() * 3 * sizeof(float));
    out.append(reinterpret_cast<const char*>(m.indices.data()), m.indices.size() * sizeof(std::uint32_t));
  }
  put_u32(static_cast<std::uint32_t>(geometry.instances.size()));
  for (const GeometryInstance& inst : geometry.instances) {
    put_u32(inst.mesh);
    for (int row = 0; row < 4; ++row) {
      // The fourth value of each row is left out, so an instance takes 4 + 12 * 4 = 52 bytes.
      for (int col = 0; col < 3; ++col) put_bits(inst.transform[row * 4 + col], col == 2);
    }
  }
  return out;
}

// Compresses through a fixed 32 KiB buffer. The blob is never empty: even a geometry without
// meshes has 12 bytes, the tag and two zero counts.
Result<std::string> encode_map_geometry(const MapGeometry& geometry) {
  const std::string blob = vrg1_blob(geometry);
  z_stream z{};
  // Window bits 15 + 16: a gzip member whose header has no name, comment or extra field, time 0.
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Error("gzip encoder could not start");
  }
  std::string out;
  char buffer[32 * 1024];
  // Fed in pieces a 32-bit count can hold.
  std::size_t fed = 0;
  int rc = Z_OK;
  do {
    if (z.avail_in == 0 && fed < blob.size()) {
      const std::size_t piece = std::min<std::size_t>(blob.size() - fed, 1u << 30);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(blob.data() + fed));
      z.avail_in = static_cast<uInt>(piece);
      fed += piece;
    }
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    // Once the last piece is handed over, every further call must ask for Z_FINISH until the
    // stream ends. A blob of up to 1 GiB does so from the first call.
    rc = deflate(&z, fed == blob.size() ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) break;
    out.append(buffer, sizeof buffer - z.avail_out);
  } while (rc != Z_STREAM_END);
  // Runs ahead of the result check, so zlib's state is freed on failure too.
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return make_error("gzip encoder failed ({})", rc);
  return out;
}

}  // namespace vantrel::maps
