#include "tests/support/jpeg_reader.h"

#include <jpeglib.h>
#include <csetjmp>
#include <cstdio>

#include "core/util/base64.h"

namespace vantrel::testing {
namespace {

struct Errors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void fail(j_common_ptr info) { std::longjmp(reinterpret_cast<Errors*>(info->err)->jump, 1); }

bool read(jpeg_decompress_struct* info, Errors* errors, std::string_view bytes, RgbImage* out) {
  if (setjmp(errors->jump)) return false;
  jpeg_create_decompress(info);
  jpeg_mem_src(info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(info, TRUE);
  info->out_color_space = JCS_RGB;
  jpeg_start_decompress(info);
  out->width = info->output_width;
  out->height = info->output_height;
  out->pixels.resize(std::size_t{out->width} * out->height * 3);
  while (info->output_scanline < info->output_height) {
    JSAMPROW row = out->pixels.data() + std::size_t{info->output_scanline} * out->width * 3;
    jpeg_read_scanlines(info, &row, 1);
  }
  jpeg_finish_decompress(info);
  return true;
}

}  // namespace

std::optional<RgbImage> decode_jpeg(std::string_view bytes) {
  jpeg_decompress_struct info{};
  Errors errors;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = fail;
  RgbImage image;
  const bool ok = read(&info, &errors, bytes, &image);
  jpeg_destroy_decompress(&info);
  if (!ok) return std::nullopt;
  return image;
}

std::optional<RgbImage> decode_jpeg_data_url(std::string_view url) {
  constexpr std::string_view kPrefix = "data:image/jpeg;base64,";
  if (!url.starts_with(kPrefix)) return std::nullopt;
  auto bytes = base64_decode(url.substr(kPrefix.size()));
  if (!bytes) return std::nullopt;
  return decode_jpeg(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

}  // namespace vantrel::testing
