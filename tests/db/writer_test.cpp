// The battle writer on small battles and the real replays. Map of this file:
//   the Writer fixture ............ Writer, with_telemetry
//   storing and saving again ...... every row, saving twice, damage rank and share
//   failures ...................... half-way failures, failed resaves, open transactions
//   what a save keeps ............. telemetry on resave, map names, sources, ranks, difficulty and
//                                   phases, classification after the commit
//   reading and deleting .......... BattleExists, DeleteBattle, MostFrequentAccount
//   the real replays .............. stored whole and read back
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "core/db/families.h"
#include "core/db/tracks.h"
#include "core/db/writer.h"
#include "core/replay/container.h"
#include "core/replay/packet_stream.h"
#include "tests/db/battle_fixture.h"

namespace vantrel::db {
namespace {

using namespace testing_fixture;

// Every table here has an arena_id column, because count() filters each one by battle. The failure
// and delete tests loop over this list, so a new per-battle table has to be added here or its
// leftover rows go unnoticed. DeleteBattleEmptiesEveryTableOfThatBattleOnly also expects a row in
// each table for the battle that stays, so it needs a row for the new table too.
const std::vector<std::string> kBattleTables = {"battles",      "battle_players", "events",
                                                "shots",        "tracks",         "battle_details",
                                                "battle_tanks", "battle_loadouts", "bench"};

// GoogleTest builds a new fixture object for each test, so no test sees the rows, map names or
// triggers of another.
class Writer : public ::testing::Test {
 protected:
  // A private data folder, so that only the map names a test writes count.
  void SetUp() override {
    ::setenv("APPDATA", dir_.str().c_str(), 1);
    conn_ = open_battle_db(dir_);
  }
  // Runs even when an assertion has ended the test early, so the variable does not keep naming
  // this test's folder.
  void TearDown() override { ::unsetenv("APPDATA"); }

  // Row counts over all battles. Two equal snapshots show that no table gained or lost rows, but
  // not that the values stayed the same, so tests that care about values also compare columns.
  // map_bounds is added here because it is counted as a whole and not per battle.
  std::map<std::string, std::int64_t> counts() {
    std::map<std::string, std::int64_t> out;
    for (const auto& t : kBattleTables) out[t] = count_all(*conn_, t);
    out["map_bounds"] = count_all(*conn_, "map_bounds");
    return out;
  }
  // The column list is pasted into the SQL text, and its order gives the indexes that the caller
  // passes to text(), i64() and the rest. When the query fails or finds no row, the expectation
  // reports it and an empty Row comes back, so the empty optional is not dereferenced.
  Row battle(const std::string& columns, const std::string& arena_id = "100") {
    auto row = conn_->query_row("SELECT " + columns + " FROM battles WHERE arena_id=?1", {arena_id});
    EXPECT_TRUE(row.ok() && row->has_value()) << columns;
    return row.ok() && row->has_value() ? **row : Row();
  }
  // For saves that must succeed. The ASSERT leaves this helper and not the calling test, which
  // runs on after a failure. Tests that expect an error call save_battle directly.
  void save(const db::ParsedReplay& parsed, const std::string& path = "/replays/100.wotreplay") {
    auto st = save_battle(*conn_, parsed, path);
    ASSERT_TRUE(st.ok()) << st.error().to_string();
  }
  // Pairs the telemetry with a cleared packet error, so the battle looks like one whose packet
  // stream was read to the end.
  db::ParsedReplay with_telemetry(const std::string& arena_id = "100") {
    auto parsed = sample_battle(arena_id);
    parsed.telemetry = sample_telemetry();
    parsed.packet_error.reset();
    return parsed;
  }

  // Declared before conn_, so it is destroyed after it: the connection goes away while the folder
  // object still exists.
  vantrel::testing::TempDir dir_;
  std::unique_ptr<Connection> conn_;
};

TEST_F(Writer, StoresEveryRowOfTheBattle) {
  save(with_telemetry());
  EXPECT_EQ(count(*conn_, "battles", "100"), 1);
  EXPECT_EQ(count(*conn_, "battle_players", "100"), 5);
  EXPECT_EQ(count(*conn_, "battle_details", "100"), 2);
  EXPECT_EQ(count(*conn_, "battle_tanks", "100"), 2);
  EXPECT_EQ(count(*conn_, "events", "100"), 5);  // a hit on 21; a hit and a death of 22 and of 11
  EXPECT_EQ(count(*conn_, "shots", "100"), 2);
  EXPECT_EQ(count(*conn_, "tracks", "100"), 1);
  EXPECT_EQ(count_all(*conn_, "map_bounds"), 1);

  auto b = battle("map_name, map_display, damage, has_telemetry, battle_start, file_path, source, survived, "
                  "fl_rank, equipment, phase_log, difficulty, difficulty_est, phase, event");
  EXPECT_EQ(b.text(0), "05_prohorovka");
  EXPECT_EQ(b.text(1), "Prokhorovka (replay)");
  EXPECT_EQ(b.i64(2), 1000);
  EXPECT_EQ(b.i64(3), 1);
  EXPECT_DOUBLE_EQ(b.f64(4), 100.0);
  EXPECT_EQ(b.text(5), "/replays/100.wotreplay");
  EXPECT_EQ(b.text(6), "replay");
  EXPECT_EQ(b.i64(7), 1);
  // The sample's rank is not a positive number, and such a rank is stored as NULL;
  // RankFrontlineAndDuplicatePlayers goes through the values.
  EXPECT_TRUE(b.is_null(8));
  EXPECT_EQ(b.text(9), "123,-4,5678");
  // The entries keep the order of the telemetry and are not sorted by time: 301.5 stands before
  // 3.0. A whole number of seconds keeps its decimal.
  EXPECT_EQ(b.text(10), R"([{"label":"phase1","t":301.5},{"label":"phase2","t":3.0}])");
  EXPECT_TRUE(b.is_null(11));
  // Stays 0 and does not become NULL, although the difficulty beside it is NULL.
  EXPECT_EQ(b.i64(12), 0);
  EXPECT_TRUE(b.is_null(13));
  EXPECT_TRUE(b.is_null(14));

  auto p = conn_->query_row("SELECT assist, survived, tanks_used FROM battle_players WHERE arena_id='100' AND account_id=2");
  EXPECT_EQ((*p)->i64(0), 33);
  EXPECT_EQ((*p)->i64(1), 1);
  auto k = conn_->query("SELECT idx, tank_id, deaths FROM battle_tanks WHERE arena_id='100' ORDER BY idx");
  ASSERT_EQ(k->size(), 2u);
  EXPECT_EQ((*k)[0].i64(1), 1001);
  EXPECT_EQ((*k)[1].i64(0), 1);
  EXPECT_EQ((*k)[1].i64(1), 1002);
  auto track = load_track(*conn_, "100");
  ASSERT_TRUE(track.ok());
  // Both ends of the 10 s count, so the times 0, 2, 4, 6, 8 and 10 give 6 points a vehicle: 2 * 6
  // + 1 = 13.
  EXPECT_EQ(track->size(), 13u);  // vehicles 11 and 21 every 2 s over 10 s, and 12 once
}

TEST_F(Writer, SavingTwiceChangesNoRowCount) {
  auto parsed = with_telemetry();
  save(parsed);
  // A second battle in the tables makes the counts also show a resave of 100 that removes or
  // doubles rows of 200.
  save(with_telemetry("200"));
  const auto once = counts();
  const auto rank = battle("dmg_rank, dmg_share");
  save(parsed);
  EXPECT_EQ(counts(), once);
  // Rank and share are worked out from the team's damage, so a resave that counted old player rows
  // beside the new ones would change them while the row counts could still agree.
  const auto again = battle("dmg_rank, dmg_share");
  EXPECT_EQ(again.i64(0), rank.i64(0));
  EXPECT_DOUBLE_EQ(again.f64(1), rank.f64(1));
}

// The rank is one plus the number of teammates with strictly more damage, so equal damage shares
// the better place. The share is a percentage of the team's total: 1000 of 1000 + 1500 + 1000 is
// 28.57.
TEST_F(Writer, DamageRankAndShareWithinTheUsersTeam) {
  save(sample_battle());
  auto b = battle("dmg_rank, dmg_share");
  EXPECT_EQ(b.i64(0), 2);  // the teammate with 1500 is ahead; the equal 1000 is not
  EXPECT_DOUBLE_EQ(b.f64(1), 28.571428571428573);

  auto zero = sample_battle("101");
  zero.battle.damage = 0;
  // The enemies keep 500 each to show that they count neither for the rank nor for the total. With
  // a team total of 0 there is nothing to divide by, so the share is NULL, while the rank is 1
  // because nobody is ahead.
  for (auto& p : zero.battle.players) p.damage = p.team == 1 ? 0 : 500;
  save(zero);
  auto z = battle("dmg_rank, dmg_share", "101");
  EXPECT_EQ(z.i64(0), 1);
  EXPECT_TRUE(z.is_null(1));
}

TEST_F(Writer, AFailureHalfWayLeavesNothingOfTheBattle) {
  // Each trigger makes one statement of the save fail at a different point.
  const std::vector<std::pair<std::string, std::string>> triggers = {
      {"tanks", "CREATE TRIGGER fail BEFORE INSERT ON battle_tanks WHEN NEW.idx=1 BEGIN SELECT RAISE(ABORT,'boom'); END;"},
      {"players", "CREATE TRIGGER fail BEFORE INSERT ON battle_players WHEN NEW.account_id=4 BEGIN SELECT "
                  "RAISE(ABORT,'boom'); END;"},
      {"events", "CREATE TRIGGER fail BEFORE INSERT ON events WHEN NEW.kind='death' BEGIN SELECT RAISE(ABORT,'boom'); "
                 "END;"},
      {"shots", "CREATE TRIGGER fail BEFORE INSERT ON shots BEGIN SELECT RAISE(ABORT,'boom'); END;"},
      {"tracks", "CREATE TRIGGER fail BEFORE INSERT ON tracks BEGIN SELECT RAISE(ABORT,'boom'); END;"},
      {"bounds", "CREATE TRIGGER fail BEFORE INSERT ON map_bounds BEGIN SELECT RAISE(ABORT,'boom'); END;"},
      {"last update", "CREATE TRIGGER fail BEFORE UPDATE OF bots ON battles BEGIN SELECT RAISE(ABORT,'boom'); END;"},
  };
  save(with_telemetry("900"));  // another battle, which must stay as it is
  const auto before = counts();
  // All triggers share one name, so each must be dropped before the next round creates its own.
  // The bounds trigger can fire only if a save still runs its map_bounds insert after battle 900
  // was stored. The last one reacts to an UPDATE that names the bots column, so it hits the save
  // after the battle row has been inserted.
  for (const auto& [name, trigger] : triggers) {
    ASSERT_TRUE(conn_->exec_batch(trigger).ok()) << name;
    auto st = save_battle(*conn_, with_telemetry(), "/replays/100.wotreplay");
    ASSERT_FALSE(st.ok()) << name;
    // Makes sure that the save failed because of the trigger and not for some other reason.
    EXPECT_NE(st.error().to_string().find("boom"), std::string::npos) << name << ": " << st.error().to_string();
    for (const auto& t : kBattleTables) EXPECT_EQ(count(*conn_, t, "100"), 0) << name << " " << t;
    // The loop above looks at battle 100 alone; this also covers battle 900 and map_bounds.
    EXPECT_EQ(counts(), before) << name;
    ASSERT_TRUE(conn_->exec_batch("DROP TRIGGER fail;").ok());
    // The connection is usable again and not left inside a transaction.
    EXPECT_TRUE(sqlite3_get_autocommit(conn_->raw())) << name;
  }
}

TEST_F(Writer, AFailedResaveKeepsTheStoredBattleWhole) {
  auto parsed = with_telemetry();
  save(parsed);
  const auto before = counts();
  ASSERT_TRUE(conn_->exec_batch("CREATE TRIGGER fail BEFORE INSERT ON shots BEGIN SELECT RAISE(ABORT,'boom'); END;").ok());
  // A changed value, since row counts alone cannot tell the old battle from a half-written new
  // one. If the battle row were not rolled back with the rest, damage would read 5 below.
  parsed.battle.damage = 5;
  EXPECT_FALSE(save_battle(*conn_, parsed, "x").ok());
  EXPECT_EQ(counts(), before);
  EXPECT_EQ(battle("damage").i64(0), 1000);
}

// save_battle needs a connection with no transaction open, as it begins and ends its own.
TEST_F(Writer, ASaveInsideAnOpenTransactionIsRefused) {
  ASSERT_TRUE(conn_->exec_batch("BEGIN").ok());
  EXPECT_FALSE(save_battle(*conn_, sample_battle(), "x").ok());
  // ROLLBACK is an error in SQLite when no transaction is open, so its success shows that the
  // refused save left the caller's transaction alone.
  ASSERT_TRUE(conn_->exec_batch("ROLLBACK").ok());
  EXPECT_EQ(count_all(*conn_, "battles"), 0);
}

TEST_F(Writer, ResaveWithoutTelemetryKeepsTheTrackOnly) {
  save(with_telemetry());
  // These values and the two rows below are set by hand, as the traces of other writers, to see
  // which of them a later save keeps.
  ASSERT_TRUE(conn_->execute("UPDATE battles SET source='replay+mod', clan_import=1, family='random'").ok());
  ASSERT_TRUE(conn_->execute("INSERT INTO battle_loadouts VALUES('100','{}')").ok());
  ASSERT_TRUE(conn_->execute("INSERT INTO bench(arena_id, map_name, mine) VALUES('100','m',-1)").ok());
  // The new save has no telemetry and a path starting with "mod:". The track and the loadouts
  // stay, being data this save cannot supply again. Events, shots and the bench row go, and the
  // battle's own columns are written anew, which also clears clan_import.
  save(sample_battle(), "mod:100");
  EXPECT_EQ(count(*conn_, "tracks", "100"), 1);
  EXPECT_EQ(count(*conn_, "events", "100"), 0);
  EXPECT_EQ(count(*conn_, "shots", "100"), 0);
  EXPECT_EQ(count(*conn_, "bench", "100"), 0);
  EXPECT_EQ(count(*conn_, "battle_loadouts", "100"), 1);
  auto b = battle("has_telemetry, battle_start, equipment, anomalies, source, clan_import, phase_log");
  EXPECT_EQ(b.i64(0), 0);
  // An unknown start is stored as 0.0, not NULL, unlike equipment and anomalies.
  EXPECT_EQ(b.f64(1), 0.0);
  EXPECT_TRUE(b.is_null(2));
  EXPECT_TRUE(b.is_null(3));
  EXPECT_EQ(b.text(4), "mod");
  EXPECT_EQ(b.i64(5), 0);
  // An empty string means that there was no telemetry to read phases from. NULL means that
  // telemetry was there but held no phases, as DifficultyEventAndPhaseLog shows.
  EXPECT_FALSE(b.is_null(6));
  EXPECT_EQ(b.text(6), "");
}

TEST_F(Writer, MapDisplayNameFromTheMapNamesTableElseTheReplays) {
  save(sample_battle());
  EXPECT_EQ(battle("map_display").text(0), "Prokhorovka (replay)");
  const auto file = dir_ / "Vantrel" / "game" / "map_names.json";
  vantrel::testing::write_file(file, R"({"05_prohorovka":"Prokhorovka"})");
  // Moves the file's time well away from the moment it was written, so that a name table cached by
  // file time cannot be mistaken for the current one.
  std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(7));
  save(sample_battle());
  EXPECT_EQ(battle("map_display").text(0), "Prokhorovka");
}

// The source is "mod" when the path starts with exactly "mod:", in lower case and with the colon;
// nothing has to follow it. Any other path, even an empty one, gives "replay".
TEST_F(Writer, SourceFromTheFilePath) {
  const std::pair<const char*, const char*> cases[] = {
      {"mod:123", "mod"},   {"mod:", "mod"},      {"MOD:123", "replay"}, {"Mod:1", "replay"},
      {"mod", "replay"},    {"", "replay"},       {"/home/u/replays/a.wotreplay", "replay"},
  };
  for (const auto& [path, source] : cases) {
    // The same battle is saved again for every case, so this also shows that a resave replaces the
    // source.
    save(sample_battle(), path);
    EXPECT_EQ(battle("source").text(0), source) << path;
  }
}

TEST_F(Writer, RankFrontlineAndDuplicatePlayers) {
  // Zero and negative numbers mean no rank and are stored as NULL; 1 is the smallest rank that is
  // kept.
  for (std::int64_t rank : {0, -1, 1, 7}) {
    auto parsed = sample_battle();
    parsed.battle.fl_rank = rank;
    save(parsed);
    auto b = battle("fl_rank");
    if (rank > 0) {
      EXPECT_EQ(b.opt_i64(0), rank);
    } else {
      EXPECT_TRUE(b.is_null(0)) << rank;
    }
  }
  auto parsed = sample_battle();
  // Two players with account 0 collide, as battle_players holds one row per battle and account.
  // The save does not fail: the later player replaces the earlier one.
  parsed.battle.players[3].account_id = 0;
  parsed.battle.players[4].account_id = 0;
  save(parsed);
  auto rows = conn_->query("SELECT vehicle_id FROM battle_players WHERE arena_id='100' AND account_id=0");
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].i64(0), 22);  // the later entry
}

TEST_F(Writer, DifficultyEventAndPhaseLog) {
  // read is the difficulty found in the telemetry, record the one in the battle's results. The
  // last three fields are the expected columns, where nullopt stands for NULL.
  struct Case {
    const char* name;
    bool telemetry;
    std::optional<std::string> read;
    std::string record, event;
    std::optional<std::string> difficulty, stored_event, phase_log;
  };
  // A non-empty value from the telemetry wins, otherwise the record's value is taken: an empty
  // read with "Hard" gives "Hard", "Nightmare" with "Hard" gives "Nightmare". When both are empty
  // the column is NULL, and so is an empty event.
  const Case cases[] = {
      {"record only", true, std::string(), "Hard", "", "Hard", std::nullopt, "[]"},
      {"both empty", true, std::nullopt, "", "Halloween", std::nullopt, "Halloween", "[]"},
      {"stream wins", true, std::string("Nightmare"), "Hard", "", "Nightmare", std::nullopt, "[]"},
      {"no telemetry", false, std::nullopt, "Easy", "", "Easy", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto parsed = sample_battle();
    parsed.battle.difficulty = c.record;
    parsed.battle.event = c.event;
    parsed.battle.phase_reached = 2;
    parsed.battle.phases_total = 3;
    parsed.battle.bots = 4;
    if (c.telemetry) {
      db::Telemetry t;
      t.difficulty = c.read;
      parsed.telemetry = t;
    }
    save(parsed);
    auto b = battle("difficulty, difficulty_read, event, phase_log, phase_reached, phases_total, bots");
    EXPECT_EQ(b.opt_text(0), c.difficulty) << c.name;
    // difficulty_read holds the chosen value too, even when it came from the record and not from
    // the telemetry.
    EXPECT_EQ(b.opt_text(1), c.difficulty) << c.name;
    EXPECT_EQ(b.opt_text(2), c.stored_event) << c.name;
    // "[]" in the case table marks telemetry without phases, which is stored as NULL. The case
    // without telemetry expects the empty string itself.
    EXPECT_EQ(b.opt_text(3), c.phase_log == "[]" ? std::nullopt : c.phase_log) << c.name;
    EXPECT_EQ(b.i64(4), 2);
    EXPECT_EQ(b.i64(5), 3);
    EXPECT_EQ(b.i64(6), 4);
  }
}

TEST_F(Writer, ClassificationRunsAfterTheCommitAndItsFailureIsDropped) {
  save(sample_battle());
  EXPECT_EQ(battle("family").text(0), "Random");

  // A failing family update: the save still counts, the battle is stored without a family.
  ASSERT_TRUE(conn_
                  ->exec_batch("CREATE TRIGGER no_family BEFORE UPDATE OF family ON battles "
                               "BEGIN SELECT RAISE(ABORT, 'classifier broke'); END;")
                  .ok());
  auto parsed = sample_battle();
  parsed.battle.damage = 1234;
  save(parsed);  // reported as saved
  auto b = battle("family, damage");
  EXPECT_TRUE(b.is_null(0));  // reset by the save, filled by the next classification pass
  EXPECT_EQ(b.i64(1), 1234);

  ASSERT_TRUE(conn_->exec_batch("DROP TRIGGER no_family;").ok());
  ASSERT_TRUE(classify_families(*conn_).ok());
  EXPECT_EQ(battle("family").text(0), "Random");
}

// The options form classifies inside the battle's own transaction. A failing classification,
// whether it undoes its own statement (ABORT, FAIL) or the whole transaction (ROLLBACK, as the
// engine does on some I/O errors), leaves the battle and its last step stored, family NULL.
TEST_F(Writer, ClassificationInsideTheBattlesTransactionNeverTakesTheBattleWithIt) {
  // Stands in for a caller's own bookkeeping, to be committed together with the battle.
  ASSERT_TRUE(conn_->exec_batch("CREATE TABLE ledger(path TEXT);").ok());
  SaveOptions options;
  // The hook gets the saving connection and runs before the commit, so its row is stored or lost
  // together with the battle.
  options.before_commit = [](Connection& c) { return c.exec_batch("INSERT INTO ledger VALUES('a.wotreplay')"); };
  auto saved = save_battle(*conn_, sample_battle(), "/replays/100.wotreplay", options);
  ASSERT_TRUE(saved.ok()) << saved.error().to_string();
  EXPECT_TRUE(*saved);
  EXPECT_EQ(battle("family").text(0), "Random");

  // ABORT undoes the failing statement, FAIL keeps what that statement had already changed, and
  // both leave the transaction open. ROLLBACK ends the transaction and takes the battle's rows
  // with it, so in that round the battle found below must have been written again afterwards.
  for (const char* raise : {"ABORT", "FAIL", "ROLLBACK"}) {
    SCOPED_TRACE(raise);
    // Emptied so that the single row counted below belongs to this round.
    ASSERT_TRUE(conn_->exec_batch("DELETE FROM ledger;").ok());
    ASSERT_TRUE(conn_
                    ->exec_batch(std::string("CREATE TRIGGER no_family BEFORE UPDATE OF family ON battles "
                                             "BEGIN SELECT RAISE(") +
                                 raise + ", 'classifier broke'); END;")
                    .ok());
    auto parsed = sample_battle("200");
    parsed.battle.damage = 4321;
    auto again = save_battle(*conn_, parsed, "/replays/200.wotreplay", options);
    ASSERT_TRUE(again.ok()) << again.error().to_string();
    EXPECT_TRUE(*again);
    EXPECT_NE(sqlite3_get_autocommit(conn_->raw()), 0);  // nothing left open
    auto b = battle("family, damage", "200");
    EXPECT_TRUE(b.is_null(0));
    EXPECT_EQ(b.i64(1), 4321);
    // Exactly one row: the hook's work is neither lost nor doubled, whichever way the
    // classification failed.
    EXPECT_EQ(count_all(*conn_, "ledger"), 1);
    auto players = conn_->query_row("SELECT count(*) FROM battle_players WHERE arena_id='200'");
    ASSERT_TRUE(players.ok() && players->has_value());
    EXPECT_EQ((**players).i64(0), 5);  // the sample's three allies and two enemies

    ASSERT_TRUE(conn_->exec_batch("DROP TRIGGER no_family;").ok());
    ASSERT_TRUE(classify_families(*conn_).ok());
    EXPECT_EQ(battle("family", "200").text(0), "Random");
    // Removes the battle so that the next round is again a first save and not a resave.
    ASSERT_TRUE(delete_battle(*conn_, "200").ok());
  }
}

TEST_F(Writer, BattleExists) {
  EXPECT_FALSE(battle_exists(*conn_, "100"));
  save(sample_battle());
  EXPECT_TRUE(battle_exists(*conn_, "100"));
  // "10" is the beginning of "100", so this shows that the whole id is compared.
  EXPECT_FALSE(battle_exists(*conn_, "10"));
  // The function returns a plain bool, so a failing query looks the same to the caller as a battle
  // that is not stored.
  ASSERT_TRUE(conn_->exec_batch("DROP TABLE battles;").ok());
  EXPECT_FALSE(battle_exists(*conn_, "100"));
}

TEST_F(Writer, DeleteBattleEmptiesEveryTableOfThatBattleOnly) {
  save(with_telemetry("100"));
  save(with_telemetry("200"));
  // Loadouts and bench rows are added by hand for both battles, so that every table in the list
  // has something to delete and something to keep.
  ASSERT_TRUE(conn_->execute("INSERT INTO battle_loadouts VALUES('100','{}'),('200','{}')").ok());
  ASSERT_TRUE(conn_->execute("INSERT INTO bench(arena_id, map_name, mine) VALUES('100','m',-1),('200','m',-1)").ok());
  ASSERT_TRUE(delete_battle(*conn_, "100").ok());
  for (const auto& t : kBattleTables) {
    EXPECT_EQ(count(*conn_, t, "100"), 0) << t;
    EXPECT_GT(count(*conn_, t, "200"), 0) << t;
  }
  EXPECT_FALSE(battle_exists(*conn_, "100"));
}

TEST_F(Writer, DeleteBattleIsAllOrNothing) {
  save(with_telemetry());
  const auto before = counts();
  // Fails the delete at one table in the middle of the list, so rows already removed from other
  // tables have to come back.
  ASSERT_TRUE(
      conn_->exec_batch("CREATE TRIGGER fail BEFORE DELETE ON battle_tanks BEGIN SELECT RAISE(ABORT,'no'); END;").ok());
  auto st = delete_battle(*conn_, "100");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().to_string(), "no");
  EXPECT_EQ(counts(), before);
  // The first trigger must go before the second case, or it would cause the failure instead of the
  // missing table.
  ASSERT_TRUE(conn_->exec_batch("DROP TRIGGER fail; DROP TABLE bench;").ok());
  EXPECT_FALSE(delete_battle(*conn_, "100").ok());  // a missing table is a failure too
  EXPECT_TRUE(battle_exists(*conn_, "100"));
  EXPECT_TRUE(sqlite3_get_autocommit(conn_->raw()));
}

// An account needs at least three counted battles before it is returned; with fewer, or when the
// query fails, the answer is nullopt.
TEST_F(Writer, MostFrequentAccount) {
  auto add = [&](const std::string& arena, std::int64_t account, int clan_import = 0) {
    auto parsed = sample_battle(arena);
    parsed.battle.account_id = account;
    save(parsed);
    if (clan_import) {
      // Has to follow the save, because a save sets clan_import back to 0. The same holds for the
      // source changed below.
      ASSERT_TRUE(conn_->execute("UPDATE battles SET clan_import=1 WHERE arena_id=?1", {arena}).ok());
    }
  };
  EXPECT_EQ(most_frequent_account(*conn_), std::nullopt);
  add("1", 7);
  add("2", 7);
  add("3", 8);
  EXPECT_EQ(most_frequent_account(*conn_), std::nullopt);  // 2 battles are not enough
  add("4", 8, 1);
  ASSERT_TRUE(conn_->execute("UPDATE battles SET source='clan' WHERE arena_id='4'").ok());
  // Account 0 gets three battles, as many as account 7 needs further down, so the nullopt that
  // follows shows that 0 is left out and not merely too rare.
  add("5", 0);
  add("6", 0);
  add("7", 0);
  EXPECT_EQ(most_frequent_account(*conn_), std::nullopt);  // clan mates' replays and account 0 do not count
  // The third battle of account 7 reaches the limit.
  add("8", 7);
  EXPECT_EQ(most_frequent_account(*conn_), 7);
  // Battles marked as another account's still count: the user's account can change.
  ASSERT_TRUE(conn_->execute("UPDATE battles SET clan_import=1 WHERE account_id=7").ok());
  EXPECT_EQ(most_frequent_account(*conn_), 7);
  ASSERT_TRUE(conn_->exec_batch("DROP TABLE battles;").ok());
  EXPECT_EQ(most_frequent_account(*conn_), std::nullopt);
}

TEST_F(Writer, RealReplaysAreStoredWholeAndReadBack) {
  const auto dir = vantrel::testing::real_replays_dir();
  // The replays are optional: without their folder the test is skipped and not failed.
  if (dir.empty()) GTEST_SKIP() << ::vantrel::testing::real_replays_skip_reason();
  const auto key = replay::replay_key_from_setting(std::string(vantrel::testing::kRealReplayKey));
  int saved = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".wotreplay") continue;
    auto parsed = replay::parse_replay_file(vantrel::testing::read_file(entry.path()), key);
    ASSERT_TRUE(parsed.ok()) << entry.path() << ": " << parsed.error().to_string();
    if (!parsed->has_value()) continue;  // left early: no results
    const auto& p = **parsed;
    ASSERT_TRUE(p.telemetry.has_value()) << entry.path();
    const std::string& id = p.battle.arena_id;
    save(p, entry.path().string());
    ++saved;
    const auto once = counts();
    save(p, entry.path().string());
    EXPECT_EQ(counts(), once) << entry.path();

    // Two teams of 15, which is also why the user's rank cannot exceed 15 below.
    EXPECT_EQ(count(*conn_, "battle_players", id), 30) << entry.path();
    EXPECT_EQ(count(*conn_, "shots", id), static_cast<std::int64_t>(p.telemetry->shots.size()));
    auto b = battle("damage, has_telemetry, dmg_rank, dmg_share, map_name", id);
    EXPECT_EQ(b.i64(0), p.battle.damage);
    EXPECT_EQ(b.i64(1), 1);
    EXPECT_GE(b.i64(2), 1);
    EXPECT_LE(b.i64(2), 15);
    EXPECT_GT(b.f64(3), 0.0);
    EXPECT_LE(b.f64(3), 100.0);

    // The track holds the battle's vehicles (the stream also moves a few other entities), each
    // vehicle's points at least two seconds apart.
    std::set<std::int64_t> vehicles;
    auto rows = conn_->query("SELECT vehicle_id FROM battle_players WHERE arena_id=?1", {id});
    for (const auto& r : *rows) vehicles.insert(r.i64(0));
    auto track = load_track(*conn_, id);
    ASSERT_TRUE(track.ok());
    EXPECT_GT(track->size(), 100u) << entry.path();
    std::map<std::int32_t, std::int32_t> last;
    std::size_t of_players = 0;
    for (const auto& pt : *track) {
      // A set's count() is 0 or 1, so this adds up the track points that belong to the battle's
      // players.
      of_players += vehicles.count(pt.vehicle_id);
      if (auto it = last.find(pt.vehicle_id); it != last.end()) {
        // The times are in tenths of a second, so two seconds are 20, and 19 leaves one unit for
        // rounding. The check also fails if a vehicle's points are not in time order.
        EXPECT_GE(pt.t - it->second, 19);
      }
      last[pt.vehicle_id] = pt.t;
    }
    // More than nine tenths in whole numbers: of 1000 points, at least 901 must belong to players.
    EXPECT_GT(of_players, track->size() * 9 / 10) << entry.path();
    std::set<std::int32_t> moved;
    // A vehicle counts as moved when the track has at least one point for it.
    for (const auto& [v, t] : last) moved.insert(v);
    std::size_t players_moved = 0;
    for (auto v : vehicles) players_moved += moved.count(static_cast<std::int32_t>(v));
    // Not all 30 are required, so up to five players may have no point in the track.
    EXPECT_GE(players_moved, 25u) << entry.path();
  }
  // The folder has to give exactly three replays with results. Those left early are skipped before
  // the counter, so this number changes when a complete replay is added or removed, and an empty
  // folder fails here.
  EXPECT_EQ(saved, 3);
}

}  // namespace
}  // namespace vantrel::db
