/*
 * Drops battle result files into a temporary inbox folder, merges them into a test database and
 * checks what becomes of the stored battles. The tests run the merge either alone or as part of a
 * replay scan, then read the battles, battle_players and files tables. The central case is one
 * battle known from two sources: a replay left early stores it under a provisional id, and a
 * result file later moves it to the real one. Tests that need a real replay are skipped, or stop
 * half-way, where the replays are absent.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/import/inbox.h"
#include "core/replay/container.h"
#include "tests/import/fixture.h"

namespace vantrel::testing {
namespace {

// The provisional id the left-early replay is stored under until a result arrives: "left-", the
// player's account id, then the battle's time in seconds. Once a result is merged, no battle may
// remain under it.
constexpr const char* kInboxLeftArena = "left-502045368-1667746783";

class Inbox : public ImportFixture {
 protected:
  // APPDATA points at the parent of Vantrel/inbox, so files the import writes beside the inbox,
  // such as Vantrel/game/arenas.json, land in the temporary folder too. The last argument 1 makes
  // setenv replace a value already present.
  void SetUp() override {
    ImportFixture::SetUp();
    inbox = dir / "appdata" / "Vantrel" / "inbox";
    fs::create_directories(inbox);
    setenv("APPDATA", (dir / "appdata").c_str(), 1);
  }
  // The environment belongs to the whole process, so a value left behind would lead later tests in
  // the same binary to this test's folder.
  void TearDown() override { unsetenv("APPDATA"); }

  // Merges the inbox without a replay scan. A failure is recorded without ending the test, and the
  // caller goes on with an empty summary, so its own count checks fail as well.
  vantrel::import::ImportSummary ingest() {
    auto s = import::ingest_inbox(*conn, inbox);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().to_string());
    return s.ok() ? std::move(s).value() : import::ImportSummary{};
  }
  // Takes the other way in: the scan merges the inbox itself because the hooks name it, so its
  // counts cover replays and result files together.
  vantrel::import::ImportSummary scan_with_inbox() {
    vantrel::import::ImportHooks h = hooks();
    h.inbox = inbox;
    return scan(h);
  }

  // A battle result of the game for the real left-early replay's battle.
  Json result_for_left_early(std::int64_t arena, std::int64_t damage) {
    // The vehicle ids come from the replay's own first block, so the result describes the same
    // line-up as the stored battle.
    auto container = replay::read_replay_container(read_file(real_replays_dir() / kLeftEarlyReplay));
    EXPECT_TRUE(container.ok());
    const Json& meta = container->blocks[0];
    Json vehicles = Json::object();
    std::int64_t team = 0;
    for (auto it = meta["vehicles"].begin(); it != meta["vehicles"].end(); ++it) {
      const bool me = it.value()["name"] == "Jondey";
      if (me) team = it.value()["team"];
      // Every player but the recorder gets a made-up positive account id. The right side is
      // evaluated before the new key is inserted, so the size counts the vehicles already added:
      // the first gives 1000, the second 1001. The recorder uses up a number without taking it,
      // which keeps the ids distinct.
      vehicles[it.key()] = Json::array({Json{
          {"accountDBID", me ? kJondey : 1000 + vehicles.size()}, {"team", it.value()["team"]}, {"typeCompDescr", 1}}});
    }
    return simple_result(arena, damage, team, vehicles);
  }
  Json simple_result(std::int64_t arena, std::int64_t damage, std::int64_t team = 1, Json vehicles = Json::object()) {
    return battle_result(arena, damage, team, std::move(vehicles));
  }

  fs::path inbox;
};

// The result says arena 4242 while the battle is stored under the provisional id, so the two
// cannot be paired by comparing arena ids.
TEST_F(Inbox, BattleResultCompletesTheLeftEarlyBattle) {
  if (!have_real()) GTEST_SKIP() << ::vantrel::testing::real_replays_skip_reason();
  copy_real(kLeftEarlyReplay);
  ASSERT_EQ(scan().unfinished, 1u);
  ASSERT_EQ(count("SELECT count(*) FROM battles WHERE arena_id=?1", {kInboxLeftArena}), 1);

  write_file(inbox / "battle_4242.json", to_compact(result_for_left_early(4242, 1777)));
  vantrel::import::ImportSummary s = scan_with_inbox();
  EXPECT_EQ(s.found, 2u);  // the replay, skipped, and the inbox file
  EXPECT_EQ(s.imported, 1u);
  EXPECT_EQ(s.failed, 0u) << (s.errors.empty() ? "" : s.errors[0]);

  // Outcome and damage come from the result, while the file path and the telemetry flag still
  // belong to the replay: merging must not drop what only the replay knew.
  auto b = row("SELECT result, source, damage, duration, file_path, has_telemetry FROM battles WHERE arena_id='4242'");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->text(0), "win");
  EXPECT_EQ(b->text(1), "replay+mod");
  EXPECT_EQ(b->i64(2), 1777);
  EXPECT_EQ(b->i64(3), 420);
  EXPECT_EQ(b->text(4), (replays / kLeftEarlyReplay).string());
  EXPECT_EQ(b->i64(5), 1);
  // The battle is moved to its new id, not copied; a row left here would count the same battle
  // twice.
  EXPECT_EQ(count("SELECT count(*) FROM battles WHERE arena_id=?1", {kInboxLeftArena}), 0);
  // The replay's file record has to follow the battle to its new id, and its status becomes ok.
  auto f = row("SELECT status, arena_id FROM files WHERE path=?1", {(replays / kLeftEarlyReplay).string()});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->text(0), "ok");
  EXPECT_EQ(f->text(1), "4242");
  EXPECT_EQ(count("SELECT count(*) FROM files WHERE path LIKE 'mod:%' AND status='ok' AND arena_id='4242'"), 1);
  // The result file is not deleted, so the second scan below meets it again and must recognise it
  // as already taken.
  EXPECT_TRUE(fs::exists(inbox / "battle_4242.json"));

  // Nothing new the next time.
  events.clear();
  s = scan_with_inbox();
  EXPECT_EQ(s.imported, 0u);
  EXPECT_TRUE(named("data-changed").empty());
}

TEST_F(Inbox, ResultFirstThenItsLeftEarlyReplayGiveTheSameOneBattle) {
  if (!have_real()) GTEST_SKIP() << "no real replays here";
  const std::string result = to_compact(result_for_left_early(4242, 1777));
  // Twelve columns, read by index below: 2 is the source, 6 the telemetry flag, 9 the players with
  // a positive account id, 10 all players and 11 the events. A column added here also needs the
  // comparison loop's limit raised.
  const std::string columns =
      "SELECT arena_id, result, source, damage, duration, file_path, has_telemetry, account_id, tank_tag, "
      "(SELECT count(*) FROM battle_players p WHERE p.arena_id=b.arena_id AND p.account_id > 0), "
      "(SELECT count(*) FROM battle_players p WHERE p.arena_id=b.arena_id), "
      "(SELECT count(*) FROM events e WHERE e.arena_id=b.arena_id) FROM battles b";
  auto snapshot = [&] {
    std::vector<db::Row> rows;
    EXPECT_TRUE(conn->query_each(columns, {},
                                 [&](const db::Statement& st) {
                                   rows.push_back(st.row());
                                   return true;
                                 })
                    .ok());
    return rows;
  };

  // The mod's result first: a battle of its own; then the replay completes it.
  write_file(inbox / "battle_4242.json", result);
  vantrel::import::ImportSummary s = scan_with_inbox();
  ASSERT_EQ(s.new_battles, 1u);
  ASSERT_EQ(row("SELECT source FROM battles WHERE arena_id='4242'")->text(0), "mod");
  copy_real(kLeftEarlyReplay);
  s = scan_with_inbox();
  // The replay counts as imported but not as a new battle, because it joins the one the result
  // created.
  EXPECT_EQ(s.new_battles, 0u);
  EXPECT_EQ(s.imported, 1u);
  const std::vector<db::Row> result_first = snapshot();
  ASSERT_EQ(result_first.size(), 1u);
  EXPECT_EQ(result_first[0].text(0), "4242");
  EXPECT_EQ(result_first[0].text(2), "replay+mod");
  EXPECT_EQ(result_first[0].i64(6), 1);
  EXPECT_EQ(result_first[0].i64(9), 30);  // every player under his real account
  auto f = row("SELECT status, arena_id FROM files WHERE path=?1", {(replays / kLeftEarlyReplay).string()});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->text(0), "ok");
  EXPECT_EQ(f->text(1), "4242");
  // Read once: nothing new the next time.
  s = scan_with_inbox();
  EXPECT_EQ(s.imported, 0u);
  EXPECT_EQ(count("SELECT count(*) FROM battles"), 1);

  // The other order, on a database of its own: the replay first (stand-in players), then the result.
  db_path = (dir / "db2" / "vantrel.db").string();
  auto opened = db::open_database(db_path);
  ASSERT_TRUE(opened.ok());
  conn = std::move(opened).value();
  ASSERT_TRUE(db::set_setting(*conn, replay::kReplayKeySetting, kRealReplayKey).ok());
  // The result is moved out of the inbox so that this scan sees the replay alone.
  fs::rename(inbox / "battle_4242.json", dir / "battle_4242.json");
  s = scan_with_inbox();
  ASSERT_EQ(s.unfinished, 1u);
  EXPECT_EQ(count("SELECT count(*) FROM battle_players WHERE arena_id=?1", {kInboxLeftArena}), 30);
  fs::rename(dir / "battle_4242.json", inbox / "battle_4242.json");
  s = scan_with_inbox();
  EXPECT_EQ(s.imported, 1u);
  const std::vector<db::Row> replay_first = snapshot();
  ASSERT_EQ(replay_first.size(), 1u);
  // Null cells must match first; then text and integers are compared by value, as the accessor
  // depends on the stored type.
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(replay_first[0][i].is_null(), result_first[0][i].is_null()) << "column " << i;
    if (replay_first[0][i].is_text()) {
      EXPECT_EQ(replay_first[0].text(i), result_first[0].text(i)) << "column " << i;
    }
    if (replay_first[0][i].is_int()) {
      EXPECT_EQ(replay_first[0].i64(i), result_first[0].i64(i)) << "column " << i;
    }
  }
  EXPECT_EQ(count("SELECT count(*) FROM battle_players WHERE account_id < 1"), 0);
}

TEST_F(Inbox, ResultAloneIsStoredFromTheRecorderAndJoinsAStoredReplay) {
  // The result lists no vehicles, so the battle has to be built from the recorder's own part.
  write_file(inbox / "battle_77.json", to_compact(simple_result(77, 900)));
  vantrel::import::ImportSummary s = ingest();
  EXPECT_EQ(s.found, 1u);
  EXPECT_EQ(s.imported, 1u);
  EXPECT_EQ(s.new_battles, 1u);
  auto b = row("SELECT source, damage, player_name FROM battles WHERE arena_id='77'");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->text(0), "mod");
  EXPECT_EQ(b->i64(1), 900);
  EXPECT_EQ(b->text(2), "Jondey");

  // Returns instead of skipping, so the half above still counts as a passed test without real
  // replays.
  if (!have_real()) return;
  // A result for a battle already stored from its replay leaves the battle and marks both sources.
  const std::string name = kCompleteReplays[0];
  copy_real(name);
  ASSERT_EQ(scan().imported, 1u);
  const std::int64_t arena = std::stoll(kArenaOf.at(name));
  // Damage 1 is deliberately far from the replay's 4114: if the result overwrote a complete
  // battle, the last check would show 1.
  write_file(inbox / fmt::format("battle_{}.json", arena), to_compact(simple_result(arena, 1)));
  s = ingest();
  EXPECT_EQ(s.imported, 1u);
  EXPECT_EQ(s.new_battles, 0u);
  auto r = row("SELECT source, damage FROM battles WHERE arena_id=?1", {kArenaOf.at(name)});
  EXPECT_EQ(r->text(0), "replay+mod");
  EXPECT_EQ(r->i64(1), 4114);
}

// Four files, but two are found: status.json and battle_x.json are passed over by name without an
// error. The other two fail differently, one as broken JSON and one as valid JSON of the wrong
// shape.
TEST_F(Inbox, UnreadableResultsAreReportedAndLeftInPlace) {
  write_file(inbox / "battle_1.json", "{not json");
  write_file(inbox / "battle_2.json", "[]");
  write_file(inbox / "status.json", "{}");
  write_file(inbox / "battle_x.json", "{}");
  vantrel::import::ImportSummary s = ingest();
  EXPECT_EQ(s.found, 2u);
  EXPECT_EQ(s.failed, 2u);
  ASSERT_EQ(s.errors.size(), 2u);
  EXPECT_EQ(s.errors[0], "battle_1.json: bad JSON block");
  EXPECT_EQ(s.errors[1], "battle_2.json: not a battle result");
  EXPECT_TRUE(fs::exists(inbox / "battle_1.json"));
  EXPECT_TRUE(fs::exists(inbox / "battle_2.json"));
  EXPECT_EQ(count("SELECT count(*) FROM battles"), 0);
}

TEST_F(Inbox, GameListsAreTakenOncePerClientVersion) {
  write_file(inbox / "game_arenas.json", R"({"client":"1.24.1","arenas":{"05_prohorovka":{"name":"Prokhorovka"}}})");
  write_file(inbox / "game_vehicles.json", R"({"client":"1.24.1","vehicles":[]})");
  ingest();
  const fs::path arenas = dir / "appdata" / "Vantrel" / "game" / "arenas.json";
  // The value under "arenas" is written out alone; the client version goes into a setting named
  // after the inbox file.
  EXPECT_EQ(read_file(arenas), R"({"05_prohorovka":{"name":"Prokhorovka"}})");
  EXPECT_EQ(db::get_setting(*conn, "game_export:game_arenas.json"), "1.24.1");
  EXPECT_EQ(db::get_setting(*conn, "game_export:game_vehicles.json"), "1.24.1");

  // The same client version again: the file written since stays.
  write_file(arenas, "{}");
  ingest();
  EXPECT_EQ(read_file(arenas), "{}");
  // This version's list is empty, so the file reads {} either way; the changed setting is the sign
  // that the new version was taken.
  write_file(inbox / "game_arenas.json", R"({"client":"1.25.0","arenas":{}})");
  ingest();
  EXPECT_EQ(read_file(arenas), "{}");
  EXPECT_EQ(db::get_setting(*conn, "game_export:game_arenas.json"), "1.25.0");
}

// An absent inbox is a success with nothing found, so a scan need not check for the folder first.
TEST_F(Inbox, MissingFolderMergesNothing) {
  auto s = import::ingest_inbox(*conn, dir / "no such folder");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->found, 0u);
}

}  // namespace
}  // namespace vantrel::testing
