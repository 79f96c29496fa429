// Saving into Downloads in process: the numbered names, concurrent saves of one name, a write
// failing part-way, the end of the free-name search, and random header names that never land
// outside the folder. The backup: a copy that reads back whole, and the failures that keep an
// older backup and remove only the file they began.
#include "core/status/downloads.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/status/backup.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/sql_battles.h"
#include "tests/support/temp_dir.h"

namespace vantrel::status {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Downloads inside a folder of the test's own ($USERPROFILE) for the object's lifetime.
class ScopedProfile {
 public:
  ScopedProfile() { setenv("USERPROFILE", dir_.str().c_str(), 1); }
  ~ScopedProfile() { unsetenv("USERPROFILE"); }
  ScopedProfile(const ScopedProfile&) = delete;
  ScopedProfile& operator=(const ScopedProfile&) = delete;
  fs::path downloads() const { return dir_ / "Downloads"; }
  const fs::path& root() const { return dir_.path(); }

 private:
  TempDir dir_;
};

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(DownloadNames, CleanedAndNumberedAtTheLastDot) {
  struct Case {
    std::string name, cleaned, first_numbered;
  };
  const std::vector<Case> cases = {
      {"report.final.pdf", "report.final.pdf", "report.final (1).pdf"},
      {"notes", "notes", "notes (1)"},
      {"", "", " (1)"},
      {".", ".", " (1)."},
      {"..", "..", ". (1)."},
      {"a<b>c:d\"e/f\\g|h?i*j.png", "a_b_c_d_e_f_g_h_i_j.png", "a_b_c_d_e_f_g_h_i_j (1).png"},
      {std::string("x\0y\n\x7f.txt", 9), "x_y__.txt", "x_y__ (1).txt"},
      {"Tiger 131 \xe2\x80\x94 \xc3\xbc.png", "Tiger 131 \xe2\x80\x94 \xc3\xbc.png",
       "Tiger 131 \xe2\x80\x94 \xc3\xbc (1).png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clean_download_name(c.name), c.cleaned) << c.name;
    EXPECT_EQ(numbered_download_name(c.cleaned, 1), c.first_numbered) << c.name;
  }
  EXPECT_EQ(download_name_from_header(std::nullopt), "vantrel-file");
  EXPECT_EQ(download_name_from_header("caf\xc3\xa9.png"), "vantrel-file");
  EXPECT_EQ(download_name_from_header(""), "");
  EXPECT_EQ(download_name_from_header("a%20b\t.png"), "a b\t.png");
}

TEST(SaveToDownloads, ConcurrentSavesOfOneNameEachGetAFile) {
  ScopedProfile profile;
  constexpr int kSaves = 20;
  std::vector<std::string> paths(kSaves);
  std::vector<std::thread> threads;
  for (int i = 0; i < kSaves; ++i) {
    threads.emplace_back([&, i] {
      const std::string content(1000 + i, static_cast<char>('a' + i));
      auto r = save_to_downloads("chart.png", bytes_of(content));
      paths[i] = r.ok() ? *r : "failed: " + r.error().message();
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> expected = {"chart.png"};
  for (int n = 1; n < kSaves; ++n) expected.insert(numbered_download_name("chart.png", n));
  EXPECT_EQ(names_in(profile.downloads()), expected);
  // Each save answers its own file, holding its own bytes whole.
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), static_cast<std::size_t>(kSaves));
  for (int i = 0; i < kSaves; ++i) {
    EXPECT_EQ(read_file(paths[i]), std::string(1000 + i, static_cast<char>('a' + i))) << paths[i];
  }
}

TEST(SaveToDownloads, FailuresLeaveNoPartialFile) {
  ScopedProfile profile;
  // A full disk part-way: the file it began goes, the name stays free.
  {
    testing::FileSizeLimit limit(1 << 16);
    ASSERT_TRUE(limit.active());
    auto r = save_to_downloads("big.bin", std::vector<std::uint8_t>(1 << 20, 1));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "File too large");
  }
  EXPECT_TRUE(names_in(profile.downloads()).empty());
  // A link under the name is taken, not followed: the save is numbered and the target untouched.
  write_file(profile.root() / "target.txt", "kept");
  fs::create_symlink(profile.root() / "target.txt", profile.downloads() / "a.txt");
  fs::create_symlink(profile.root() / "nowhere", profile.downloads() / "a (1).txt");
  auto linked = save_to_downloads("a.txt", bytes_of("new"));
  ASSERT_TRUE(linked.ok());
  EXPECT_EQ(*linked, (profile.downloads() / "a (2).txt").string());
  EXPECT_EQ(read_file(profile.root() / "target.txt"), "kept");
  EXPECT_FALSE(fs::exists(profile.root() / "nowhere"));
  // Downloads cannot be made (a file in its place): the system's reason.
  {
    ScopedProfile blocked;
    write_file(blocked.downloads(), "a file");
    auto r = save_to_downloads("x.png", bytes_of("x"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Not a directory");
  }
}

TEST(SaveToDownloads, TheFreeNameSearchEndsClearly) {
  ScopedProfile profile;
  fs::create_directories(profile.downloads());
  write_file(profile.downloads() / "n.txt", "");
  for (int n = 1; n <= kMaxDownloadNumber; ++n)
    write_file(profile.downloads() / numbered_download_name("n.txt", n), "");
  auto r = save_to_downloads("n.txt", bytes_of("x"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            profile.downloads().string() + " already holds n.txt and its numbered names up to (10000)");
  EXPECT_EQ(names_in(profile.downloads()).size(), static_cast<std::size_t>(kMaxDownloadNumber) + 1);
}

// Header values of every shape, decoded as a raw save decodes them: each save lands directly in
// Downloads, under a name that is one path component.
TEST(SaveToDownloads, RandomHeaderNamesStayInDownloads) {
  ScopedProfile profile;
  std::mt19937 rng(19108);
  const std::vector<std::string> pieces = {"%", "%2F", "%5C", "%00",  "%0A", "%2E", ".",      "..", "/",    "\\",
                                           ":", "a",   "%+F", "%FF",  "%E2", "%zz", "%2E%2E", "*",  "?",    "|",
                                           "<", " ",   "\t",  "\xc3", "%7F", "%25", "%3A",    "x",  ".png", "%C3%BC"};
  for (int i = 0; i < 3000; ++i) {
    std::string header;
    const int n = std::uniform_int_distribution<int>(0, 6)(rng);
    for (int k = 0; k < n; ++k) header += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
    auto r = save_to_downloads(download_name_from_header(header), bytes_of("x"));
    ASSERT_TRUE(r.ok()) << header << ": " << r.error().message();
    EXPECT_EQ(fs::path(*r).parent_path(), profile.downloads()) << header;
  }
  for (const auto& e : fs::recursive_directory_iterator(profile.root())) {
    if (e.path() == profile.downloads()) continue;
    EXPECT_EQ(e.path().parent_path(), profile.downloads()) << e.path();
    EXPECT_TRUE(e.is_regular_file()) << e.path();
  }
  EXPECT_EQ(names_in(profile.downloads()).size(), 3000u);
}

TEST(DatabaseBackup, ACopyThatReadsBackAndFailuresThatKeepOlderFiles) {
  EXPECT_EQ(backup_file_name(1741176000), "vantrel-backup-20250305-1200.db");  // TZ=UTC in the tests
  testing::FixtureDb f;
  f.battle({.arena_id = "1"});
  f.battle({.arena_id = "2"});
  const fs::path folder = fs::path(f.path()).parent_path();
  const fs::path target = folder / "copy.db";
  ASSERT_TRUE(backup_database(f.conn(), target).ok());
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the user's history is readable by the user alone";
  {
    auto copy = db::Connection::open_raw(target.string());
    ASSERT_TRUE(copy.ok());
    EXPECT_EQ((*copy)->query_row("PRAGMA integrity_check")->value().text(0), "ok");
    EXPECT_EQ((*copy)->query_row("SELECT count(*) FROM battles")->value().i64(0), 2);
    EXPECT_EQ((*copy)->query_row("PRAGMA journal_mode")->value().text(0), "delete");
  }
  // A target that exists: the engine's message, and the older file as it was.
  const std::string first = read_file(target);
  f.battle({.arena_id = "3"});
  const Status again = backup_database(f.conn(), target);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "output file already exists");
  EXPECT_EQ(read_file(target), first);
  // A copy failing part-way (a full disk): the file it began goes.
  const fs::path cut = folder / "cut.db";
  {
    testing::FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.active());
    EXPECT_FALSE(backup_database(f.conn(), cut).ok());
  }
  EXPECT_FALSE(fs::exists(cut));
  EXPECT_FALSE(fs::exists(folder / "cut.db-journal"));
  // The copy is a file of its own, with no log beside it, taken while the database is in use.
  EXPECT_FALSE(fs::exists(folder / "copy.db-wal"));
  // A folder that does not exist: the system's reason, nothing made.
  const Status nowhere = backup_database(f.conn(), folder / "none" / "x.db");
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.error().message(),
            "cannot create " + (folder / "none" / "x.db").string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(folder / "none"));
}

// A history of many pages: the copy's writes are gathered, so what the last of them leaves
// behind, and a disk that fills between two gathered writes, must still show.
TEST(DatabaseBackup, AManyPagedHistoryIsCopiedWholeAndAFullDiskPartWayFailsIt) {
  testing::FixtureDb f;
  for (int i = 1; i <= 40; ++i) f.battle({.arena_id = std::to_string(i)});
  // Pages that follow each other and pages that do not (the index), about 1.2 MB in all.
  ASSERT_TRUE(f.conn()
                  .exec_batch("CREATE TABLE filler(n INTEGER PRIMARY KEY, x BLOB); CREATE INDEX filler_x ON filler(x);"
                              "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 300) "
                              "INSERT INTO filler SELECT n, randomblob(1500 + n) FROM k")
                  .ok());
  const std::string want =
      f.conn().query_row("SELECT group_concat(hex(substr(x, 1, 8)) || length(x), ',') FROM filler")->value().text(0);
  const fs::path folder = fs::path(f.path()).parent_path();
  const fs::path whole = folder / "whole.db";
  ASSERT_TRUE(backup_database(f.conn(), whole).ok());
  {
    auto copy = db::Connection::open_raw(whole.string());
    ASSERT_TRUE(copy.ok());
    EXPECT_EQ((*copy)->query_row("PRAGMA integrity_check")->value().text(0), "ok");
    EXPECT_EQ((*copy)->query_row("SELECT count(*) FROM battles")->value().i64(0), 40);
    EXPECT_EQ(
        (*copy)->query_row("SELECT group_concat(hex(substr(x, 1, 8)) || length(x), ',') FROM filler")->value().text(0),
        want);
  }
  const std::int64_t pages = f.conn().query_row("PRAGMA page_count")->value().i64(0);
  EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(whole)), pages * 4096);
  // The disk fills between two gathered writes, and within the last one.
  for (std::size_t limit : {std::size_t{100'000}, static_cast<std::size_t>(pages * 4096 - 1000)}) {
    const fs::path cut = folder / "cut.db";
    {
      testing::FileSizeLimit size_limit(limit);
      ASSERT_TRUE(size_limit.active());
      EXPECT_FALSE(backup_database(f.conn(), cut).ok()) << limit;
    }
    EXPECT_FALSE(fs::exists(cut)) << limit;
  }
}

}  // namespace
}  // namespace vantrel::status
