// Test fixtures: a generated game installation (version.xml, loose files under res, packages in
// res/packages) for the game-data extraction tests.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/zip_writer.h"

namespace vantrel::testing {

class GameInstall {
 public:
  explicit GameInstall(std::filesystem::path root) : root_(std::move(root)) {}
  const std::filesystem::path& root() const { return root_; }

  GameInstall& version(std::string bytes) {
    version_ = std::move(bytes);
    return *this;
  }
  // An entry of a package (named as stored: any case, "/" or "\").
  GameInstall& packaged(const std::string& entry, std::string bytes, const std::string& package = "main.pkg") {
    packages_[package].push_back({entry, std::move(bytes), true});
    return *this;
  }
  // A loose file under res.
  GameInstall& loose(const std::string& game_path, std::string bytes) {
    loose_.push_back({game_path, std::move(bytes)});
    return *this;
  }
  // Writes everything (version.xml only when set; res/packages always exists).
  void write() const;

 private:
  std::filesystem::path root_;
  std::string version_;
  std::map<std::string, std::vector<ZipEntry>> packages_;
  std::vector<std::pair<std::string, std::string>> loose_;
};

// A DDS texture of w x h pixels, uncompressed RGBA, every pixel the given colour.
std::string solid_rgba_dds(unsigned w, unsigned h, unsigned char r, unsigned char g, unsigned char b, unsigned char a);

}  // namespace vantrel::testing
