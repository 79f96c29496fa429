/*
 * Decodes PNG bytes into 8-bit RGBA bitmaps with libpng and encodes RGBA or RGB pixels as JPEG
 * with libjpeg. Both libraries report failure by a long jump, so the reading and compressing calls
 * sit in small helpers that call setjmp first and return false after a jump. The outer functions
 * own the vectors and library structs, and turn the saved message into an error. Decoding needs
 * its order: signature, header, size limit, conversion setup, then rows. Both encode_jpeg
 * overloads check their sizes and meet in encode_pixels.
 */
#include "core/gamedata/image.h"

#include <png.h>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <cstdio>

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
  // Never exceeds data.size(), so the subtraction in png_read_bytes cannot wrap.
  std::size_t at = 0;
  std::string error;
  // Valid only while the function that called setjmp is still running, so each helper sets it
  // anew; a libpng call that may raise an error belongs inside such a helper.
  std::jmp_buf jump;
};

void png_read_bytes(png_structp png, png_bytep out, png_size_t n) {
  auto* st = static_cast<PngReadState*>(png_get_io_ptr(png));
  // Comparing with the bytes left avoids an overflow in at + n. png_error does not return, so a
  // short read never reaches the copy.
  if (n > st->data.size() - st->at) png_error(png, "the image data ends early");
  std::memcpy(out, st->data.data() + st->at, n);
  st->at += n;
}

void png_read_fail(png_structp png, png_const_charp message) {
  auto* st = static_cast<PngReadState*>(png_get_error_ptr(png));
  // Copied before the jump, because the text may lie in a stack buffer of a libpng frame that the
  // jump discards.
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
  // setjmp gives 0 on the direct call and 1 when png_read_fail jumps back, so an error in a call
  // below ends here as false with the text in st->error.
  if (setjmp(st->jump)) return false;
  // The signature check in decode_png does not move st->at, so libpng reads the file from byte 0,
  // its 8 signature bytes included.
  png_set_read_fn(png, st, png_read_bytes);
  png_read_info(png, info);
  header->width = png_get_image_width(png, info);
  header->height = png_get_image_height(png, info);
  return true;
}

// Queues conversions so that every colour type ends as four bytes a pixel. A 4-bit grey image
// without tRNS, for example, is widened to 8 bits, tripled to RGB and given a filler byte of 255.
bool set_rgba_output(PngReadState* st, png_structp png, png_infop info, std::size_t* row_bytes) {
  if (setjmp(st->jump)) return false;
  const int colour = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // The test uses the file's own colour type, so it also holds for an image that gets its alpha
  // from tRNS; libpng adds the filler only to rows still without alpha.
  if (!(colour & PNG_COLOR_MASK_ALPHA)) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  // Applies the queued conversions to `info`. Only after this does the row size describe the
  // output: 10 pixels of 8-bit grey are 10 bytes before it and 40 after.
  png_read_update_info(png, info);
  *row_bytes = png_get_rowbytes(png, info);
  return true;
}

bool read_rows(PngReadState* st, png_structp png, png_bytepp rows) {
  if (setjmp(st->jump)) return false;
  png_read_image(png, rows);
  // Reads on through the end chunk, so a file cut off right after its pixels still fails.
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

// libjpeg's error manager, jumping back instead of calling exit().
struct JpegErrors {
  // Must stay the first member: libjpeg knows only this part, and jpeg_fail casts its address back
  // to the whole struct.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
};

void jpeg_fail(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

void jpeg_warn_nothing(j_common_ptr, int) {}

// The compression itself: no object with a destructor lives in this frame, which the error
// jump leaves. The output buffer belongs to libjpeg's memory destination and is freed by the
// caller, also after a failure. `pixels` holds rows of `channels` (3: RGB, 4: RGBA) bytes a pixel;
// RGB rows go to libjpeg as they stand, RGBA rows through `row` with the alpha dropped.
bool compress_jpeg(jpeg_compress_struct* info, JpegErrors* errors, const std::uint8_t* pixels, std::uint32_t width,
                   std::uint32_t height, int channels, int quality, std::uint8_t* row, unsigned char** out,
                   unsigned long* out_size) {
  // Set before jpeg_create_compress, which can itself fail.
  if (setjmp(errors->jump)) return false;
  jpeg_create_compress(info);
  jpeg_mem_dest(info, out, out_size);
  info->image_width = width;
  info->image_height = height;
  info->input_components = 3;
  info->in_color_space = JCS_RGB;
  // Needs the input colour space set above, and resets the other parameters, so the quality has to
  // follow it.
  jpeg_set_defaults(info);
  jpeg_set_quality(info, quality, TRUE);
  jpeg_start_compress(info, TRUE);
  const std::size_t stride = std::size_t{width} * static_cast<std::size_t>(channels);
  // jpeg_write_scanlines advances next_scanline, which is why the loop has no counter of its own.
  while (info->next_scanline < info->image_height) {
    const std::uint8_t* source = pixels + std::size_t{info->next_scanline} * stride;
    JSAMPROW rows[1] = {const_cast<JSAMPROW>(source)};
    if (channels == 4) {
      // Pixel 2, for example, moves from source bytes 8 to 10 into row bytes 6 to 8.
      for (std::size_t x = 0; x < width; ++x) {
        row[3 * x] = source[4 * x];
        row[3 * x + 1] = source[4 * x + 1];
        row[3 * x + 2] = source[4 * x + 2];
      }
      rows[0] = row;
    }
    jpeg_write_scanlines(info, rows, 1);
  }
  jpeg_finish_compress(info);
  return true;
}

// The one JPEG encoder behind both entry points; the size is checked by them.
Result<std::vector<std::uint8_t>> encode_pixels(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                                int channels, int quality) {
  // Allocated here because a jump out of compress_jpeg would skip its destructor. It stays empty
  // for RGB, where it is not touched.
  std::vector<std::uint8_t> row(channels == 4 ? std::size_t{width} * 3 : 0);
  jpeg_compress_struct info{};
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.manager);
  // The handlers are replaced after jpeg_std_error, which fills in all the defaults.
  errors.manager.error_exit = jpeg_fail;
  errors.manager.emit_message = jpeg_warn_nothing;
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  const bool ok = compress_jpeg(&info, &errors, pixels, width, height, channels, std::clamp(quality, 1, 100),
                                row.data(), &out, &out_size);
  jpeg_destroy_compress(&info);
  std::vector<std::uint8_t> bytes;
  // jpeg_destroy_compress leaves the output buffer alone, so it can still be copied here before it
  // is freed.
  if (ok && out) bytes.assign(out, out + out_size);
  std::free(out);
  if (!ok) return make_error("JPEG encoding failed: {}", errors.message);
  return bytes;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_jpeg(const RgbaBitmap& bitmap, int quality) {
  if (bitmap.width == 0 || bitmap.height == 0 || bitmap.width > JPEG_MAX_DIMENSION ||
      bitmap.height > JPEG_MAX_DIMENSION)
    return make_error("JPEG encoding failed: {}x{} pixels cannot be encoded", bitmap.width, bitmap.height);
  if (bitmap.pixels.size() != std::size_t{bitmap.width} * bitmap.height * 4)
    return Error("JPEG encoding failed: the pixels do not fill the image");
  return encode_pixels(bitmap.pixels.data(), bitmap.width, bitmap.height, 4, quality);
}

Result<std::string> encode_jpeg(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
                                int quality) {
  if (width == 0 || height == 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
    return make_error("JPEG encoding failed: bad image size {}x{}", width, height);
  }
  // Dividing avoids an overflowing product. For 10x4, 120 bytes give 4 rows and pass, 119 give 3
  // and are refused; surplus bytes are accepted. The check above rules out a zero width.
  if (rgb.size() / 3 / width < height) return Error("JPEG encoding failed: fewer pixels than the image size");
  VT_TRY(std::vector<std::uint8_t> bytes, encode_pixels(rgb.data(), width, height, 3, quality));
  return std::string(bytes.begin(), bytes.end());
}

Result<RgbaBitmap> decode_png(std::span<const std::uint8_t> data, std::uint32_t max_side) {
  PngReadState st;
  st.data = data;
  if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0) return Error("PNG decoding failed: not a PNG file");
  // Declared after `st`, so it is destroyed first, while the state libpng points to still exists.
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
  // The pointers lead into bitmap.pixels, which must not be resized until read_rows is done.
  for (std::size_t y = 0; y < header.height; ++y) rows[y] = bitmap.pixels.data() + y * row_bytes;
  if (!read_rows(&st, reader.png, rows.data())) return make_error("PNG decoding failed: {}", st.error);
  return bitmap;
}

}  // namespace vantrel::gamedata
