// Damaged files in the reference folder: the real replays cut short or with one byte changed,
// and a sparse file past the size cap. The run completes and every file gets its ledger row.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <set>

#include "core/import/reference.h"
#include "core/strong/bench.h"
#include "tests/import/fixture.h"

namespace vantrel::testing {
namespace {

// Feeds broken replays to the reference import and checks that a run gets through them with one
// ledger row per file. Setup holds the real replays in memory as strings, and the tests write cut,
// changed or whole copies of them into the refs folder. Each test then passes the number of files
// it made to run_and_check, which runs the import and compares both the answer's counts and the
// 'ref:' rows with that number. Without the real replays the tests are skipped.
class HostileReference : public ImportFixture {
 protected:
  void SetUp() override {
    ImportFixture::SetUp();
    if (!have_real()) GTEST_SKIP() << real_replays_skip_reason();
    write_file(data.data() / "game" / "arenas.json",
               R"({"45_north_america": {"bounds": [-500, -500, 500, 500]},
                   "112_eiffel_tower_ctf": {"bounds": [-500, -500, 500, 500]},
                   "44_north_america": {"bounds": [-500, -500, 500, 500]},
                   "05_prohorovka": {"bounds": [-500, -500, 500, 500]}})");
    // The level 1 + tank_id % 10 stays within 1 to 10: tank 2113 gets 4.
    ASSERT_TRUE(conn->exec_batch("INSERT OR REPLACE INTO tanks SELECT tank_id, 'Tank ' || tank_id, 'T' || tank_id, "
                                 "1 + tank_id % 10, 'mediumTank', 'ussr', 0, 'tag' || tank_id, '' FROM wn8_exp;")
                    .ok());
    refs = dir / "refs";
    fs::create_directories(refs);
    for (const auto& e : fs::directory_iterator(real_replays_dir())) {
      if (e.path().extension() == ".wotreplay") originals.push_back(read_file(e.path()));
    }
    // A fatal failure in SetUp keeps the test body from running, so the tests may index originals
    // freely.
    ASSERT_EQ(originals.size(), 4u);
  }

  // Runs the import over the folder; every file has exactly one row of a known status.
  void run_and_check(std::size_t files) {
    auto answer = import::import_reference_replays(db_path, refs, strong::insert_reference_bench_rows);
    ASSERT_TRUE(answer.ok()) << answer.error().to_string();
    // Each file has to fall into exactly one of the three counts, whatever became of it.
    EXPECT_EQ(static_cast<std::size_t>(answer->added + answer->failed + answer->skipped), files);
    EXPECT_EQ(count("SELECT count(*) FROM files WHERE path LIKE 'ref:%'"), static_cast<std::int64_t>(files));
    EXPECT_EQ(count("SELECT count(*) FROM files WHERE status NOT IN ('reference','reference-unusable','error')"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM battles"), 0);
  }

  ScopedAppData data;
  fs::path refs;
  // In directory order, which is unspecified: an index here is not tied to a particular battle.
  std::vector<std::string> originals;
};

TEST_F(HostileReference, CutCopiesAndAFileOverTheCapAreErrorRows) {
  std::size_t files = 0;
  for (std::size_t i = 0; i < originals.size(); ++i) {
    for (std::size_t k = 1; k <= 8; ++k) {
      // Multiplying before dividing keeps the cuts evenly spaced, and k stops at 8 so that no copy
      // is whole: 900 bytes give 100, 200 and so on up to 800.
      const std::size_t length = originals[i].size() * k / 9;
      write_file(refs / ("cut" + std::to_string(i) + "_" + std::to_string(k) + ".wotreplay"),
                 originals[i].substr(0, length));
      ++files;
    }
  }
  // Sparse: 65 MiB of nothing, never read.
  const fs::path big = refs / "x.wotreplay";
  const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // Growing the file by ftruncate sets its size to 68,157,440 bytes without writing any data.
  ASSERT_EQ(::ftruncate(fd, off_t{65} << 20), 0);
  ::close(fd);
  ++files;

  run_and_check(files);
  auto big_row = row("SELECT status, error FROM files WHERE path=?1", {"ref:" + big.string()});
  ASSERT_TRUE(big_row);
  EXPECT_EQ(big_row->text(0), "error");
  EXPECT_EQ(big_row->text(1), "file too large");
}

// A dangling link and a link loop among good replays: each its error row, the rest imported.
TEST_F(HostileReference, ADanglingLinkAndALinkLoopAreErrorRowsAndTheRestIsImported) {
  write_file(refs / "good.wotreplay", originals[0]);
  fs::create_symlink(refs / "gone.wotreplay", refs / "dangling.wotreplay");
  // A relative target is resolved from the link's own folder, so the two links point at each
  // other.
  fs::create_symlink("loop-b.wotreplay", refs / "loop-a.wotreplay");
  fs::create_symlink("loop-a.wotreplay", refs / "loop-b.wotreplay");
  run_and_check(4);
  // Any status but 'error' will do, since originals[0] may be the replay that was left early.
  EXPECT_EQ(count("SELECT count(*) FROM files WHERE path LIKE 'ref:%good.wotreplay' AND status<>'error'"), 1);
  for (const char* name : {"dangling", "loop-a", "loop-b"}) {
    // The local variable hides the fixture's row() even in its own initializer, hence this->.
    const auto row =
        this->row("SELECT status, error FROM files WHERE path LIKE ?1", {std::string("ref:%") + name + ".wotreplay"});
    ASSERT_TRUE(row.has_value()) << name;
    EXPECT_EQ(row->text(0), "error") << name;
    EXPECT_NE(row->text(1).find(name), std::string::npos) << name << ": " << row->text(1);
  }
}

TEST_F(HostileReference, CopiesWithOneByteChangedEachGetARow) {
  // The fixed seed makes the damage repeatable from run to run.
  std::mt19937 rng(39);
  std::size_t files = 0;
  for (std::size_t i = 0; i < originals.size(); ++i) {
    for (int n = 0; n < 20; ++n) {
      std::string bytes = originals[i];
      const std::size_t at = std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(rng);
      // XOR with 1 to 255 always alters the byte; 0 is left out because it would change nothing.
      // For example 0x41 ^ 0x01 is 0x40.
      bytes[at] = static_cast<char>(bytes[at] ^ std::uniform_int_distribution<int>(1, 255)(rng));
      write_file(refs / ("m" + std::to_string(i) + "_" + std::to_string(n) + ".wotreplay"), bytes);
      ++files;
    }
  }
  // 4 replays with 20 copies each make 80 files. A changed byte may or may not spoil a replay, so
  // no particular status is expected.
  run_and_check(files);
}

}  // namespace
}  // namespace vantrel::testing
