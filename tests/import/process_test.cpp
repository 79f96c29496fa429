/*
 * Launches shell scripts in place of the game through start_game_client and compares the working
 * folder and arguments they record with the expected ones. The fixture points PATH at its own
 * empty bin folder, so wine is found only where a test puts a script of that name there. The
 * launched script writes its record on its own time, so the tests poll for it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/platform/process.h"
#include "tests/support/temp_dir.h"

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A stand-in program (shell built-ins only, PATH is the test's): writes its working folder,
// argument count and arguments, one a line, then "end".
void write_recorder(const fs::path& path, const fs::path& out) {
  testing::write_file(path, "#!/bin/sh\n{ pwd; echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; echo end; } > '" +
                                out.string() + "'\n");
  ::chmod(path.c_str(), 0755);
}

// What the stand-in wrote, without the closing "end".
std::string wait_for(const fs::path& path) {
  for (int i = 0; i < 500; ++i) {
    if (fs::exists(path)) {
      std::string text = testing::read_file(path);
      // The shell creates the file before the script has finished writing, so existence alone
      // could give a partial record; the last four bytes must be "end\n".
      if (text.size() >= 4 && text.compare(text.size() - 4, 4, "end\n") == 0) return text.substr(0, text.size() - 4);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // After 500 polls 10 ms apart, at least five seconds, the empty result fails the caller's
  // comparison.
  return {};
}

class Process : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* p = std::getenv("PATH");
    // getenv gives null for an unset variable, which std::string must not be built from.
    saved_path_ = p ? p : "";
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "game");
    setenv("PATH", (dir / "bin").c_str(), 1);
  }
  void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }
  TempDir dir;
  std::string saved_path_;
};

TEST_F(Process, StartsTheGameWithTheReplayAsItsOneArgument) {
  const fs::path exe = dir / "game" / "WorldOfTanks.exe";
  write_recorder(exe, dir / "out.txt");
  // A shell would split or expand this name; the recorded count of 1 shows it arrived whole.
  const std::string replay = "/replays/a b; $(rm -rf x) 'c'.wotreplay";
  ASSERT_TRUE(start_game_client(exe, replay, dir / "game").ok());
  EXPECT_EQ(wait_for(dir / "out.txt"), (dir / "game").string() + "\n1\n" + replay + "\n");
}

TEST_F(Process, AnExeRunsThroughWineWhenItIsOnThePath) {
  const fs::path exe = dir / "game" / "WorldOfTanks.exe";
  write_recorder(exe, dir / "direct.txt");
  write_recorder(dir / "bin" / "wine", dir / "wine.txt");
  ASSERT_TRUE(start_game_client(exe, "/r/x.wotreplay", dir / "game").ok());
  EXPECT_EQ(wait_for(dir / "wine.txt"), (dir / "game").string() + "\n2\n" + exe.string() + "\n/r/x.wotreplay\n");
  EXPECT_FALSE(fs::exists(dir / "direct.txt"));
}

TEST_F(Process, AFailedStartAnswersTheSystemsMessage) {
  auto st = start_game_client(dir / "game" / "missing.exe", "/r/x.wotreplay", dir / "game");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "No such file or directory");
  // The file exists but mode 0644 has no execute bit, so the error differs from the missing
  // file's.
  testing::write_file(dir / "game" / "plain.exe", "not a program");
  ::chmod((dir / "game" / "plain.exe").c_str(), 0644);
  st = start_game_client(dir / "game" / "plain.exe", "/r/x.wotreplay", dir / "game");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "Permission denied");
}

}  // namespace
}  // namespace vantrel::platform
