// A game folder with entries that are not what they say: version.xml and packages that are links
// to /dev/zero, FIFOs, sparse 3 GiB files, link loops or junk. Nothing waits, and every package
// that cannot be read is an error line of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>

#include "core/gamedata/extract.h"
#include "core/gamedata/game_files.h"
#include "core/gamedata/lists.h"
#include "core/gamedata/minimaps.h"
#include "tests/support/dds_writer.h"
#include "tests/support/game_install_writer.h"
#include "tests/support/temp_dir.h"

namespace vantrel::gamedata {
namespace {

namespace fs = std::filesystem;
using testing::GameInstall;
using testing::TempDir;
using testing::write_file;

enum class Kind { DevZeroLink, Fifo, Sparse3GiB, LinkLoop, Junk };

// The ASSERT checks leave only this function when they fail. The calling test is marked as failed
// but continues without a complete entry.
void plant(const fs::path& path, Kind kind) {
  switch (kind) {
    case Kind::DevZeroLink:
      fs::create_symlink("/dev/zero", path);
      break;
    case Kind::Fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      break;
    case Kind::Sparse3GiB: {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      // Setting the length writes no data, so the file claims 3 * 2^30 = 3221225472 bytes while
      // taking up hardly any disk space. The off_t type is needed because 3 << 30 does not fit in
      // a 32-bit int.
      ASSERT_EQ(::ftruncate(fd, off_t{3} << 30), 0);
      ::close(fd);
      break;
    }
    case Kind::LinkLoop:
      // The two links name each other by relative targets in the same folder, so resolving either
      // of them never reaches a file and the system gives up with an error.
      fs::create_symlink(path.filename().string() + ".loop", path);
      fs::create_symlink(path.filename(), path.string() + ".loop");
      break;
    case Kind::Junk:
      write_file(path, std::string(4096, '\xff'));
      break;
  }
}

TEST(HostileGameFolder, SpecialVersionFilesAreReadAsMissing) {
  // Junk is left out because it is an ordinary readable file, whose bytes would count towards the
  // signature instead of giving 0.
  for (Kind kind : {Kind::DevZeroLink, Kind::Fifo, Kind::Sparse3GiB, Kind::LinkLoop}) {
    TempDir dir;
    fs::create_directories(dir / "game");
    plant(dir / "game" / "version.xml", kind);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(game_signature(dir / "game"), (dir / "game").string() + ":0") << static_cast<int>(kind);
    // Opening a FIFO for reading normally waits for a writer, and /dev/zero never ends. The limit
    // is generous so that a slow machine does not fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
}

TEST(HostileGameFolder, EveryUnreadablePackageIsAnErrorLineAndTheGoodOnesAreRead) {
  TempDir dir;
  GameInstall game(dir / "game");
  // The one good package holds the only minimap, so an index of size 1 shows that the bad
  // neighbours did not stop it from being read.
  game.packaged("spaces/abc/mmap.dds", testing::solid_rgba_dds(2, 2, 1, 2, 3, 4), "good.pkg");
  game.write();
  const fs::path packages = game.root() / "res" / "packages";
  const std::vector<std::pair<std::string, Kind>> bad = {{"zero.pkg", Kind::DevZeroLink},
                                                         {"fifo.pkg", Kind::Fifo},
                                                         {"huge.pkg", Kind::Sparse3GiB},
                                                         {"loop.pkg", Kind::LinkLoop},
                                                         {"junk.pkg", Kind::Junk}};
  for (const auto& [name, kind] : bad) plant(packages / name, kind);

  std::vector<std::string> unreadable;
  auto index = build_minimap_index(game.root(), &unreadable);
  ASSERT_TRUE(index.ok()) << index.error().to_string();
  EXPECT_EQ(index->size(), 1u);
  for (const auto& [name, kind] : bad) {
    const auto named = std::count_if(unreadable.begin(), unreadable.end(),
                                     [&](const std::string& line) { return line.rfind(name + ": ", 0) == 0; });
    EXPECT_EQ(named, 1) << name;
  }
  // Together with one line for each bad name, the equal total proves that good.pkg produced no
  // line.
  EXPECT_EQ(unreadable.size(), bad.size());

  // "Read from game" answers with the lines beside what it did read.
  GameDataJob job;
  job.db_path = dir / "db" / "vantrel.db";
  job.game_folder = game.root();
  job.maps_folder = dir / "maps";
  job.data_dir = dir / "data";
  // The job as a whole succeeds: unreadable packages are counted in the summary and do not turn
  // into an error of the run.
  auto summary = extract_game_data_job(job, nullptr);
  ASSERT_TRUE(summary.ok()) << summary.error().to_string();
  EXPECT_EQ(summary->minimaps.added, 1u);
  EXPECT_EQ(summary->minimaps.errors.size(), bad.size());
  const Json answer = summary->to_json();
  EXPECT_EQ(answer["minimaps"]["error_count"], bad.size());
}

TEST(HostileGameFolder, InvalidTextInErrorLinesIsReplacedNotThrown) {
  StageCounts counts;
  counts.errors = {std::string("map \xff\xfe: broken"), "plain"};
  const Json j = counts.to_json();
  // The invalid bytes must already be replaced when to_json() returns, since dump() gets nothing
  // but the finished object.
  EXPECT_NO_THROW((void)j.dump());
  const std::string line = j["errors"][0];
  // Only the first replacement character is pinned down, so the test leaves open how many of them
  // stand for the two bad bytes.
  EXPECT_EQ(line.rfind("map \xEF\xBF\xBD", 0), 0u) << line;
  EXPECT_NE(line.find(": broken"), std::string::npos) << line;
}

}  // namespace
}  // namespace vantrel::gamedata
