/*
 * Writes the version file, zip packages and loose files that a GameInstall has gathered to disk,
 * and builds single-colour textures to put in them.
 */
#include "tests/support/game_install_writer.h"

#include "tests/support/dds_writer.h"
#include "tests/support/temp_dir.h"

namespace vantrel::testing {

void GameInstall::write() const {
  if (!version_.empty()) write_file(root_ / "version.xml", version_);
  std::filesystem::create_directories(root_ / "res" / "packages");
  for (const auto& [name, entries] : packages_) write_zip(root_ / "res" / "packages" / name, entries);
  for (const auto& [path, bytes] : loose_) write_file(root_ / "res" / path, bytes);
}

std::string solid_rgba_dds(unsigned w, unsigned h, unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
  std::string pixels;
  // Four bytes per pixel, with no padding between rows: 4 x 4 gives 16 pixels and 64 bytes.
  for (unsigned i = 0; i < w * h; ++i) pixels += std::string{static_cast<char>(r), static_cast<char>(g), static_cast<char>(b), static_cast<char>(a)};
  return dds_dx10(w, h, 28, pixels);
}

}  // namespace vantrel::testing
