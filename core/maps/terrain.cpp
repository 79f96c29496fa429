/*
 * Turns a map's packaged chunk files into one square height grid and reports on the state of that
 * data. build_terrain_grid takes the map's chunk list from the space index, reads the chunks
 * package by package with read_chunk_heights, and collects them in a table keyed by
 * chunk_coordinates. sample_terrain then needs only that table and the area, and terrain_grid_json
 * writes its result out. terrain_diagnostics goes through the same index and chunk reader but puts
 * failures into its text instead of returning them.
 */
#include "core/maps/terrain.h"

#include "core/gamedata/game_paths.h"
#include "core/gamedata/image.h"
#include "core/gamedata/package_index.h"
#include "core/util/text.h"
#include "core/util/zip.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vantrel::maps {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeightsEntry = "terrain2/heights";
constexpr std::string_view kPngStart = "\x89PNG";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::int32_t> hex16(std::string_view four) {
  std::uint32_t v = 0;
  for (char c : four) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  // The narrowing to 16 bits gives the sign: "0002" is 2, while "fffe" is 65534 and becomes -2.
  return static_cast<std::int32_t>(static_cast<std::int16_t>(static_cast<std::uint16_t>(v)));
}

// floor(v) as a 32-bit integer, saturated; not a number gives 0.
std::int32_t floor_to_int32(double v) {
  if (std::isnan(v)) return 0;
  const double f = std::floor(v);
  // Both limits are tested before the cast, since converting a double outside the integer's range
  // is undefined behaviour.
  if (f <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (f >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(f);
}

// floor(v) as an index; negative (or not a number) gives 0.
std::size_t floor_to_index(double v) {
  // Written as a negation so that not-a-number, for which every comparison is false, also ends up
  // here.
  if (!(v > 0)) return 0;
  const double f = std::floor(v);
  if (f >= 1e18) return static_cast<std::size_t>(1e18);
  return static_cast<std::size_t>(f);
}

// 12.34 becomes 123.4, then 123, then 12.3; halves are rounded away from zero.
float round_to_tenth(float v) { return std::round(v * 10.0f) / 10.0f; }

}  // namespace

Result<ChunkHeights> read_chunk_heights(std::string bytes) {
  VT_TRY(auto archive, ZipArchive::open_memory(std::move(bytes)));
  std::optional<std::size_t> entry;
  for (std::size_t i = 0; i < archive.entry_count() && !entry; ++i) {
    const std::string_view name = archive.entry_name(i);
    if (!name.empty() && gamedata::game_path_key(name).ends_with(kHeightsEntry)) entry = i;
  }
  if (!entry) return Error("no terrain2/heights");
  VT_TRY(std::string data, archive.read(*entry));
  // The image does not start at a fixed offset, so its signature is searched for and whatever
  // precedes it is cut off.
  const std::size_t start = std::string_view(data).find(kPngStart);
  if (start == std::string_view::npos) return Error("heights: no PNG inside");
  VT_TRY(auto image, gamedata::decode_png(std::string_view(data).substr(start), kMaxHeightsSide));
  // sample_terrain uses one side for both axes and leaves out a border of two pixels on each edge
  // of a small image; a side of 8 still leaves a span of 4.
  if (image.width != image.height || image.width < 8) {
    return make_error("heights: unexpected size {}x{}", image.width, image.height);
  }
  ChunkHeights out;
  out.side = image.width;
  const std::size_t count = std::size_t{image.width} * image.height;
  out.heights.resize(count);
  const std::uint8_t* p = image.pixels.data();
  for (std::size_t i = 0; i < count; ++i, p += 4) {
    // The four channels are one integer, lowest byte first: 16, 39, 0, 0 is 10000 millimetres, or
    // 10 metres. Four bytes of 255 are -1 once cast to signed, or -0.001 metres.
    const std::uint32_t u =
        std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
    out.heights[i] = static_cast<float>(static_cast<std::int32_t>(u)) * 0.001f;
  }
  return out;
}

std::optional<std::pair<std::int32_t, std::int32_t>> chunk_coordinates(std::string_view chunk_name) {
  const std::size_t slash = chunk_name.find_last_of("/\\");
  const std::string_view file = slash == std::string_view::npos ? chunk_name : chunk_name.substr(slash + 1);
  if (file.size() < 8) return std::nullopt;
  auto cx = hex16(file.substr(0, 4));
  auto cz = hex16(file.substr(4, 4));
  if (!cx || !cz) return std::nullopt;
  return std::pair{*cx, *cz};
}

// Works in two passes: the first interpolates the samples that lie in a chunk and tracks their
// range, the second fills the gaps and rounds. The fill value is the minimum, which is known only
// after the first pass.
TerrainGrid sample_terrain(const ChunkTable& chunks, const TerrainArea& area, std::uint32_t n) {
  TerrainGrid grid;
  grid.area = area;
  grid.n = n;
  grid.chunks = chunks.size();
  const std::size_t total = std::size_t{n} * n;
  grid.heights.assign(total, 0.0f);
  std::vector<bool> present(total, false);
  float lo = std::numeric_limits<float>::max();
  float hi = -std::numeric_limits<float>::max();
  const ChunkHeights* last = nullptr;
  std::pair<std::int32_t, std::int32_t> last_key{};
  for (std::uint32_t r = 0; r < n; ++r) {
    // Samples sit at cell centres, hence the half. With n = 4, side = 1000 and z0 = -500, row 0
    // lies at z = -375; that is chunk -4, which starts at -400, and fz is 0.25.
    const double z = ((r + 0.5) / n) * area.side + area.z0;
    const std::int32_t cz = floor_to_int32(z / 100);
    const double fz = (z - cz * 100.0) / 100;
    for (std::uint32_t c = 0; c < n; ++c) {
      const double x = ((c + 0.5) / n) * area.side + area.x0;
      const std::int32_t cx = floor_to_int32(x / 100);
      const double fx = (x - cx * 100.0) / 100;
      const std::pair key{cx, cz};
      const ChunkHeights* chunk = nullptr;
      // Neighbouring samples in a row often fall in the same chunk, so the last one found is tried
      // before the table is searched.
      if (last && key == last_key) {
        chunk = last;
      } else {
        auto it = chunks.find(key);
        if (it == chunks.end()) continue;  // missing: filled with the minimum below
        chunk = &it->second;
        last = chunk;
        last_key = key;
      }
      const std::size_t k = chunk->side;
      // The image overlaps its neighbours by a border, so the chunk's 100 metres span only the
      // inner pixels. With k = 38 the border is 3 and the span 32; fx = 0.3 gives px = 12.6, which
      // blends columns 12 and 13 with tx = 0.6.
      const double o = k >= 16 ? 3 : 2;
      const double s = static_cast<double>(k) - 2 * o;
      const double px = fx * s + o;
      const double pz = fz * s + o;
      const std::size_t c0 = floor_to_index(px);
      const std::size_t r0 = floor_to_index(pz);
      // Clamped so that both columns stay inside the image; at the last column the two coincide.
      // The rows below are treated the same way.
      const std::size_t ca = std::min(c0, k - 1), cb = std::min(c0 + 1, k - 1);
      const std::size_t ra = std::min(r0, k - 1), rb = std::min(r0 + 1, k - 1);
      const float tx = static_cast<float>(px - static_cast<double>(c0));
      const float tz = static_cast<float>(pz - static_cast<double>(r0));
      const float* h = chunk->heights.data();
      const float v = (1 - tz) * ((1 - tx) * h[ra * k + ca] + tx * h[ra * k + cb]) +
                      tz * ((1 - tx) * h[rb * k + ca] + tx * h[rb * k + cb]);
      const std::size_t at = std::size_t{r} * n + c;
      grid.heights[at] = v;
      // Kept apart from the height, because 0 is a valid height and cannot mark a gap.
      present[at] = true;
      if (!std::isnan(v)) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
  }
  // When no sample was taken, lo and hi still hold their opposite starting extremes, and both
  // become 0.
  if (!(hi >= lo)) lo = hi = 0;
  grid.min = lo;
  grid.max = hi;
  for (std::size_t i = 0; i < total; ++i) grid.heights[i] = round_to_tenth(present[i] ? grid.heights[i] : lo);
  return grid;
}

Result<TerrainGrid> build_terrain_grid(const fs::path& game_folder, std::string_view map_name, const TerrainArea& area,
                                       std::uint32_t n) {
  VT_TRY(auto index, load_space_index(game_folder));
  auto found = index->find(to_lower_ascii(map_name));
  if (found == index->end()) return make_error("no terrain for {} in the game packages", map_name);

  // Each package is opened once, its chunks read in list order.
  std::vector<std::pair<fs::path, std::vector<const ChunkRef*>>> groups;
  for (const ChunkRef& ref : found->second) {
    auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& e) { return e.first == ref.package; });
    if (g == groups.end()) {
      groups.emplace_back(ref.package, std::vector<const ChunkRef*>{});
      g = std::prev(groups.end());
    }
    // These pointers lead into the shared index, so the local index must stay alive until the
    // chunks have been read.
    g->second.push_back(&ref);
  }

  ChunkTable table;
  std::size_t failed = 0;
  for (const auto& [package, refs] : groups) {
    VT_TRY(auto archive, ZipArchive::open(package));
    for (const ChunkRef* ref : refs) {
      auto at = chunk_coordinates(ref->name);
      if (!at) continue;
      auto entry = archive.find(ref->name);
      if (!entry) {
        ++failed;
        continue;
      }
      auto bytes = archive.read(*entry);
      if (!bytes) {
        ++failed;
        continue;
      }
      auto heights = read_chunk_heights(std::move(*bytes));
      if (!heights) {
        ++failed;
        continue;
      }
      // When two files carry the same coordinates the one read later replaces the earlier, so the
      // table can end up smaller than the number of files read.
      table.insert_or_assign(*at, std::move(*heights));
    }
  }
  if (table.empty()) return make_error("could not read any terrain chunk for {} ({} failed)", map_name, failed);

  TerrainGrid grid = sample_terrain(table, area, n);
  grid.map = std::string(map_name);
  grid.failed = failed;
  return grid;
}

Json terrain_grid_json(const TerrainGrid& grid) {
  Json::array_t heights;
  heights.reserve(grid.heights.size());
  for (float h : grid.heights) heights.emplace_back(static_cast<double>(h));
  Json out = Json::object();
  out["bounds"] = Json::array({grid.area.x0, grid.area.z0, grid.area.side});
  out["chunks"] = grid.chunks;
  out["failed"] = grid.failed;
  out["heights"] = std::move(heights);
  out["map"] = grid.map;
  out["max"] = static_cast<double>(grid.max);
  out["min"] = static_cast<double>(grid.min);
  out["n"] = grid.n;
  return out;
}

std::string terrain_diagnostics(const fs::path& game_folder) {
  std::string out = "Terrain:\n";
  auto index = load_space_index(game_folder);
  if (!index) {
    out += fmt::format("  index failed: {}\n\n", index.error().to_string());
    return out;
  }
  const SpaceIndex& maps = **index;
  out += fmt::format("  {} maps with terrain chunks\n", maps.size());
  std::vector<std::string> keys;
  keys.reserve(maps.size());
  for (const auto& [key, refs] : maps) keys.push_back(key);
  // The index is an unordered map; sorting the keys keeps the report's choice of maps the same
  // from run to run.
  gamedata::sort_names_by_bytes(keys);
  for (std::size_t i = 0; i < keys.size() && i < 6; ++i) {
    const auto& refs = maps.at(keys[i]);
    out += fmt::format("  {}: {} chunks, e.g. {}\n", keys[i], refs.size(), refs.front().name);
  }
  if (!keys.empty()) {
    // Taking front relies on the index holding no empty lists: a key exists only once a chunk has
    // been added to it.
    const ChunkRef& first = maps.at(keys.front()).front();
    // The lambda gives VT_TRY a function to return from, so a failed open ends up in bytes and
    // becomes a line of the report.
    auto bytes = [&]() -> Result<std::string> {
      VT_TRY(auto archive, ZipArchive::open(first.package));
      auto entry = archive.find(first.name);
      if (!entry) return make_error("{} not in {}", first.name, first.package.string());
      return archive.read(*entry);
    }();
    if (!bytes) {
      out += fmt::format("  chunk read failed: {}\n", bytes.error().to_string());
    } else {
      std::string files;
      // The entry names are listed before the trial read, because that read moves the bytes away.
      if (auto chunk = ZipArchive::open_memory(*bytes)) {
        for (std::size_t i = 0; i < chunk->entry_count(); ++i) {
          if (i) files += ", ";
          files += chunk->entry_name(i);
        }
      }
      std::string heights;
      if (auto read = read_chunk_heights(std::move(*bytes))) {
        float lo = std::numeric_limits<float>::infinity(), hi = -std::numeric_limits<float>::infinity();
        for (float h : read->heights) {
          if (std::isnan(h)) continue;
          lo = std::min(lo, h);
          hi = std::max(hi, h);
        }
        heights = fmt::format("{}x{}, {:.1f}..{:.1f} m", read->side, read->side, lo, hi);
      } else {
        heights = "error: " + read.error().to_string();
      }
      out += fmt::format("  first chunk files: {}\n  heights: {}\n", files, heights);
    }
  }
  out += "\n";
  return out;
}

}  // namespace vantrel::maps
