/*
 * Turns a material's texture path into a JPEG data URL and hands out its index in a table.
 * embed_texture answers from the table when it can; otherwise it reads the file that texture_file
 * names and passes the bytes to texture_data_url, which checks the size, decodes, shrinks wide
 * images and encodes. Scaling works on rows and columns separately, with weights that
 * triangle_taps prepares for each axis. A failure at any step returns none and leaves the table as
 * it was.
 */
#include "core/armour/look_textures.h"

#include <algorithm>
#include <cmath>

#include "core/gamedata/byte_reader.h"
#include "core/gamedata/image.h"
#include "core/gamedata/package_index.h"
#include "core/util/base64.h"
#include "core/util/text.h"

namespace vantrel::armour {

using gamedata::RgbaBitmap;

std::string texture_file(std::string_view path) {
  if (path.size() >= 4 && iequals_ascii(path.substr(path.size() - 4), ".dds")) return std::string(path);
  while (path.ends_with(".tga")) path.remove_suffix(4);
  while (path.ends_with(".png")) path.remove_suffix(4);
  return std::string(path) + ".dds";
}

namespace {

// The source samples and normalised weights of each output position along one axis.
struct Taps {
  std::vector<std::uint32_t> first;  // per output position
  std::vector<std::uint32_t> count;
  std::vector<std::uint32_t> at;  // where its weights start in `weights`
  std::vector<float> weights;
};

// Both sizes must be at least 1. Going from 4 samples to 2, the ratio and support are 2 and the
// first output is centred at 1. It takes samples 0, 1 and 2 with weights 0.75, 0.75 and 0.25,
// which become about 0.43, 0.43 and 0.14 after division by their sum.
Taps triangle_taps(std::uint32_t size, std::uint32_t target) {
  Taps taps;
  const double ratio = double(size) / double(target);
  // When shrinking, the triangle widens with the ratio so that no source sample is passed over.
  // When enlarging it stays one sample wide on each side, which blends neighbours.
  const double support = std::max(1.0, ratio);
  for (std::uint32_t o = 0; o < target; ++o) {
    const double centre = (o + 0.5) * ratio;
    const auto lo = static_cast<std::int64_t>(std::floor(centre - support));
    const std::int64_t left = std::clamp<std::int64_t>(lo, 0, std::int64_t{size} - 1);
    const auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
    // The range is cut at the image's edges but keeps at least one sample.
    const std::int64_t right = std::clamp<std::int64_t>(hi, left + 1, size);
    const std::size_t at = taps.weights.size();
    double sum = 0;
    for (std::int64_t s = left; s < right; ++s) {
      // Sample s has its middle at s + 0.5, hence the half taken off the centre.
      const double w = std::max(0.0, 1.0 - std::abs((double(s) - (centre - 0.5)) / support));
      taps.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    // Dividing by the sum makes the weights add up to one even where the edge cuts the triangle,
    // so borders do not darken.
    for (std::size_t k = at; k < taps.weights.size(); ++k)
      taps.weights[k] = sum > 0 ? static_cast<float>(taps.weights[k] / sum) : 0.0f;
    taps.first.push_back(static_cast<std::uint32_t>(left));
    taps.count.push_back(static_cast<std::uint32_t>(right - left));
    taps.at.push_back(static_cast<std::uint32_t>(at));
  }
  return taps;
}

}  // namespace

RgbaBitmap scale_triangle(const RgbaBitmap& source, std::uint32_t width, std::uint32_t height) {
  const std::size_t sw = source.width;
  const std::size_t row_values = sw * 4;
  const Taps rows = triangle_taps(source.height, height);
  const Taps columns = triangle_taps(source.width, width);
  RgbaBitmap out;
  out.width = width;
  out.height = height;
  out.pixels.resize(std::size_t{width} * height * 4);
  // One output row at a time: the vertical pass into a floating-point row (a weighted sum of
  // whole source rows), then the horizontal pass over it, rounded to 8 bits.
  std::vector<float> middle(row_values);
  for (std::uint32_t y = 0; y < height; ++y) {
    float* __restrict acc = middle.data();
    std::fill(middle.begin(), middle.end(), 0.0f);
    for (std::uint32_t k = 0; k < rows.count[y]; ++k) {
      const float w = rows.weights[rows.at[y] + k];
      // __restrict promises that the two buffers do not overlap, which holds because the middle
      // row has its own storage.
      const std::uint8_t* __restrict in = source.pixels.data() + std::size_t{rows.first[y] + k} * row_values;
      for (std::size_t i = 0; i < row_values; ++i) acc[i] += w * float(in[i]);
    }
    std::uint8_t* __restrict row = out.pixels.data() + std::size_t{y} * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      float sum[4] = {0, 0, 0, 0};
      const float* weights = columns.weights.data() + columns.at[x];
      const float* p = acc + std::size_t{columns.first[x]} * 4;
      for (std::uint32_t k = 0; k < columns.count[x]; ++k) {
        for (int c = 0; c < 4; ++c) sum[c] += weights[k] * p[4 * k + c];
      }
      // Clamped to 0 ... 255 first, so adding one half and truncating rounds to the nearest.
      for (int c = 0; c < 4; ++c) row[4 * x + c] = static_cast<std::uint8_t>(std::clamp(sum[c], 0.0f, 255.0f) + 0.5f);
    }
  }
  return out;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> embedded_size(std::uint32_t width, std::uint32_t height) {
  if (width <= kLookTextureWidth) return std::pair{width, height};
  // The product is taken in 64 bits, since a large height times 1024 would not fit in 32. The
  // division rounds down: 4096 x 2048 gives 1024 x 512, while 4096 x 3 gives height 0, which
  // scale_triangle could not handle.
  const std::uint64_t scaled = std::uint64_t{height} * kLookTextureWidth / width;
  if (scaled == 0) return std::nullopt;
  return std::pair{kLookTextureWidth, static_cast<std::uint32_t>(scaled)};
}

std::optional<std::string> texture_data_url(std::string_view dds) {
  // The size is judged from the header before anything is decoded.
  if (dds.size() >= 20) {
    // The header holds the height before the width. Data too short to hold both goes straight to
    // the decoder.
    const std::uint32_t height = gamedata::load_u32le(dds.data() + 12);
    const std::uint32_t width = gamedata::load_u32le(dds.data() + 16);
    if (width > kMaxLookTextureSide || height > kMaxLookTextureSide) return std::nullopt;
  }
  auto bitmap = gamedata::decode_dds(dds);
  if (!bitmap.ok()) return std::nullopt;
  const auto size = embedded_size(bitmap->width, bitmap->height);
  if (!size) return std::nullopt;
  if (size->first != bitmap->width || size->second != bitmap->height)
    *bitmap = scale_triangle(*bitmap, size->first, size->second);
  auto jpeg = gamedata::encode_jpeg(*bitmap, kLookJpegQuality);
  if (!jpeg.ok()) return std::nullopt;
  return "data:image/jpeg;base64," + base64_encode(*jpeg);
}

std::optional<std::size_t> embed_texture(const std::filesystem::path& game_folder, const std::string& path,
                                         TextureTable& table) {
  // The key is the path as given, not the file it leads to, so "a.tga" and "a.dds" are stored as
  // two images. Entries are only appended here, so an index handed out earlier keeps its meaning.
  if (auto it = table.indices.find(path); it != table.indices.end()) return it->second;
  auto bytes = gamedata::read_game_file(game_folder, texture_file(path));
  if (!bytes.ok()) return std::nullopt;
  auto url = texture_data_url(*bytes);
  if (!url) return std::nullopt;
  table.textures.push_back(std::move(*url));
  const std::size_t index = table.textures.size() - 1;
  table.indices.emplace(path, index);
  return index;
}

}  // namespace vantrel::armour
