/*
 * Builds a database with an old schema, opens it through open_database, and checks the columns,
 * corrected data and settings flags left behind. The old file is written over a raw connection
 * that leaves the schema alone, so make_old has to run before the first open. Each one-time
 * correction records a flag in the settings table, and that flag decides whether it runs on a
 * later open. The tests cover a normal run and a reopen, flags set beforehand, a schema with some
 * columns already added, and a run that fails midway and is resumed.
 */
#include "core/db/migrations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/db/database.h"
#include "core/db/settings.h"
#include "tests/support/temp_dir.h"

namespace vantrel::db {
namespace {

using vantrel::testing::TempDir;

// The tables as the first released version wrote them: `battles` up to `file_path`,
// `battle_players` up to `max_health`, a benchmark table without `tank_id` and `path`.
constexpr const char* kOldSchema = R"(
CREATE TABLE files (path TEXT PRIMARY KEY, size INTEGER, mtime INTEGER, status TEXT, arena_id TEXT, error TEXT);
CREATE TABLE battles (arena_id TEXT PRIMARY KEY, ts INTEGER, map_name TEXT, map_display TEXT, gameplay TEXT,
 bonus_type INTEGER, duration INTEGER, finish_reason INTEGER, winner_team INTEGER, client_version TEXT,
 player_name TEXT, account_id INTEGER, team INTEGER, result TEXT, tank_id INTEGER, tank_tag TEXT, damage INTEGER,
 assist_radio INTEGER, assist_track INTEGER, assist_stun INTEGER, blocked INTEGER, spotted INTEGER, kills INTEGER,
 dropped_cap INTEGER, capture_points INTEGER, shots INTEGER, hits INTEGER, pens INTEGER, damage_received INTEGER,
 potential_damage_received INTEGER, hits_received INTEGER, pens_received INTEGER, xp INTEGER, base_xp INTEGER,
 credits_gross INTEGER, credits_net INTEGER, survived INTEGER, life_time INTEGER, mileage INTEGER, mastery INTEGER,
 marks_on_gun INTEGER, moving_avg_damage INTEGER, max_health INTEGER, platoon_id INTEGER, platoon_size INTEGER,
 team_health INTEGER, enemy_health INTEGER, battle_start REAL, has_telemetry INTEGER, file_path TEXT);
CREATE TABLE battle_players (arena_id TEXT, account_id INTEGER, vehicle_id INTEGER, name TEXT, clan TEXT,
 team INTEGER, prebattle_id INTEGER, tank_id INTEGER, tank_tag TEXT, damage INTEGER, kills INTEGER, spotted INTEGER,
 assist INTEGER, blocked INTEGER, xp INTEGER, dropped_cap INTEGER, shots INTEGER, hits INTEGER, pens INTEGER,
 damage_received INTEGER, life_time INTEGER, survived INTEGER, max_health INTEGER, PRIMARY KEY (arena_id, account_id));
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE ai_notes (x TEXT);
CREATE TABLE bench (arena_id TEXT, map_name TEXT, gameplay TEXT, team INTEGER, class TEXT, tier INTEGER,
 account_id INTEGER, mine INTEGER, rdmg REAL, win INTEGER, survived INTEGER, life INTEGER, sq0 TEXT, sq1 TEXT,
 sq2 TEXT, reference INTEGER);
INSERT INTO bench(arena_id, reference) VALUES ('b1', 1), ('b2', 0), ('b3', NULL);
-- The user (account 7) has four battles; account 9's clan battle came from an imported replay.
INSERT INTO battles(arena_id, bonus_type, account_id, team, damage, file_path) VALUES
 ('r1', 1, 7, 1, 1000, '/r/r1.wotreplay'),
 ('r2', 1, 7, 1, 500, '/r/r2.wotreplay'),
 ('fl', 27, 7, 1, 100, '/r/fl.wotreplay'),
 ('cw', 20, 7, 1, 100, '/r/cw.wotreplay'),
 ('other', 21, 9, 2, 100, '/r/other.wotreplay'),
 ('mod', 27, 7, 1, 100, 'mod:123');
INSERT INTO battle_players(arena_id, account_id, team, damage) VALUES
 ('r1', 7, 1, 1000), ('r1', 8, 1, 3000), ('r1', 5, 2, 9000);
INSERT INTO files(path, size, mtime, status, arena_id) VALUES
 ('/r/r1.wotreplay', 1, 100, 'ok', 'r1'),
 ('/r/fl.wotreplay', 1, 100, 'ok', 'fl'),
 ('/r/cw.wotreplay', 1, 100, 'ok', 'cw'),
 ('MOD:fl', 1, 100, 'ok', 'fl'),
 ('mod:123', 1, 100, 'ok', 'mod'),
 ('/r/left.wotreplay', 1, 100, 'unfinished', NULL),
 ('/r/bad.wotreplay', 1, 100, 'error', NULL);
)";

class MigrationTest : public ::testing::Test {
 protected:
  // Raw and migrating connections use this same file. GoogleTest builds a new fixture for each
  // test, so no test sees another's database.
  std::string path() const { return (dir_ / "vantrel.db").string(); }
  // The extra SQL runs after the old schema and can alter or fill its tables. The raw connection
  // closes on return, before the test opens the file. A failed ASSERT here leaves only this
  // helper, not the calling test.
  void make_old(const std::string& extra = {}) {
    auto raw = Connection::open_raw(path());
    ASSERT_TRUE(raw.ok());
    ASSERT_TRUE((*raw)->exec_batch(kOldSchema).ok());
    if (!extra.empty()) {
      ASSERT_TRUE((*raw)->exec_batch(extra).ok());
    }
  }
  // Gives back null after recording the failure, so callers assert on the pointer before using it.
  std::unique_ptr<Connection> open() {
    auto conn = open_database(path());
    EXPECT_TRUE(conn.ok()) << conn.error().to_string();
    return conn.ok() ? std::move(*conn) : nullptr;
  }
  // Reads the first column of each row as text, with NULL spelled out. It handles integers and
  // text; queries on other types build their text in SQL, as the damage share does with "||".
  static std::vector<std::string> strings(Connection& c, const std::string& sql) {
    std::vector<std::string> out;
    auto rows = c.query(sql);
    EXPECT_TRUE(rows.ok()) << sql;
    if (rows.ok())
      for (const auto& r : *rows) out.push_back(r.is_null(0) ? "NULL" : r[0].is_int() ? std::to_string(r.i64(0)) : r.text(0));
    return out;
  }
  TempDir dir_;
};

TEST_F(MigrationTest, OldDatabaseGainsTheSchemaAndItsCorrectionsRunOnce) {
  make_old();
  auto c = open();
  ASSERT_TRUE(c);
  for (const char* col : {"damage_rating", "dmg_rank", "dmg_share", "source", "difficulty", "phase", "event",
                          "phase_reached", "phases_total", "phase_log", "bots", "clan_import", "family",
                          "sniper_damage", "bonds", "equipment", "anomalies", "fl_rank", "difficulty_read",
                          "difficulty_est"}) {
    EXPECT_TRUE(c->column_exists("battles", col)) << col;
  }
  for (const char* col : {"death_reason", "killer_id", "deaths", "tanks_used"})
    EXPECT_TRUE(c->column_exists("battle_players", col)) << col;
  // This table exists in the old schema and must be gone, so the migration also removes tables and
  // does not just add to them.
  EXPECT_FALSE(c->table_exists("ai_notes"));
  EXPECT_TRUE(c->table_exists("battle_details"));
  EXPECT_TRUE(c->table_exists("remote_raw"));
  EXPECT_EQ(get_meta(*c, "schema"), "2");

  // Backfills: damage rank and share within the team, the battle's source.
  EXPECT_EQ(strings(*c, "SELECT dmg_rank || '/' || dmg_share FROM battles WHERE arena_id='r1'"),
            std::vector<std::string>{"2/25.0"});
  // r2 has no battle_players rows, so there is no team total to take a share of. In r1 the user's
  // 1000 stands beside a teammate's 3000, giving rank 2 and 1000 / 4000 = 25 %; the 9000 on the
  // other team does not count.
  EXPECT_EQ(strings(*c, "SELECT dmg_share FROM battles WHERE arena_id='r2'"), std::vector<std::string>{"NULL"});
  // Sorted by id, the third battle is "mod", whose file_path starts with "mod:". The others have
  // replay paths.
  EXPECT_EQ(strings(*c, "SELECT source FROM battles ORDER BY arena_id"),
            (std::vector<std::string>{"replay", "replay", "mod", "replay", "replay", "replay"}));
  // Only the other account's clan battle is marked as imported.
  EXPECT_EQ(strings(*c, "SELECT arena_id FROM battles WHERE clan_import=1"), std::vector<std::string>{"other"});
  // Files of non-random battles and unfinished replays are dropped for re-parsing; "mod:" rows
  // (in any letter case) stay; the random battle's file is marked for re-parsing.
  EXPECT_EQ(strings(*c, "SELECT path || ' ' || mtime FROM files ORDER BY path"),
            (std::vector<std::string>{"/r/bad.wotreplay 100", "/r/r1.wotreplay -1", "MOD:fl -1", "mod:123 -1"}));
  // Every battle is classified again after the corrections cleared the families.
  EXPECT_EQ(strings(*c, "SELECT arena_id || ' ' || family FROM battles ORDER BY arena_id"),
            (std::vector<std::string>{"cw Skirmish", "fl Frontline", "mod Frontline", "other Advance / Stronghold",
                                      "r1 Random", "r2 Random"}));
  // Benchmark rows not from reference replays are dropped once; the table gains its columns.
  EXPECT_EQ(strings(*c, "SELECT arena_id FROM bench"), std::vector<std::string>{"b1"});
  // Opening drops the rows whose reference is 0 and also those where it is NULL, leaving b1,
  // before this added column is checked.
  EXPECT_TRUE(c->column_exists("bench", "path"));
  // These flags are what keeps the second open below from repeating the corrections.
  for (const char* flag : {"frontline_lives_v1", "clan_import_v1", "respawn_tanks_v4", "events_v5", "death_hp_v1",
                           "anomaly_picks_v1", "events_v7", "left_early_v1"}) {
    EXPECT_EQ(get_setting(*c, flag), "1") << flag;
  }

  // Once done, the corrections do not run again: new rows of the same kinds stay as they are.
  ASSERT_TRUE(c->exec_batch("INSERT INTO files(path,size,mtime,status,arena_id) VALUES"
                            " ('/r/fl.wotreplay',1,100,'ok','fl'), ('/r/left2.wotreplay',1,100,'unfinished',NULL);"
                            "UPDATE files SET mtime=100;"
                            "UPDATE battles SET family='random';"
                            "INSERT INTO bench(arena_id,reference) VALUES ('b4',0);")
                  .ok());
  // The first connection is closed so that the next open goes through the complete start-up again
  // on the changed file.
  c.reset();
  c = open();
  ASSERT_TRUE(c);
  // Four file rows were left after the first open and two were added, all with mtime 100. A
  // repeated correction would delete some or set them to -1, and the count would fall below 6.
  EXPECT_EQ(strings(*c, "SELECT count(*) FROM files WHERE mtime=100"), std::vector<std::string>{"6"});
  EXPECT_EQ(strings(*c, "SELECT count(*) FROM battles WHERE family='random'"), std::vector<std::string>{"6"});
  // b4 has reference 0, which the first open would have dropped. It stays beside b1 because that
  // cleanup is done.
  EXPECT_EQ(strings(*c, "SELECT count(*) FROM bench"), std::vector<std::string>{"2"});
}

TEST_F(MigrationTest, FlagSetByHandSuppressesItsStep) {
  // The value "x" shows that the presence of the flag counts, not its content. The step is skipped
  // and the value is not overwritten with "1".
  make_old("INSERT INTO settings VALUES ('left_early_v1','x'), ('frontline_lives_v1','1'),"
           " ('respawn_tanks_v4','1'), ('events_v5','1'), ('events_v7','1');");
  auto c = open();
  ASSERT_TRUE(c);
  EXPECT_EQ(strings(*c, "SELECT count(*) FROM files WHERE status='unfinished'"), std::vector<std::string>{"1"});
  // Both files of the battle survive, the replay and the "MOD:" row. In the unflagged run above
  // the replay row was dropped.
  EXPECT_EQ(strings(*c, "SELECT count(*) FROM files WHERE arena_id='fl'"), std::vector<std::string>{"2"});
  EXPECT_EQ(get_setting(*c, "left_early_v1"), "x");
}

TEST_F(MigrationTest, HalfFinishedColumnBatchIsCompleted) {
  // An earlier version stopped after the first column of two batches.
  make_old("ALTER TABLE battles ADD COLUMN event TEXT; ALTER TABLE battles ADD COLUMN phase_reached INTEGER DEFAULT 0;"
           "ALTER TABLE battles ADD COLUMN sniper_damage INTEGER; ALTER TABLE battles ADD COLUMN difficulty_read TEXT;");
  // SQLite refuses to add a column that already exists, so each column has to be checked
  // separately. Skipping a batch because its first column is there would leave the rest missing,
  // and repeating it blindly would fail.
  auto c = open();
  ASSERT_TRUE(c);
  for (const char* col : {"phases_total", "phase_log", "bots", "damage_unseen", "bonds", "difficulty_est"})
    EXPECT_TRUE(c->column_exists("battles", col)) << col;
  EXPECT_TRUE(c->column_exists("battle_players", "tanks_used"));
  // A battle saved with every column the writer names goes in.
  EXPECT_TRUE(c->execute("INSERT INTO battles(arena_id, bots, phases_total, bonds, difficulty_est) VALUES ('n',0,0,0,0)")
                  .ok());
  // SQLite rejects an insert that names an unknown column, so its success shows that these columns
  // exist in the table.
  EXPECT_TRUE(c->execute("INSERT INTO battle_players(arena_id, account_id, deaths, tanks_used) VALUES ('n',1,0,1)").ok());
}

// The trigger lives in the database file and rejects every update of battles while the gate is 0.
// That stops the migration at its first data change in that table, after some columns have been
// added.
TEST_F(MigrationTest, FailedRunKeepsNoHalfBatchAndTheNextOpenFinishesIt) {
  // A trigger makes the data step of the damage-rank batch fail on the first open.
  make_old("CREATE TABLE gate (open INTEGER); INSERT INTO gate VALUES (0);"
           "CREATE TRIGGER hold BEFORE UPDATE ON battles WHEN (SELECT open FROM gate)=0"
           " BEGIN SELECT RAISE(ABORT,'held'); END;");
  {
    auto first = open_database(path());
    ASSERT_FALSE(first.ok());
    // The trigger's own text reaches the caller unchanged, which also shows that the open failed
    // for the intended reason.
    EXPECT_EQ(first.error().to_string(), "held");
  }
  {
    // A raw connection is needed to look at the state left by the failure, since open_database
    // would start migrating again.
    auto raw = Connection::open_raw(path());
    ASSERT_TRUE(raw.ok());
    // This column comes from a batch that finished earlier. Completed batches stay committed, and
    // just the failing one is undone.
    EXPECT_TRUE((*raw)->column_exists("battles", "damage_rating"));
    EXPECT_FALSE((*raw)->column_exists("battles", "dmg_rank"));  // the batch rolled back as a whole
    EXPECT_FALSE((*raw)->column_exists("battles", "dmg_share"));
    // The gate is a table of its own, so this update does not fire the trigger on battles.
    ASSERT_TRUE((*raw)->exec_batch("UPDATE gate SET open=1;").ok());
  }
  // The next open picks up at the batch that was undone. The trigger is still there but its
  // condition is now false.
  auto c = open();
  ASSERT_TRUE(c);
  // Having the value and not just the column shows that the data step ran on the second attempt as
  // well.
  EXPECT_EQ(strings(*c, "SELECT dmg_rank FROM battles WHERE arena_id='r1'"), std::vector<std::string>{"2"});
  // This column was last in the earlier list, so the run also went on beyond the batch that had
  // failed.
  EXPECT_TRUE(c->column_exists("battles", "difficulty_est"));
}

}  // namespace
}  // namespace vantrel::db
