/*
 * Checks what opening a database does to the file on disk: the schema and settings of a new one,
 * no change on a second open, errors for bad files and folders, and the classification of battles.
 * open_database is under test, while Connection::open_raw prepares states that open_database would
 * alter. Tests that compare file contents close their connections first, since an open WAL
 * database may keep data outside the main file.
 */
#include "core/db/database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/db/migrations.h"
#include "core/db/settings.h"
#include "tests/support/temp_dir.h"

namespace vantrel::db {
namespace {

using vantrel::testing::TempDir;
namespace fs = std::filesystem;

// The filter drops SQLite's own entries, such as the sqlite_autoindex_ ones it makes for primary
// keys and unique constraints. A failed query is recorded and gives an empty set.
std::set<std::string> names_of(Connection& conn, const char* type) {
  std::set<std::string> out;
  auto rows = conn.query("SELECT name FROM sqlite_master WHERE type=?1 AND name NOT LIKE 'sqlite_%'", {type});
  EXPECT_TRUE(rows.ok());
  if (rows.ok())
    for (const auto& r : *rows) out.insert(r.text(0));
  return out;
}

std::vector<std::string> columns_of(Connection& conn, const std::string& table) {
  std::vector<std::string> out;
  auto rows = conn.query("SELECT name FROM pragma_table_info(?1)", {table});
  EXPECT_TRUE(rows.ok());
  if (rows.ok())
    for (const auto& r : *rows) out.push_back(r.text(0));
  return out;
}

std::string pragma_text(Connection& conn, const char* sql) {
  auto row = conn.query_row(sql);
  EXPECT_TRUE(row.ok() && row->has_value());
  return row.ok() && row->has_value() ? (**row)[0].as_text(std::to_string((**row)[0].as_i64())) : "";
}

// Compared by position as well as by name, so a column added to the schema has to be entered here
// at the same place.
const std::vector<std::string> kBattleColumns = {
    "arena_id", "ts", "map_name", "map_display", "gameplay", "bonus_type", "duration", "finish_reason",
    "winner_team", "client_version", "player_name", "account_id", "team", "result", "tank_id", "tank_tag", "damage",
    "assist_radio", "assist_track", "assist_stun", "blocked", "spotted", "kills", "dropped_cap", "capture_points",
    "shots", "hits", "pens", "damage_received", "potential_damage_received", "hits_received", "pens_received", "xp",
    "base_xp", "credits_gross", "credits_net", "survived", "life_time", "mileage", "mastery", "marks_on_gun",
    "moving_avg_damage", "max_health", "platoon_id", "platoon_size", "team_health", "enemy_health", "battle_start",
    "has_telemetry", "file_path", "damage_rating", "dmg_rank", "dmg_share", "source", "difficulty", "phase", "event",
    "phase_reached", "phases_total", "phase_log", "bots", "clan_import", "family", "sniper_damage", "damage_unseen",
    "first_blood", "bounces", "stuns", "free_xp", "bonds", "equipment", "anomalies", "fl_rank", "difficulty_read",
    "difficulty_est"};

const std::vector<std::string> kPlayerColumns = {
    "arena_id", "account_id", "vehicle_id", "name", "clan", "team", "prebattle_id", "tank_id", "tank_tag",
    "damage", "kills", "spotted", "assist", "blocked", "xp", "dropped_cap", "shots", "hits", "pens",
    "damage_received", "life_time", "survived", "max_health", "death_reason", "killer_id", "deaths", "tanks_used"};

TEST(OpenDatabase, NewFileGetsTheWholeSchemaInWalMode) {
  TempDir dir;
  const std::string path = (dir / "a" / "b" / "vantrel.db").string();
  auto conn = open_database(path);
  ASSERT_TRUE(conn.ok()) << conn.error().to_string();
  Connection& c = **conn;

  EXPECT_EQ(names_of(c, "table"),
            (std::set<std::string>{"meta", "files", "battles", "battle_players", "events", "tracks", "map_bounds",
                                   "tanks", "wn8_exp", "settings", "cache", "mode_overrides", "feedback",
                                   "battle_loadouts", "shots", "battle_details", "battle_tanks", "account_snapshots",
                                   "tank_snapshots", "remote_raw", "bench"}));
  EXPECT_EQ(names_of(c, "index"),
            (std::set<std::string>{"battles_ts", "battles_map", "battles_family", "battles_variant",
                                   "battles_variant_reads", "battles_difficulty_shown", "battles_difficulty_read",
                                   "bp_account", "bp_tank", "bp_name", "events_arena", "events_vehicle",
                                   "feedback_arena", "shots_arena", "bench_map", "bench_arena"}));
  EXPECT_EQ(columns_of(c, "battles"), kBattleColumns);
  EXPECT_EQ(columns_of(c, "battle_players"), kPlayerColumns);
  EXPECT_EQ(columns_of(c, "bench").size(), 19u);
  // Index 17 of 19 is the last but one, so path must come right before frame.
  EXPECT_EQ(columns_of(c, "bench")[17], "path");
  EXPECT_EQ(columns_of(c, "bench").back(), "frame");

  EXPECT_EQ(pragma_text(c, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(pragma_text(c, "PRAGMA busy_timeout"), "8000");
  // A negative cache size counts KiB: -65536 is 64 MiB, and the reader's -32768 below is half of
  // that. The size belongs to one connection, whereas WAL mode is stored in the file, so the
  // reader finds it set.
  EXPECT_EQ(pragma_text(c, "PRAGMA cache_size"), "-65536");
  EXPECT_EQ(get_meta(c, "schema"), "2");
  for (const char* flag : {"frontline_lives_v1", "clan_import_v1", "respawn_tanks_v4", "events_v5", "death_hp_v1",
                           "anomaly_picks_v1", "events_v7", "left_early_v1"}) {
    EXPECT_EQ(get_setting(c, flag), "1") << flag;
  }

  auto reader = open_read_connection(path);
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ(pragma_text(**reader, "PRAGMA cache_size"), "-32768");
  EXPECT_EQ(pragma_text(**reader, "PRAGMA journal_mode"), "wal");
}

TEST(OpenDatabase, ConstraintsOfTheSchemaHold) {
  TempDir dir;
  auto conn = open_database((dir / "vantrel.db").string());
  ASSERT_TRUE(conn.ok());
  Connection& c = **conn;
  EXPECT_FALSE(c.execute("INSERT INTO settings(key,value) VALUES('k',NULL)").ok());
  EXPECT_FALSE(c.execute("INSERT INTO meta(key,value) VALUES('k',NULL)").ok());
  EXPECT_FALSE(c.execute("INSERT INTO feedback(arena_id,rating) VALUES('1',NULL)").ok());
  EXPECT_FALSE(c.execute("INSERT INTO mode_overrides(arena_id,maneuvers) VALUES('1',NULL)").ok());
  // This row has to go in first, or the refusal after it would not show that arena and account
  // together are unique. OR REPLACE then deletes the old row and takes the new one.
  ASSERT_TRUE(c.execute("INSERT INTO battle_players(arena_id,account_id,name) VALUES('1',2,'a')").ok());
  EXPECT_FALSE(c.execute("INSERT INTO battle_players(arena_id,account_id,name) VALUES('1',2,'b')").ok());
  EXPECT_TRUE(c.execute("INSERT OR REPLACE INTO battle_players(arena_id,account_id,name) VALUES('1',2,'b')").ok());
}

// The modification time is kept beside the bytes because a rewrite with equal content would show
// only there.
struct FileState {
  std::string bytes;
  fs::file_time_type mtime;
  std::set<std::string> files;
};

FileState state_of(const TempDir& dir) {
  FileState s;
  s.bytes = vantrel::testing::read_file(dir / "vantrel.db");
  s.mtime = fs::last_write_time(dir / "vantrel.db");
  for (const auto& e : fs::directory_iterator(dir.path())) s.files.insert(e.path().filename().string());
  return s;
}

// Each open is a temporary whose connection closes at the end of its statement, before the state
// is read.
TEST(OpenDatabase, SecondOpenChangesNothingInTheFile) {
  TempDir dir;
  const std::string path = (dir / "vantrel.db").string();
  { ASSERT_TRUE(open_database(path).ok()); }
  const FileState before = state_of(dir);
  EXPECT_EQ(before.files, std::set<std::string>{"vantrel.db"});  // the log is checkpointed away on close
  { ASSERT_TRUE(open_database(path).ok()); }
  const FileState after = state_of(dir);
  EXPECT_EQ(after.bytes, before.bytes);
  EXPECT_EQ(after.mtime, before.mtime);
  EXPECT_EQ(after.files, before.files);
}

TEST(OpenDatabase, ReadConnectionCreatesNoTables) {
  TempDir dir;
  const std::string path = (dir / "vantrel.db").string();
  // No file exists yet; opening for reading still succeeds but builds no schema.
  auto reader = open_read_connection(path);
  ASSERT_TRUE(reader.ok()) << reader.error().to_string();
  EXPECT_TRUE(names_of(**reader, "table").empty());
}

TEST(OpenDatabase, NotADatabaseFailsAndIsLeftAlone) {
  TempDir dir;
  // These bytes lack the SQLite header, so SQLite refuses the file.
  const std::string junk(4096, 'x');
  vantrel::testing::write_file(dir / "vantrel.db", junk);
  auto conn = open_database((dir / "vantrel.db").string());
  ASSERT_FALSE(conn.ok());
  EXPECT_NE(conn.error().to_string().find("not a database"), std::string::npos) << conn.error().to_string();
  EXPECT_EQ(vantrel::testing::read_file(dir / "vantrel.db"), junk);
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(dir.path())) files.insert(e.path().filename().string());
  EXPECT_EQ(files, std::set<std::string>{"vantrel.db"});
}

TEST(OpenDatabase, FolderThatCannotBeMadeGivesAClearError) {
  TempDir dir;
  // A plain file stands where a folder is needed, which stops root too, unlike permissions.
  vantrel::testing::write_file(dir / "blocker", "file");
  auto conn = open_database((dir / "blocker" / "sub" / "vantrel.db").string());
  ASSERT_FALSE(conn.ok());
  EXPECT_NE(conn.error().to_string().find("cannot create folder"), std::string::npos) << conn.error().to_string();
  EXPECT_EQ(vantrel::testing::read_file(dir / "blocker"), "file");
}

TEST(OpenDatabase, ReadOnlyFolderGivesAnErrorAndLeavesItEmpty) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempDir dir;
  fs::create_directories(dir / "ro");
  ::chmod((dir / "ro").c_str(), 0500);
  // Mode 0500 allows listing but no new files. It is lifted before the assertions, since a failed
  // ASSERT returns at once and would leave the folder locked.
  auto conn = open_database((dir / "ro" / "vantrel.db").string());
  ::chmod((dir / "ro").c_str(), 0700);
  ASSERT_FALSE(conn.ok());
  EXPECT_TRUE(fs::is_empty(dir / "ro"));
}

TEST(OpenDatabase, FamilyClassificationRunsOnEveryOpenAndItsErrorFailsTheOpen) {
  TempDir dir;
  const std::string path = (dir / "vantrel.db").string();
  // Opens, reads one family and closes again on return, so the next step meets no open connection.
  // ASSERT needs a void function, hence EXPECT and an early return.
  auto family_after_open = [&](const std::string& arena_id) -> std::optional<std::string> {
    auto conn = open_database(path);
    EXPECT_TRUE(conn.ok()) << conn.error().to_string();
    if (!conn.ok()) return std::nullopt;
    auto row = (*conn)->query_row("SELECT family FROM battles WHERE arena_id=?1", {arena_id});
    return row.ok() && row->has_value() ? (**row)[0].text_opt() : std::nullopt;
  };
  // The insert names no family, and the raw connection does not classify, so the next
  // open_database has to fill it in.
  auto add_unclassified = [&](const std::string& arena_id, int bonus_type) {
    auto raw = Connection::open_raw(path);
    ASSERT_TRUE(raw.ok());
    ASSERT_TRUE(
        (*raw)->execute("INSERT INTO battles(arena_id, bonus_type) VALUES(?1, ?2)", {arena_id, bonus_type}).ok());
  };
  { ASSERT_TRUE(open_database(path).ok()); }
  add_unclassified("1", 1);
  EXPECT_EQ(family_after_open("1"), "Random");
  // The file has already been opened and classified, so this shows that the work is not done just
  // once.
  add_unclassified("2", 27);
  EXPECT_EQ(family_after_open("2"), "Frontline");

  // The trigger below fires for each updated row, so it needs a row that is still to be
  // classified.
  add_unclassified("3", 24);
  {
    // Raw again, because open_database would classify arena 3 before the trigger exists. The
    // trigger is stored in the file and so meets the next open.
    auto raw = Connection::open_raw(path);
    ASSERT_TRUE(raw.ok());
    ASSERT_TRUE((*raw)
                    ->exec_batch("CREATE TRIGGER no_family BEFORE UPDATE OF family ON battles "
                                 "BEGIN SELECT RAISE(ABORT, 'classification failed'); END;")
                    .ok());
  }
  auto conn = open_database(path);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().to_string(), "classification failed");
}

}  // namespace
}  // namespace vantrel::db
