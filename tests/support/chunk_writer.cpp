/*
 * Turns heights or raw channel samples into PNG bytes held in a string, wraps them in a ZIP chunk,
 * and hands chunks to a GameInstall under their map paths. The heights_png overloads feed each
 * other: the callback form fills a row-by-row list, the list form splits each height into four
 * bytes, and test_png packs the samples for libpng. Terrain building runs this chain once per
 * chunk, and game.write() must come after the last chunk is handed over. A wrong sample count or a
 * libpng failure surfaces as an exception.
 */
#include "tests/support/chunk_writer.h"

#include <png.h>

#include <fmt/format.h>

#include <cmath>
#include <csetjmp>
#include <stdexcept>

namespace vantrel::testing {
namespace {

void append_bytes(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), n);
}

// With a null flush callback libpng would use its default, which treats the io pointer as a FILE*;
// here it points to a std::string.
void flush_nothing(png_structp) {}

// The libpng calls, in a frame that holds no object with a destructor across setjmp.
bool write_png(png_structp png, png_infop info, unsigned w, unsigned h, int depth, int colour, std::string* out,
               const std::uint8_t* pixels, std::size_t row_bytes) {
  // A libpng error in the calls below jumps back here with a nonzero value, so it becomes a false
  // return and the caller can still free the structs.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, append_bytes, flush_nothing);
  png_set_IHDR(png, info, w, h, depth, colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (unsigned y = 0; y < h; ++y) png_write_row(png, pixels + y * row_bytes);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

std::string test_png(unsigned w, unsigned h, PngKind kind, const std::vector<std::uint16_t>& samples) {
  int colour = PNG_COLOR_TYPE_RGBA, channels = 4, depth = 8;
  switch (kind) {
    case PngKind::grey8:
      colour = PNG_COLOR_TYPE_GRAY, channels = 1;
      break;
    case PngKind::grey16:
      colour = PNG_COLOR_TYPE_GRAY, channels = 1, depth = 16;
      break;
    case PngKind::rgb8:
      colour = PNG_COLOR_TYPE_RGB, channels = 3;
      break;
    case PngKind::rgba8:
      break;
    case PngKind::rgba16:
      depth = 16;
      break;
  }
  // The fill loop runs over samples and not over pixels, so this check is what keeps it inside the
  // buffer. A 2 x 2 rgb8 image needs exactly 12 values.
  if (samples.size() != std::size_t{w} * h * channels) throw std::invalid_argument("test_png: sample count");
  const std::size_t row_bytes = std::size_t{w} * channels * (depth / 8);
  std::vector<std::uint8_t> pixels(row_bytes * h);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (depth == 16) {
      pixels[2 * i] = static_cast<std::uint8_t>(samples[i] >> 8);  // PNG is big-endian
      pixels[2 * i + 1] = static_cast<std::uint8_t>(samples[i]);
    } else {
      pixels[i] = static_cast<std::uint8_t>(samples[i]);
    }
  }
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const bool ok = write_png(png, info, w, h, depth, colour, &out, pixels.data(), row_bytes);
  // Runs before the check of ok so that the structs are freed on the throwing path too.
  png_destroy_write_struct(&png, &info);
  if (!ok) throw std::runtime_error("test_png: libpng failed");
  return out;
}

std::string heights_png(unsigned w, unsigned h, const std::vector<std::int32_t>& mm) {
  std::vector<std::uint16_t> samples;
  samples.reserve(mm.size() * 4);
  for (std::int32_t v : mm) {
    // The unsigned copy keeps the two's complement bits for the shifts: 40000 (0x9C40) becomes
    // R=0x40, G=0x9C, B=0, A=0, and -2 becomes FE FF FF FF.
    const auto u = static_cast<std::uint32_t>(v);
    for (int b = 0; b < 4; ++b) samples.push_back(static_cast<std::uint16_t>((u >> (8 * b)) & 0xFF));
  }
  return test_png(w, h, PngKind::rgba8, samples);
}

std::string heights_png(unsigned k, const std::function<std::int32_t(unsigned, unsigned)>& height) {
  std::vector<std::int32_t> mm;
  mm.reserve(std::size_t{k} * k);
  for (unsigned r = 0; r < k; ++r)
    for (unsigned c = 0; c < k; ++c) mm.push_back(height(r, c));
  return heights_png(k, k, mm);
}

std::string chunk_file(const std::string& png, const std::string& entry, const std::string& junk,
                       const std::vector<ZipEntry>& before) {
  std::vector<ZipEntry> entries = before;
  entries.push_back({entry, junk + png, true});
  return build_zip(entries);
}

std::string flat_chunk(unsigned k, std::int32_t mm) {
  return chunk_file(heights_png(k, [mm](unsigned, unsigned) { return mm; }));
}

std::string chunk_file_name(int cx, int cz) {
  // Without the 16-bit casts a negative index would print with a minus sign; with them (-5, 4)
  // gives "fffb0004".
  return fmt::format("{:04x}{:04x}o.cdata_processed", static_cast<std::uint16_t>(cx), static_cast<std::uint16_t>(cz));
}

std::string chunk_entry(const std::string& map, int cx, int cz) {
  return "spaces/" + map + "/" + chunk_file_name(cx, cz);
}

void add_terrain_chunks(GameInstall& game, const std::string& map, int lo, int hi, unsigned k,
                        const std::function<std::int32_t(double, double)>& height, const std::string& package) {
  // o is the border in pixels on each side and s the pixels across the chunk's 100 m, so k must be
  // above 4. For k = 16, s is 10 and a pixel step is 10 m: column 3 lies on the chunk's low edge,
  // column 0 at 30 m before it. Since o is a double, c - o goes negative instead of wrapping.
  const double o = k >= 16 ? 3 : 2;
  const double s = k - 2 * o;
  for (int cz = lo; cz < hi; ++cz) {
    for (int cx = lo; cx < hi; ++cx) {
      const std::string png = heights_png(k, [&](unsigned r, unsigned c) {
        return height(cx * 100.0 + (c - o) / s * 100.0, cz * 100.0 + (r - o) / s * 100.0);
      });
      game.packaged(chunk_entry(map, cx, cz), chunk_file(png), package);
    }
  }
}

void write_terrain_game(const std::filesystem::path& root, const std::vector<std::string>& maps) {
  GameInstall game(root);
  for (const std::string& map : maps) {
    // The height depends on world position alone, so the borders of neighbouring chunks agree:
    // column 13 of chunk 0 and column 3 of chunk 1 are both x = 100.
    add_terrain_chunks(game, map, -5, 5, 16, [](double x, double z) {
      return static_cast<std::int32_t>(40000 + 15000 * std::sin(x / 130.0) * std::cos(z / 170.0) + 8 * x);
    });
  }
  game.write();
}

}  // namespace vantrel::testing
