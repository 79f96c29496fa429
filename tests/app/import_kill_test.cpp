// The import pass killed part way: vantrel-invoke runs scan_now as a child process and is killed
// (SIGKILL) at random moments of its pass. Each time the database is intact, no battle lacks its
// players, and the next pass ends with the rows of a pass that was never interrupted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "core/db/database.h"
#include "core/util/json.h"
#include "tests/support/db_rows.h"
#include "tests/support/invoke.h"
#include "tests/support/replay_writer.h"
#include "tests/support/temp_dir.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

constexpr int kBattles = 40;

// Every row of the database but the difficulty estimation's signature and the plan kept with it,
// which name the largest rowid of `battles`: a battle stored again after the kill takes a new
// rowid, with the same rows.
std::map<std::string, std::string> rows_of(const fs::path& db) {
  auto rows = testing::table_rows(db);
  std::string& settings = rows["settings"];
  std::string kept;
  std::size_t at = 0;
  while (at < settings.size()) {
    const std::size_t end = std::min(settings.find('\n', at), settings.size());
    const std::string_view line(settings.data() + at, end - at);
    const bool signed_row = line.starts_with("'difficulty_sig',") || line.starts_with("'difficulty_plan',");
    if (!signed_row) kept.append(line).append(end < settings.size() ? "\n" : "");
    at = end + 1;
  }
  settings = kept;
  return rows;
}
constexpr int kMoments = 10;

pid_t start_scan(const fs::path& home, const fs::path& io) {
  std::vector<std::string> argv_s = {testing::invoke_binary().string(), "scan_now"};
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = {"HOME=" + home.string(), "PATH=/usr/bin:/bin"};
  for (const auto& e : testing::proxy_environment()) env_s.push_back(e);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string out = (io / "stdout").string(), err = (io / "stderr").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// The exit status of the child as waitpid gives it.
int wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

class ImportKilled : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::real_replays_dir().empty()) GTEST_SKIP() << testing::real_replays_skip_reason();
    replays_ = shared_.path() / "replays";
    fs::create_directories(replays_);
    // The complete real replays (those with a results block whose arena id can be changed).
    std::vector<std::string> real;
    for (const auto& e : fs::directory_iterator(testing::real_replays_dir())) {
      if (e.path().extension() != ".wotreplay") continue;
      std::string bytes = testing::read_file(e.path());
      if (testing::with_arena_id(bytes, 1) != bytes) real.push_back(std::move(bytes));
    }
    std::sort(real.begin(), real.end());
    ASSERT_EQ(real.size(), 3u);
    for (int i = 0; i < kBattles; ++i) {
      testing::write_file(replays_ / fmt::format("r{:03}.wotreplay", i),
                          testing::with_arena_id(real[static_cast<std::size_t>(i) % real.size()], 40000 + i));
    }
    // The left-early replay as it is (its battle comes from the meta block) and a damaged file.
    for (const auto& e : fs::directory_iterator(testing::real_replays_dir())) {
      if (e.path().extension() == ".wotreplay") fs::copy_file(e.path(), replays_ / e.path().filename());
    }
    testing::write_file(replays_ / "damaged.wotreplay", real[0].substr(0, 5000));
  }

  // A home whose settings point at the shared replays folder.
  void prepare(const TempDir& home) {
    const Json values = {
        {"values", {{"replay_dir", replays_.string()}, {"replay_key", testing::kRealReplayKey}, {"auto_import", "0"}}}};
    TempDir io;
    const testing::Outcome saved =
        testing::run_invoke({"save_settings", to_compact(values)}, {"HOME=" + home.str()}, io);
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
  }
  static fs::path db_of(const TempDir& home) { return home.path() / ".local/share/app.vantrel.desktop/vantrel.db"; }

  std::int64_t number(const fs::path& db, const std::string& sql) {
    auto conn = db::open_read_connection(db.string());
    EXPECT_TRUE(conn.ok());
    if (!conn.ok()) return -1;
    auto row = (*conn)->query_row(sql);
    EXPECT_TRUE(row.ok() && row->has_value()) << sql;
    return row.ok() && row->has_value() ? (**row).i64(0) : -1;
  }
  std::string text(const fs::path& db, const std::string& sql) {
    auto conn = db::open_read_connection(db.string());
    if (!conn.ok()) return conn.error().to_string();
    auto row = (*conn)->query_row(sql);
    if (!row.ok() || !row->has_value()) return "no answer";
    return (**row).text(0);
  }

  TempDir shared_;
  fs::path replays_;
};

TEST_F(ImportKilled, AtRandomMomentsLosesNothingAndTheNextPassEndsWithTheSameRows) {
  // The pass that is never interrupted, and how long it takes from start to end.
  TempDir reference, io;
  prepare(reference);
  const auto t0 = Clock::now();
  const pid_t whole = start_scan(reference.path(), io.path());
  ASSERT_GT(whole, 0);
  const int status = wait_child(whole);
  const double took_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testing::read_file(io / "stderr");
  const Json summary = Json::parse(testing::read_file(io / "stdout"));
  // The made battles, the three complete real ones and the left-early one.
  ASSERT_EQ(summary.value("new_battles", 0), kBattles + 4) << summary.dump();
  const auto expected = rows_of(db_of(reference));

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(fmt::format("seed {}, uninterrupted pass {:.0f} ms", seed, took_ms));
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> moment(0.05 * took_ms, 0.95 * took_ms);
  // One kill after at_ms: the database is checked, then the next pass must end with the rows of
  // the uninterrupted one. Answers how many battles the killed pass had stored.
  const auto kill_after = [&](double at_ms) -> std::int64_t {
    TempDir home, out, again;
    prepare(home);
    SCOPED_TRACE(fmt::format("killed after {:.0f} ms", at_ms));
    const pid_t pid = start_scan(home.path(), out.path());
    EXPECT_GT(pid, 0);
    if (pid <= 0) return -1;
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(at_ms));
    ::kill(pid, SIGKILL);
    (void)wait_child(pid);

    const fs::path db = db_of(home);
    EXPECT_EQ(text(db, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(number(db,
                     "SELECT count(*) FROM battles b WHERE NOT EXISTS "
                     "(SELECT 1 FROM battle_players p WHERE p.arena_id=b.arena_id)"),
              0);
    const std::int64_t stored = number(db, "SELECT count(*) FROM battles");

    const pid_t next = start_scan(home.path(), again.path());
    EXPECT_GT(next, 0);
    if (next <= 0) return -1;
    const int next_status = wait_child(next);
    EXPECT_TRUE(WIFEXITED(next_status) && WEXITSTATUS(next_status) == 0) << testing::read_file(again / "stderr");
    EXPECT_EQ(testing::differing_tables(rows_of(db), expected), "");
    return stored;
  };
  const auto inside = [](std::int64_t stored) { return stored > 0 && stored < kBattles + 4; };
  int part_way = 0;
  double early = 0, late = took_ms;  // the latest kill found before the pass, the earliest after it
  for (int k = 0; k < kMoments; ++k) {
    const double at_ms = moment(rng);
    const std::int64_t stored = kill_after(at_ms);
    if (inside(stored)) ++part_way;
    if (stored == 0) early = std::max(early, at_ms);
    if (stored >= kBattles + 4) late = std::min(late, at_ms);
  }
  // On a loaded machine a pass can take much longer or shorter than the one timed above, so that
  // every random moment fell before or after it: the moment is then halved between the two until
  // one lands inside. Under a heavy load the pass's length varies from one run to the next, so
  // the halving may need many steps (each one only while no moment has landed inside).
  for (int tries = 0; part_way == 0 && tries < 24; ++tries) {
    const double at_ms = (early + late) / 2;
    const std::int64_t stored = kill_after(at_ms);
    if (inside(stored)) ++part_way;
    if (stored == 0) early = at_ms;
    if (stored >= kBattles + 4) late = at_ms;
  }
  // The moments fell inside the pass, not only before or after it.
  EXPECT_GT(part_way, 0);
}

}  // namespace
}  // namespace vantrel
