/*
 * Decodes JPEG bytes in memory into raw pixels and reports failure as an empty optional. The
 * public readers all end in decode(), which owns the decompressor and its error handler, while
 * read() makes the libjpeg calls that can fail.
 */
#include "tests/support/jpeg_reader.h"

#include <cstdio>  // jpeglib.h names FILE without declaring it

#include <jpeglib.h>

#include <csetjmp>
#include <utility>

#include "core/util/base64.h"

namespace vantrel::testing {
namespace {

// manager has to stay the first member: fail() gets only its address and casts that to Errors to
// reach jump.
struct Errors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default one ends the process.
void fail(j_common_ptr info) { std::longjmp(reinterpret_cast<Errors*>(info->err)->jump, 1); }

// info and out belong to decode(), so they outlive a jump that cuts this function short.
bool read(jpeg_decompress_struct* info, Errors* errors, std::string_view bytes, bool rgb, JpegPicture* out) {
  if (setjmp(errors->jump)) return false;
  jpeg_create_decompress(info);
  jpeg_mem_src(info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(info, TRUE);
  // Has to stand between reading the header, which sets a default colour space, and starting,
  // which fixes the output size and components.
  if (rgb) info->out_color_space = JCS_RGB;
  jpeg_start_decompress(info);
  out->width = info->output_width;
  out->height = info->output_height;
  out->components = static_cast<unsigned>(info->output_components);
  out->pixels.resize(std::size_t{out->width} * out->height * out->components);
  while (info->output_scanline < info->output_height) {
    // Rows are packed without padding: at width 10 with 3 components, row 2 starts at byte 60.
    JSAMPROW row = out->pixels.data() + std::size_t{info->output_scanline} * out->width * out->components;
    jpeg_read_scanlines(info, &row, 1);
  }
  jpeg_finish_decompress(info);
  return true;
}

// The one decoder behind both readers: libjpeg's errors jump back here and become none.
std::optional<JpegPicture> decode(std::string_view bytes, bool rgb) {
  jpeg_decompress_struct info{};
  Errors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = fail;
  JpegPicture picture;
  const bool ok = read(&info, &errors, bytes, rgb, &picture);
  // Needed after a failure as well, since the jump skips the rest of read().
  jpeg_destroy_decompress(&info);
  if (!ok) return std::nullopt;
  return picture;
}

}  // namespace

std::optional<RgbImage> decode_jpeg(std::string_view bytes) {
  auto decoded = decode(bytes, true);
  if (!decoded) return std::nullopt;
  return RgbImage{decoded->width, decoded->height, std::move(decoded->pixels)};
}

std::optional<RgbImage> decode_jpeg_data_url(std::string_view url) {
  constexpr std::string_view kPrefix = "data:image/jpeg;base64,";
  if (!url.starts_with(kPrefix)) return std::nullopt;
  auto bytes = base64_decode(url.substr(kPrefix.size()));
  if (!bytes) return std::nullopt;
  return decode_jpeg(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

std::optional<JpegPicture> read_jpeg(const std::string& bytes) { return decode(bytes, false); }

}  // namespace vantrel::testing
