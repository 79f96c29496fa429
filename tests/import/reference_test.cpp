// Reference replays: the real replays read from the reference folder into the benchmark rows
// through vantrel-invoke, never into the user's battles; unchanged files skipped; runs at once
// written once; a map's new frame read again; the user's own battles left to the refresh.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/services.h"
#include "core/db/database.h"
#include "core/import/reference.h"
#include "core/replay/container.h"
#include "core/replay/packet_stream.h"
#include "core/strong/bench.h"
#include "core/util/file.h"
#include "core/util/json.h"
#include "tests/import/fixture.h"
#include "tests/support/invoke.h"
#include "tests/support/temp_dir.h"

namespace vantrel::testing {
namespace {

using testing::Outcome;
using testing::run_invoke;

// The battles with results and their duration in seconds (the replays' README).
const std::map<std::string, std::int64_t> kDuration = {
    {"36643412784517925", 364}, {"88846021570415095", 340}, {"75988117895137455", 174}};
// Each map is a square from -500 to 500, 1000 wide. The rows imported with these bounds are the
// ones a later change of frame must replace.
constexpr const char* kArenas =
    R"({"45_north_america": {"bounds": [-500, -500, 500, 500]},
        "112_eiffel_tower_ctf": {"bounds": [-500, -500, 500, 500]},
        "44_north_america": {"bounds": [-500, -500, 500, 500]},
        "05_prohorovka": {"bounds": [-500, -500, 500, 500]}})";
// Only the Eiffel map differs from kArenas, so the rows of the other maps must survive the change
// untouched.
constexpr const char* kEiffelMoved =
    R"({"45_north_america": {"bounds": [-500, -500, 500, 500]},
        "112_eiffel_tower_ctf": {"bounds": [-600, -600, 600, 600]},
        "44_north_america": {"bounds": [-500, -500, 500, 500]},
        "05_prohorovka": {"bounds": [-500, -500, 500, 500]}})";

// Keeps empty fields, so positions stay meaningful: "a,,dead" gives "a", "" and "dead". An empty
// string gives one empty entry, not none.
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

// The players' teams and the recording player's, read from the file itself.
struct Facts {
  std::int64_t team = 0;
  std::map<std::int64_t, std::int64_t> team_of;
};
// Takes the expected teams from the replay itself, so that the bench rows are not checked against
// themselves.
Facts facts_of(const fs::path& file) {
  auto bytes = read_whole_file(file, std::size_t{64} << 20);
  EXPECT_TRUE(bytes.ok());
  auto parsed = replay::parse_replay_file(*bytes, replay::replay_key_from_setting(std::string(kRealReplayKey)));
  EXPECT_TRUE(parsed.ok() && parsed->has_value());
  Facts f;
  f.team = (*parsed)->battle.team;
  for (const auto& p : (*parsed)->battle.players) f.team_of[p.account_id] = p.team;
  return f;
}

// A fresh HOME: the key and reference_dir saved, a tank for every WN8 entry, each map's frame.
class ReferenceHome : public ::testing::Test {
 protected:
  void SetUp() override {
    real = real_replays_dir();
    if (real.empty()) GTEST_SKIP() << real_replays_skip_reason();
    refs = home / "refs";
    fs::create_directories(refs);
    // The database and the arena list lie where a process started with this HOME looks for them.
    // That is how the invoked commands and the direct calls of these tests meet on the same files.
    db_path = home / ".local/share/app.vantrel.desktop/vantrel.db";
    arenas = home / ".local/share/Vantrel/game/arenas.json";
    write_file(arenas, kArenas);
  }

  Outcome invoke(std::vector<std::string> args) { return run_invoke(args, {"HOME=" + home.str()}, io); }
  Json invoke_json(std::vector<std::string> args) {
    Outcome r = invoke(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Empty output is read as JSON null, because parsing an empty string would throw.
    return Json::parse(r.out.empty() ? "null" : r.out);
  }

  // Adds the key and the folder to the caller's values, overwriting those two if present, and
  // saves them through the real command. The tanks go in afterwards through a direct connection,
  // built from the ids in wn8_exp.
  void save(Json values) {
    values["replay_key"] = kRealReplayKey;
    values["reference_dir"] = refs.string();
    ASSERT_EQ(invoke({"save_settings", Json{{"values", values}}.dump()}).exit_code, 0);
    auto conn = db::open_database(db_path.string());
    ASSERT_TRUE(conn.ok()) << conn.error().to_string();
    ASSERT_TRUE((*conn)
                    ->exec_batch("INSERT OR REPLACE INTO tanks SELECT tank_id, 'Tank ' || tank_id, 'T' || tank_id, "
                                 "1 + tank_id % 10, 'mediumTank', 'ussr', 0, 'tag' || tank_id, '' FROM wn8_exp;")
                    .ok());
  }

  void copy_real_into(const fs::path& folder) {
    for (const auto& e : fs::directory_iterator(real)) {
      // The extension is compared exactly, in lower case. copy_file throws if the target exists,
      // so a folder can be filled this way only once.
      if (e.path().extension() == ".wotreplay") fs::copy_file(e.path(), folder / e.path().filename());
    }
  }

  std::unique_ptr<db::Connection> open() {
    auto conn = db::open_database(db_path.string());
    EXPECT_TRUE(conn.ok()) << conn.error().to_string();
    return std::move(*conn);
  }

  std::int64_t count(db::Connection& conn, const std::string& sql, const db::Params& params = {}) {
    auto row = conn.query_row(sql, params);
    EXPECT_TRUE(row.ok() && *row) << sql;
    // -1 is no possible count, so a failed query also fails the caller's comparison.
    return row.ok() && *row ? (**row).i64(0) : -1;
  }

  // This process's data folder at `root` (whose "Vantrel" holds game/arenas.json) for the
  // object's lifetime; a new folder makes the arena list be read again.
  struct DataFolderAt {
    // The environment belongs to the whole process, so create this before starting threads that
    // read it and keep it until they are joined.
    explicit DataFolderAt(const fs::path& root) {
      // The old value is copied at once, as setenv may invalidate the pointer that getenv
      // returned.
      if (const char* old = std::getenv("APPDATA")) saved = old;
      setenv("APPDATA", root.c_str(), 1);
    }
    ~DataFolderAt() {
      if (saved) {
        setenv("APPDATA", saved->c_str(), 1);
      } else {
        // A variable that was absent is removed again rather than left empty, which is why `saved`
        // is optional.
        unsetenv("APPDATA");
      }
    }
    std::optional<std::string> saved;
  };

  // A refresh in this process with the data folder at `root`.
  void refresh(const fs::path& root) {
    // Declared before the connection, so the folder stays in force until the connection is closed.
    DataFolderAt data(root);
    auto conn = open();
    auto rebuilt = strong::rebuild_bench(*conn);
    EXPECT_TRUE(rebuilt.ok()) << rebuilt.error().to_string();
  }

  TempDir home, io;
  fs::path real, refs, db_path, arenas;
};

TEST_F(ReferenceHome, TheFolderGoesIntoTheBenchRowsOnlyOnceAndAgainInANewFrame) {
  save(Json::object());
  copy_real_into(refs);
  // The same battle a second time, under an upper-case extension: the file must be picked up, yet
  // the battle must not be counted twice.
  fs::copy_file(refs / kCompleteReplays[2], refs / "A.WOTREPLAY");
  const std::string whole = read_file(refs / kCompleteReplays[0]);
  write_file(refs / "cut.wotreplay", whole.substr(0, 200));  // inside the first JSON block
  // Neither this file nor the one in the subfolder may show up in the counts or in the ledger.
  fs::copy_file(refs / kCompleteReplays[1], refs / "d.wotreplay.bak");
  fs::create_directories(refs / "sub");
  fs::copy_file(refs / kCompleteReplays[1], refs / "sub" / "e.wotreplay");

  Json first = invoke_json({"import_reference"});
  // Six files are taken up. The three complete replays and A.WOTREPLAY make 4 added, the replay
  // left early and the cut one make 2 failed, and the total is 3 because A.WOTREPLAY repeats a
  // battle.
  EXPECT_EQ(first, Json({{"added", 4}, {"failed", 2}, {"skipped", 0}, {"total", 3}, {"dir", refs.string()}}))
      << first.dump();

  auto conn = open();
  EXPECT_EQ(count(*conn, "SELECT count(*) FROM battles"), 0);
  EXPECT_EQ(count(*conn, "SELECT count(*) FROM files WHERE path NOT LIKE 'ref:%'"), 0);
  std::map<std::string, std::string> status;
  auto rows = (*conn).query("SELECT path, status, arena_id, error FROM files");
  ASSERT_TRUE(rows.ok());
  for (const auto& r : *rows) {
    // Drops the four characters of "ref:" to get back to the path.
    const std::string name = fs::path(r.text(0).substr(4)).filename().string();
    EXPECT_EQ(r.text(0), "ref:" + (refs / name).string());
    status[name] = r.text(1);
    if (r.text(1) == "reference") {
      EXPECT_EQ(r.opt_text(2), name == "A.WOTREPLAY" ? kArenaOf.at(kCompleteReplays[2]) : kArenaOf.at(name));
      EXPECT_FALSE(r.opt_text(3));
    }
    if (name == "cut.wotreplay") {
      EXPECT_EQ(r.opt_text(3), "truncated block");
    }
  }
  EXPECT_EQ(status, (std::map<std::string, std::string>{{kCompleteReplays[0], "reference"},
                                                        {kCompleteReplays[1], "reference"},
                                                        {kCompleteReplays[2], "reference"},
                                                        {"A.WOTREPLAY", "reference"},
                                                        {kLeftEarlyReplay, "reference-unusable"},
                                                        {"cut.wotreplay", "error"}}));

  // The recording player's team only, nobody the user's, the path empty after the battle.
  const std::int64_t rows_before = count(*conn, "SELECT count(*) FROM bench");
  // IS NOT also catches NULL, which a plain <> would pass over.
  EXPECT_EQ(count(*conn, "SELECT count(*) FROM bench WHERE reference IS NOT 1 OR mine IS NOT 0"), 0);
  for (const auto& file : kCompleteReplays) {
    const std::string arena = kArenaOf.at(file);
    SCOPED_TRACE(arena);
    const Facts facts = facts_of(real / file);
    auto bench = (*conn).query("SELECT account_id, team, path FROM bench WHERE arena_id=?1", {arena});
    ASSERT_TRUE(bench.ok());
    ASSERT_FALSE(bench->empty());
    std::set<std::int64_t> accounts;
    for (const auto& r : *bench) {
      // insert() reports false in `second` when the account was already there, so a duplicate row
      // is named at once.
      EXPECT_TRUE(accounts.insert(r.i64(0)).second) << "two rows of " << r.i64(0);
      EXPECT_EQ(r.i64(1), facts.team);
      EXPECT_EQ(facts.team_of.at(r.i64(0)), facts.team) << r.i64(0) << " is not of the recording player's team";
      const auto entries = split_path(r.text(2));
      ASSERT_EQ(entries.size(), 16u);
      for (std::size_t k = 0; k < entries.size(); ++k) {
        // Entry k stands for second 30 * (k + 1), with 15 seconds of tolerance past the end. For
        // the 364 second battle the limit is 379: entry 11 (360 s) may hold anything, while entry
        // 12 (390 s) must be empty or "dead".
        if (30.0 * static_cast<double>(k + 1) > static_cast<double>(kDuration.at(arena)) + 15) {
          EXPECT_TRUE(entries[k].empty() || entries[k] == "dead") << 30 * (k + 1) << " s: " << entries[k];
        }
      }
    }
  }

  // Unchanged: nothing read, nothing written.
  auto snapshot = [&] {
    // The row ids are compared besides the count, to catch rows replaced by the same number of
    // others under new ids.
    auto r = conn->query_row(
        "SELECT (SELECT group_concat(rowid) FROM bench) || '|' || (SELECT group_concat(path || status || size || "
        "mtime) FROM files)");
    return r.ok() && *r ? (**r).text(0) : std::string();
  };
  const std::string before = snapshot();
  Json second = invoke_json({"import_reference"});
  // The 2 failed files are skipped as well as the 4 added: an unchanged file is not tried again
  // just because it failed.
  EXPECT_EQ(second["skipped"], 6);
  EXPECT_EQ(second["added"], 0);
  EXPECT_EQ(second["failed"], 0);
  EXPECT_EQ(count(*conn, "SELECT count(*) FROM bench"), rows_before);
  EXPECT_EQ(snapshot(), before);

  Json info = invoke_json({"reference_info"});
  EXPECT_EQ(info["dir"], refs.string());
  EXPECT_EQ(info["reference_battles"], 3);
  EXPECT_EQ(info["player_battles"], count(*conn, "SELECT count(*) FROM bench WHERE mine>=0"));
  EXPECT_EQ(info["unfinished"], Json::array());
  EXPECT_EQ(invoke_json({"data_health"})["reference_battles"], 3);

  // Two runs at once in one process, after the ledger is forgotten: each arena's rows once.
  ASSERT_TRUE(conn->exec_batch("DELETE FROM files;").ok());
  app::AppServices services;
  app::install_services(services);
  // Both start as errors, so a run that never stores its answer fails the check below.
  std::vector<Result<import::ReferenceImport>> runs(2, Error("not run"));
  {
    // Set before the threads start and restored only after both are joined, since they share this
    // process's environment.
    DataFolderAt data(home / ".local/share");
    std::vector<std::thread> threads;
    // `run` refers to the vector's own element, so each thread writes to a separate result and
    // needs no lock.
    for (auto& run : runs)
      threads.emplace_back(
          [&] { run = import::import_reference_replays(db_path.string(), refs, services.insert_bench_rows); });
    for (auto& t : threads) t.join();
  }
  ASSERT_TRUE(runs[0].ok() && runs[1].ok());
  // Two runs over six files give 12 outcomes: 4 added, 6 skipped and, for the two bad files, 2
  // failed. So each file is handled by one run and skipped by the other.
  EXPECT_EQ(runs[0]->added + runs[1]->added, 4);
  EXPECT_EQ(runs[0]->skipped + runs[1]->skipped, 6);
  // Only the ledger was emptied and the bench rows were still there, so adding the files again
  // must not double them.
  EXPECT_EQ(count(*conn, "SELECT count(*) FROM bench"), rows_before);

  // A map's bounds change: the refresh drops its reference rows and their ledger rows, and the
  // next run reads only that map's file again, in the new frame.
  const std::string eiffel = kArenaOf.at(kCompleteReplays[1]);
  auto rowids = [&](const std::string& sql) {
    std::vector<std::int64_t> out;
    auto rows = conn->query(sql);
    EXPECT_TRUE(rows.ok());
    if (rows.ok()) {
      for (const auto& r : *rows) out.push_back(r.i64(0));
    }
    return out;
  };
  // Taken before the bounds change and ordered, so the final comparison shows whether the other
  // maps' rows kept their ids.
  const auto others = rowids("SELECT rowid FROM bench WHERE arena_id<>'" + eiffel + "' ORDER BY rowid");
  write_file(arenas, kEiffelMoved);
  // The new bounds are needed twice: under HOME for the invoked commands, and in a folder this
  // process has not used yet, so that the refresh reads the list afresh.
  write_file(home / "moved" / "Vantrel" / "game" / "arenas.json", kEiffelMoved);
  refresh(home / "moved");
  EXPECT_EQ(count(*conn, "SELECT count(*) FROM bench WHERE arena_id=?1", {eiffel}), 0);
  // With its ledger row gone the file counts as unseen, which is what lets the next run read it
  // again.
  EXPECT_EQ(count(*conn, "SELECT count(*) FROM files WHERE arena_id=?1", {eiffel}), 0);
  Json third = invoke_json({"import_reference"});
  EXPECT_EQ(third["added"], 1) << third.dump();
  EXPECT_EQ(third["skipped"], 5);
  // The frame is written as the lower corner and the width: -600, -600 and 600 - (-600) = 1200.
  // Equal counts mean that no row of the old frame is left.
  EXPECT_EQ(count(*conn, "SELECT count(*) FROM bench WHERE arena_id=?1 AND frame='-600,-600,1200'", {eiffel}),
            count(*conn, "SELECT count(*) FROM bench WHERE arena_id=?1", {eiffel}));
  // Needed because the comparison above would also hold with no rows at all.
  EXPECT_GT(count(*conn, "SELECT count(*) FROM bench WHERE arena_id=?1", {eiffel}), 0);
  EXPECT_EQ(rowids("SELECT rowid FROM bench WHERE arena_id<>'" + eiffel + "' ORDER BY rowid"), others);
}

TEST_F(ReferenceHome, TheUsersOwnBattlesAreLeftToTheRefresh) {
  const fs::path replays = home / "replays";
  fs::create_directories(replays);
  copy_real_into(replays);
  copy_real_into(refs);
  save(Json{{"replay_dir", replays.string()}});
  // The scan has to come before the reference import, so that the battles are already the user's
  // own when the same files turn up in the reference folder.
  ASSERT_EQ(invoke({"scan_now"}).exit_code, 0);
  auto conn = open();
  const std::int64_t own = count(*conn, "SELECT count(*) FROM bench");
  ASSERT_GT(own, 0);

  Json answer = invoke_json({"import_reference"});
  // The three complete replays are skipped as battles the user already has; the one left early
  // still fails, and its row is the only 'ref:' row in the ledger.
  EXPECT_EQ(answer, Json({{"added", 0}, {"failed", 1}, {"skipped", 3}, {"total", 0}, {"dir", refs.string()}}));
  EXPECT_EQ(count(*conn, "SELECT count(*) FROM files WHERE path LIKE 'ref:%'"), 1);
  EXPECT_EQ(count(*conn, "SELECT count(*) FROM files WHERE path LIKE 'ref:%' AND status='reference-unusable'"), 1);
  // Right after the import no bench row has mine at 0 or above; a NULL would not be counted
  // either.
  EXPECT_EQ(count(*conn, "SELECT count(*) FROM bench WHERE mine>=0"), 0);
  // Uses the same arena list as the invoked commands. After it the bench has as many rows as
  // before the import, and none of them is a reference row.
  refresh(home / ".local/share");
  EXPECT_EQ(count(*conn, "SELECT count(*) FROM bench"), own);
  EXPECT_EQ(count(*conn, "SELECT count(*) FROM bench WHERE reference=1"), 0);

  Json info = invoke_json({"reference_info"});
  // Stops the test here when the list is not exactly one long, since the next line indexes its
  // first element.
  ASSERT_EQ(info["unfinished"].size(), 1u) << info.dump();
  EXPECT_EQ(info["unfinished"][0]["path"], (replays / kLeftEarlyReplay).string());
  EXPECT_EQ(info["reference_battles"], 0);
}

TEST(ReferenceListing, OnlyReplayFilesDirectlyInsideInAnyLetterCase) {
  TempDir dir;
  // ".wotreplay" is not listed: std::filesystem takes a name that only starts with a dot as a stem
  // without an extension.
  for (const char* name : {"A.WOTREPLAY", "b.WotReplay", "c.wotreplay.bak", ".wotreplay", "notes.txt"})
    write_file(dir / name, "x");
  // A folder whose name ends like a replay is expected in the list, so callers of next_replay_file
  // must be ready for an entry that is not a regular file.
  fs::create_directories(dir / "sub.wotreplay");
  // One level down, so the listing, which does not recurse, never reaches it.
  write_file(dir / "sub" / "e.wotreplay", "x");
  std::error_code ec;
  fs::directory_iterator listing(dir.path(), ec);
  ASSERT_FALSE(ec);
  std::set<std::string> names;
  // Each call moves the shared iterator on to the next match, and an empty result ends the loop.
  while (auto p = import::next_replay_file(listing)) {
    EXPECT_EQ(p->parent_path(), dir.path());
    names.insert(p->filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"A.WOTREPLAY", "b.WotReplay", "sub.wotreplay"}));

  // One vehicle id with two points: a known id gives back its points, an unknown one an empty list
  // and not an error.
  vantrel::import::ReferenceTracks tracks{{7, {{1, 2, 3}, {4, 5, 6}}}};
  EXPECT_EQ(import::track_points_of(tracks, 7), tracks[7]);
  EXPECT_TRUE(import::track_points_of(tracks, 8).empty());
}

}  // namespace
}  // namespace vantrel::testing
