/*
 * Holds the SQL texts that create the tables and indexes, and one function that also brings an
 * existing table up to date. The public constants are plain text with no effect until a caller
 * executes them, while ensure_bench_table runs its own text and then adds columns. Every statement
 * is a CREATE with IF NOT EXISTS, so a text can run again on a database that already has its
 * objects. For the same reason a column added to a text never reaches a table that exists: that
 * takes an ALTER TABLE.
 */
#include "core/db/schema.h"

#include <string>
#include <vector>

namespace vantrel::db {

// Rows of one battle are tied together by arena_id alone. No foreign keys are declared, so
// deleting a battle has to clear each table by itself. events and shots have no primary key:
// writing a battle twice doubles its rows there unless the old ones go first. battles has no
// source or clan_import here, so both must be added before mark_own_battles runs. bp_name serves
// name lookups that compare with NOCASE too.
const std::string_view kBaseSchemaSql = R"SQL(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS files (path TEXT PRIMARY KEY, size INTEGER, mtime INTEGER, status TEXT, arena_id TEXT,
 error TEXT);
CREATE TABLE IF NOT EXISTS battles (arena_id TEXT PRIMARY KEY, ts INTEGER, map_name TEXT, map_display TEXT,
 gameplay TEXT, bonus_type INTEGER, duration INTEGER, finish_reason INTEGER, winner_team INTEGER,
 client_version TEXT, player_name TEXT, account_id INTEGER, team INTEGER, result TEXT, tank_id INTEGER,
 tank_tag TEXT, damage INTEGER, assist_radio INTEGER, assist_track INTEGER, assist_stun INTEGER, blocked INTEGER,
 spotted INTEGER, kills INTEGER, dropped_cap INTEGER, capture_points INTEGER, shots INTEGER, hits INTEGER,
 pens INTEGER, damage_received INTEGER, potential_damage_received INTEGER, hits_received INTEGER,
 pens_received INTEGER, xp INTEGER, base_xp INTEGER, credits_gross INTEGER, credits_net INTEGER, survived INTEGER,
 life_time INTEGER, mileage INTEGER, mastery INTEGER, marks_on_gun INTEGER, moving_avg_damage INTEGER,
 max_health INTEGER, platoon_id INTEGER, platoon_size INTEGER, team_health INTEGER, enemy_health INTEGER,
 battle_start REAL, has_telemetry INTEGER, file_path TEXT);
CREATE INDEX IF NOT EXISTS battles_ts ON battles(ts);
CREATE INDEX IF NOT EXISTS battles_map ON battles(map_name);
CREATE TABLE IF NOT EXISTS battle_players (arena_id TEXT, account_id INTEGER, vehicle_id INTEGER, name TEXT,
 clan TEXT, team INTEGER, prebattle_id INTEGER, tank_id INTEGER, tank_tag TEXT, damage INTEGER, kills INTEGER,
 spotted INTEGER, assist INTEGER, blocked INTEGER, xp INTEGER, dropped_cap INTEGER, shots INTEGER, hits INTEGER,
 pens INTEGER, damage_received INTEGER, life_time INTEGER, survived INTEGER, max_health INTEGER,
 PRIMARY KEY (arena_id, account_id));
CREATE INDEX IF NOT EXISTS bp_account ON battle_players(account_id);
CREATE INDEX IF NOT EXISTS bp_tank ON battle_players(tank_id);
CREATE INDEX IF NOT EXISTS bp_name ON battle_players(name COLLATE NOCASE, tank_id, damage);
CREATE TABLE IF NOT EXISTS events (arena_id TEXT, vehicle_id INTEGER, kind TEXT, t REAL, amount INTEGER, x REAL,
 z REAL);
CREATE INDEX IF NOT EXISTS events_arena ON events(arena_id);
CREATE INDEX IF NOT EXISTS events_vehicle ON events(arena_id, vehicle_id, kind);
CREATE TABLE IF NOT EXISTS tracks (arena_id TEXT PRIMARY KEY, data BLOB);
CREATE TABLE IF NOT EXISTS map_bounds (map_name TEXT PRIMARY KEY, min_x REAL, max_x REAL, min_z REAL, max_z REAL);
CREATE TABLE IF NOT EXISTS tanks (tank_id INTEGER PRIMARY KEY, name TEXT, short_name TEXT, tier INTEGER, type TEXT,
 nation TEXT, is_premium INTEGER, tag TEXT, image TEXT);
CREATE TABLE IF NOT EXISTS wn8_exp (tank_id INTEGER PRIMARY KEY, def REAL, frag REAL, spot REAL, dmg REAL, wr REAL);
CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS cache (key TEXT PRIMARY KEY, ts INTEGER, value TEXT);
CREATE TABLE IF NOT EXISTS mode_overrides (arena_id TEXT PRIMARY KEY, maneuvers INTEGER NOT NULL, note TEXT,
 ts INTEGER);
CREATE TABLE IF NOT EXISTS feedback (id INTEGER PRIMARY KEY, arena_id TEXT, account_id INTEGER, plan TEXT,
 scenario TEXT, rating INTEGER NOT NULL, reasons TEXT, note TEXT, ts INTEGER, updated INTEGER);
CREATE INDEX IF NOT EXISTS feedback_arena ON feedback(arena_id);
CREATE TABLE IF NOT EXISTS battle_loadouts (arena_id TEXT PRIMARY KEY, data TEXT);
CREATE TABLE IF NOT EXISTS shots (arena_id TEXT, t REAL, attacker INTEGER, target INTEGER, component INTEGER,
 effect INTEGER, sx INTEGER, sy INTEGER, sz INTEGER, ex INTEGER, ey INTEGER, ez INTEGER, shell INTEGER,
 caliber REAL, damage INTEGER, x REAL, z REAL);
CREATE INDEX IF NOT EXISTS shots_arena ON shots(arena_id);
)SQL";

// The key allows one row for each vehicle of a battle, so the figures for a vehicle have to be
// summed before the insert; a second row would collide.
const std::string_view kBattleDetailsSql =
    "CREATE TABLE IF NOT EXISTS battle_details (arena_id TEXT, vehicle_id INTEGER, dealt INTEGER, received INTEGER,"
    " ramming INTEGER, fire INTEGER, crits INTEGER, spotted INTEGER, PRIMARY KEY (arena_id, vehicle_id));";

// The key ends in idx and not in tank_id, so the same tank can fill two rows of one battle.
const std::string_view kBattleTanksSql =
    "CREATE TABLE IF NOT EXISTS battle_tanks (arena_id TEXT, idx INTEGER, tank_id INTEGER, damage INTEGER,"
    " assist INTEGER, blocked INTEGER, spotted INTEGER, kills INTEGER, damage_received INTEGER, shots INTEGER,"
    " hits INTEGER, pens INTEGER, xp INTEGER, life_time INTEGER, deaths INTEGER, PRIMARY KEY (arena_id, idx));";

// account_snapshots is keyed by ts alone: two snapshots with the same ts collide even when their
// account or scope differs. tank_snapshots takes one row for each tank at a ts and has no account
// column.
const std::string_view kCareerTablesSql = R"SQL(
CREATE TABLE IF NOT EXISTS account_snapshots (ts INTEGER PRIMARY KEY, account_id INTEGER, battles INTEGER,
 wins INTEGER, losses INTEGER, damage INTEGER, frags INTEGER, spotted INTEGER, def INTEGER, survived INTEGER,
 xp INTEGER, shots INTEGER, hits INTEGER, damage_received INTEGER, assist INTEGER, max_damage INTEGER, wn8 REAL,
 scope TEXT);
CREATE TABLE IF NOT EXISTS tank_snapshots (ts INTEGER, tank_id INTEGER, battles INTEGER, wins INTEGER,
 damage INTEGER, frags INTEGER, spotted INTEGER, def INTEGER, survived INTEGER, xp INTEGER, mastery INTEGER,
 marks INTEGER, PRIMARY KEY (ts, tank_id));
CREATE TABLE IF NOT EXISTS remote_raw (key TEXT PRIMARY KEY, ts INTEGER, value TEXT);
)SQL";

// ext_battles and ext_paths use arena_id as their key, as battles does, so their rows can be
// matched to stored battles by it.
const std::string_view kArchiveTablesSql = R"SQL(
CREATE TABLE IF NOT EXISTS tomato_archive (key TEXT PRIMARY KEY, path TEXT, status INTEGER, ts INTEGER, value TEXT);
CREATE TABLE IF NOT EXISTS ext_battles (arena_id TEXT PRIMARY KEY, account_id INTEGER, ts INTEGER, tank_id INTEGER,
 map TEXT, bonus_type INTEGER, result TEXT, damage INTEGER, assist INTEGER, blocked INTEGER, spotted INTEGER,
 kills INTEGER, xp INTEGER, survived INTEGER, life_time INTEGER, platoon INTEGER, source TEXT, raw TEXT);
CREATE INDEX IF NOT EXISTS ext_battles_ts ON ext_battles(ts);
CREATE TABLE IF NOT EXISTS ext_paths (arena_id TEXT PRIMARY KEY, map TEXT, ts INTEGER, result TEXT, pts TEXT);
)SQL";

namespace {

// Lacks tank_id, path and frame on purpose: ensure_bench_table adds them, so a new table and an
// old one pass through the same steps and end with the same columns. There is no primary key, so a
// battle's rows must be deleted before they are written again.
constexpr std::string_view kBenchSql = R"SQL(
CREATE TABLE IF NOT EXISTS bench (arena_id TEXT, map_name TEXT, gameplay TEXT, team INTEGER, class TEXT,
 tier INTEGER, account_id INTEGER, mine INTEGER, rdmg REAL, win INTEGER, survived INTEGER, life INTEGER,
 sq0 TEXT, sq1 TEXT, sq2 TEXT, reference INTEGER);
CREATE INDEX IF NOT EXISTS bench_map ON bench(map_name, team, class);
CREATE INDEX IF NOT EXISTS bench_arena ON bench(arena_id);
)SQL";

}  // namespace

// Call it with no transaction open on the connection, since a table that lacks a column makes it
// begin one of its own.
Status ensure_bench_table(Connection& conn) {
  VT_TRY_STATUS(conn.exec_batch(kBenchSql));
  // Preparing is enough to test for the columns, as SQLite resolves the names then and fails on an
  // unknown one; the query is never run. A table that is up to date returns here without taking
  // the write lock.
  if (conn.prepare("SELECT tank_id, path, frame FROM bench LIMIT 0").ok()) return {};
  // The columns and the clean-up commit together, so a run that stops half-way is redone whole.
  VT_TRY(auto tx, Transaction::begin(conn, "BEGIN IMMEDIATE"));
  // A new table comes through here as well, and the DELETE finds nothing in it. A table that lacks
  // only frame skips this block and so keeps its rows.
  if (!conn.prepare("SELECT tank_id, path FROM bench LIMIT 0").ok()) {
    // SQLite's ADD COLUMN has no IF NOT EXISTS and fails on a column that is there, so each is
    // checked by itself; a table may have one of the two.
    if (!conn.column_exists("bench", "tank_id"))
      VT_TRY_STATUS(conn.exec_batch("ALTER TABLE bench ADD COLUMN tank_id INTEGER;"));
    if (!conn.column_exists("bench", "path")) VT_TRY_STATUS(conn.exec_batch("ALTER TABLE bench ADD COLUMN path TEXT;"));
    // The NULL test is needed because reference=0 is not true for NULL. The reference rows that
    // stay have NULL in the columns just added.
    VT_TRY_STATUS(conn.exec_batch("DELETE FROM bench WHERE reference=0 OR reference IS NULL;"));
  }
  // The grid frame ("x0,z0,side") each row was computed on; rows from before it have none, and the
  // refresh writes the own battles' rows of such a map again on the current frame.
  if (!conn.column_exists("bench", "frame")) VT_TRY_STATUS(conn.exec_batch("ALTER TABLE bench ADD COLUMN frame TEXT;"));
  return tx.commit();
}

}  // namespace vantrel::db
