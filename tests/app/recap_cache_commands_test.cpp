// The video cache's commands through vantrel-invoke on a fresh HOME: a save with its raw body and
// "x-name" header replacing its period's renders, the list, the bytes read back unchanged, and
// the saves and reads that fail.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/util/json.h"
#include "tests/app/invoke_home.h"
#include "tests/support/invoke.h"
#include "tests/support/temp_dir.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::Outcome;
using testing::read_file;
using testing::write_file;

// Saves, lists and reads rendered videos through the tool and compares the cache folder before and
// after each step. A save sends its bytes from a body file and its name in a header, and both go
// through the save helper; reading and listing take ordinary JSON arguments. The calls of a test
// share one home, so each sees the files the earlier ones left. Failing calls are judged by exit
// code, message and unchanged folder contents together.
class RecapCacheCommands : public testing::InvokeHome {
 protected:
  // The cache folder of a HOME without APPDATA or XDG_DATA_HOME.
  fs::path cache() const { return home / ".local/share/Vantrel/recaps"; }
  // The header value is passed on as given, so a test can hand in a percent-encoded name. The body
  // file lies in io, outside the cache, and never shows up in names.
  Outcome save(const std::string& header, const std::string& bytes) {
    const fs::path body = io / "body";
    write_file(body, bytes);
    return run({"--body", body.string(), "--header", "x-name=" + header, "recap_cache_save"});
  }
  // A set, because a directory is walked in no fixed order. Subfolders are included, which the
  // failed save below needs to see its ".part" folder.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(cache())) out.insert(e.path().filename().string());
    return out;
  }
};

TEST_F(RecapCacheCommands, ASaveReplacesItsPeriodsRendersAndKeepsTheRest) {
  fs::create_directories(cache());
  // Three of the five belong to the day 2025-03-05: "-10", "-10-3d" and "-12". The other day and
  // the week starting 2025-03-03 are separate periods and have to survive.
  for (const char* n : {"day-2025-03-05-10.mp4", "day-2025-03-05-10-3d.mp4", "day-2025-03-05-12.mp4",
                        "day-2025-03-06-12.mp4", "week-2025-03-03-41.mp4"}) {
    // Each file holds its own name after "old ", which tells old contents from new and fixes the
    // sizes listed later: 4 + 21 = 25 bytes for a day and 4 + 22 = 26 for the week.
    write_file(cache() / n, std::string("old ") + n);
  }
  // Every byte value, a NUL and a line break among them: the back end never looks inside.
  std::string video;
  // 31 is odd, so any 256 steps in a row give each byte value once, and 4096 bytes go through them
  // all 16 times. The first values are 7, 38 and 69.
  for (int i = 0; i < 4096; ++i) video += static_cast<char>((i * 31 + 7) & 255);
  // The "%2D" has to be decoded to "-" before the name is checked and used for the file.
  const Outcome r = save("day%2D2025-03-05-12.mp4", video);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "null\n");
  EXPECT_EQ(names(),
            (std::set<std::string>{"day-2025-03-05-12.mp4", "day-2025-03-06-12.mp4", "week-2025-03-03-41.mp4"}));
  EXPECT_EQ(read_file(cache() / "day-2025-03-05-12.mp4"), video);
  EXPECT_EQ(read_file(cache() / "day-2025-03-06-12.mp4"), "old day-2025-03-06-12.mp4");

  // Read back as the raw reply, unchanged.
  const Outcome back = run({"recap_cache_read", R"({"name":"day-2025-03-05-12.mp4"})"});
  ASSERT_EQ(back.exit_code, 0) << back.err;
  // The reply is exactly the file's bytes, with no JSON around them and no line break at the end,
  // unlike the "null" line that answers a save.
  EXPECT_EQ(back.out, video);

  // The list names the three, with their sizes.
  const Json list = call({"recap_cache_list"});
  ASSERT_TRUE(list.is_array());
  std::set<std::pair<std::string, std::uint64_t>> listed;
  for (const Json& v : list) listed.emplace(v["name"].get<std::string>(), v["size"].get<std::uint64_t>());
  EXPECT_EQ(listed, (std::set<std::pair<std::string, std::uint64_t>>{{"day-2025-03-05-12.mp4", video.size()},
                                                                     {"day-2025-03-06-12.mp4", 25},
                                                                     {"week-2025-03-03-41.mp4", 26}}));
}

TEST_F(RecapCacheCommands, TheListShowsOnlyVideos) {
  // A fresh HOME: the folder does not exist yet and the list makes it.
  EXPECT_EQ(call({"recap_cache_list"}), Json::array());
  EXPECT_TRUE(fs::is_directory(cache()));
  write_file(cache() / "a.mp4", "0123456789");
  write_file(cache() / "b.part", "half");
  write_file(cache() / "c.MP4", "upper");
  // The extension is matched with its case, so "c.MP4" is left out just as the unfinished "b.part"
  // is.
  EXPECT_EQ(call({"recap_cache_list"}), R"([{"name":"a.mp4","size":10}])"_json);
}

TEST_F(RecapCacheCommands, RefusedAndFailedCallsChangeNothing) {
  fs::create_directories(cache());
  write_file(cache() / "day-2025-03-05-10.mp4", "older");
  write_file(cache() / "day-2025-03-05-12.mp4", "current");
  // Every refused call is compared with this list, so neither a new file nor a missing one goes
  // unnoticed.
  const std::set<std::string> before = names();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* error;
  };
  const fs::path body = io / "clip";
  write_file(body, "bytes");
  // The names are judged after decoding: "..%2F" becomes "../" and "%0A" a line break, and both
  // are refused. A read of "x.MP4" fails on the name itself, while a well-formed name without a
  // file gets as far as the file system and returns its error.
  const std::vector<Case> cases = {
      {"a JSON body", {"recap_cache_save", R"({"name":"day-2025-03-05-11.mp4"})"}, "expected raw bytes"},
      {"no header", {"--body", body.string(), "recap_cache_save"}, "bad recap name"},
      {"a name outside the folder",
       {"--body", body.string(), "--header", "x-name=..%2Fday-2025-03-05-1.mp4", "recap_cache_save"},
       "bad recap name"},
      {"a byte past ASCII in the header",
       {"--body", body.string(), "--header", "x-name=day-2025-03-05-\xc3\xbc.mp4", "recap_cache_save"},
       "bad recap name"},
      {"a decoded line break",
       {"--body", body.string(), "--header", "x-name=day-2025-03-05-1%0A.mp4", "recap_cache_save"},
       "bad recap name"},
      {"read of a bad name", {"recap_cache_read", R"({"name":"x.MP4"})"}, "bad recap name"},
      {"read of no file", {"recap_cache_read", R"({"name":"day-2025-03-05-11.mp4"})"}, "No such file or directory"},
      {"read without a name",
       {"recap_cache_read", "{}"},
       "invalid args `name` for command `recap_cache_read`: command recap_cache_read missing required key name"},
  };
  for (const Case& c : cases) {
    const Outcome r = run(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.what << ": " << r.out;
    EXPECT_EQ(testing::error_line(r), c.error) << c.what;
    EXPECT_EQ(names(), before) << c.what;
  }
  // The .part cannot be written (a folder of that name): the save fails and removes nothing.
  fs::create_directories(cache() / "day-2025-03-05-12.part");
  // The older "-10" render is of the same period and would go in a successful save. It is still
  // there afterwards, so old renders are removed only once the new bytes have been written.
  const Outcome r = save("day-2025-03-05-12.mp4", "new");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(testing::error_line(r), "Is a directory");
  EXPECT_EQ(names(),
            (std::set<std::string>{"day-2025-03-05-10.mp4", "day-2025-03-05-12.mp4", "day-2025-03-05-12.part"}));
  EXPECT_EQ(read_file(cache() / "day-2025-03-05-12.mp4"), "current");
  EXPECT_EQ(read_file(cache() / "day-2025-03-05-10.mp4"), "older");
}

TEST_F(RecapCacheCommands, TheToolRefusesMalformedOptions) {
  write_file(io / "body", "x");
  // In order: a header without "=", a header with an empty name, an option without its value, a
  // body file that does not exist, a body together with JSON arguments, and no command at all.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--header", "x-name", "recap_cache_save"},
        std::vector<std::string>{"--header", "=v", "recap_cache_save"},
        std::vector<std::string>{"recap_cache_save", "--body"},
        std::vector<std::string>{"--body", (io / "none").string(), "recap_cache_save"},
        std::vector<std::string>{"--body", (io / "body").string(), "recap_cache_save", "{}"},
        std::vector<std::string>{}}) {
    const Outcome r = run(args);
    // Exit code 2 is the tool's own refusal of its command line; a command that ran and failed
    // gives 1.
    EXPECT_EQ(r.exit_code, 2) << testing::error_line(r);
  }
  // No cache folder has appeared, so none of these calls got as far as storing a video.
  EXPECT_FALSE(fs::exists(cache()));
}

}  // namespace
}  // namespace vantrel
