/*
 * Writes a parsed battle into the per-battle tables, removes stored battles and works out which
 * account is the user's. Both save_battle forms go through delete_replaced and write_rows inside
 * one transaction; the options form adds checks before the write, a comparison after it and
 * further updates before the commit. Returning early leaves the transaction uncommitted, so
 * refusing a reading and failing both end in a rollback. The order inside write_rows matters,
 * because the later updates compute from rows inserted earlier. Family classification may fail
 * without failing the save.
 */
#include "core/db/writer.h"

#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/db/families.h"
#include "core/db/map_names.h"
#include "core/db/own_battles.h"
#include "core/db/row_batch.h"
#include "core/db/settings.h"
#include "core/db/telemetry.h"
#include "core/db/tracks.h"
#include "core/util/text.h"

namespace vantrel::db {

namespace {

// The order is a contract with battle_params, which supplies its values by position: entry 0 is
// bound to ?1, the last to ?59. A new column needs the same place in both lists and a larger array
// size; too few names would leave null pointers at the end.
constexpr std::array<const char*, 59> kBattleColumns = {
    "arena_id",       "ts",
    "map_name",       "map_display",
    "gameplay",       "bonus_type",
    "duration",       "finish_reason",
    "winner_team",    "client_version",
    "player_name",    "account_id",
    "team",           "result",
    "tank_id",        "tank_tag",
    "damage",         "assist_radio",
    "assist_track",   "assist_stun",
    "blocked",        "spotted",
    "kills",          "dropped_cap",
    "capture_points", "shots",
    "hits",           "pens",
    "damage_received", "potential_damage_received",
    "hits_received",  "pens_received",
    "xp",             "base_xp",
    "credits_gross",  "credits_net",
    "survived",       "life_time",
    "mileage",        "mastery",
    "marks_on_gun",   "moving_avg_damage",
    "max_health",     "platoon_id",
    "platoon_size",   "team_health",
    "enemy_health",   "battle_start",
    "has_telemetry",  "file_path",
    "damage_rating",  "sniper_damage",
    "damage_unseen",  "first_blood",
    "bounces",        "stuns",
    "free_xp",        "bonds",
    "fl_rank",
};

// Builds the text once, on the first call, and then returns the same string. The parameters are
// numbered from 1, so the list runs ?1,?2 up to ?59.
const std::string& battle_insert_sql() {
  static const std::string sql = [] {
    std::string s = "INSERT OR REPLACE INTO battles (";
    for (std::size_t i = 0; i < kBattleColumns.size(); ++i) {
      if (i) s += ", ";
      s += kBattleColumns[i];
    }
    s += ") VALUES (";
    for (std::size_t i = 0; i < kBattleColumns.size(); ++i) {
      if (i) s += ",";
      s += "?" + std::to_string(i + 1);
    }
    s += ")";
    return s;
  }();
  return sql;
}

// The text ends before VALUES and goes to RowBatch with the column count. The count must equal
// both the names listed here and the values given to each add call.
constexpr const char* kPlayerInsert =
    "INSERT OR REPLACE INTO battle_players (arena_id,account_id,vehicle_id,name,clan,team,prebattle_id,tank_id,"
    "tank_tag,damage,kills,spotted,assist,blocked,xp,dropped_cap,shots,hits,pens,damage_received,life_time,survived,"
    "max_health,death_reason,killer_id,deaths,tanks_used)";
constexpr std::size_t kPlayerColumns = 27;

// No columns are named, so the values fill the table in its declared order. Changing the column
// order or number of battle_details in the schema means changing the add call and this count too.
constexpr const char* kDetailInsert = "INSERT OR REPLACE INTO battle_details";
constexpr std::size_t kDetailColumns = 8;

// A plain INSERT, unlike the two above: it does not replace an existing row, so write_rows empties
// the battle's old tank rows first.
constexpr const char* kTankInsert = "INSERT INTO battle_tanks";
constexpr std::size_t kTankColumns = 15;

// The same damage rank and share that the schema migration backfills over the whole table,
// narrowed to one battle.
constexpr const char* kRankAndShare =
    "UPDATE battles SET "
    "dmg_rank = 1 + (SELECT count(*) FROM battle_players p WHERE p.arena_id=battles.arena_id AND "
    "p.team=battles.team AND p.damage > battles.damage), "
    "dmg_share = CASE WHEN (SELECT sum(damage) FROM battle_players p WHERE p.arena_id=battles.arena_id AND "
    "p.team=battles.team) > 0 "
    "THEN battles.damage * 100.0 / (SELECT sum(damage) FROM battle_players p WHERE p.arena_id=battles.arena_id AND "
    "p.team=battles.team) END WHERE arena_id=?1";

// One reading of the difficulty, ?2, fills both difficulty and difficulty_read, while the estimate
// flag and the phase are reset. A phase log of '[]' is stored as NULL, so a list without entries
// looks the same as no log.
constexpr const char* kDifficultyUpdate =
    "UPDATE battles SET difficulty=NULLIF(?2,''), difficulty_read=NULLIF(?2,''), difficulty_est=0, phase=NULL, "
    "event=NULLIF(?3,''), phase_reached=?4, phases_total=?5, phase_log=NULLIF(?6,'[]'), bots=?7 WHERE arena_id=?1";

// The tables holding rows of one battle, in the order a delete empties them.
constexpr std::array<const char*, 9> kBattleTables = {"battles", "battle_players", "events",
                                                      "shots",   "tracks",         "battle_details",
                                                      "battle_tanks", "battle_loadouts", "bench"};

// Drops the affected row count, so that statements run for their effect report only success or an
// error. A delete that matches no row is a success.
Status exec(Connection& conn, std::string_view sql, const Params& params) {
  VT_TRY(auto n, conn.execute_cached(sql, params));
  (void)n;
  return {};
}

Params battle_params(const BattleRecord& r, const std::string& map_display, const db::Telemetry* t,
                     std::string_view file_path) {
  // Facts the reading does not know are bound as NULL instead of a number that would look real:
  // the duration, the winner and a rank of 0 or below. Without telemetry the battle start is 0 and
  // has_telemetry is false.
  return {r.arena_id,
          r.ts,
          r.map_name,
          map_display,
          r.gameplay,
          r.bonus_type,
          r.duration_known ? Value(r.duration) : Value(),
          r.finish_reason,
          r.winner_known ? Value(r.winner_team) : Value(),
          r.client_version,
          r.player_name,
          r.account_id,
          r.team,
          r.result,
          r.tank_id,
          r.tank_tag,
          r.damage,
          r.assist_radio,
          r.assist_track,
          r.assist_stun,
          r.blocked,
          r.spotted,
          r.kills,
          r.dropped_cap,
          r.capture_points,
          r.shots,
          r.hits,
          r.pens,
          r.damage_received,
          r.potential_damage_received,
          r.hits_received,
          r.pens_received,
          r.xp,
          r.base_xp,
          r.credits_gross,
          r.credits_net,
          r.survived,
          r.life_time,
          r.mileage,
          r.mastery,
          r.marks_on_gun,
          r.moving_avg_damage,
          r.max_health,
          r.platoon_id,
          r.platoon_size,
          r.team_health,
          r.enemy_health,
          t ? static_cast<double>(t->battle_start) : 0.0,
          t != nullptr,
          file_path,
          r.damage_rating,
          r.sniper_damage,
          r.damage_unseen,
          r.first_blood,
          r.bounces,
          r.stuns,
          r.free_xp,
          r.bonds,
          r.fl_rank > 0 ? Value(r.fl_rank) : Value()};
}

// Everything between BEGIN and COMMIT; the caller rolls back on an error.
Status write_rows(Connection& conn, const ParsedReplay& parsed, const std::string& map_display,
                  std::string_view file_path, bool every_row, const PlacedTelemetry* placed = nullptr) {
  const BattleRecord& r = parsed.battle;
  const db::Telemetry* t = parsed.telemetry ? &*parsed.telemetry : nullptr;
  const Value arena(r.arena_id);

  if (every_row) {
    // Every row of the battle stored before goes with it: a reading without telemetry leaves no
    // track or loadout of the old one behind.
    for (const char* table : kBattleTables) {
      if (std::string_view(table) == "battles") continue;  // replaced whole by the insert below
      VT_TRY_STATUS(exec(conn, std::string("DELETE FROM ") + table + " WHERE arena_id=?1", {arena}));
    }
  } else {
    // The plain form clears only these tables. Stored tracks and loadouts are not deleted at this
    // point, unlike in the branch above.
    for (const char* sql : {"DELETE FROM battle_players WHERE arena_id=?1", "DELETE FROM events WHERE arena_id=?1",
                            "DELETE FROM shots WHERE arena_id=?1", "DELETE FROM battle_details WHERE arena_id=?1",
                            "DELETE FROM bench WHERE arena_id=?1", "DELETE FROM battle_tanks WHERE arena_id=?1"}) {
      VT_TRY_STATUS(exec(conn, sql, {arena}));
    }
  }

  if (!r.tanks.empty()) {
    RowBatch tanks(conn, kTankInsert, kTankColumns);
    // The index is stored with each tank, so the order of the list is kept in the table.
    for (std::size_t i = 0; i < r.tanks.size(); ++i) {
      const auto& k = r.tanks[i];
      VT_TRY_STATUS(tanks.add(arena, static_cast<std::int64_t>(i), k.tank_id, k.damage, k.assist, k.blocked, k.spotted,
                              k.kills, k.damage_received, k.shots, k.hits, k.pens, k.xp, k.life_time, k.deaths));
    }
    VT_TRY_STATUS(tanks.finish());
  }

  // Replacing a row discards the old one whole, including columns missing from the insert list
  // such as source, difficulty and clan_import. The updates that set them must therefore come
  // after this line.
  VT_TRY_STATUS(exec(conn, battle_insert_sql(), battle_params(r, map_display, t, file_path)));

  {
    // The table has a single assist column, so the three kinds are added up: radio 300, track 200
    // and stun 0 are stored as 500.
    RowBatch players(conn, kPlayerInsert, kPlayerColumns);
    for (const auto& p : r.players) {
      VT_TRY_STATUS(players.add(arena, p.account_id, p.vehicle_id, p.name, p.clan, p.team, p.prebattle_id, p.tank_id,
                                p.tank_tag, p.damage, p.kills, p.spotted,
                                p.assist_radio + p.assist_track + p.assist_stun, p.blocked, p.xp, p.dropped_cap,
                                p.shots, p.hits, p.pens, p.damage_received, p.life_time, p.survived, p.max_health,
                                p.death_reason, p.killer_id, p.deaths, p.tanks_used));
    }
    VT_TRY_STATUS(players.finish());
  }

  if (!r.details.empty()) {
    RowBatch details(conn, kDetailInsert, kDetailColumns);
    for (const auto& d : r.details) {
      VT_TRY_STATUS(details.add(arena, d.vehicle_id, d.dealt, d.received, d.ramming, d.fire, d.crits, d.spotted));
    }
    VT_TRY_STATUS(details.finish());
  }

  if (t) VT_TRY_STATUS(write_telemetry_rows(conn, r.arena_id, r.map_name, *t, placed));

  // Needs both the battle row and the player rows in place. With 2000 damage, two team mates above
  // it and a team total of 10000, the rank is 3 and the share 20.0. Equal damage gives equal rank,
  // and a team total of 0 leaves the share NULL.
  VT_TRY_STATUS(exec(conn, kRankAndShare, {arena}));
  // This is the default source, taken from the path's prefix. The options form may overwrite it
  // later in the same transaction.
  VT_TRY_STATUS(exec(conn, "UPDATE battles SET source=?2 WHERE arena_id=?1",
                     {arena, file_path.starts_with("mod:") ? "mod" : "replay"}));

  // A difficulty seen in the telemetry wins over the one in the battle record, which is used when
  // the telemetry is absent or has none.
  const std::string difficulty = t && t->difficulty && !t->difficulty->empty() ? *t->difficulty : r.difficulty;
  const std::string phase_log = t ? phase_log_json(t->phase_log) : std::string();
  VT_TRY_STATUS(exec(conn, kDifficultyUpdate,
                     {arena, difficulty, r.event, r.phase_reached, r.phases_total, phase_log, r.bots}));
  return {};
}

// The map-names table comes first, so a stored battle shows the current name; the name carried by
// the replay is used only for maps the lookup does not find.
std::string display_of(const ParsedReplay& parsed) {
  const auto display = map_display_name(parsed.battle.map_name);
  return display ? *display : parsed.battle.map_display;
}

// Removes the stored battle that this one completes under another arena id, all its rows.
Status delete_replaced(Connection& conn, const ParsedReplay& parsed, std::optional<std::string_view> replaces) {
  // When both ids are equal there is nothing separate to remove: write_rows already replaces the
  // battle stored under that id.
  if (!replaces || *replaces == parsed.battle.arena_id) return {};
  const Value old{std::string(*replaces)};
  // SQL cannot bind a table name as a parameter, so it is joined into the text from the fixed
  // list, while the arena id is bound.
  for (const char* table : kBattleTables) {
    VT_TRY_STATUS(exec(conn, std::string("DELETE FROM ") + table + " WHERE arena_id=?1", {old}));
  }
  return {};
}

// True when the stored battle of the arena id holds something the new reading lacks.
Result<bool> stored_is_richer(Connection& conn, const ParsedReplay& parsed, bool left_early) {
  VT_TRY(auto row,
         conn.query_row("SELECT result, has_telemetry FROM battles WHERE arena_id=?1", {parsed.battle.arena_id}, true));
  // With no stored battle there is nothing to protect, so a first reading passes even when it is
  // poor.
  if (!row) return false;
  const auto result = (*row)[0].text_opt();
  const bool stored_results = result && *result != "unknown";
  const bool stored_telemetry = (*row)[1].int_opt().value_or(0) != 0;
  // Either loss is enough. A stored "win" beats a reading that ended early even if that reading
  // brings telemetry, and stored telemetry beats a reading with full results but none.
  return (stored_results && left_early) || (stored_telemetry && !parsed.telemetry);
}

// What a stored battle holds that a later reading must not lose: its telemetry rows, its players,
// the battle start and the phase log.
struct StoredFacts {
  std::int64_t events = 0;
  std::int64_t shots = 0;
  std::int64_t track_points = 0;
  std::int64_t players = 0;  // those with their name
  double battle_start = 0;
  std::int64_t phases = 0;
};

// Runs twice in one save, before and after the write, so both sides are counted by the same rules.
// No value means the battle is not stored.
Result<std::optional<StoredFacts>> stored_facts(Connection& conn, const Value& arena) {
  // A phase log that is valid JSON counts by its array length, so two entries give 2. Other text
  // cannot be counted and gives 1 when it is not empty.
  VT_TRY(auto row, conn.query_row("SELECT COALESCE(battle_start,0), CASE WHEN json_valid(phase_log) THEN "
                                  "json_array_length(phase_log) ELSE length(phase_log)>0 END, "
                                  "(SELECT count(*) FROM events WHERE arena_id=?1), "
                                  "(SELECT count(*) FROM shots WHERE arena_id=?1), "
                                  "(SELECT count(*) FROM battle_players WHERE arena_id=?1 AND COALESCE(name,'')<>''), "
                                  "(SELECT data FROM tracks WHERE arena_id=?1) "
                                  "FROM battles WHERE arena_id=?1",
                                  {arena}, true));
  if (!row) return std::optional<StoredFacts>();
  const Row& r = *row;
  StoredFacts f;
  f.battle_start = r[0].as_f64(0);
  f.phases = r[1].as_i64(0);
  f.events = r[2].as_i64(0);
  f.shots = r[3].as_i64(0);
  f.players = r[4].as_i64(0);
  // The track is one blob per battle, so its points can be counted only by decoding it.
  const Blob& track = r[5].as_blob();
  if (!track.empty()) {
    const auto points = decode_track(track);
    // A stored track that no longer decodes holds nothing a reading could lose.
    f.track_points = points ? static_cast<std::int64_t>(points->size()) : 0;
  }
  return std::optional<StoredFacts>(f);
}

// The facts the stored battle had and the rewritten one lacks, as a text for the file's error
// ("" when nothing is lost).
std::string lost_facts(const StoredFacts& before, const StoredFacts& after) {
  std::vector<std::string> lost;
  // Only a drop counts, and a gain elsewhere does not make up for it. With 120 events stored and
  // 100 written the text is "events 100 of 120", even if the new reading has more shots.
  auto count = [&](std::int64_t was, std::int64_t now, std::string_view what) {
    if (now < was) lost.push_back(fmt::format("{} {} of {}", what, now, was));
  };
  count(before.events, after.events, "events");
  count(before.shots, after.shots, "shots");
  count(before.track_points, after.track_points, "track points");
  count(before.players, after.players, "players");
  // A battle start that merely changes is no loss; only a known start that becomes 0 is.
  if (before.battle_start > 0 && after.battle_start <= 0)
    lost.push_back(fmt::format("battle start 0 s, was {:.1f} s", before.battle_start));
  count(before.phases, after.phases, "phase log entries");
  if (lost.empty()) return {};
  return fmt::format("this copy holds less than the stored battle, which is kept ({})", fmt::join(lost, ", "));
}

}  // namespace

Status save_battle(Connection& conn, const ParsedReplay& parsed, std::string_view file_path,
                   std::optional<std::string_view> replaces) {
  const std::string map_display = display_of(parsed);

  // Each failing step below returns while the transaction is still uncommitted, which brings back
  // the rows of the replaced battle too.
  VT_TRY(auto tx, Transaction::begin(conn, "BEGIN DEFERRED"));
  VT_TRY_STATUS(delete_replaced(conn, parsed, replaces));
  VT_TRY_STATUS(write_rows(conn, parsed, map_display, file_path, false));
  VT_TRY_STATUS(tx.commit());

  // The battle is stored; a classification failure leaves its family NULL for the next pass.
  (void)classify_families(conn);
  return {};
}

namespace {

// One try of the options form of save_battle. With `classify_inside` the mode-family
// classification runs last in the battle's transaction, under savepoints of its own: its failure
// undoes only itself. Nothing (no value) when a failure inside it undid the whole transaction, as
// the engine does on some I/O errors and a trigger's RAISE(ROLLBACK) does: the battle is then not
// stored.
Result<std::optional<bool>> save_battle_once(Connection& conn, const ParsedReplay& parsed,
                                             std::string_view file_path, const SaveOptions& options,
                                             bool classify_inside) {
  const std::string map_display = display_of(parsed);
  const Value arena(parsed.battle.arena_id);

  // The write lock is taken at the start. A deferred transaction would begin by reading and could
  // then fail as busy when it first tries to write.
  VT_TRY(auto tx, Transaction::begin(conn, "BEGIN IMMEDIATE"));
  if (options.clan_battle) {
    // COALESCE makes a NULL mark count as the user's own. An unknown arena id, or a battle already
    // marked as a clan import, goes on to be written.
    VT_TRY(auto own, conn.query_row("SELECT COALESCE(clan_import,0) FROM battles WHERE arena_id=?1", {arena}));
    if (own && (*own)[0].int_opt().value_or(0) == 0) return std::optional<bool>(false);  // the user's own battle stays
  }
  std::optional<StoredFacts> before;
  // The checks go from cheap to exact: two flags can refuse the reading before anything is
  // written. Otherwise the stored facts must be read now, because write_rows deletes the rows they
  // are counted from.
  if (options.keep_richer) {
    VT_TRY(bool richer, stored_is_richer(conn, parsed, options.left_early));
    if (richer) return std::optional<bool>(false);  // the transaction rolls back: nothing was written
    VT_TRY(before, stored_facts(conn, arena));
  }
  // These rows return as well if the comparison below refuses the reading, since they are removed
  // in the same transaction.
  VT_TRY_STATUS(delete_replaced(conn, parsed, options.replaces));
  VT_TRY_STATUS(write_rows(conn, parsed, map_display, file_path, true, options.placed));
  if (before) {
    // The reading as written, against what was stored: one that loses stored facts is undone.
    VT_TRY(auto after, stored_facts(conn, arena));
    // Comparing what was really written, not what was parsed, also covers anything dropped or
    // merged on the way into the tables.
    if (after) {
      std::string lost = lost_facts(*before, *after);
      if (!lost.empty()) {
        if (options.kept_because) *options.kept_because = std::move(lost);
        return std::optional<bool>(false);  // the transaction rolls back
      }
    }
  }
  // Has to follow write_rows, whose insert stores the result from the record.
  if (options.left_early) VT_TRY_STATUS(exec(conn, "UPDATE battles SET result='unknown' WHERE arena_id=?1", {arena}));
  if (options.source)
    VT_TRY_STATUS(exec(conn, "UPDATE battles SET source=?2 WHERE arena_id=?1", {arena, *options.source}));
  // Comes after the source option, so a clan battle ends with source "clan" even when another
  // source was given.
  if (options.clan_battle) {
    VT_TRY_STATUS(exec(conn, "UPDATE battles SET clan_import=1, source='clan' WHERE arena_id=?1", {arena}));
  }
  if (options.mark_clan_import) {
    // Asked after the insert, so that the new battle takes part in deciding which account is the
    // user's.
    if (recorded_by_another(own_battles_account(conn), parsed.battle.account_id)) {
      VT_TRY_STATUS(exec(conn, "UPDATE battles SET clan_import=1 WHERE arena_id=?1", {arena}));
    }
  }
  // The callback works inside the open transaction on the same connection, so it must not begin,
  // commit or roll back one itself.
  if (options.before_commit) VT_TRY_STATUS(options.before_commit(conn));
  if (classify_inside) {
    (void)classify_families(conn, true);
    // SQLite is back in autocommit mode when no transaction is open. After the classification this
    // means everything was rolled back, including the work of before_commit, and there is nothing
    // left to commit.
    if (sqlite3_get_autocommit(conn.raw())) return std::optional<bool>();
  }
  VT_TRY_STATUS(tx.commit());
  return std::optional<bool>(true);
}

}  // namespace

// A first try without a value leads to a second one that starts from the beginning, checks
// included. The before_commit callback can therefore run twice in one call and must give the right
// result when repeated; its first effects in the database are already undone.
Result<bool> save_battle(Connection& conn, const ParsedReplay& parsed, std::string_view file_path,
                         const SaveOptions& options) {
  // The classification joins the battle's transaction: one commit a battle, not three.
  VT_TRY(std::optional<bool> saved, save_battle_once(conn, parsed, file_path, options, true));
  if (saved) return *saved;
  // The classification's failure took the battle with it: the battle is written again on its own
  // and classified afterwards, where a failure leaves only its family NULL for the next pass.
  VT_TRY(saved, save_battle_once(conn, parsed, file_path, options, false));
  (void)classify_families(conn);
  // The second try does not classify inside the transaction, so it gives true, false or an error;
  // the fallback only satisfies the type.
  return saved.value_or(false);
}

bool battle_exists(Connection& conn, std::string_view arena_id) {
  auto row = conn.query_row("SELECT 1 FROM battles WHERE arena_id=?1", {std::string(arena_id)}, true);
  return row.ok() && row->has_value();
}

Status delete_battle(Connection& conn, std::string_view arena_id) {
  VT_TRY(auto tx, Transaction::begin(conn, "BEGIN IMMEDIATE"));
  const Value arena{std::string(arena_id)};
  for (const char* table : kBattleTables) {
    VT_TRY_STATUS(exec(conn, std::string("DELETE FROM ") + table + " WHERE arena_id=?1", {arena}));
  }
  return tx.commit();
}

std::optional<std::int64_t> most_frequent_account(Connection& conn) {
  // A NULL source still counts thanks to COALESCE, whereas a NULL account drops out because its
  // comparison with 0 is not true.
  auto row = conn.query_row(
      "SELECT account_id, count(*) n FROM battles WHERE COALESCE(source,'')<>'clan' AND account_id<>0 "
      "GROUP BY account_id ORDER BY n DESC, max(ts) DESC LIMIT 1");
  if (!row.ok() || !row->has_value()) return std::nullopt;
  const auto& r = **row;
  // Two battles are too few to name an account; three are enough.
  if (r[0].is_null() || r.i64(1) < 3) return std::nullopt;
  return r.i64(0);
}

std::optional<RecentRecorder> recent_recorder(Connection& conn) {
  // The limit sits in the inner query, so the 25 newest battles are picked first and grouped
  // afterwards. An account with hundreds of older battles loses to one that recorded 13 of these.
  // The name is not grouped, so SQLite takes it from one of the account's rows.
  auto row = conn.query_row(
      "SELECT account_id, player_name, count(*) FROM (SELECT account_id, player_name, ts FROM battles "
      "WHERE COALESCE(source,'')<>'clan' ORDER BY ts DESC LIMIT 25)\n"
      "GROUP BY account_id ORDER BY count(*) DESC, max(ts) DESC LIMIT 1",
      {}, true);
  if (!row.ok() || !*row) return std::nullopt;
  const auto& r = **row;
  // Battles with a NULL account form a group of their own, which can win, so the id and the name
  // stay optional here.
  return RecentRecorder{r.opt_i64(0), r.opt_text(1), r.i64(2)};
}

std::optional<OwnAccount> resolve_own_account(Connection& conn) {
  // The setting wins over the battles. If it is not a whole number it is passed over, not
  // reported, and the recent battles decide.
  if (auto id_text = get_setting(conn, "account_id")) {
    if (auto id = parse_whole_number(*id_text)) return OwnAccount{*id, get_setting(conn, "account_name").value_or("")};
  }
  auto recorder = recent_recorder(conn);
  // Both parts are needed here, while an account from the settings may come without a name.
  if (!recorder || !recorder->id || !recorder->name) return std::nullopt;
  return OwnAccount{*recorder->id, *recorder->name};
}

}  // namespace vantrel::db
