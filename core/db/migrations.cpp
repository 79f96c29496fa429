/*
 * Brings a database to the present schema through a fixed sequence of guarded steps; the stored
 * schema marker steers none of them. Column batches compare their columns with a list read earlier
 * in the run and test again under a write lock, while one-shot corrections leave a key in
 * `settings`. Order counts: columns come before the statements that name them, and the steps that
 * clear `family` before the classification that fills it. An error ends the run, but what earlier
 * steps committed stays, and the next run passes over it.
 */
#include "core/db/migrations.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/families.h"
#include "core/db/schema.h"
#include "core/db/settings.h"
#include "core/db/writer.h"

namespace vantrel::db {

namespace {

using Columns = std::vector<std::string>;

// The list is a snapshot: columns added later in the run do not show up in it. Column 1 of a
// `table_info` row is the column's name, and a table that does not exist gives an empty list, not
// an error.
Result<Columns> column_list(Connection& conn, std::string_view table) {
  Columns out;
  VT_TRY_STATUS(conn.query_each(fmt::format("PRAGMA table_info({})", table), {}, [&](const Statement& s) {
    if (s.column_type(1) == SQLITE_TEXT) out.push_back(s.column_text(1));
    return true;
  }));
  return out;
}

bool has(const Columns& cols, std::string_view name) {
  return std::find(cols.begin(), cols.end(), name) != cols.end();
}

struct ColumnAdd {
  std::string_view table;  // "battles" or "battle_players"
  std::string_view name;
  std::string_view decl;  // type and default
};

// Adds the columns of one batch that are missing from `known`, then runs the batch's data
// statements, all in one transaction. Nothing happens when every column is present.
Status add_columns(Connection& conn, const Columns& known_battles, const Columns& known_players,
                   std::initializer_list<ColumnAdd> adds, std::string_view after = {}) {
  bool missing = false;
  for (const auto& a : adds) {
    // Any table other than "battles" is looked up in the player list.
    const Columns& known = a.table == "battles" ? known_battles : known_players;
    if (!has(known, a.name)) missing = true;
  }
  if (!missing) return {};
  // Taking the write lock at the start keeps other connections from changing the schema between
  // the check below and the ALTER.
  VT_TRY(auto tx, Transaction::begin(conn, "BEGIN IMMEDIATE"));
  // Looked at again inside the transaction: another connection may have added some meanwhile.
  for (const auto& a : adds) {
    if (conn.column_exists(a.table, a.name)) continue;
    VT_TRY_STATUS(conn.exec_batch(fmt::format("ALTER TABLE {} ADD COLUMN {} {};", a.table, a.name, a.decl)));
  }
  // Runs even when the second look found every column in place, so a batch's statements must bear
  // being run twice.
  if (!after.empty()) VT_TRY_STATUS(conn.exec_batch(after));
  return tx.commit();
}

// Only the presence of the key counts; its value is not compared.
bool flag_present(Connection& conn, std::string_view flag) { return get_setting(conn, flag).has_value(); }

Status store_flag(Connection& conn, std::string_view flag) {
  VT_TRY(auto n, conn.execute("INSERT OR REPLACE INTO settings(key,value) VALUES(?1,'1')", {std::string(flag)}));
  (void)n;
  return {};
}

// A one-shot correction: its statements and its flag commit together.
Status one_shot(Connection& conn, std::string_view flag, std::string_view sql) {
  if (flag_present(conn, flag)) return {};
  VT_TRY(auto tx, Transaction::begin(conn, "BEGIN IMMEDIATE"));
  // The first check spares a finished database the write lock; this one catches a connection that
  // did the work while this one waited for it.
  if (flag_present(conn, flag)) return tx.commit();
  // Empty SQL records the flag alone, for a correction that has nothing to correct.
  if (!sql.empty()) VT_TRY_STATUS(conn.exec_batch(sql));
  VT_TRY_STATUS(store_flag(conn, flag));
  return tx.commit();
}

// With team damages of 3000, 2000 and 1000, a battle of 2000 gets rank 1 + 1 = 2 and share 2000 *
// 100.0 / 6000 = 33.3. Equal damage shares a rank, since only strictly higher values count. A team
// sum of zero, or no player rows, leaves the share NULL.
constexpr std::string_view kDamageRankBackfill =
    "UPDATE battles SET\n"
    "  dmg_rank = 1 + (SELECT count(*) FROM battle_players p WHERE p.arena_id=battles.arena_id AND "
    "p.team=battles.team AND p.damage > battles.damage),\n"
    "  dmg_share = CASE WHEN (SELECT sum(damage) FROM battle_players p WHERE p.arena_id=battles.arena_id AND "
    "p.team=battles.team) > 0\n"
    "  THEN battles.damage * 100.0 / (SELECT sum(damage) FROM battle_players p WHERE p.arena_id=battles.arena_id "
    "AND p.team=battles.team) END;";

constexpr std::string_view kReparseAll = "UPDATE files SET mtime=-1 WHERE status='ok' AND path NOT LIKE 'mod:%';";
// Removes only the `files` rows; the battles stay. A battle whose bonus_type is NULL is not
// selected, because NOT IN then yields NULL. The closing semicolon lets later steps append further
// statements.
constexpr std::string_view kDropNonRandomFiles =
    "DELETE FROM files WHERE arena_id IN (SELECT arena_id FROM battles WHERE bonus_type NOT IN (1,24)) AND path NOT "
    "LIKE 'mod:%';";

// Rewrites a credential that an earlier version kept in the clear into the secret store's form.
// A failure of the store (no writable configuration folder) leaves the row for a later run.
void protect_plain_credentials(Connection& conn) {
  for (std::string_view key : {kSettingWgAppId, kSettingTomatoKey}) {
    // Reads the column directly, because the test below has to see the text as it is stored.
    auto raw = conn.query_row("SELECT value FROM settings WHERE key=?1", {std::string(key)});
    if (!raw.ok() || !raw->has_value()) continue;
    auto value = (**raw)[0].text_opt();
    // Skipping values already in protected form keeps repeated runs from protecting them a second
    // time.
    if (!value || value->empty() || is_protected_value(*value)) continue;
    (void)set_setting(conn, key, *value);
  }
}

// Writes only when the marker differs, so a current database is left untouched here; a failed read
// falls through to the write.
Status write_schema_marker(Connection& conn) {
  auto cur = conn.query_row("SELECT value FROM meta WHERE key='schema'");
  if (cur.ok() && cur->has_value() && (**cur)[0].text_opt() == std::string(kSchemaVersion)) return {};
  VT_TRY(auto n, conn.execute("INSERT OR REPLACE INTO meta(key,value) VALUES('schema',?1)", {kSchemaVersion}));
  (void)n;
  return {};
}

}  // namespace

Status migrate_schema(Connection& conn) {
  VT_TRY_STATUS(conn.exec_batch(kBaseSchemaSql));

  VT_TRY(Columns a, column_list(conn, "battles"));
  // Stands in for the player columns while only "battles" is extended. A "battle_players" column
  // in these batches would always look missing, and the data statements would run at every open.
  const Columns none;
  VT_TRY_STATUS(add_columns(conn, a, none, {{"battles", "damage_rating", "INTEGER"}}));
  // The backfill goes over every battle, but only in a run that finds one of the two columns
  // missing.
  VT_TRY_STATUS(add_columns(conn, a, none, {{"battles", "dmg_rank", "INTEGER"}, {"battles", "dmg_share", "REAL"}},
                            kDamageRankBackfill));
  VT_TRY_STATUS(add_columns(conn, a, none, {{"battles", "source", "TEXT"}},
                            "UPDATE battles SET source = CASE WHEN file_path LIKE 'mod:%' THEN 'mod' ELSE 'replay' END;"));
  // Adds no column that could show the work was done, so a flag guards it.
  VT_TRY_STATUS(one_shot(conn, "frontline_lives_v1",
                         "DELETE FROM files WHERE arena_id IN (SELECT arena_id FROM battles WHERE bonus_type=27) AND "
                         "path NOT LIKE 'mod:%';"));

  VT_TRY(Columns b, column_list(conn, "battle_players"));
  VT_TRY_STATUS(add_columns(conn, a, b,
                            {{"battle_players", "death_reason", "INTEGER"}, {"battle_players", "killer_id", "INTEGER"}},
                            "UPDATE files SET mtime=-1 WHERE status='ok';"));

  VT_TRY_STATUS(conn.exec_batch(kBattleDetailsSql));
  VT_TRY_STATUS(conn.exec_batch(kBattleTanksSql));

  // Serves all the remaining batches without being read again; that works because no column is
  // named in two of them.
  VT_TRY(Columns c, column_list(conn, "battles"));
  VT_TRY_STATUS(add_columns(conn, c, b, {{"battles", "difficulty", "TEXT"}, {"battles", "phase", "TEXT"}}));
  VT_TRY_STATUS(add_columns(conn, c, b,
                            {{"battles", "event", "TEXT"},
                             {"battles", "phase_reached", "INTEGER DEFAULT 0"},
                             {"battles", "phases_total", "INTEGER DEFAULT 0"},
                             {"battles", "phase_log", "TEXT"},
                             {"battles", "bots", "INTEGER DEFAULT 0"},
                             {"battle_players", "deaths", "INTEGER DEFAULT 0"},
                             {"battle_players", "tanks_used", "INTEGER DEFAULT 1"}}));
  VT_TRY_STATUS(add_columns(conn, c, b, {{"battles", "clan_import", "INTEGER DEFAULT 0"}}));

  // Written out instead of using `one_shot` because the update needs the owner's id as a bound
  // value. With owner 100, a battle of type 20 by account 200 is marked and one by account 100
  // stays 0. The flag is stored even when no owner is found, so the step does not come back for
  // battles stored later.
  if (!flag_present(conn, "clan_import_v1")) {
    VT_TRY(auto tx, Transaction::begin(conn, "BEGIN IMMEDIATE"));
    if (auto owner = most_frequent_account(conn)) {
      VT_TRY(auto n, conn.execute("UPDATE battles SET clan_import=1 WHERE bonus_type IN (20,21) AND account_id<>?1",
                                  {*owner}));
      (void)n;
    }
    VT_TRY_STATUS(store_flag(conn, "clan_import_v1"));
    VT_TRY_STATUS(tx.commit());
  }

  VT_TRY_STATUS(one_shot(conn, "respawn_tanks_v4",
                         "DELETE FROM files WHERE arena_id IN (SELECT arena_id FROM battles WHERE bonus_type<>1) AND "
                         "path NOT LIKE 'mod:%';"));
  VT_TRY_STATUS(add_columns(conn, c, b, {{"battles", "family", "TEXT"}}));
  // Outside the column batch, so a database that gained the column without its index gets it too.
  VT_TRY_STATUS(conn.exec_batch("CREATE INDEX IF NOT EXISTS battles_family ON battles(family);"));
  VT_TRY_STATUS(one_shot(conn, "events_v5", kDropNonRandomFiles));

  VT_TRY_STATUS(add_columns(conn, c, b,
                            {{"battles", "sniper_damage", "INTEGER"},
                             {"battles", "damage_unseen", "INTEGER"},
                             {"battles", "first_blood", "INTEGER"},
                             {"battles", "bounces", "INTEGER"},
                             {"battles", "stuns", "INTEGER"},
                             {"battles", "free_xp", "INTEGER"},
                             {"battles", "bonds", "INTEGER"}},
                            kReparseAll));
  // Has its own flag because a database may already hold the columns of the batch above, which
  // then skips the same statement. When both run, the second merely sets the same rows again.
  VT_TRY_STATUS(one_shot(conn, "death_hp_v1", kReparseAll));

  // Stands for `anomalies` too, as one transaction adds both. The correction names that column, so
  // it can run this early only where the column already exists.
  const bool had_equipment = has(c, "equipment");
  if (had_equipment) {
    VT_TRY_STATUS(one_shot(conn, "anomaly_picks_v1",
                           "UPDATE files SET mtime=-1 WHERE status='ok' AND path NOT LIKE 'mod:%' AND arena_id IN "
                           "(SELECT arena_id FROM battles WHERE anomalies IS NOT NULL);"));
  }
  VT_TRY_STATUS(add_columns(conn, c, b, {{"battles", "equipment", "TEXT"}, {"battles", "anomalies", "TEXT"}},
                            "UPDATE files SET mtime=-1 WHERE status='ok' AND path NOT LIKE 'mod:%' AND arena_id IN "
                            "(SELECT arena_id FROM battles WHERE bonus_type<>1);"));
  if (!had_equipment) {
    // The anomalies column was only just added, so it holds nothing from an older parser: the
    // correction has nothing to do and is recorded now rather than at the next open.
    VT_TRY_STATUS(one_shot(conn, "anomaly_picks_v1", {}));
  }
  VT_TRY_STATUS(add_columns(conn, c, b, {{"battles", "fl_rank", "INTEGER"}},
                            "UPDATE files SET mtime=-1 WHERE status='ok' AND path NOT LIKE 'mod:%' AND arena_id IN "
                            "(SELECT arena_id FROM battles WHERE bonus_type=27);"));

  VT_TRY_STATUS(conn.exec_batch("DROP TABLE IF EXISTS ai_notes;"));

  VT_TRY_STATUS(add_columns(conn, c, b,
                            {{"battles", "difficulty_read", "TEXT"}, {"battles", "difficulty_est", "INTEGER DEFAULT 0"}}));
  // Both statements and the flag commit together, so the families are never cleared without the
  // matching `files` rows being dropped.
  VT_TRY_STATUS(one_shot(conn, "events_v7",
                         std::string(kDropNonRandomFiles) +
                             "UPDATE battles SET family=NULL, difficulty=NULL WHERE bonus_type NOT IN (1,24);"));
  // Clears the family of every battle, whatever its type, which leaves them all to
  // `classify_families` at the end of this run.
  VT_TRY_STATUS(one_shot(conn, "left_early_v1",
                         "DELETE FROM files WHERE status='unfinished';" + std::string(kDropNonRandomFiles) +
                             "UPDATE battles SET family=NULL;"));

  VT_TRY_STATUS(conn.exec_batch(kCareerTablesSql));
  VT_TRY_STATUS(ensure_bench_table(conn));
  protect_plain_credentials(conn);

  // After the last change of the schema, so that the planner statistics of the tables it reads are
  // brought up to date by the open that follows the run, and a later open finds nothing to do.
  VT_TRY_STATUS(ensure_classification_indexes(conn));
  VT_TRY_STATUS(classify_families(conn));
  // Comes last, so the marker is written only after every step that can return an error has
  // succeeded.
  return write_schema_marker(conn);
}

}  // namespace vantrel::db
