/*
 * These tests cover the text clean-up applied to log messages and the log file itself: its place,
 * permissions, rotation and behaviour when it cannot be written. The clean-up is tested as a plain
 * function, without a file. The file tests share a fixture that points XDG_STATE_HOME at a fresh
 * temporary folder before anything is logged, then read back what log_warning left there.
 */
#include "core/platform/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class StateHome : public ::testing::Test {
 protected:
  void SetUp() override {
    install_log_writer();  // no journal here: the lines go to the file alone, not to stderr
    setenv("XDG_STATE_HOME", dir.str().c_str(), 1);
  }
  void TearDown() override { unsetenv("XDG_STATE_HOME"); }
  // Spelled out here independently of log_file_path(), so that the two can be compared.
  fs::path file() const { return dir / "vantrel" / "vantrel.log"; }
  TempDir dir;
};

TEST(LogText, DropsUrlQueriesSecretsAndLineBreaks) {
  // Each line-break character becomes one space, so "\r\n" leaves two. A query is cut together
  // with its fragment, but only in http and https addresses.
  struct Case {
    std::string message;
    std::string logged;
  } cases[] = {
      {"GET https://api.example.net/wot/account/?application_id=abc&x=1 failed",
       "GET https://api.example.net/wot/account/ failed"},
      {"'http://127.0.0.1:8080/p?key=k#frag' refused", "'http://127.0.0.1:8080/p' refused"},
      {"ftp://host/a?b stays, so does a?b", "ftp://host/a?b stays, so does a?b"},
      {"first\nsecond\r\nthird", "first second  third"},
      {"the key s3cr3t was refused (s3cr3t)", "the key *** was refused (***)"},
      {"https://h/x?a=1 and https://h/y?b=2", "https://h/x and https://h/y"},
  };
  for (const auto& c : cases) EXPECT_EQ(log_safe_text(c.message, {"s3cr3t", ""}), c.logged) << c.message;
  // Cut to the limit, never inside a character.
  std::string two_byte;
  for (std::size_t i = 0; i < kLogMessageLimit; ++i) two_byte += "\xc3\xa9";
  EXPECT_EQ(log_safe_text(std::string(kLogMessageLimit + 10, 'x')).size(), kLogMessageLimit);
  // The leading "a" puts the two-byte characters at odd offsets, so an even limit falls inside
  // one. With a limit of 10, "a" and four characters make 9 bytes, and a fifth would need 11.
  const std::string cut = log_safe_text("a" + two_byte);
  EXPECT_EQ(cut.size(), kLogMessageLimit - 1);  // "a" and whole two-byte characters
}

TEST_F(StateHome, LinesGoToAPrivateFileThatRotatesIntoTwoOfOneMebibyte) {
  log_warning("start-up", "open database: unable to open database file");
  ASSERT_EQ(log_file_path(), file());
  const std::string first = testing::read_file(file());
  ASSERT_EQ(first.back(), '\n');
  EXPECT_NE(first.find(" WARNING start-up: open database: unable to open database file\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the log's folder";

  // About 3 MiB of lines: only the last two files' worth is kept, each within the limit.
  const std::string filler(1000, 'x');
  // The filler alone is 3.2 million bytes, more than two files of one mebibyte hold, so an older
  // file has to be replaced along the way.
  for (int i = 0; i < 3200; ++i) log_warning("auto-import", std::to_string(i) + " " + filler);
  fs::path older = file();
  // Appends to the file name, giving "vantrel.log.1"; the / operator would add a path component
  // instead.
  older += ".1";
  ASSERT_TRUE(fs::exists(older));
  EXPECT_LE(fs::file_size(file()), kLogFileLimit);
  EXPECT_LE(fs::file_size(older), kLogFileLimit);
  // A line here is well under 2000 bytes, so the file must have been rotated only when it was
  // nearly full.
  EXPECT_GT(fs::file_size(older), kLogFileLimit - 2000);
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(file().parent_path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2u);
  const std::string newest = testing::read_file(file());
  EXPECT_NE(newest.find("auto-import: 3199 "), std::string::npos);
  EXPECT_EQ(testing::read_file(older).find("start-up:"), std::string::npos);  // rotated away
}

TEST_F(StateHome, AnOpenLogFolderOfAnOlderVersionIsNarrowed) {
  fs::create_directories(file().parent_path());
  // Set explicitly because the mode of a newly created folder depends on the umask.
  ASSERT_EQ(::chmod(file().parent_path().c_str(), 0755), 0);
  log_warning("start-up", "a line");
  struct stat st {};
  ASSERT_EQ(::stat(file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::exists(file()));
}

TEST_F(StateHome, ALogThatCannotBeWrittenIsSkipped) {
  testing::write_file(dir / "vantrel", "a file where the folder should be");
  log_warning("start-up", "nothing to write to");  // no failure, no crash
  // The obstructing file must survive, not be replaced by a folder.
  EXPECT_TRUE(fs::is_regular_file(dir / "vantrel"));
}

}  // namespace
}  // namespace vantrel::platform
