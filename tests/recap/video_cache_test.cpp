// The video cache in process: the decoding of the name a save's header carries and which names
// the cache takes, random header values that never reach outside the folder, which renders a
// save replaces, and saves that fail (a full disk, a planted link, a folder in the way) without
// losing a video.
#include "core/recap/video_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/util/text.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"

namespace vantrel::recap {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedAppData;
using testing::write_file;

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// The names in the cache folder, as a set.
std::set<std::string> folder_names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(RecapVideoNames, HeaderValuesDecodeAndTheCacheTakesOnlyItsNames) {
  ScopedAppData data;
  const fs::path dir = data.data() / "recaps";
  struct Case {
    std::string header;
    std::string decoded;
    bool accepted;
  };
  const std::vector<Case> cases = {
      // The decoding on its own (the names do not end in .mp4).
      {"day%2D2025", "day-2025", false},
      {"%41%4a", "AJ", false},
      {"%E2%80%93", "\xe2\x80\x93", false},  // the en dash
      {"%FF", "\xef\xbf\xbd", false},        // no UTF-8 on its own: U+FFFD
      {"%+4", "\x04", false},                // a sign before one digit
      {"100%", "100%", false},
      {"%zz", "%zz", false},
      {"%4", "%4", false},
      {"%%41", "%A", false},
      {"%-4x", "%-4x", false},
      // Names the cache takes.
      {"day-2025-03-05-12.mp4", "day-2025-03-05-12.mp4", true},
      {"day%2D2025-03-05-12.mp4", "day-2025-03-05-12.mp4", true},
      {"intro-1234-0.mp4", "intro-1234-0.mp4", true},
      {".mp4", ".mp4", true},
      {"week-2025-03-03-41-3d.mp4", "week-2025-03-03-41-3d.mp4", true},
      {"%C3%BC%20a.mp4", "\xc3\xbc a.mp4", true},
      {"a.b.mp4", "a.b.mp4", true},
      // Names it refuses.
      {"", "", false},
      {"..%2Fx.mp4", "../x.mp4", false},
      {"sub%2Fx.mp4", "sub/x.mp4", false},
      {"sub%5Cx.mp4", "sub\\x.mp4", false},
      {"C%3Ax.mp4", "C:x.mp4", false},
      {"a..b.mp4", "a..b.mp4", false},
      {"x.MP4", "x.MP4", false},
      {"x.mp4.part", "x.mp4.part", false},
      {"x.mp", "x.mp", false},
      {"mp4", "mp4", false},
      {"x%00.mp4", std::string("x\0.mp4", 6), false},  // a NUL would cut the path short
      {"x%0A.mp4", "x\n.mp4", false},
      {"x%7F.mp4", "x\x7f.mp4", false},
      {"x\t.mp4", "x\t.mp4", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percent_decode_name(c.header), c.decoded) << c.header;
    EXPECT_EQ(recap_name_from_header(c.header), c.decoded) << c.header;
    const auto path = recap_cache_path(c.decoded);
    EXPECT_EQ(path.ok(), c.accepted) << c.header;
    if (path.ok()) {
      EXPECT_EQ(*path, dir / c.decoded) << "the name is used as it stands";
    } else {
      EXPECT_EQ(path.error().message(), "bad recap name") << c.header;
    }
  }
  // A header that is missing, or holds other than visible ASCII and tabs, gives the empty name.
  EXPECT_EQ(recap_name_from_header(std::nullopt), "");
  EXPECT_EQ(recap_name_from_header("d\xc3\xbc.mp4"), "");
  EXPECT_EQ(recap_name_from_header("d\n.mp4"), "");
  EXPECT_TRUE(fs::is_directory(dir)) << "the folder is made when a path is asked for";
}

// Header values of every shape: percent escapes (NUL, "/", "." and ".." among them), separators,
// bytes past ASCII. Whatever they decode to, a save lands in the cache folder or is refused.
TEST(RecapVideoNames, RandomHeadersNeverReachOutsideTheFolder) {
  ScopedAppData data;
  const fs::path root = data.data().parent_path();
  const fs::path dir = data.data() / "recaps";
  std::mt19937 rng(20250305);
  const std::vector<std::string> pieces = {"%",   "%2F",    "%2f", "%5C", "%00", "%0A",  "%2E",  ".",   "..",  "/",
                                           "\\",  ":",      "-",   "a",   "0",   "%+F",  "%FF",  "%E2", "%zz", ".mp4",
                                           "mp4", "%2E%2E", "%3A", " ",   "\t",  "\xc3", "\x7f", "%7F", "%25", "x"};
  int saved = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string header;
    const int n = std::uniform_int_distribution<int>(0, 8)(rng);
    for (int k = 0; k < n; ++k) header += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
    if (rng() % 2) header += rng() % 2 ? ".mp4" : "%2Emp4";
    const std::string name = recap_name_from_header(header);
    const auto path = recap_cache_path(name);
    if (!path.ok()) {
      EXPECT_EQ(path.error().message(), "bad recap name") << header;
      continue;
    }
    EXPECT_EQ(path->parent_path(), dir) << header;
    EXPECT_EQ(path->filename().string(), name) << header;
    const Status s = recap_cache_save(name, bytes_of(header));
    if (s.ok()) ++saved;
  }
  EXPECT_GT(saved, 100);
  // Nothing but the folder itself and the videos directly in it.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const fs::path& p = e.path();
    if (p == data.data() || p == dir) continue;
    EXPECT_EQ(p.parent_path(), dir) << p;
    EXPECT_TRUE(e.is_regular_file()) << p;
    EXPECT_TRUE(ends_with(p.filename().string(), ".mp4")) << p << ": no .part stays";
  }
}

TEST(RecapVideoCache, ASaveReplacesTheRendersOfItsPrefixOnly) {
  ScopedAppData data;
  const fs::path dir = data.data() / "recaps";
  struct Case {
    const char* what;
    std::vector<std::string> before;
    std::string saved;
    std::set<std::string> after;
  };
  const std::vector<Case> cases = {
      {"a 3D render keeps the flat one and other counts",
       {"day-2025-03-05-12.mp4", "day-2025-03-05-10-3d.mp4", "day-2025-03-05-12-3d.mp4", "day-2025-03-05-12-3d.part"},
       "day-2025-03-05-12-3d.mp4",
       {"day-2025-03-05-12.mp4", "day-2025-03-05-10-3d.mp4", "day-2025-03-05-12-3d.mp4"}},
      {"the intro film keeps other battle counts",
       {"intro-1200-0.mp4", "intro-1234-0.mp4", "intro-1234-1.mp4"},
       "intro-1234-0.mp4",
       {"intro-1200-0.mp4", "intro-1234-0.mp4"}},
      {"a name without a dash removes what begins with one",
       {"-a.mp4", "-b.txt", "clip2.mp4", "a-b.mp4"},
       "clip.mp4",
       {"clip.mp4", "clip2.mp4", "a-b.mp4"}},
      {"the name of four bytes is written through .mp4.part", {"x.mp4"}, ".mp4", {".mp4", "x.mp4"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const std::string& n : c.before) write_file(dir / n, "old " + n);
    ASSERT_TRUE(recap_cache_save(c.saved, bytes_of("new")).ok()) << c.what;
    EXPECT_EQ(folder_names(dir), c.after) << c.what;
    EXPECT_EQ(read_file(dir / c.saved), "new") << c.what;
    const auto back = recap_cache_read(c.saved);
    ASSERT_TRUE(back.ok()) << c.what;
    EXPECT_EQ(*back, bytes_of("new")) << c.what;
  }
  // A sub-folder that carries the prefix stays (its removal fails and is ignored).
  fs::create_directories(dir / "day-2025-03-05-9.mp4");
  ASSERT_TRUE(recap_cache_save("day-2025-03-05-11.mp4", bytes_of("v")).ok());
  EXPECT_TRUE(fs::is_directory(dir / "day-2025-03-05-9.mp4"));
  // The list shows regular files only.
  const auto list = recap_cache_list();
  ASSERT_TRUE(list.ok());
  for (const Json& v : *list) EXPECT_NE(v["name"], "day-2025-03-05-9.mp4");
}

TEST(RecapVideoCache, AFailedSaveLosesNoVideo) {
  ScopedAppData data;
  const fs::path dir = data.data() / "recaps";
  fs::create_directories(dir);
  write_file(dir / "day-2025-03-05-12.mp4", "the old render");
  write_file(dir / "day-2025-03-05-10.mp4", "an older one");

  // The disk fills part-way through the .part: it goes, every video stays.
  {
    testing::FileSizeLimit limit(1 << 16);
    ASSERT_TRUE(limit.active());
    const Status s = recap_cache_save("day-2025-03-05-12.mp4", std::vector<std::uint8_t>(1 << 20, 7));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "File too large");
  }
  EXPECT_EQ(folder_names(dir), (std::set<std::string>{"day-2025-03-05-12.mp4", "day-2025-03-05-10.mp4"}));
  EXPECT_EQ(read_file(dir / "day-2025-03-05-12.mp4"), "the old render");

  // A link planted under the .part name is removed, not written through.
  const fs::path outside = data.data() / "outside.txt";
  write_file(outside, "not the cache's");
  fs::create_symlink(outside, dir / "day-2025-03-05-12.part");
  ASSERT_TRUE(recap_cache_save("day-2025-03-05-12.mp4", bytes_of("new")).ok());
  EXPECT_EQ(read_file(outside), "not the cache's");
  EXPECT_EQ(read_file(dir / "day-2025-03-05-12.mp4"), "new");
  EXPECT_EQ(folder_names(dir), (std::set<std::string>{"day-2025-03-05-12.mp4"}));

  // A folder where the video would go: the move fails, its .part goes, the rest stays.
  write_file(dir / "week-2025-03-03-40.mp4", "last week's");
  fs::create_directories(dir / "week-2025-03-03-41.mp4");
  const Status moved = recap_cache_save("week-2025-03-03-41.mp4", bytes_of("x"));
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().message(), "Is a directory");
  EXPECT_FALSE(fs::exists(dir / "week-2025-03-03-41.part"));
  EXPECT_EQ(read_file(dir / "week-2025-03-03-40.mp4"), "last week's");

  // Reading: a missing file gives the system's message, a folder its own.
  EXPECT_EQ(recap_cache_read("none.mp4").error().message(), "No such file or directory");
  EXPECT_EQ(recap_cache_read("week-2025-03-03-41.mp4").error().message(), "Is a directory");
  EXPECT_EQ(recap_cache_read("../x.mp4").error().message(), "bad recap name");
}

}  // namespace
}  // namespace vantrel::recap
