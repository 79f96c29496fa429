#include "core/maps/map_image.h"

#include <openssl/evp.h>
#include <time.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/gamedata/game_folder.h"
#include "core/gamedata/game_paths.h"
#include "core/gamedata/image.h"
#include "core/maps/in_blocks.h"
#include "core/maps/minimap.h"
#include "core/maps/terrain.h"
#include "core/platform/folders.h"
#include "core/util/base64.h"
#include "core/util/file.h"
#include "core/util/parallel.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <system_error>

namespace vantrel::maps {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kMinPx = 2048;
constexpr std::uint32_t kMaxPx = 4096;
constexpr std::uint32_t kMinSamples = 1024;
constexpr std::uint32_t kMaxSamples = 2048;
constexpr std::uint32_t kMaxMinimapSide = 16384;
constexpr int kJpegQuality = 88;
// The largest cached picture served (a composed image of 4096 x 4096 takes a few MiB).
constexpr std::size_t kMaxCachedImageBytes = std::size_t{256} << 20;

// A value truncated toward zero into 0..hi; NaN and negative values give 0.
std::uint32_t saturate(double v, std::uint32_t hi) {
  if (!(v > 0)) return 0;
  if (v >= hi) return hi;
  return static_cast<std::uint32_t>(v);
}

// The side of the square the composition works on: the larger of the two spans (the x span when
// the z span is not a number).
double bounds_side(const ImageBounds& b) {
  const double dx = b[2] - b[0], dz = b[3] - b[1];
  return dz > dx ? dz : dx;
}

std::uint8_t to_channel(float v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<std::uint8_t>(v);
}

std::uint8_t round_channel(float v) { return to_channel(v + 0.5f); }

// to_channel's value before its truncation, written as selects (NaN gives 0), so that a loop of
// it vectorizes.
float channel_value(float v) {
  const float above = v > 0 ? v : 0.0f;
  return above < 255.0f ? above : 255.0f;
}

// The row kernels of the resampling and the unsharp mask, each over n channel values. Their
// arguments never overlap; with them as restricted parameters of a function of its own (not
// inlined, which would lose the restriction) the loops vectorize. Sums run in tap order, as adding
// one tap at a time over the row would.
[[gnu::noinline]] void add_weighted(const std::uint8_t* __restrict src, float weight, float* __restrict dst,
                                    std::size_t n) {
  in_blocks(n, [&](std::size_t x) { dst[x] += weight * src[x]; });
}

[[gnu::noinline]] void blur_five_rows(const std::uint8_t* __restrict s0, const std::uint8_t* __restrict s1,
                                      const std::uint8_t* __restrict s2, const std::uint8_t* __restrict s3,
                                      const std::uint8_t* __restrict s4, const float* kernel, float* __restrict dst,
                                      std::size_t n) {
  const float k0 = kernel[0], k1 = kernel[1], k2 = kernel[2], k3 = kernel[3], k4 = kernel[4];
  in_blocks(n, [&](std::size_t x) {
    float acc = 0.0f;
    acc += k0 * s0[x];
    acc += k1 * s1[x];
    acc += k2 * s2[x];
    acc += k3 * s3[x];
    acc += k4 * s4[x];
    dst[x] = acc;
  });
}

// Along the row: the taps are pixels (3 values) apart.
[[gnu::noinline]] void blur_along(const float* __restrict src, const float* kernel, float* __restrict dst,
                                  std::size_t n) {
  const float k0 = kernel[0], k1 = kernel[1], k2 = kernel[2], k3 = kernel[3], k4 = kernel[4];
  in_blocks(n, [&](std::size_t x) {
    float acc = 0.0f;
    acc += k0 * src[x];
    acc += k1 * src[x + 3];
    acc += k2 * src[x + 6];
    acc += k3 * src[x + 9];
    acc += k4 * src[x + 12];
    dst[x] = acc;
  });
}

// Where a channel differs from its blur by more than 4, the difference is added once more.
int sharpened(int value, float blurred) {
  const int diff = value - static_cast<int>(channel_value(blurred + 0.5f));
  const int size = diff < 0 ? -diff : diff;
  return size > 4 ? std::min(std::max(value + diff, 0), 255) : value;
}

// The sharpened channel value times its factor, truncated; no factor: the sharpened value.
std::uint8_t sharpened_value(std::uint8_t value, float blurred, const float* factor) {
  const int v = sharpened(value, blurred);
  if (factor == nullptr) return static_cast<std::uint8_t>(v);
  return static_cast<std::uint8_t>(static_cast<int>(channel_value(static_cast<float>(v) * *factor)));
}

#if defined(__SSE2__)
// Four channel values at once, as sharpened_value finds them, in floats: every value on the way
// is a whole number of at most 510, which a float holds exactly, so the results are the same.
inline __m128 sharpened_four(__m128i value_i32, __m128 blurred, const float* factor) {
  const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(255.0f);
  const __m128 value = _mm_cvtepi32_ps(value_i32);
  __m128 b = _mm_add_ps(blurred, _mm_set1_ps(0.5f));
  b = _mm_min_ps(_mm_and_ps(_mm_cmpgt_ps(b, zero), b), top);  // below 0 and NaN give 0
  b = _mm_cvtepi32_ps(_mm_cvttps_epi32(b));
  const __m128 diff = _mm_sub_ps(value, b);
  const __m128 big = _mm_cmpgt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), diff), _mm_set1_ps(4.0f));
  const __m128 pushed = _mm_min_ps(_mm_max_ps(_mm_add_ps(value, diff), zero), top);
  __m128 out = _mm_or_ps(_mm_and_ps(big, pushed), _mm_andnot_ps(big, value));
  if (factor != nullptr) {
    out = _mm_mul_ps(out, _mm_loadu_ps(factor));
    out = _mm_min_ps(_mm_and_ps(_mm_cmpgt_ps(out, zero), out), top);
  }
  return out;
}
#endif

// sharpened_value over n channel values, each with its factor when `factor` is given.
[[gnu::noinline]] void sharpen_values(const std::uint8_t* __restrict src, const float* __restrict blur,
                                      const float* __restrict factor, std::uint8_t* __restrict dst, std::size_t n) {
  std::size_t x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; x + 16 <= n; x += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
    const __m128i lo = _mm_unpacklo_epi8(bytes, zero), hi = _mm_unpackhi_epi8(bytes, zero);
    const __m128i words[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero), _mm_unpacklo_epi16(hi, zero),
                              _mm_unpackhi_epi16(hi, zero)};
    __m128i ints[4];
    for (int q = 0; q < 4; ++q) {
      const std::size_t at = x + std::size_t(q) * 4;
      ints[q] = _mm_cvttps_epi32(sharpened_four(words[q], _mm_loadu_ps(blur + at), factor ? factor + at : nullptr));
    }
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(ints[0], ints[1]), _mm_packs_epi32(ints[2], ints[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), packed);
  }
#endif
  for (; x < n; ++x) dst[x] = sharpened_value(src[x], blur[x], factor ? factor + x : nullptr);
}

double lanczos3(double x) {
  if (x == 0) return 1;
  if (x <= -3 || x >= 3) return 0;
  const double px = std::numbers::pi * x;
  return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

// The taps of one resampling direction: for output k, `count` weights from input `first` on.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;  // `width` per output
  std::uint32_t width = 0;
};

Taps lanczos_taps(std::uint32_t in, std::uint32_t out) {
  Taps t;
  const double scale = double(in) / out;
  const double filter_scale = std::max(scale, 1.0);
  const double support = 3 * filter_scale;
  t.width = static_cast<std::uint32_t>(std::ceil(support)) * 2 + 1;
  t.first.resize(out);
  t.count.resize(out);
  t.weights.assign(std::size_t{out} * t.width, 0.0f);
  for (std::uint32_t o = 0; o < out; ++o) {
    const double centre = (o + 0.5) * scale;
    const double lo = std::max(std::floor(centre - support + 0.5), 0.0);
    const double hi = std::min(std::floor(centre + support + 0.5), double(in));
    auto first = static_cast<std::uint32_t>(lo);
    auto count = hi > lo ? static_cast<std::uint32_t>(hi - lo) : 0u;
    count = std::min(count, t.width);
    if (count == 0) {  // cannot happen for in >= 1; keep the nearest pixel
      first = std::min(static_cast<std::uint32_t>(centre), in - 1);
      count = 1;
    }
    double total = 0;
    std::vector<double> w(count);
    for (std::uint32_t k = 0; k < count; ++k) {
      w[k] = lanczos3((first + k + 0.5 - centre) / filter_scale);
      total += w[k];
    }
    float* row = t.weights.data() + std::size_t{o} * t.width;
    for (std::uint32_t k = 0; k < count; ++k) row[k] = static_cast<float>(total != 0 ? w[k] / total : 0);
    t.first[o] = first;
    t.count[o] = count;
  }
  return t;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
  std::string out;
  for (unsigned int i = 0; i < size; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

std::string data_url(std::string_view subtype, std::string_view bytes) {
  return fmt::format("data:image/{};base64,{}", subtype, base64_encode(bytes));
}

std::optional<std::string> read_cached(const fs::path& file) {
  auto bytes = read_whole_file(file, kMaxCachedImageBytes);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

std::optional<ImageBounds> arena_record_bounds(const Json& record) {
  if (!record.is_object()) return std::nullopt;
  auto it = record.find("bounds");
  if (it == record.end() || !it->is_array()) return std::nullopt;
  std::vector<double> numbers;
  for (const Json& v : *it) {
    if (v.is_number()) numbers.push_back(v.get<double>());
  }
  if (numbers.size() != 4) return std::nullopt;
  return ImageBounds{numbers[0], numbers[1], numbers[2], numbers[3]};
}

std::uint32_t map_image_px(const std::optional<ImageBounds>& bounds) {
  if (!bounds) return kMinPx;
  const double dx = (*bounds)[2] - (*bounds)[0], dz = (*bounds)[3] - (*bounds)[1];
  const double side = std::max(dx, dz);
  if (std::isnan(dx) || std::isnan(dz) || side < 0) return kMinPx;
  return std::clamp(saturate(2 * side, kMaxPx), kMinPx, kMaxPx);
}

std::uint32_t terrain_samples(double side) {
  return std::clamp(saturate(side / 1.5, kMaxSamples), kMinSamples, kMaxSamples);
}

Result<RgbImage> minimap_rgb(std::span<const std::uint8_t> png) {
  VT_TRY(gamedata::RgbaBitmap bitmap, gamedata::decode_png(png, kMaxMinimapSide));
  RgbImage image;
  image.width = bitmap.width;
  image.height = bitmap.height;
  const std::size_t total = std::size_t{bitmap.width} * bitmap.height;
  image.pixels.resize(total * 3);
  for (std::size_t i = 0; i < total; ++i) {
    image.pixels[i * 3] = bitmap.pixels[i * 4];
    image.pixels[i * 3 + 1] = bitmap.pixels[i * 4 + 1];
    image.pixels[i * 3 + 2] = bitmap.pixels[i * 4 + 2];
  }
  return image;
}

Result<std::vector<float>> checked_terrain_heights(std::vector<float> heights, std::uint32_t n) {
  if (heights.empty() || heights.size() != std::size_t{n} * n) return Error("terrain incomplete");
  // As the grid's JSON reads back: a value that is not finite (written as null) counts as 0.
  for (float& v : heights) {
    if (!std::isfinite(v)) v = 0;
  }
  return heights;
}

FloatGrid hill_shade(const std::vector<float>& heights, std::uint32_t n, double side) {
  const std::size_t total = std::size_t{n} * n;
  FloatGrid shade(total, 0.0f);
  if (n == 0 || heights.size() < total) return shade;
  const float cs2 = 2 * static_cast<float>(side / n);
  parallel_rows(n, 64, [&](std::size_t begin, std::size_t end) {
    for (auto r = static_cast<std::uint32_t>(begin); r < end; ++r) {
      const float* row = heights.data() + std::size_t{r} * n;
      const float* north = heights.data() + std::size_t{std::min(r + 1, n - 1)} * n;
      const float* south = heights.data() + std::size_t{r > 0 ? r - 1 : 0} * n;
      float* out = shade.data() + std::size_t{r} * n;
      for (std::uint32_t c = 0; c < n; ++c) {
        const float gx = (row[std::min(c + 1, n - 1)] - row[c > 0 ? c - 1 : 0]) / cs2;
        const float gz = (north[c] - south[c]) / cs2;
        const float a = -1.4f * gx, b = -1.4f * gz;
        const float s = (0.7071f - 0.5f * a + 0.5f * b) / std::sqrt(1 + a * a + b * b);
        out[c] = s > 0 ? s : 0.0f;
      }
    }
  });
  return shade;
}

namespace {

// The taps of an upscale (support 3 on each side); a row's outputs with this many taps or fewer
// run with the count fixed, their missing taps weighted 0.
constexpr std::uint32_t kPaddedTaps = 7;

// One row of the resampling along rows: every output pixel the weighted sum of its taps, added
// in tap order. A weight of 0 adds nothing to a finite sum, so the taps past an output's count
// (reading on into the next row, or the padding after the last) leave its sum as it is.
template <std::uint32_t Fixed>
void resample_row_taps(const Taps& taps, const float* src, std::uint8_t* dst, std::size_t outputs) {
  std::size_t o = 0;
#if defined(__SSE2__)
  // The three channels of a pixel in one vector (its fourth lane, the next value, is left out):
  // the same products added in the same order. The last pixel is left to the plain loop, as the
  // four bytes written here reach one past the pixel.
  for (; o + 1 < outputs; ++o) {
    const float* w = taps.weights.data() + o * taps.width;
    const float* s = src + std::size_t{taps.first[o]} * 3;
    const std::uint32_t count = Fixed != 0 ? Fixed : taps.count[o];
    __m128 acc = _mm_setzero_ps();
    for (std::uint32_t k = 0; k < count; ++k)
      acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(w[k]), _mm_loadu_ps(s + k * 3)));
    __m128 v = _mm_add_ps(acc, _mm_set1_ps(0.5f));
    v = _mm_min_ps(_mm_and_ps(_mm_cmpgt_ps(v, _mm_setzero_ps()), v), _mm_set1_ps(255.0f));
    const __m128i ints = _mm_cvttps_epi32(v);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(ints, ints), ints);
    const int four = _mm_cvtsi128_si32(bytes);
    std::memcpy(dst + o * 3, &four, 4);
  }
#endif
  for (; o < outputs; ++o) {
    const float* w = taps.weights.data() + o * taps.width;
    const float* s = src + std::size_t{taps.first[o]} * 3;
    const std::uint32_t count = Fixed != 0 ? Fixed : taps.count[o];
    float acc[3] = {0, 0, 0};
    for (std::uint32_t k = 0; k < count; ++k) {
      acc[0] += w[k] * s[k * 3];
      acc[1] += w[k] * s[k * 3 + 1];
      acc[2] += w[k] * s[k * 3 + 2];
    }
    dst[o * 3] = round_channel(acc[0]);
    dst[o * 3 + 1] = round_channel(acc[1]);
    dst[o * 3 + 2] = round_channel(acc[2]);
  }
}

void resample_row(const Taps& taps, const float* src, std::uint8_t* dst) {
  const std::size_t outputs = taps.first.size();
  if (taps.width == kPaddedTaps) {
    resample_row_taps<kPaddedTaps>(taps, src, dst, outputs);
  } else {
    resample_row_taps<0>(taps, src, dst, outputs);
  }
}

}  // namespace

RgbImage resize_lanczos3(const RgbImage& image, std::uint32_t width, std::uint32_t height, FloatGrid* scratch) {
  RgbImage out;
  if (image.width == 0 || image.height == 0 || width == 0 || height == 0) return out;
  const std::size_t in_stride = std::size_t{image.width} * 3;
  // Along columns: height rows of the input's width, kept in floats.
  const Taps vertical = lanczos_taps(image.height, height);
  // Past the last row, room for the zero-weight taps a row's last outputs read and the fourth
  // lane of the vector that reads a pixel.
  FloatGrid own;
  FloatGrid& mid = scratch != nullptr ? *scratch : own;
  mid.assign(std::size_t{height} * in_stride + std::size_t{kPaddedTaps} * 3 + 1, 0.0f);
  parallel_rows(height, 64, [&](std::size_t begin, std::size_t end) {
    for (std::size_t o = begin; o < end; ++o) {
      float* dst = mid.data() + o * in_stride;
      const float* w = vertical.weights.data() + o * vertical.width;
      for (std::uint32_t k = 0; k < vertical.count[o]; ++k) {
        add_weighted(image.pixels.data() + std::size_t{vertical.first[o] + k} * in_stride, w[k], dst, in_stride);
      }
    }
  });
  // Along rows.
  const Taps horizontal = lanczos_taps(image.width, width);
  out.width = width;
  out.height = height;
  out.pixels.resize(std::size_t{width} * height * 3);
  parallel_rows(height, 64, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      resample_row(horizontal, mid.data() + r * in_stride, out.pixels.data() + r * width * 3);
    }
  });
  return out;
}

namespace {

// The hill shade's factor of every pixel of an image of `cols` x `rows` over the bounds, as
// apply_hill_shade finds it: the cell row of each image row, the cell of each column.
class ShadeFactors {
 public:
  ShadeFactors(const FloatGrid& shade, std::uint32_t n, const ImageBounds& bounds, std::uint32_t cols,
               std::uint32_t rows)
      : shade_(shade),
        n_(n),
        rows_(rows),
        min_z_(bounds[1]),
        max_z_(bounds[3]),
        dz_(bounds[3] - bounds[1]),
        side_(bounds_side(bounds)),
        cell_of_column_(cols) {
    const double min_x = bounds[0], dx = bounds[2] - bounds[0];
    for (std::uint32_t j = 0; j < cols; ++j) {
      const double x = min_x + (j + 0.5) / cols * dx;
      cell_of_column_[j] = saturate((x - min_x) / side_ * n, n - 1);
    }
  }
  // False where the image is left as it is.
  static bool applies(const FloatGrid& shade, std::uint32_t n, std::uint32_t cols, std::uint32_t rows) {
    return n != 0 && shade.size() >= std::size_t{n} * n && cols != 0 && rows != 0;
  }
  const float* cells_of_row(std::size_t i) const {
    const double z = max_z_ - (i + 0.5) / rows_ * dz_;
    return shade_.data() + std::size_t{saturate((z - min_z_) / side_ * n_, n_ - 1)} * n_;
  }
  float factor(const float* cells, std::uint32_t j) const {
    return std::clamp(cells[cell_of_column_[j]] * 0.55f / 0.7071f + 0.62f, 0.35f, 1.35f);
  }

 private:
  const FloatGrid& shade_;
  std::uint32_t n_, rows_;
  double min_z_, max_z_, dz_, side_;
  std::vector<std::uint32_t> cell_of_column_;
};

// The unsharp mask, each pixel times its hill-shade factor as it is written when `shading` is
// given: one pass over the picture for both.
RgbImage sharpen_shaded(const RgbImage& image, const ShadeFactors* shading) {
  RgbImage out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(image.pixels.size());
  const std::uint32_t w = image.width, h = image.height;
  if (w == 0 || h == 0) return out;
  // Gaussian of sigma 1.2 over the taps within 2.4 pixels: offsets -2 to 2.
  constexpr int kRadius = 2;
  constexpr double kSigma = 1.2;
  float kernel[2 * kRadius + 1];
  double total = 0;
  for (int k = -kRadius; k <= kRadius; ++k) total += std::exp(-(k * k) / (2 * kSigma * kSigma));
  for (int k = -kRadius; k <= kRadius; ++k) {
    kernel[k + kRadius] = static_cast<float>(std::exp(-(k * k) / (2 * kSigma * kSigma)) / total);
  }
  const std::size_t stride = std::size_t{w} * 3;
  parallel_rows(h, 64, [&](std::size_t begin, std::size_t end) {
    // One row blurred along columns, with its edge pixels repeated twice on each side; the row
    // blurred along it too; each channel's hill-shade factor.
    std::vector<float> column(stride + 4 * 3);
    std::vector<float> blur(stride);
    std::vector<float> factors(shading ? stride : 0);
    for (std::size_t r = begin; r < end; ++r) {
      const std::uint8_t* taps[2 * kRadius + 1];
      for (int k = -kRadius; k <= kRadius; ++k) {
        const auto q = static_cast<std::size_t>(std::clamp<std::int64_t>(std::int64_t(r) + k, 0, std::int64_t{h} - 1));
        taps[k + kRadius] = image.pixels.data() + q * stride;
      }
      float* mid = column.data() + 2 * 3;
      blur_five_rows(taps[0], taps[1], taps[2], taps[3], taps[4], kernel, mid, stride);
      for (int ch = 0; ch < 3; ++ch) {
        column[ch] = column[3 + ch] = mid[ch];
        column[stride + 6 + ch] = column[stride + 9 + ch] = mid[stride - 3 + ch];
      }
      blur_along(column.data(), kernel, blur.data(), stride);
      const std::uint8_t* src = image.pixels.data() + r * stride;
      std::uint8_t* dst = out.pixels.data() + r * stride;
      if (shading) {
        const float* cells = shading->cells_of_row(r);
        for (std::uint32_t j = 0; j < w; ++j) {
          const float f = shading->factor(cells, j);
          factors[j * 3] = factors[j * 3 + 1] = factors[j * 3 + 2] = f;
        }
        sharpen_values(src, blur.data(), factors.data(), dst, stride);
      } else {
        sharpen_values(src, blur.data(), nullptr, dst, stride);
      }
    }
  });
  return out;
}

}  // namespace

RgbImage sharpen(const RgbImage& image) { return sharpen_shaded(image, nullptr); }

void apply_hill_shade(RgbImage& image, const FloatGrid& shade, std::uint32_t n, const ImageBounds& bounds) {
  const std::uint32_t cols = image.width, rows = image.height;
  if (!ShadeFactors::applies(shade, n, cols, rows)) return;
  const ShadeFactors shading(shade, n, bounds, cols, rows);
  parallel_rows(rows, 64, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const float* cells = shading.cells_of_row(i);
      std::uint8_t* px = image.pixels.data() + i * cols * 3;
      for (std::uint32_t j = 0; j < cols; ++j) {
        const float f = shading.factor(cells, j);
        for (int ch = 0; ch < 3; ++ch) px[j * 3 + ch] = to_channel(px[j * 3 + ch] * f);
      }
    }
  });
}

Result<MapImageInputs> read_map_image_inputs(const fs::path& game_folder, std::string_view map,
                                             const ImageBounds& bounds) {
  MapImageInputs inputs;
  VT_TRY(std::vector<std::uint8_t> png, read_minimap(game_folder, map));
  VT_TRY(inputs.minimap, minimap_rgb(png));
  const double side = bounds_side(bounds);
  inputs.n = terrain_samples(side);
  VT_TRY(TerrainGrid grid, build_terrain_grid(game_folder, map, TerrainArea{bounds[0], bounds[1], side}, inputs.n));
  VT_TRY(inputs.heights, checked_terrain_heights(std::move(grid.heights), inputs.n));
  auto geometry = build_map_geometry(game_folder, map, GeometryBounds{bounds[0], bounds[1], bounds[2], bounds[3]},
                                     kNoTriangleBudget);
  if (geometry) inputs.geometry = std::move(*geometry);
  return inputs;
}

RgbImage render_map_image(const MapImageInputs& inputs, const ImageBounds& bounds, std::uint32_t px) {
  // The upscaled minimap sharpened and shaded in one pass.
  const bool same_size = inputs.minimap.width == px && inputs.minimap.height == px;
  // One float buffer for the resampling's middle step and then the buildings' closing, large
  // enough for both from the start.
  FloatGrid scratch;
  scratch.reserve(std::max(std::size_t{px} * px, std::size_t{px} * inputs.minimap.width * 3 + kPaddedTaps * 3 + 1));
  const RgbImage upscaled = same_size ? RgbImage{} : resize_lanczos3(inputs.minimap, px, px, &scratch);
  const RgbImage& ground = same_size ? inputs.minimap : upscaled;
  const FloatGrid shade = hill_shade(inputs.heights, inputs.n, bounds_side(bounds));
  std::optional<ShadeFactors> shading;
  if (ShadeFactors::applies(shade, inputs.n, ground.width, ground.height))
    shading.emplace(shade, inputs.n, bounds, ground.width, ground.height);
  RgbImage image = sharpen_shaded(ground, shading ? &*shading : nullptr);
  if (inputs.geometry) draw_geometry_layer(image, *inputs.geometry, bounds, &scratch);
  return image;
}

Result<std::string> compose_map_image(const fs::path& game_folder, std::string_view map, const ImageBounds& bounds,
                                      std::uint32_t px) {
  VT_TRY(MapImageInputs inputs, read_map_image_inputs(game_folder, map, bounds));
  const RgbImage image = render_map_image(inputs, bounds, px);
  return gamedata::encode_jpeg(image.pixels, image.width, image.height, kJpegQuality);
}

std::string composed_image_file_name(std::string_view map, std::uint32_t px) {
  return fmt::format("{}.hd{}-{}.jpg", map, kMapImageRecipe, px);
}

std::string composed_sidecar_file_name(std::string_view map, std::uint32_t px) {
  return fmt::format("{}.hd{}-{}.json", map, kMapImageRecipe, px);
}

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t seconds = ns / 1'000'000'000;
  std::int64_t frac = ns % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    --seconds;
  }
  const time_t s = static_cast<time_t>(seconds);
  struct tm tm {};
  gmtime_r(&s, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (frac != 0) {
    if (frac % 1'000'000 == 0) {
      out += fmt::format(".{:03}", frac / 1'000'000);
    } else if (frac % 1'000 == 0) {
      out += fmt::format(".{:06}", frac / 1'000);
    } else {
      out += fmt::format(".{:09}", frac);
    }
  }
  return out + "+00:00";
}

std::string map_image_sidecar(std::string_view map, const ImageBounds& bounds, std::uint32_t px,
                              const std::optional<std::string>& client_version, std::string_view jpeg,
                              std::chrono::system_clock::time_point made) {
  Json arena = Json::array();
  for (double v : bounds) arena.push_back(std::isfinite(v) ? Json(v) : Json(nullptr));
  Json sidecar = {
      {"arena_bounds", std::move(arena)},
      {"client_version", client_version ? Json(*client_version) : Json(nullptr)},
      {"format", "jpeg"},
      {"layers", {"game minimap (upscaled)", "terrain hill shade", "buildings, walls and rocks from map models"}},
      {"made", rfc3339_utc(made)},
      {"map", std::string(map)},
      {"orientation", "row 0 = north (max z), column 0 = west (min x)"},
      {"px", px},
      {"recipe", kMapImageRecipe},
      {"sha256", sha256_hex(jpeg)},
  };
  return sidecar.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string> export_map_image(std::string_view map, const MapImageSources& sources) {
  if (!gamedata::is_plain_map_name(map)) return std::nullopt;
  const std::uint32_t px = map_image_px(sources.bounds);
  const std::optional<fs::path>& cache = sources.cache_folder;

  if (cache) {
    if (auto jpeg = read_cached(*cache / composed_image_file_name(map, px))) return data_url("jpeg", *jpeg);
  }
  std::optional<fs::path> game_folder;
  if (sources.replay_folder) game_folder = platform::game_folder_of_replays(*sources.replay_folder);

  if (game_folder && sources.bounds) {
    if (auto jpeg = compose_map_image(*game_folder, map, *sources.bounds, px)) {
      if (cache) {
        std::error_code ec;
        fs::create_directories(*cache, ec);
        // The picture first: a sidecar never describes a picture that is not there.
        if (write_file_replacing(*cache / composed_image_file_name(map, px), *jpeg)) {
          const std::string sidecar =
              map_image_sidecar(map, *sources.bounds, px, gamedata::read_client_version(*game_folder), *jpeg,
                                std::chrono::system_clock::now());
          (void)write_file_replacing(*cache / composed_sidecar_file_name(map, px), sidecar);
        }
      }
      return data_url("jpeg", *jpeg);
    }
  }

  if (cache) {
    for (std::string_view ending : {"png", "webp", "jpg", "jpeg"}) {
      if (auto bytes = read_cached(*cache / fmt::format("{}.{}", map, ending))) {
        return data_url(ending == "jpg" ? "jpeg" : ending, *bytes);
      }
    }
  }

  if (!game_folder) return std::nullopt;
  auto png = read_minimap(*game_folder, map);
  if (!png) return std::nullopt;
  const std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
  if (cache) {
    std::error_code ec;
    fs::create_directories(*cache, ec);
    (void)write_file_replacing(*cache / fmt::format("{}.png", map), bytes);
  }
  return data_url("png", bytes);
}

}  // namespace vantrel::maps
