/*
 * Replaces files in a real temporary folder and checks that a successful write leaves exactly the
 * new contents, while a failed one leaves what stood there before. Both tests list the folder as
 * well as looking at the target, because a leftover temporary would show up only as an extra name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/util/file.h"
#include "tests/support/temp_dir.h"

namespace vantrel {
namespace {

// Directory iteration has no defined order, so comparing the result with a fixed list works only
// while a single name is expected.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

TEST(WriteFileReplacing, ReplacesTheWholeFileAndLeavesNoTemporary) {
  testing::TempDir dir;
  const auto path = dir / "list.json";
  // The long text goes first: if the second write merely overwrote the start, 99,995 old bytes
  // would still follow "short".
  ASSERT_TRUE(write_file_replacing(path, std::string(100000, 'a')).ok());
  ASSERT_TRUE(write_file_replacing(path, "short").ok());
  auto back = read_whole_file(path);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, "short");
  ASSERT_TRUE(write_file_replacing(path, "").ok());
  EXPECT_EQ(*read_whole_file(path), "");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"list.json"});
}

TEST(WriteFileReplacing, FailureKeepsTheOldFileAndRemovesTheTemporary) {
  testing::TempDir dir;
  // A folder in the target's place cannot be renamed over: the write fails after the temporary
  // was written, and that temporary must go.
  std::filesystem::create_directory(dir / "taken");
  auto st = write_file_replacing(dir / "taken", "new");
  ASSERT_FALSE(st.ok());
  EXPECT_FALSE(st.error().message().empty());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "taken"));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken"});

  auto missing = write_file_replacing(dir / "no such folder" / "a.json", "x");
  EXPECT_FALSE(missing.ok());
}

}  // namespace
}  // namespace vantrel
