// The bounded whole-file reader, the JSON limits and the lock file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>

#include "core/util/file.h"
#include "core/util/json.h"
#include "tests/support/temp_dir.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

TEST(BoundedRead, OnlyRegularFilesUpToTheLimitAndNothingWaits) {
  TempDir dir;
  write_file(dir / "ten", "0123456789");
  // This device never reaches an end, so a reader that went on until end of file would not return.
  fs::create_symlink("/dev/zero", dir / "zero");
  // A plain blocking open of a FIFO for reading waits until a writer appears, and there is none
  // here.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The two links point at each other, so resolving either one fails. A link may be created before
  // its target exists.
  fs::create_symlink(dir / "loop2", dir / "loop1");
  fs::create_symlink(dir / "loop1", dir / "loop2");
  fs::create_directory(dir / "folder");
  {
    const int fd = ::open((dir / "sparse").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Setting the length gives a 3 GiB file without writing any data. The shift is done in off_t
    // because 3 << 30 does not fit in a 32-bit int.
    ASSERT_EQ(::ftruncate(fd, off_t{3} << 30), 0);
    ::close(fd);
  }
  struct Case {
    const char* name;
    std::size_t limit;
    // Holds the expected contents when ok is true, otherwise the exact error message.
    const char* bytes_or_error;
    bool ok;
  };
  // The limit is inclusive: ten bytes pass with a limit of 10 and fail with 9.
  const std::vector<Case> cases = {
      {"ten", 10, "0123456789", true},
      {"ten", 11, "0123456789", true},
      {"ten", 9, "larger than 9 bytes", false},
      {"zero", kDefaultReadLimit, "not a regular file", false},
      {"fifo", kDefaultReadLimit, "not a regular file", false},
      {"loop1", kDefaultReadLimit, "Too many levels of symbolic links", false},
      {"folder", kDefaultReadLimit, "Is a directory", false},
      {"missing", kDefaultReadLimit, "No such file or directory", false},
      {"sparse", std::size_t{256} << 20, "larger than 256 MiB", false},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto read = read_whole_file(dir / c.name, c.limit);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
    // This has to stop the test on a mismatch, since the next line takes the value or the error
    // according to c.ok.
    ASSERT_EQ(read.ok(), c.ok) << c.name;
    EXPECT_EQ(c.ok ? *read : read.error().message(), c.bytes_or_error) << c.name;
  }
  // Into one buffer, one file after another: each read gives the file alone, whatever the buffer
  // held before, and the same errors.
  std::string buffer(1000, '#');
  for (const Case& c : cases) {
    // The second case finds the same ten bytes already in the buffer, so a reader that appended
    // would end up with twenty.
    auto read = read_whole_file_into(dir / c.name, c.limit, buffer);
    ASSERT_EQ(read.ok(), c.ok) << c.name;
    EXPECT_EQ(c.ok ? buffer : read.error().message(), c.bytes_or_error) << c.name;
  }
}

// A size is given in MiB or KiB when it comes out whole, as 65,536 bytes do at 64 KiB; 1000 is
// less than one KiB and stays in bytes.
TEST(BoundedRead, LimitTexts) {
  EXPECT_EQ(limit_text(std::size_t{16} << 20), "16 MiB");
  EXPECT_EQ(limit_text(64 * 1024), "64 KiB");
  EXPECT_EQ(limit_text(1000), "1000 bytes");
}

TEST(JsonLimits, DepthAndSizeOfTextsAndOfBuiltValues) {
  // With 2 levels and square brackets this gives "[[]]".
  auto nested = [](int levels, char open, char close) {
    return std::string(levels, open) + std::string(levels, close);
  };
  // 512 levels is the deepest text accepted; the first case below goes one deeper.
  EXPECT_TRUE(parse_json(nested(512, '[', ']')).ok());
  struct Case {
    std::string text;
    std::size_t max_bytes;
    // Null means that the text must parse.
    const char* error;
  };
  const std::vector<Case> cases = {
      {nested(513, '[', ']'), kMaxJsonBytes, "JSON is nested more than 512 levels deep"},
      {nested(100000, '[', ']'), kMaxJsonBytes, "JSON is nested more than 512 levels deep"},
      // Brackets inside strings do not count.
      {"[\"" + std::string(1000, '[') + "\"]", kMaxJsonBytes, nullptr},
      {"\"" + std::string(100, 'a') + "\"", 50, "JSON is larger than 50 bytes"},
      {"\"" + std::string(std::size_t{50} << 20, 'a') + "\"", kMaxJsonBytes, "JSON is larger than 16 MiB"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_json(c.text, "JSON", c.max_bytes);
    if (!c.error) {
      // Only the start of the text is printed, as one case is 50 MiB long.
      EXPECT_TRUE(parsed.ok()) << c.text.substr(0, 40);
      continue;
    }
    ASSERT_FALSE(parsed.ok()) << c.text.substr(0, 40);
    EXPECT_EQ(parsed.error().message(), c.error);
  }

  // Values built elsewhere: the same limits, found without recursion.
  Json deep = Json::array();
  // Each round moves the value into a new outer array. A copy would have to walk the whole nesting
  // every time.
  for (int i = 0; i < 100000; ++i) deep = Json::array({std::move(deep)});
  EXPECT_EQ(json_value_over_limits(deep), "nested more than 512 levels deep");
  Json at_limit = Json::array();
  // One array to begin with plus 511 wraps makes exactly 512 levels, which still pass.
  for (int i = 1; i < 512; ++i) at_limit = Json::array({std::move(at_limit)});
  EXPECT_EQ(json_value_over_limits(at_limit), std::nullopt);
  EXPECT_EQ(json_value_over_limits(Json{{"x", std::string(std::size_t{50} << 20, 'a')}}), "larger than 16 MiB");
  EXPECT_EQ(json_value_over_limits(Json{{"x", "small"}}), std::nullopt);
}

TEST(LockFile, OneHolderAtATimeAndReleasedWithTheObject) {
  TempDir dir;
  const fs::path path = dir / "x.lock";
  auto first = FileLock::try_acquire(path);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(first->has_value());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Another open of the same file (as another process would) does not get it.
  auto second = FileLock::try_acquire(path);
  ASSERT_TRUE(second.ok());
  // A lock held elsewhere is a successful result with no value, which keeps it apart from a real
  // failure such as the missing folder at the end.
  EXPECT_FALSE(second->has_value());
  // Destroys the held lock while the file stays in place, so the third attempt shows that release
  // comes with the object and not with the file's removal.
  first->reset();
  auto third = FileLock::try_acquire(path);
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(third->has_value());
  EXPECT_FALSE(FileLock::try_acquire(dir / "no" / "such" / "folder.lock").ok());
}

}  // namespace
}  // namespace vantrel::testing
