// The bench rows of the real replays: `scan_now` through vantrel-invoke on a fresh HOME refreshes
// them after the pass, from the recorded positions and lives alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/db/wn8.h"
#include "core/import/import.h"
#include "core/platform/log.h"
#include "core/replay/packet_stream.h"
#include "core/status/health.h"
#include "core/strong/bench.h"
#include "core/util/json.h"
#include "core/util/text.h"
#include "tests/support/invoke.h"
#include "tests/support/temp_dir.h"

namespace vantrel::strong {
namespace {

namespace fs = std::filesystem;
using testing::Outcome;
using testing::run_invoke;
using testing::TempDir;

// The battles with results and their duration in seconds (the replays' README).
const std::map<std::string, std::int64_t> kDuration = {
    {"36643412784517925", 364}, {"88846021570415095", 340}, {"75988117895137455", 174}};

std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> out(1);
  for (char c : path) {
    if (c == ',') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

bool is_square(const std::string& s) {
  return s.size() == 2 && std::string_view("ABCDEFGHJK").find(s[0]) != std::string_view::npos && s[1] >= '0' &&
         s[1] <= '9';
}

// A fresh HOME with the real replays, their key and a vehicle list (one tank per WN8 entry, so
// every player's tank is known; the class follows the tank id), after `scan_now` through
// vantrel-invoke.
class ScannedHome {
 public:
  explicit ScannedHome(const fs::path& real) {
    const fs::path replays = home_ / "replays";
    fs::create_directories(replays);
    for (const auto& e : fs::directory_iterator(real)) {
      if (e.path().extension() == ".wotreplay") fs::copy_file(e.path(), replays / e.path().filename());
    }
    Json values = {{"values", {{"replay_dir", replays.string()}, {"replay_key", testing::kRealReplayKey}}}};
    EXPECT_EQ(invoke({"save_settings", values.dump()}).exit_code, 0);
    {
      auto conn = db::open_database(db_path().string());
      EXPECT_TRUE(conn.ok()) << conn.error().to_string();
      if (!conn.ok()) return;
      EXPECT_TRUE((*conn)
                      ->exec_batch("INSERT OR REPLACE INTO tanks SELECT tank_id, 'Tank ' || tank_id, 'T' || tank_id, "
                                   "1 + tank_id % 10, " +
                                   std::string(kClassOfTank) + ", 'ussr', 0, 'tag' || tank_id, '' FROM wn8_exp;")
                      .ok());
    }
    Outcome scan = invoke({"scan_now"});
    EXPECT_EQ(scan.exit_code, 0) << scan.err;
  }
  Outcome invoke(const std::vector<std::string>& args) { return run_invoke(args, {"HOME=" + home_.str()}, io_); }
  fs::path db_path() const { return home_ / ".local/share/app.vantrel.desktop/vantrel.db"; }

  // The class the vehicle list gives tank `tank_id`.
  static constexpr const char* kClassOfTank =
      "CASE tank_id % 3 WHEN 0 THEN 'heavyTank' WHEN 1 THEN 'mediumTank' ELSE 'AT-SPG' END";

 private:
  TempDir home_, io_;
};

TEST(RealReplayBench, AScanRefreshesTheRowsOfTheRecordingPlayersTeam) {
  const fs::path real = testing::real_replays_dir();
  if (real.empty()) GTEST_SKIP() << testing::real_replays_skip_reason();
  ScannedHome home(real);
  if (::testing::Test::HasFailure()) return;
  const fs::path db_path = home.db_path();
  auto invoke = [&](std::vector<std::string> args) { return home.invoke(args); };
  Outcome health = invoke({"data_health"});
  ASSERT_EQ(health.exit_code, 0) << health.err;
  EXPECT_GT(Json::parse(health.out).value("bench_rows", std::int64_t{0}), 0) << health.out;

  auto opened = db::open_database(db_path.string());
  ASSERT_TRUE(opened.ok()) << opened.error().to_string();
  db::Connection& conn = **opened;
  for (const auto& [arena, duration] : kDuration) {
    SCOPED_TRACE(arena);
    auto battle = conn.query_row("SELECT team, account_id FROM battles WHERE arena_id=?1", {arena});
    ASSERT_TRUE(battle.ok() && *battle);
    const std::int64_t team = (**battle).i64(0), account = (**battle).i64(1);
    auto rows = conn.query(
        "SELECT b.account_id, b.team, b.mine, b.sq0, b.path, p.team FROM bench b LEFT JOIN battle_players p "
        "ON p.arena_id=b.arena_id AND p.account_id=b.account_id WHERE b.arena_id=?1 AND b.mine>=0",
        {arena});
    ASSERT_TRUE(rows.ok());
    ASSERT_FALSE(rows->empty());
    EXPECT_LE(rows->size(), 15u);
    std::set<std::int64_t> accounts;
    int mine = 0;
    for (const auto& r : *rows) {
      EXPECT_TRUE(accounts.insert(r.i64(0)).second) << "two rows of " << r.i64(0);
      EXPECT_EQ(r.i64(1), team);
      EXPECT_EQ(r.i64(5), team) << "player " << r.i64(0) << " is not of the recording player's team";
      if (r.i64(2) == 1) {
        ++mine;
        EXPECT_EQ(r.i64(0), account);
        const auto sq0 = r.opt_text(3);
        ASSERT_TRUE(sq0) << "the recording player has no square at 1:30";
        EXPECT_TRUE(is_square(*sq0) || *sq0 == "dead") << *sq0;
      }
      const auto entries = split_path(r.text(4));
      ASSERT_EQ(entries.size(), 16u) << r.text(4);
      for (std::size_t k = 0; k < entries.size(); ++k) {
        const std::string& e = entries[k];
        EXPECT_TRUE(e.empty() || e == "dead" || is_square(e)) << e;
        if (30.0 * static_cast<double>(k + 1) > static_cast<double>(duration) + 15) {
          EXPECT_TRUE(e.empty() || e == "dead") << "entry at " << 30 * (k + 1) << " s: " << e;
        }
      }
    }
    EXPECT_EQ(mine, 1);
  }
}

// The battle benchmark of each complete battle: too few samples to show, the user's class and a
// square (or "dead") at 1:30 from the positions alone.
TEST(RealReplayBench, TheBattleBenchmarkOfEachCompleteBattle) {
  const fs::path real = testing::real_replays_dir();
  if (real.empty()) GTEST_SKIP() << testing::real_replays_skip_reason();
  ScannedHome home(real);
  if (::testing::Test::HasFailure()) return;
  std::map<std::string, std::string> classes;
  {
    auto opened = db::open_database(home.db_path().string());
    ASSERT_TRUE(opened.ok()) << opened.error().to_string();
    for (const auto& [arena, duration] : kDuration) {
      auto r = (*opened)->query_row(
          std::string("SELECT ") + ScannedHome::kClassOfTank + " FROM (SELECT tank_id FROM battles WHERE arena_id=?1)",
          {arena});
      ASSERT_TRUE(r.ok() && *r) << arena;
      classes[arena] = (**r).text(0);
    }
  }
  for (const auto& [arena, duration] : kDuration) {
    SCOPED_TRACE(arena);
    Outcome r = home.invoke({"battle_bench", Json{{"arenaId", arena}}.dump()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Json b = Json::parse(r.out);
    EXPECT_EQ(b["available"], false);
    EXPECT_LT(b["players"].get<std::int64_t>(), 20);
    EXPECT_EQ(b["class"], classes[arena]);
    ASSERT_EQ(b["phases"].size(), 3u);
    const Json& you = b["phases"][0]["you"];
    ASSERT_TRUE(you.is_string()) << b.dump();
    EXPECT_TRUE(is_square(you.get<std::string>()) || you == "dead") << you;
    EXPECT_EQ(b["phases"][0]["label"], "1:30");
  }
}

// The vehicle list often comes after the first import: the next pass, though it imports
// nothing, gives the waiting battles their rows, and the Maps page's benchmark has samples.
TEST(RealReplayBench, TheTanksListAfterTheBattlesStillGivesRowsOnTheNextScan) {
  const fs::path real = testing::real_replays_dir();
  if (real.empty()) GTEST_SKIP() << testing::real_replays_skip_reason();
  TempDir home, io;
  auto invoke = [&](const std::vector<std::string>& args) { return run_invoke(args, {"HOME=" + home.str()}, io); };
  Json values = {{"values", {{"replay_dir", real.string()}, {"replay_key", testing::kRealReplayKey}}}};
  ASSERT_EQ(invoke({"save_settings", values.dump()}).exit_code, 0);
  ASSERT_EQ(invoke({"scan_now"}).exit_code, 0);
  const fs::path db_path = home / ".local/share/app.vantrel.desktop/vantrel.db";
  auto count = [&](const std::string& sql) -> std::int64_t {
    auto conn = db::open_database(db_path.string());
    if (!conn.ok()) return -1;
    auto row = (*conn)->query_row(sql);
    return row.ok() && *row ? (**row).i64(0) : -1;
  };
  EXPECT_EQ(count("SELECT count(*) FROM bench"), 0);  // no tanks list yet: the battles wait
  {
    auto conn = db::open_database(db_path.string());
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE((*conn)
                    ->exec_batch("INSERT OR REPLACE INTO tanks SELECT tank_id, 'Tank ' || tank_id, 'T' || tank_id, "
                                 "1 + tank_id % 10, 'heavyTank', 'ussr', 0, 'tag' || tank_id, '' FROM wn8_exp;")
                    .ok());
  }
  Outcome scan = invoke({"scan_now"});
  ASSERT_EQ(scan.exit_code, 0) << scan.err;
  EXPECT_EQ(Json::parse(scan.out)["imported"], 0);
  // Every battle with positions has its rows or its marker before any page asked.
  EXPECT_EQ(count("SELECT count(*) FROM battles b WHERE has_telemetry=1 AND NOT EXISTS "
                  "(SELECT 1 FROM bench x WHERE x.arena_id=b.arena_id)"),
            0);
  for (const auto& [arena, duration] : kDuration) {
    SCOPED_TRACE(arena);
    EXPECT_GT(count("SELECT count(*) FROM bench WHERE mine>=0 AND arena_id='" + arena + "'"), 0);
  }
  for (const char* map : {"45_north_america", "112_eiffel_tower_ctf", "05_prohorovka"}) {
    SCOPED_TRACE(map);
    Outcome bench = invoke({"map_bench", Json{{"map", map}}.dump()});
    ASSERT_EQ(bench.exit_code, 0) << bench.err;
    const Json b = Json::parse(bench.out);
    EXPECT_EQ(b["my_battles"], 1);
    ASSERT_EQ(b["phases"].size(), 3u);
    EXPECT_GT(b["phases"][0]["samples"].get<double>(), 0) << b.dump();
  }
}

// A refresh that fails after a pass (here the database is locked by another writer) is logged
// once and shown on Data health until a later pass refreshes the rows.
TEST(RealReplayBench, AFailedRefreshIsLoggedAndShownUntilOneSucceeds) {
  const fs::path real = testing::real_replays_dir();
  if (real.empty()) GTEST_SKIP() << testing::real_replays_skip_reason();
  TempDir home;
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  setenv("HOME", home.str().c_str(), 1);
  struct RestoreHome {
    std::string home;
    ~RestoreHome() { setenv("HOME", home.c_str(), 1); }
  } restore{saved_home};

  const std::string db_path = (home / "vantrel.db").string();
  auto opened = db::open_database(db_path);
  ASSERT_TRUE(opened.ok()) << opened.error().to_string();
  db::Connection& conn = **opened;
  ASSERT_TRUE(db::set_setting(conn, replay::kReplayKeySetting, testing::kRealReplayKey).ok());
  ASSERT_TRUE(db::refresh_reference_data(conn).ok());  // the expected values, as the program seeds them
  ASSERT_TRUE(conn.exec_batch("INSERT OR REPLACE INTO tanks SELECT tank_id, 'Tank ' || tank_id, 'T' || tank_id, "
                              "1 + tank_id % 10, 'heavyTank', 'ussr', 0, 'tag' || tank_id, '' FROM wn8_exp;")
                  .ok());
  auto other = db::open_database(db_path);
  ASSERT_TRUE(other.ok());

  import::ImportHooks hooks;
  hooks.bench_due = [](db::Connection& c) { return bench_refresh_due(c).value_or(true); };
  bool locked = true;
  hooks.rebuild_bench = [&](db::Connection& c) -> Status {
    // Another writer holds the database while the refresh runs; the refresh does not wait.
    if (locked) VT_TRY_STATUS((*other)->exec_batch("BEGIN IMMEDIATE;"));
    sqlite3_busy_timeout(c.raw(), 0);
    auto written = rebuild_bench(c);
    sqlite3_busy_timeout(c.raw(), db::kBusyTimeoutMs);
    if (locked) VT_TRY_STATUS((*other)->exec_batch("ROLLBACK;"));
    if (!written.ok()) return written.error();
    return {};
  };
  auto log_lines = [] {
    std::vector<std::string> lines;
    std::istringstream in(testing::read_file(platform::log_file_path()));
    for (std::string line; std::getline(in, line);) {
      if (line.find("benchmark refresh: ") != std::string::npos) lines.push_back(line);
    }
    return lines;
  };

  auto pass = import::run_import_pass(db_path, real.string(), hooks);
  ASSERT_TRUE(pass.ok()) << pass.error().to_string();
  EXPECT_GT(pass->imported, 0u);
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("benchmark refresh: database is locked"), std::string::npos) << lines[0];
  EXPECT_EQ(status::data_health_report(conn)["bench_refresh_error"], "database is locked");
  EXPECT_EQ(status::data_health_report(conn)["bench_rows"], 0);

  // The same failure on the next pass is not logged again.
  pass = import::run_import_pass(db_path, real.string(), hooks);
  ASSERT_TRUE(pass.ok());
  EXPECT_EQ(pass->imported, 0u);
  EXPECT_EQ(log_lines().size(), 1u);

  // Once the database is free the next pass, importing nothing, refreshes the rows.
  locked = false;
  pass = import::run_import_pass(db_path, real.string(), hooks);
  ASSERT_TRUE(pass.ok());
  const Json health = status::data_health_report(conn);
  EXPECT_EQ(health["bench_refresh_error"], nullptr);
  EXPECT_GT(health["bench_rows"].get<std::int64_t>(), 0);
  EXPECT_EQ(log_lines().size(), 1u);
}

}  // namespace
}  // namespace vantrel::strong
