#include "core/maps/buildings.h"

#include "core/maps/in_blocks.h"
#include "core/util/parallel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace vantrel::maps {
namespace {

// Just under 2.5 m, so that an object of 2.5 m in single precision is drawn.
constexpr double kLowestObject = 2.4999998807907104;
constexpr float kShadowPerMetre = 0.7f;
constexpr float kLongestShadow = 40;
constexpr float kBase[3] = {168, 163, 154};

// The 5-wide window along each row, then along each column (row by row, so that both passes read
// memory in order); cells outside the grid count as 0. Comparisons with a NaN are false, so NaN
// values are passed over.
template <bool Max>
float pick(float acc, float v) {
  if constexpr (Max) {
    return v > acc ? v : acc;
  } else {
    return v < acc ? v : acc;
  }
}

// The row kernels of the window, on arrays that never overlap (restricted parameters of functions
// of their own, so that the loops vectorize). Along a row: each of n cells the pick of the five
// cells of `line` centred on it (`line` starts two cells before the first).
template <bool Max>
[[gnu::noinline]] void pick_five_along(const float* __restrict line, float* __restrict out, std::size_t n) {
  constexpr float kStart = Max ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  in_blocks(n, [&](std::size_t c) {
    float acc = pick<Max>(kStart, line[c]);
    acc = pick<Max>(acc, line[c + 1]);
    acc = pick<Max>(acc, line[c + 2]);
    acc = pick<Max>(acc, line[c + 3]);
    out[c] = pick<Max>(acc, line[c + 4]);
  });
}

// Each of n cells of `acc` the pick of it and the cell of `line`.
template <bool Max>
[[gnu::noinline]] void pick_into(float* __restrict acc, const float* __restrict line, std::size_t n) {
  in_blocks(n, [&](std::size_t c) { acc[c] = pick<Max>(acc[c], line[c]); });
}

// With `KeepWhereSet` (an erosion in place), `out` is `in` and each cell of it is kept where the
// window's value is above 0 and set to 0 elsewhere; the column pass reads only `tmp`, so each row
// of `in` changes once every row pass has read it.
template <bool Max, bool KeepWhereSet = false>
void window_5x5(std::uint32_t n, const float* in, float* tmp, float* out) {
  constexpr float kStart = Max ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  parallel_rows(n, 64, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      const float* line = in + r * n;
      float* o = tmp + r * n;
      // The two cells at each end reach outside the grid; the others take five cells.
      for (std::size_t c = 0; c < n; ++c) {
        if (c == 2 && n > 4) c = n - 2;
        float acc = pick<Max>(kStart, 0.0f);
        const std::size_t lo = c >= 2 ? c - 2 : 0;
        const std::size_t hi = std::min<std::size_t>(c + 2, n - 1);
        for (std::size_t q = lo; q <= hi; ++q) acc = pick<Max>(acc, line[q]);
        o[c] = acc;
      }
      if (n > 4) pick_five_along<Max>(line, o + 2, n - 4);
    }
  });
  parallel_rows(n, 64, [&](std::size_t begin, std::size_t end) {
    std::vector<float> window(KeepWhereSet ? n : 0);
    for (std::size_t r = begin; r < end; ++r) {
      float* o = KeepWhereSet ? window.data() : out + r * n;
      const float start = (r < 2 || r + 2 >= n) ? pick<Max>(kStart, 0.0f) : kStart;
      for (std::size_t c = 0; c < n; ++c) o[c] = start;
      const std::size_t lo = r >= 2 ? r - 2 : 0;
      const std::size_t hi = std::min<std::size_t>(r + 2, n - 1);
      for (std::size_t q = lo; q <= hi; ++q) pick_into<Max>(o, tmp + q * n, n);
      if constexpr (KeepWhereSet) {
        float* cells = out + r * n;
        for (std::size_t c = 0; c < n; ++c) cells[c] = o[c] > 0 ? cells[c] : 0.0f;
      }
    }
  });
}

// A channel value limited to 0..255 (NaN gives 0), to be truncated.
float clamp_channel(float c) { return c > 0 ? std::min(c, 255.0f) : 0.0f; }

// The window of morph_grid from `in` into `out`, with `tmp` for the row pass (three distinct
// n x n arrays).
void morph_into(std::uint32_t n, const float* in, float* tmp, float* out, bool erode) {
  if (erode) {
    window_5x5<false>(n, in, tmp, out);
    const std::size_t total = std::size_t{n} * n;
    for (std::size_t i = 0; i < total; ++i) out[i] = out[i] > 0 ? in[i] : 0.0f;
  } else {
    window_5x5<true>(n, in, tmp, out);
  }
}

}  // namespace

FloatGrid morph_grid(std::uint32_t n, const FloatGrid& grid, bool erode) {
  const std::size_t total = std::size_t{n} * n;
  FloatGrid out(total, 0.0f);
  if (n == 0 || grid.size() < total) return out;
  FloatGrid tmp(total);
  morph_into(n, grid.data(), tmp.data(), out.data(), erode);
  return out;
}

void draw_geometry_layer(RgbImage& image, const MapGeometry& geometry, const ImageBounds& bounds, FloatGrid* scratch) {
  const std::uint32_t cols = image.width, rows = image.height;
  const std::size_t total = std::size_t{cols} * rows;
  if (total == 0 || image.pixels.size() < total * 3) return;
  const double min_x = bounds[0], max_z = bounds[3];
  const double dx = bounds[2] - bounds[0], dz = bounds[3] - bounds[1];

  // Height mask: the tallest object over each pixel centre.
  FloatGrid mask(total, 0.0f);
  std::vector<double> world;  // x, y, z of the instance's vertices
  for (const GeometryInstance& inst : geometry.instances) {
    if (inst.mesh >= geometry.meshes.size()) continue;
    const GeometryMesh& mesh = geometry.meshes[inst.mesh];
    const std::size_t count = mesh.vertex_count();
    if (count == 0) continue;
    const auto& t = inst.transform;
    world.resize(count * 3);
    double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
    for (std::size_t v = 0; v < count; ++v) {
      const double x = mesh.vertices[v * 3], y = mesh.vertices[v * 3 + 1], z = mesh.vertices[v * 3 + 2];
      for (int a = 0; a < 3; ++a) {
        world[v * 3 + a] = x * double(t[a]) + y * double(t[4 + a]) + z * double(t[8 + a]) + double(t[12 + a]);
      }
      const double wy = world[v * 3 + 1];
      if (!std::isnan(wy)) {
        lo = std::min(lo, wy);
        hi = std::max(hi, wy);
      }
    }
    const double h = hi - lo;
    if (!(h >= kLowestObject)) continue;
    const float hv = static_cast<float>(h);
    for (std::size_t k = 0; k + 3 <= mesh.indices.size(); k += 3) {
      double u[3], w[3];
      bool finite = true;
      for (int p = 0; p < 3; ++p) {
        const std::uint32_t index = mesh.indices[k + p];
        if (index >= count) {
          finite = false;
          break;
        }
        u[p] = (world[index * 3] - min_x) / dx * cols;
        w[p] = (max_z - world[index * 3 + 2]) / dz * rows;
        finite = finite && std::isfinite(u[p]) && std::isfinite(w[p]);
      }
      if (!finite) continue;
      const double c0 = std::max(std::floor(std::min({u[0], u[1], u[2]})), 0.0);
      const double c1 = std::min(std::ceil(std::max({u[0], u[1], u[2]})), double(cols) - 1);
      const double r0 = std::max(std::floor(std::min({w[0], w[1], w[2]})), 0.0);
      const double r1 = std::min(std::ceil(std::max({w[0], w[1], w[2]})), double(rows) - 1);
      if (c1 < 0 || c1 < c0 || r1 < 0 || r1 < r0) continue;
      const double ex[3] = {u[1] - u[0], u[2] - u[1], u[0] - u[2]};
      const double ez[3] = {w[1] - w[0], w[2] - w[1], w[0] - w[2]};
      for (auto r = static_cast<std::uint32_t>(r0); r <= static_cast<std::uint32_t>(r1); ++r) {
        const double pz = r + 0.5;
        float* line = mask.data() + std::size_t{r} * cols;
        for (auto c = static_cast<std::uint32_t>(c0); c <= static_cast<std::uint32_t>(c1); ++c) {
          const double pu = c + 0.5;
          const double e0 = ex[0] * (pz - w[0]) - ez[0] * (pu - u[0]);
          const double e1 = ex[1] * (pz - w[1]) - ez[1] * (pu - u[1]);
          const double e2 = ex[2] * (pz - w[2]) - ez[2] * (pu - u[2]);
          const bool inside = (e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0);
          if (inside && hv > line[c]) line[c] = hv;
        }
      }
    }
  }
  world = {};

  // Closing: gaps of up to four pixels between footprints fill in. In place, as morph_grid's
  // dilation and then its erosion of the dilated mask would give it; the row passes' cells need no
  // clearing, as each pass writes all of them.
  if (cols == rows) {
    FloatGrid own;
    FloatGrid& tmp = scratch != nullptr ? *scratch : own;
    if (tmp.size() < total) tmp.resize(total);
    window_5x5<true>(cols, mask.data(), tmp.data(), mask.data());
    window_5x5<false, true>(cols, mask.data(), tmp.data(), mask.data());
  }

  // Shadows and colour, row by row. A trail runs down and to the right, at most 40 rows, so the
  // shadows of row i are complete once the 40 rows above it have cast theirs: each band of rows
  // keeps them in a ring of 41 rows, starting 40 rows above the band.
  constexpr std::uint32_t kRing = static_cast<std::uint32_t>(kLongestShadow) + 1;
  const float mpp = static_cast<float>(dx / cols);
  parallel_rows(rows, 128, [&](std::size_t band_begin, std::size_t band_end) {
    std::vector<float> ring(std::size_t{kRing} * cols, 0.0f);
    const auto first = static_cast<std::uint32_t>(band_begin >= kRing - 1 ? band_begin - (kRing - 1) : 0);
    for (std::uint32_t i = first; i < band_end; ++i) {
      float* shadow = ring.data() + std::size_t{i % kRing} * cols;
      const float* line = mask.data() + std::size_t{i} * cols;
      if (i >= band_begin) {
        std::uint8_t* px = image.pixels.data() + std::size_t{i} * cols * 3;
        // Colour: objects over everything, shadows over the ground only.
        for (std::uint32_t j = 0; j < cols; ++j) {
          const float m = line[j];
          std::uint8_t* p = px + std::size_t{j} * 3;
          if (m > 0) {
            const float t = std::min(m / 25, 1.0f) * 0.28f + 0.72f;
            const bool inner = i > 0 && j > 0 && i + 1 < rows && j + 1 < cols && line[j - 1] > 0 && line[j + 1] > 0 &&
                               (line - cols)[j] > 0 && (line + cols)[j] > 0;
            for (int ch = 0; ch < 3; ++ch) {
              float c = 0.12f * p[ch] + 0.88f * kBase[ch] * t;
              if (!inner) c *= 0.55f;
              p[ch] = static_cast<std::uint8_t>(clamp_channel(c));
            }
          } else if (shadow[j] > 0) {
            const float f = 1 - 0.38f * shadow[j];
            for (int ch = 0; ch < 3; ++ch) p[ch] = static_cast<std::uint8_t>(clamp_channel(p[ch] * f));
          }
        }
      }
      std::fill(shadow, shadow + cols, 0.0f);  // the slot of row i + 41
      // The trails of this row's objects: 0.7 m of shadow per metre of height, at most 40 pixels.
      // A pixel whose neighbour down and to the right is as tall casts nothing that neighbour's
      // trail does not already cover with as dark a shadow (its trail is as long and one step
      // nearer), so only the pixels at the lower right edge of a footprint cast.
      const float* below = i + 1 < rows ? line + cols : nullptr;
      for (std::uint32_t j = 0; j < cols; ++j) {
        const float m = line[j];
        if (!(m > 0)) continue;
        if (below != nullptr && j + 1 < cols && below[j + 1] >= m) continue;
        const float length = m * kShadowPerMetre / mpp;
        if (!(length >= 1)) continue;  // also NaN
        auto l = static_cast<std::uint32_t>(std::min(length, kLongestShadow));
        const float d = static_cast<float>(l + 1);
        l = std::min({l, rows - 1 - i, cols - 1 - j});  // a trail stops at the image's edge
        std::uint32_t slot = (i + 1) % kRing;
        for (std::uint32_t k = 1; k <= l; ++k) {
          float& s = ring[std::size_t{slot} * cols + j + k];
          s = std::max(s, 1 - static_cast<float>(k) / d);
          slot = slot + 1 == kRing ? 0 : slot + 1;
        }
      }
    }
  });
}

bool draw_buildings_layer(RgbImage& image, const std::filesystem::path& game_folder, std::string_view map,
                          const ImageBounds& bounds) {
  auto geometry = build_map_geometry(game_folder, map, GeometryBounds{bounds[0], bounds[1], bounds[2], bounds[3]},
                                     kNoTriangleBudget);
  if (!geometry) return false;
  draw_geometry_layer(image, *geometry, bounds);
  return true;
}

}  // namespace vantrel::maps
