/*
 * Runs whole import passes over a temporary replay folder and compares three results: the returned
 * summary, the rows in the database, and the events sent through the hooks. A test fills the
 * folder, calls scan and reads the tables through the fixture's own connection. The files table is
 * the ledger that decides what a later pass skips, so tests with several passes depend on the rows
 * left by the earlier ones. Tests that need real replays skip themselves when those are not there.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "core/db/writer.h"
#include "core/replay/container.h"
#include "tests/import/fixture.h"

namespace vantrel::testing {
namespace {

using import::ImportSummary;
constexpr const char* kLeftArena = "left-502045368-1667746783";

class ImportPass : public ImportFixture {
 protected:
  // The four real replays, a damaged copy, a file that is not a replay and the file the game is
  // still writing.
  void fill_real_folder() {
    // Three complete replays and the one left early make the four real ones.
    for (const auto& name : kCompleteReplays) copy_real(name);
    copy_real(kLeftEarlyReplay);
    // The first 1000 bytes keep the start of a real container but end inside a block, which gives
    // another error than a file that is no replay at all.
    std::string bytes = read_file(real_replays_dir() / kCompleteReplays[0]);
    write_file(replays / "damaged.wotreplay", bytes.substr(0, 1000));
    write_file(replays / "notes.wotreplay", "these are my notes, not a replay");
    // The content is a good replay, so it can be passed over for its name alone.
    copy_real(kCompleteReplays[1], "temp.wotreplay");
  }
  // SQLite changes this number on a connection when another connection commits to the database. An
  // equal value before and after a pass therefore means that the pass wrote nothing.
  std::int64_t data_version() { return count("PRAGMA data_version"); }
};

TEST_F(ImportPass, RealFolderGivesOkUnfinishedAndErrorRows) {
  if (!have_real()) GTEST_SKIP() << ::vantrel::testing::real_replays_skip_reason();
  fill_real_folder();
  ImportSummary s = scan();
  EXPECT_EQ(s.found, 7u);
  // The left-early battle counts both as imported and as unfinished, so the sum is 4 imported, 1
  // skipped and 2 failed, which makes the 7 found.
  EXPECT_EQ(s.imported, 4u);
  EXPECT_EQ(s.new_battles, 4u);
  EXPECT_EQ(s.skipped, 1u);
  EXPECT_EQ(s.unfinished, 1u);
  EXPECT_EQ(s.failed, 2u);
  ASSERT_EQ(s.errors.size(), 2u);
  EXPECT_EQ(s.errors[0], "damaged.wotreplay: truncated block");
  EXPECT_EQ(s.errors[1], "notes.wotreplay: not a .wotreplay file");

  EXPECT_EQ(count("SELECT count(*) FROM files WHERE status='ok'"), 3);
  for (const auto& [name, arena] : kArenaOf) {
    auto r = row("SELECT status, arena_id, error FROM files WHERE path=?1", {(replays / name).string()});
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(r->text(0), "ok");
    EXPECT_EQ(r->text(1), arena);
    EXPECT_TRUE(r->is_null(2)) << r->text(2);
    EXPECT_EQ(count("SELECT count(*) FROM battles WHERE arena_id=?1 AND source='replay' AND file_path=?2",
                    {arena, (replays / name).string()}),
              1);
  }
  // The left-early file has a battle and an explanation at once: its row carries the arena id and
  // also a text in the error column.
  auto left = row("SELECT status, arena_id, error FROM files WHERE path=?1", {(replays / kLeftEarlyReplay).string()});
  ASSERT_TRUE(left);
  EXPECT_EQ(left->text(0), "unfinished");
  EXPECT_EQ(left->text(1), kLeftArena);
  EXPECT_EQ(left->text(2), "left early: results not in the replay");
  auto battle = row("SELECT result, source, player_name FROM battles WHERE arena_id=?1", {kLeftArena});
  ASSERT_TRUE(battle);
  EXPECT_EQ(battle->text(0), "unknown");
  EXPECT_EQ(battle->text(1), "replay-left");
  EXPECT_EQ(battle->text(2), "Jondey");

  auto damaged =
      row("SELECT status, arena_id, error FROM files WHERE path=?1", {(replays / "damaged.wotreplay").string()});
  ASSERT_TRUE(damaged);
  EXPECT_EQ(damaged->text(0), "error");
  EXPECT_TRUE(damaged->is_null(1));
  EXPECT_EQ(damaged->text(2), "truncated block");
  // The file being written gets no ledger row, which leaves 6 rows for 7 files found.
  EXPECT_EQ(count("SELECT count(*) FROM files WHERE path LIKE '%temp.wotreplay'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM files"), 6);

  auto changed = named("data-changed");
  // One message covers the whole pass, not one for each battle.
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].payload, (Json{{"imported", 4}, {"new_battles", 4}}));
  auto progress = named("scan-progress");
  ASSERT_FALSE(progress.empty());
  // Skipped and failed files count as done too, so the last progress reaches the total.
  EXPECT_EQ(progress.back().payload, (Json{{"done", 7}, {"total", 7}}));
  // The change is announced after the last progress message.
  EXPECT_EQ(events.back().name, "data-changed");

  // Nothing changed: every file is skipped, nothing is written and no "data-changed" is sent. (The
  // first open after the battles arrived gathers the planner statistics of what the opening
  // classification read; that open is the next pass's.)
  scan();
  // Drops the messages of the settling pass, and the version is read after it as well, so both
  // checks below concern the next pass alone.
  events.clear();
  const std::int64_t before = data_version();
  ImportSummary again = scan();
  EXPECT_EQ(again.found, 7u);
  EXPECT_EQ(again.skipped, again.found);
  EXPECT_EQ(again.imported, 0u);
  EXPECT_EQ(again.failed, 0u);
  EXPECT_TRUE(again.errors.empty());
  EXPECT_EQ(data_version(), before);
  EXPECT_TRUE(named("data-changed").empty());
  ASSERT_EQ(named("scan-progress").size(), 1u);
}

// The result is compared as text because a comparison of parsed JSON would not be a check of the
// order. It also shows that quotes in an error are escaped and that an empty pack list is still
// written.
TEST_F(ImportPass, SummaryJsonKeepsItsFieldOrder) {
  ImportSummary s;
  s.found = 7;
  s.imported = 4;
  s.new_battles = 3;
  s.skipped = 1;
  s.unfinished = 1;
  s.failed = 2;
  s.errors = {"a.wotreplay: \"bad\"", "b: zlib"};
  EXPECT_EQ(import::serialize_import_summary(std::move(s)),
            R"({"found":7,"imported":4,"new_battles":3,"skipped":1,"unfinished":1,"failed":2,)"
            R"("errors":["a.wotreplay: \"bad\"","b: zlib"],"packs":[]})");
}

TEST_F(ImportPass, ProgressIsThrottledTo250Milliseconds) {
  using namespace std::chrono;
  const auto t0 = steady_clock::time_point(seconds(1000));
  struct Case {
    // An offset from t0, not from the case before.
    milliseconds at;
    std::uint64_t done, total;
    bool sent;
  };
  // Each case follows the state left by the one before.
  const std::vector<Case> cases = {
      {milliseconds(100), 1, 10, false},   // too soon
      {milliseconds(250), 2, 10, false},   // exactly 250 ms is not more
      {milliseconds(251), 3, 10, true},    // due
      {milliseconds(300), 4, 10, false},   // 49 ms after the last
      {milliseconds(-500), 5, 10, false},  // the clock went backwards
      {milliseconds(260), 10, 10, true},   // the end is always sent
  };
  // The state starts as if a message had gone out at t0, so the first case is 100 ms after the
  // last one and is held back.
  vantrel::import::ScanProgressState state{t0};
  steady_clock::time_point now = t0;
  vantrel::import::ImportHooks h = hooks();
  // The clock is replaced by a variable the loop sets, so no real time has to pass.
  h.now = [&now] { return now; };
  // The message at 251 becomes the new reference. The case at 300 is then 49 ms later, the one at
  // -500 lies before it, and the last, at 260, is sent after just 9 ms because 10 of 10 is the
  // end.
  for (const Case& c : cases) {
    now = t0 + c.at;
    events.clear();
    vantrel::import::emit_scan_progress(state, h, c.done, c.total);
    ASSERT_EQ(events.size(), c.sent ? 1u : 0u) << c.at.count();
    if (c.sent) {
      EXPECT_EQ(events[0].payload, (Json{{"done", c.done}, {"total", c.total}}));
    }
  }
}

// Of the six files three are found: a, B in the subfolder, and TEMP, which is then skipped. The
// second level of folders, the .bak name and the name that is nothing but the extension are not
// counted.
TEST_F(ImportPass, ListsOneLevelOfSubfoldersAndSkipsTempInAnyCase) {
  write_file(replays / "a.wotreplay", "x");
  write_file(replays / "sub" / "B.WotReplay", "x");
  write_file(replays / "sub" / "deeper" / "c.wotreplay", "x");
  write_file(replays / "sub" / "TEMP.WOTREPLAY", "x");
  write_file(replays / "d.wotreplay.bak", "x");
  write_file(replays / ".wotreplay", "x");
  ImportSummary s = scan();
  EXPECT_EQ(s.found, 3u);
  EXPECT_EQ(s.skipped, 1u);
  EXPECT_EQ(s.failed, 2u);
  std::vector<std::string> paths;
  conn->query_each("SELECT path FROM files ORDER BY path", {},
                   [&](const db::Statement& st) {
                     paths.push_back(st.column_text(0));
                     return true;
                   })
      .ok();
  EXPECT_EQ(paths,
            (std::vector<std::string>{(replays / "a.wotreplay").string(), (replays / "sub" / "B.WotReplay").string()}));
  // Files that fail to parse are recorded but store no battle, so no change is announced.
  EXPECT_TRUE(named("data-changed").empty());
}

// An empty folder is still a pass and reports 0 of 0. An empty folder name also succeeds, but
// finds nothing and sends no event.
TEST_F(ImportPass, EmptyFolderSendsOneProgressAndEmptyTextNone) {
  scan();
  auto progress = named("scan-progress");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].payload, (Json{{"done", 0}, {"total", 0}}));

  events.clear();
  auto s = import::run_import_pass(db_path, "", hooks());
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->found, 0u);
  EXPECT_TRUE(events.empty());
}

// The cap of 20 applies to the list of messages in the summary. The failed count and the ledger
// both keep all 25.
TEST_F(ImportPass, ParseErrorsAreListedUpToTwentyButAllRecorded) {
  for (int i = 0; i < 25; ++i) write_file(replays / fmt::format("bad{:02}.wotreplay", i), "nope");
  ImportSummary s = scan();
  EXPECT_EQ(s.failed, 25u);
  EXPECT_EQ(s.errors.size(), 20u);
  EXPECT_EQ(count("SELECT count(*) FROM files WHERE status='error' AND error='not a .wotreplay file'"), 25);
}

TEST_F(ImportPass, UnreadableFileIsListedWithItsPathAndTriedAgain) {
  // A folder with a replay's name is listed like a file, and reading it fails.
  fs::create_directories(replays / "folder.wotreplay");
  ImportSummary s = scan();
  EXPECT_EQ(s.failed, 1u);
  ASSERT_EQ(s.errors.size(), 1u);
  // A read failure is listed with the full path, while parse errors carry the file name.
  EXPECT_EQ(s.errors[0], (replays / "folder.wotreplay").string() + ": Is a directory");
  // No ledger row is written for a file that could not be read, and this is why the next pass
  // tries it again and fails once more.
  EXPECT_EQ(count("SELECT count(*) FROM files"), 0);
  EXPECT_EQ(scan().failed, 1u);
}

TEST_F(ImportPass, ReplayOfABattleFromTheRecorderBecomesReplayPlusMod) {
  if (!have_real()) GTEST_SKIP() << ::vantrel::testing::real_replays_skip_reason();
  const std::string name = kCompleteReplays[2];
  auto parsed = replay::parse_replay_file(read_file(real_replays_dir() / name),
                                          replay::replay_key_from_setting(std::string(kRealReplayKey)));
  // Two things are checked because parsing can succeed and still give no battle; the double
  // dereference below needs both.
  ASSERT_TRUE(parsed.ok() && parsed->has_value());
  // Stores the same battle first under a recorder source, so the replay meets a battle that
  // already exists.
  ASSERT_TRUE(db::save_battle(*conn, **parsed, "mod:battle_75988117895137455.json").ok());
  copy_real(name);
  copy_real(kCompleteReplays[0]);
  ImportSummary s = scan();
  EXPECT_EQ(s.imported, 2u);
  // Both replays are imported, but the one whose battle was already stored is not new. Its source
  // is joined to replay+mod, while the other stays replay.
  EXPECT_EQ(s.new_battles, 1u);
  EXPECT_EQ(row("SELECT source FROM battles WHERE arena_id=?1", {kArenaOf.at(name)})->text(0), "replay+mod");
  EXPECT_EQ(row("SELECT source FROM battles WHERE arena_id=?1", {kArenaOf.at(kCompleteReplays[0])})->text(0), "replay");
}

TEST_F(ImportPass, LeftEarlyReimportReplacesOnlyItsOwnEarlierBattle) {
  if (!have_real()) GTEST_SKIP() << ::vantrel::testing::real_replays_skip_reason();
  copy_real(kLeftEarlyReplay);
  const fs::path file = replays / kLeftEarlyReplay;
  ASSERT_EQ(scan().imported, 1u);

  // The file changed: its earlier left-early battle is replaced.
  set_mtime(file, 1700000000);
  // The new modification time alone makes the pass read the file again. It is imported, but as it
  // replaces its own battle it adds no new one.
  ImportSummary s = scan();
  EXPECT_EQ(s.imported, 1u);
  EXPECT_EQ(s.new_battles, 0u);
  EXPECT_EQ(count("SELECT count(*) FROM battles WHERE arena_id=?1 AND result='unknown'", {kLeftArena}), 1);

  // A complete battle under that arena id is never overwritten.
  ASSERT_TRUE(conn->execute("UPDATE battles SET result='win', source='replay' WHERE arena_id=?1", {kLeftArena}).ok());
  // Another new time is needed, or the file would be skipped and the complete battle would not be
  // put to the test.
  set_mtime(file, 1700000100);
  s = scan();
  EXPECT_EQ(s.imported, 0u);
  EXPECT_EQ(s.unfinished, 1u);
  auto r = row("SELECT status, arena_id, error FROM files WHERE path=?1", {file.string()});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text(0), "unfinished");
  // Nothing of this file was stored, so its row points to no arena. The complete battle keeps its
  // win.
  EXPECT_TRUE(r->is_null(1));
  EXPECT_TRUE(r->is_null(2));
  EXPECT_EQ(row("SELECT result FROM battles WHERE arena_id=?1", {kLeftArena})->text(0), "win");
}

// A failure in the packet stream does not cost the battle: it counts as imported and the row is
// ok, with the stream's message kept in the error column.
TEST_F(ImportPass, BrokenPacketStreamIsStoredOkWithItsMessage) {
  if (!have_real()) GTEST_SKIP() << ::vantrel::testing::real_replays_skip_reason();
  copy_real(kCompleteReplays[0]);
  ASSERT_TRUE(db::set_setting(*conn, replay::kReplayKeySetting, "00000000000000000000000000000000").ok());
  ImportSummary s = scan();
  EXPECT_EQ(s.imported, 1u);
  auto r = row("SELECT status, error FROM files");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text(0), "ok");
  EXPECT_EQ(r->text(1), "zlib");
}

// The key setting takes part in the decision to skip: the files do not change here, yet a new key
// makes the pass read them again.
TEST_F(ImportPass, FilesReadWithAWrongKeyAreReadAgainOnceTheKeyChanges) {
  if (!have_real()) GTEST_SKIP() << "no real replays here";
  copy_real(kCompleteReplays[0]);
  copy_real(kLeftEarlyReplay);
  const std::string arena = kArenaOf.at(kCompleteReplays[0]);
  ASSERT_TRUE(db::set_setting(*conn, replay::kReplayKeySetting, "00000000000000000000000000000000").ok());
  ImportSummary s = scan();
  ASSERT_EQ(s.imported, 2u);
  // The maximum over no rows is NULL, so COALESCE turns a missing battle into 0, the same as one
  // without telemetry.
  auto telemetry = [&](const std::string& where) {
    return count("SELECT COALESCE(max(has_telemetry),0) FROM battles WHERE " + where);
  };
  EXPECT_EQ(telemetry("arena_id='" + arena + "'"), 0);
  EXPECT_EQ(telemetry("arena_id LIKE 'left-%'"), 0);
  // The same key again: nothing is read twice.
  s = scan();
  EXPECT_EQ(s.skipped, 2u);
  EXPECT_EQ(s.imported, 0u);

  ASSERT_TRUE(db::set_setting(*conn, replay::kReplayKeySetting, kRealReplayKey).ok());
  s = scan();
  // Both battles are read again and replaced, so they count as imported but not as new, and the
  // total further down stays at 2.
  EXPECT_EQ(s.imported, 2u);
  EXPECT_EQ(s.new_battles, 0u);
  EXPECT_EQ(telemetry("arena_id='" + arena + "'"), 1);
  EXPECT_EQ(telemetry("arena_id LIKE 'left-%'"), 1);
  EXPECT_GT(count("SELECT count(*) FROM tracks WHERE arena_id=?1", {arena}), 0);
  EXPECT_GT(count("SELECT count(*) FROM events WHERE arena_id=?1 AND kind='hit'", {arena}), 0);
  auto f = row("SELECT status, error FROM files WHERE path=?1", {(replays / kCompleteReplays[0]).string()});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->text(0), "ok");
  // The good reading clears the message left by the earlier one.
  EXPECT_TRUE(f->is_null(1));
  EXPECT_EQ(count("SELECT count(*) FROM battles"), 2);

  // Read right now: the next pass skips both.
  s = scan();
  EXPECT_EQ(s.skipped, 2u);
  EXPECT_EQ(s.imported, 0u);
}

TEST_F(ImportPass, FailingWriteStopsThePassWithItsMessage) {
  // Even a file that fails to parse needs a ledger row, so this one is enough to set off the
  // trigger below.
  write_file(replays / "a.wotreplay", "x");
  ASSERT_TRUE(
      conn->exec_batch("CREATE TRIGGER no_files BEFORE INSERT ON files BEGIN SELECT RAISE(ABORT, 'disk says no'); END;")
          .ok());
  // The inbox holds the garage loadouts, which its merge would store as a setting.
  vantrel::import::ImportHooks h = hooks();
  h.inbox = dir / "inbox";
  write_file(h.inbox / "garage.json", R"([{"tank_id":1,"equipment":[]}])");
  auto s = import::run_import_pass(db_path, replays.string(), h);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "disk says no");
  // The inbox is handled after the replays. A missing setting shows that the failed write ended
  // the pass before the inbox was merged.
  const bool inbox_called = db::get_setting(*conn, "garage_loadouts").has_value();
  EXPECT_FALSE(inbox_called);
  EXPECT_TRUE(named("data-changed").empty());
}

// A battle and its file's ledger row are stored together: when the row cannot be written the
// battle is not kept either, and the next pass reads the file again and stores both.
TEST_F(ImportPass, BattleAndItsLedgerRowAreStoredTogether) {
  copy_real(kCompleteReplays[0]);
  copy_real(kLeftEarlyReplay);
  ASSERT_TRUE(
      conn->exec_batch("CREATE TRIGGER no_files BEFORE INSERT ON files BEGIN SELECT RAISE(ABORT, 'disk says no'); END;")
          .ok());
  auto failed = import::run_import_pass(db_path, replays.string(), hooks());
  ASSERT_FALSE(failed.ok());
  // The trigger blocks just the ledger row, so an empty battles table means the battle's own
  // insert was rolled back along with it.
  EXPECT_EQ(count("SELECT count(*) FROM battles"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM battle_players"), 0);

  ASSERT_TRUE(conn->exec_batch("DROP TRIGGER no_files;").ok());
  auto s = scan();
  // With no ledger row left behind, both files count as unread and are imported in full.
  EXPECT_EQ(s.imported, 2u);
  EXPECT_EQ(count("SELECT count(*) FROM battles"), 2);
  // Each stored battle has a ledger row that names it.
  EXPECT_EQ(count("SELECT count(*) FROM files WHERE arena_id IN (SELECT arena_id FROM battles)"), 2);
}

TEST_F(ImportPass, InboxCountsJoinTheSummaryAndItsImportsSendDataChanged) {
  vantrel::import::ImportHooks h = hooks();
  int benches = 0;
  // Two battle results: one unreadable, one of a battle not stored yet.
  h.inbox = dir / "inbox";
  write_file(h.inbox / "battle_1.json", "{not json");
  write_file(h.inbox / "battle_77.json", to_compact(battle_result(77, 900)));
  // The hook counts its calls and returns an error, which must not make the pass fail.
  h.rebuild_bench = [&](db::Connection&) -> Status {
    ++benches;
    return Error("ignored");
  };
  write_file(replays / "x.wotreplay", "x");
  ImportSummary s = scan(h);
  // Inbox files add to the same counts: one replay and two results are found, battle_77 is
  // imported, and x.wotreplay and battle_1 fail.
  EXPECT_EQ(s.found, 3u);
  EXPECT_EQ(s.imported, 1u);
  EXPECT_EQ(s.failed, 2u);
  EXPECT_EQ(s.skipped, 0u);
  EXPECT_EQ(s.unfinished, 0u);
  // Errors of the replay folder come before those of the inbox.
  EXPECT_EQ(s.errors, (std::vector<std::string>{"x.wotreplay: truncated replay", "battle_1.json: bad JSON block"}));
  EXPECT_EQ(benches, 1);
  // No replay was imported, so the battle from the inbox is enough by itself to announce a change.
  EXPECT_EQ(named("data-changed").size(), 1u);
}

}  // namespace
}  // namespace vantrel::testing
