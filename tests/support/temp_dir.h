// Test fixtures: a temporary folder removed at the end of the test, and the shared inputs.
#pragma once

#include <filesystem>
#include <string>

namespace vantrel::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Writes bytes to a file, creating its folders.
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

// The folder of the real replay files: $VANTREL_SHARED_DIR/replays, else ../shared/replays
// beside the source tree, else /work/shared/replays. Empty when none exists.
std::filesystem::path real_replays_dir();
// The key those files were enciphered with.
inline constexpr const char* kRealReplayKey = "DE72BEA0DE04BEB1DEFEBEEFDEADBEEF";

}  // namespace vantrel::testing
