// Test fixtures: a temporary folder removed at the end of the test, and the shared inputs.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// Points the data folder ($APPDATA/Vantrel, with the inbox and the game folder) at a temporary
// folder for the object's lifetime.
class ScopedAppData {
 public:
  ScopedAppData() {
    const char* old = std::getenv("APPDATA");
    if (old) old_ = old;
    setenv("APPDATA", dir_.str().c_str(), 1);
  }
  ~ScopedAppData() {
    if (old_) {
      setenv("APPDATA", old_->c_str(), 1);
    } else {
      unsetenv("APPDATA");
    }
  }
  ScopedAppData(const ScopedAppData&) = delete;
  ScopedAppData& operator=(const ScopedAppData&) = delete;
  std::filesystem::path data() const { return dir_ / "Vantrel"; }
  std::filesystem::path inbox() const { return data() / "inbox"; }

 private:
  TempDir dir_;
  std::optional<std::string> old_;
};

// Writes bytes to a file, creating its folders.
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

// The folder of the real replay files: $VANTREL_SHARED_DIR/replays when that variable is set, else
// ../shared/replays beside the source tree. Empty when it does not exist; under CI=true a missing
// folder also fails the calling test with a message naming the folder, so a run can never pass
// without reading the real replays.
std::filesystem::path real_replays_dir();
// The folder real_replays_dir() looks for, whether or not it exists.
std::filesystem::path expected_real_replays_dir();
// What a test that needs the real replays says when it skips: the folder and how to get it.
std::string real_replays_skip_reason();
// The real replay files of older clients (0.9.15 and 1.9): replays-older beside replays.
std::filesystem::path older_replays_dir();
// The real replay files of the oldest and odd layouts (2012 to 2019): replays-wide beside replays.
std::filesystem::path wide_replays_dir();
// The ".wotreplay" files of real_replays_dir(), sorted by path; empty when there are none.
std::vector<std::filesystem::path> real_replay_files();
// The key those files were enciphered with.
inline constexpr const char* kRealReplayKey = "DE72BEA0DE04BEB1DEFEBEEFDEADBEEF";

}  // namespace vantrel::testing
