#include "core/gamedata/image.h"

#include <cstdio>  // jpeglib.h names FILE without declaring it

#include <jpeglib.h>
#include <png.h>

#include <jerror.h>  // the message codes of jpeglib.h

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vantrel::gamedata {
namespace {

// libpng reports errors through these, never by ending the process: every failure jumps back
// to the frame that set `jump`, which holds no object with a destructor.
struct PngReadState {
  std::span<const std::uint8_t> data;
  std::size_t at = 0;
  std::string error;
  std::jmp_buf jump;
};

void png_read_bytes(png_structp png, png_bytep out, png_size_t n) {
  auto* st = static_cast<PngReadState*>(png_get_io_ptr(png));
  if (n > st->data.size() - st->at) png_error(png, "the image data ends early");
  std::memcpy(out, st->data.data() + st->at, n);
  st->at += n;
}

void png_read_fail(png_structp png, png_const_charp message) {
  auto* st = static_cast<PngReadState*>(png_get_error_ptr(png));
  st->error = message ? message : "unknown error";
  std::longjmp(st->jump, 1);
}

void png_read_warn_nothing(png_structp, png_const_charp) {}

struct Header {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
};

// Reads the header and sets up the conversion to 8-bit RGBA.
bool read_header(PngReadState* st, png_structp png, png_infop info, Header* header) {
  if (setjmp(st->jump)) return false;
  png_set_read_fn(png, st, png_read_bytes);
  png_read_info(png, info);
  header->width = png_get_image_width(png, info);
  header->height = png_get_image_height(png, info);
  return true;
}

bool set_rgba_output(PngReadState* st, png_structp png, png_infop info, std::size_t* row_bytes) {
  if (setjmp(st->jump)) return false;
  const int colour = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (!(colour & PNG_COLOR_MASK_ALPHA)) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  *row_bytes = png_get_rowbytes(png, info);
  return true;
}

bool read_rows(PngReadState* st, png_structp png, png_bytepp rows) {
  if (setjmp(st->jump)) return false;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  return true;
}

// Frees the reader on every path.
struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReader() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

// libjpeg's error manager, extended with the jump back to the encoding frame (which holds no
// object with a destructor) and the message of the first error.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
};

void jpeg_fail(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void jpeg_warn_nothing(j_common_ptr, int) {}

// The compressed bytes, in one buffer grown by doubling (malloc, so that a failure inside
// libjpeg leaves nothing but this buffer to free).
struct JpegSink {
  jpeg_destination_mgr mgr;
  unsigned char* data = nullptr;
  std::size_t capacity = 0;
};

constexpr std::size_t kFirstSinkBytes = std::size_t{1} << 16;

// libjpeg writes a byte before it looks at the room left, so the buffer is never empty.
void sink_init(j_compress_ptr cinfo) {
  auto* sink = reinterpret_cast<JpegSink*>(cinfo->dest);
  if (!sink->data) {
    sink->data = static_cast<unsigned char*>(std::malloc(kFirstSinkBytes));
    if (!sink->data) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
    sink->capacity = kFirstSinkBytes;
  }
  sink->mgr.next_output_byte = sink->data;
  sink->mgr.free_in_buffer = sink->capacity;
}

// Called with the whole buffer full.
boolean sink_grow(j_compress_ptr cinfo) {
  auto* sink = reinterpret_cast<JpegSink*>(cinfo->dest);
  const std::size_t used = sink->capacity;
  const std::size_t capacity = used * 2;
  auto* grown = static_cast<unsigned char*>(std::realloc(sink->data, capacity));
  if (!grown) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
  sink->data = grown;
  sink->capacity = capacity;
  sink->mgr.next_output_byte = grown + used;
  sink->mgr.free_in_buffer = capacity - used;
  return TRUE;
}

void sink_term(j_compress_ptr) {}

// Frees the compressor and the output buffer on every path.
struct JpegWriter {
  jpeg_compress_struct cinfo{};
  bool created = false;
  JpegSink sink;
  ~JpegWriter() {
    if (created) jpeg_destroy_compress(&cinfo);
    std::free(sink.data);
  }
  std::size_t size() const { return sink.capacity - sink.mgr.free_in_buffer; }
};

bool run_jpeg(JpegWriter* w, JpegError* err, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
              int quality) {
  if (setjmp(err->jump)) return false;
  jpeg_create_compress(&w->cinfo);
  w->created = true;
  w->sink.mgr.init_destination = sink_init;
  w->sink.mgr.empty_output_buffer = sink_grow;
  w->sink.mgr.term_destination = sink_term;
  w->cinfo.dest = &w->sink.mgr;
  w->cinfo.image_width = width;
  w->cinfo.image_height = height;
  w->cinfo.input_components = 3;
  w->cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&w->cinfo);
  jpeg_set_quality(&w->cinfo, quality, TRUE);
  jpeg_start_compress(&w->cinfo, TRUE);
  const std::size_t stride = std::size_t{width} * 3;
  while (w->cinfo.next_scanline < w->cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + std::size_t{w->cinfo.next_scanline} * stride);
    jpeg_write_scanlines(&w->cinfo, &row, 1);
  }
  jpeg_finish_compress(&w->cinfo);
  return true;
}

}  // namespace

Result<std::string> encode_jpeg(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                                int quality) {
  if (width == 0 || height == 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
    return make_error("JPEG encoding failed: bad image size {}x{}", width, height);
  }
  if (rgb.size() / 3 / width < height) return Error("JPEG encoding failed: fewer pixels than the image size");
  JpegError err;
  JpegWriter writer;
  writer.cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_warn_nothing;
  if (!run_jpeg(&writer, &err, rgb.data(), width, height, std::clamp(quality, 1, 100))) {
    return make_error("JPEG encoding failed: {}", err.message);
  }
  return std::string(reinterpret_cast<const char*>(writer.sink.data), writer.size());
}

Result<RgbaBitmap> decode_png(std::span<const std::uint8_t> data, std::uint32_t max_side) {
  PngReadState st;
  st.data = data;
  if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0) return Error("PNG decoding failed: not a PNG file");
  PngReader reader;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st, png_read_fail, png_read_warn_nothing);
  if (!reader.png) return Error("PNG decoding failed: out of memory");
  reader.info = png_create_info_struct(reader.png);
  if (!reader.info) return Error("PNG decoding failed: out of memory");

  Header header;
  if (!read_header(&st, reader.png, reader.info, &header)) return make_error("PNG decoding failed: {}", st.error);
  if (header.width > max_side || header.height > max_side) {
    return make_error("PNG decoding failed: {}x{} pixels is more than {} a side", header.width, header.height,
                      max_side);
  }
  std::size_t row_bytes = 0;
  if (!set_rgba_output(&st, reader.png, reader.info, &row_bytes)) {
    return make_error("PNG decoding failed: {}", st.error);
  }
  if (row_bytes != std::size_t{header.width} * 4) return Error("PNG decoding failed: unexpected row layout");

  RgbaBitmap bitmap;
  bitmap.width = header.width;
  bitmap.height = header.height;
  bitmap.pixels.resize(row_bytes * header.height);
  std::vector<png_bytep> rows(header.height);
  for (std::size_t y = 0; y < header.height; ++y) rows[y] = bitmap.pixels.data() + y * row_bytes;
  if (!read_rows(&st, reader.png, rows.data())) return make_error("PNG decoding failed: {}", st.error);
  return bitmap;
}

}  // namespace vantrel::gamedata
