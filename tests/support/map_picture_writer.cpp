#include "tests/support/map_picture_writer.h"

#include <cstdio>  // jpeglib.h names FILE without declaring it

#include <jpeglib.h>

#include <cmath>
#include <csetjmp>

#include "tests/support/chunk_writer.h"
#include "tests/support/space_writer.h"

namespace vantrel::testing {

void add_map_picture_packages(GameInstall& game, const MapPictureGame& spec) {
  game.packaged("Spaces\\M1\\Space.bin", build_space_bin(scenery_space()), "m1.pkg");
  if (!spec.minimap.empty()) game.packaged("spaces/m1/mmap.dds", spec.minimap, "m1.pkg");
  game.packaged("content/Buildings/house.primitives_processed", box_model(10, 6, 8), "models_a.pkg");
  game.packaged("Content\\Walls\\Wall.primitives_processed", box_model(20, 3, 1), "models_b.pkg");
  if (spec.terrain) {
    add_terrain_chunks(game, "m1", -5, 5, 16, [](double x, double z) {
      return static_cast<std::int32_t>(40000 + 15000 * std::sin(x / 130.0) * std::cos(z / 170.0) + 8 * x);
    });
  }
}

void write_map_picture_game(const std::filesystem::path& root, const MapPictureGame& spec) {
  GameInstall game(root);
  if (!spec.version_xml.empty()) game.version(spec.version_xml);
  add_map_picture_packages(game, spec);
  game.write();
}

namespace {

struct TestJpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void test_jpeg_fail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<TestJpegError*>(cinfo->err)->jump, 1); }

bool decode(jpeg_decompress_struct* cinfo, TestJpegError* err, const std::string& bytes, JpegPicture* out) {
  if (setjmp(err->jump)) return false;
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(cinfo, TRUE);
  jpeg_start_decompress(cinfo);
  out->width = cinfo->output_width;
  out->height = cinfo->output_height;
  out->components = static_cast<unsigned>(cinfo->output_components);
  out->pixels.resize(std::size_t{out->width} * out->height * out->components);
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = out->pixels.data() + std::size_t{cinfo->output_scanline} * out->width * out->components;
    jpeg_read_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_decompress(cinfo);
  return true;
}

}  // namespace

std::optional<JpegPicture> read_jpeg(const std::string& bytes) {
  jpeg_decompress_struct cinfo{};
  TestJpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = test_jpeg_fail;
  JpegPicture picture;
  const bool ok = decode(&cinfo, &err, bytes, &picture);
  jpeg_destroy_decompress(&cinfo);
  if (!ok) return std::nullopt;
  return picture;
}

}  // namespace vantrel::testing
