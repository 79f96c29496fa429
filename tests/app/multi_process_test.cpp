// Several processes of the program on one database at once: vantrel-invoke started together on a
// fresh home (an import pass, a page command and the start-up steps alone), and a second process
// opening and closing its connections all through a long import pass. The database stays whole
// every time and the pass stores every battle.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/db/database.h"
#include "core/util/json.h"
#include "tests/support/invoke.h"
#include "tests/support/replay_writer.h"
#include "tests/support/temp_dir.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

fs::path db_of(const fs::path& home) { return home / ".local/share/app.vantrel.desktop/vantrel.db"; }
// Where the start-up looks for the game's replays folder (Steam's own library).
fs::path replays_of(const fs::path& home) { return home / ".steam/steam/steamapps/common/World of Tanks/replays"; }

std::vector<std::string> env_of(const fs::path& home) {
  std::vector<std::string> env = {"HOME=" + home.string()};
  for (const auto& e : testing::proxy_environment()) env.push_back(e);
  return env;
}

// PRAGMA integrity_check's first line, or the error that kept it from running.
std::string integrity(const fs::path& db) {
  auto conn = db::Connection::open_raw(db.string());
  if (!conn.ok()) return conn.error().to_string();
  auto row = (*conn)->query_row("PRAGMA integrity_check");
  if (!row.ok()) return row.error().to_string();
  return row->has_value() ? (**row).text(0) : "no answer";
}

std::int64_t battle_count(const fs::path& db) {
  auto conn = db::open_read_connection(db.string());
  if (!conn.ok()) return -1;
  auto row = (*conn)->query_row("SELECT count(*) FROM battles");
  return row.ok() && row->has_value() ? (**row).i64(0) : -1;
}

// The real complete replays (those with a results block whose arena id can be changed).
std::vector<std::string> complete_real_replays() {
  std::vector<std::string> real;
  for (const auto& e : fs::directory_iterator(testing::real_replays_dir())) {
    if (e.path().extension() != ".wotreplay") continue;
    std::string bytes = testing::read_file(e.path());
    if (testing::with_arena_id(bytes, 1) != bytes) real.push_back(std::move(bytes));
  }
  std::sort(real.begin(), real.end(), [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  return real;
}

struct Child {
  fs::path out, err;
  int pid = -1;
  std::string what;
};

// Rounds of three processes started together on a fresh home; several rounds run at once, each
// on its own home, so that the rounds take seconds rather than minutes.
class ThreeProcessesOnAFreshHome : public ::testing::TestWithParam<int> {};

TEST_P(ThreeProcessesOnAFreshHome, LeaveAWholeDatabaseEveryTime) {
  if (testing::real_replays_dir().empty()) GTEST_SKIP() << testing::real_replays_skip_reason();
  const std::vector<std::string> real = complete_real_replays();
  ASSERT_GE(real.size(), 2u);
  constexpr int kRounds = 50;
  constexpr int kAtOnce = 10;
  const std::vector<std::vector<std::string>> calls = {
      {"scan_now"}, {"overview", R"({"filter":{}})"}, {"get_settings"}};
  int broken = 0;
  for (int first = 0; first < kRounds; first += kAtOnce) {
    std::vector<TempDir> homes(kAtOnce);
    for (int r = 0; r < kAtOnce; ++r) {
      fs::create_directories(replays_of(homes[r].path()));
      for (int i = 0; i < 2; ++i) {
        testing::write_file(replays_of(homes[r].path()) / ("r" + std::to_string(i) + ".wotreplay"),
                            testing::with_arena_id(real[static_cast<std::size_t>(i)], 50000 + i));
      }
    }
    std::vector<Child> children;
    for (int r = 0; r < kAtOnce; ++r) {
      for (std::size_t c = 0; c < calls.size(); ++c) {
        Child child;
        child.out = homes[r] / ("call" + std::to_string(c) + ".out");
        child.err = homes[r] / ("call" + std::to_string(c) + ".err");
        child.what = calls[c][0];
        child.pid = testing::start_invoke(calls[c], env_of(homes[r].path()), child.out, child.err);
        children.push_back(std::move(child));
      }
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
      const int round = first + static_cast<int>(i / calls.size());
      const testing::Outcome done = testing::finish_invoke(children[i].pid, children[i].out, children[i].err);
      EXPECT_EQ(done.exit_code, 0) << "round " << round << ", " << children[i].what << ": "
                                   << testing::error_line(done);
      if (children[i].what == "scan_now" && done.exit_code == 0) {
        EXPECT_EQ(Json::parse(done.out).value("new_battles", -1), 2) << "round " << round << ": " << done.out;
      }
    }
    for (int r = 0; r < kAtOnce; ++r) {
      const std::string checked = integrity(db_of(homes[r].path()));
      if (checked != "ok") ++broken;
      EXPECT_EQ(checked, "ok") << "round " << first + r;
      EXPECT_EQ(battle_count(db_of(homes[r].path())), 2) << "round " << first + r;
    }
  }
  EXPECT_EQ(broken, 0) << "of " << kRounds << " rounds";
}

// Four groups of rounds, 200 rounds in all, that the test runner can run side by side.
INSTANTIATE_TEST_SUITE_P(Rounds, ThreeProcessesOnAFreshHome, ::testing::Range(0, 4));

TEST(MultiProcess, AnotherProcessOpeningAndClosingConnectionsDuringALongPassBreaksNothing) {
  if (testing::real_replays_dir().empty()) GTEST_SKIP() << testing::real_replays_skip_reason();
  const std::vector<std::string> real = complete_real_replays();
  ASSERT_FALSE(real.empty());
  constexpr int kBattles = 60;
  TempDir home;
  fs::create_directories(replays_of(home.path()));
  for (int i = 0; i < kBattles; ++i) {
    testing::write_file(replays_of(home.path()) / ("r" + std::to_string(100 + i) + ".wotreplay"),
                        testing::with_arena_id(real[static_cast<std::size_t>(i) % real.size()], 60000 + i));
  }
  // The database made first, so that the pass starts at once.
  const testing::Outcome made = testing::run_invoke({"get_settings"}, env_of(home.path()), home);
  ASSERT_EQ(made.exit_code, 0) << made.err;

  const fs::path scan_out = home / "scan.out", scan_err = home / "scan.err";
  const int scan = testing::start_invoke({"scan_now"}, env_of(home.path()), scan_out, scan_err);
  ASSERT_GT(scan, 0);
  // The other process: start-up, a page or the settings, end; again and again until the pass
  // has ended.
  int others = 0;
  const std::vector<std::vector<std::string>> calls = {{"get_settings"},
                                                       {"battles", R"({"filter":{},"limit":5,"offset":0})"}};
  while (true) {
    const testing::Outcome other =
        testing::run_invoke(calls[static_cast<std::size_t>(others) % calls.size()], env_of(home.path()), home);
    EXPECT_EQ(other.exit_code, 0) << testing::error_line(other);
    ++others;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(scan), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == scan) break;
    if (others > 2000) break;
  }
  const testing::Outcome pass = testing::finish_invoke(scan, scan_out, scan_err);
  ASSERT_EQ(pass.exit_code, 0) << testing::error_line(pass);
  EXPECT_EQ(Json::parse(pass.out).value("new_battles", -1), kBattles) << pass.out;
  EXPECT_GE(others, 2) << "the pass ended before the other process could start twice";
  EXPECT_EQ(integrity(db_of(home.path())), "ok");
  EXPECT_EQ(battle_count(db_of(home.path())), kBattles);
}

}  // namespace
}  // namespace vantrel
