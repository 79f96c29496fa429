// The filtered battle loader: the user's stored battles that match a page's Filter, newest first,
// each completed with tank data, play day, respawn lives and its own WN8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/db/connection.h"
#include "core/db/filter.h"
#include "core/db/records.h"
#include "core/util/error.h"

namespace vantrel::db {

struct StatsContext;

// One of the user's battles as every statistics page sees it. Field names are also the JSON keys
// under which the statistics engine writes a row.
struct BattleRow {
  std::string arena_id;
  std::int64_t ts = 0;
  std::string map_name;
  std::string map_display;
  std::string gameplay;
  std::int64_t bonus_type = 0;
  std::int64_t duration = 0;
  std::int64_t team = 0;
  std::string result;
  std::int64_t tank_id = 0;
  std::string tank_tag;  // "nation:name" as the replay gives it
  std::string tank_name;
  std::string tank_type;
  std::string tank_nation;
  std::int64_t tier = 0;
  std::int64_t damage = 0;
  std::int64_t assist = 0;  // radio + track + stun
  std::int64_t blocked = 0;
  std::int64_t spotted = 0;
  std::int64_t kills = 0;
  std::int64_t dropped_cap = 0;
  std::int64_t shots = 0;
  std::int64_t hits = 0;
  std::int64_t pens = 0;
  std::int64_t damage_received = 0;
  std::int64_t xp = 0;
  std::int64_t base_xp = 0;
  std::int64_t credits_net = 0;
  bool survived = false;
  std::int64_t life_time = 0;
  std::int64_t mastery = 0;
  std::int64_t marks_on_gun = 0;
  std::int64_t moving_avg_damage = 0;
  std::int64_t platoon_id = 0;
  std::int64_t platoon_size = 0;
  std::int64_t account_id = 0;
  bool has_telemetry = false;
  std::optional<std::int64_t> damage_rating;
  std::optional<double> wn8;
  std::string play_day;  // "%Y-%m-%d"
  std::optional<std::int64_t> dmg_rank;
  std::optional<double> dmg_share;
  std::optional<double> exp_damage;
  std::vector<std::string> lives;    // names of the tanks of a respawn battle; empty below two
  std::vector<BattleTankRow> tanks;  // battle_tanks rows in idx order
  std::optional<std::string> difficulty;
  std::optional<std::string> phase;
  std::optional<std::string> event;
  std::int64_t phase_reached = 0;
  std::int64_t phases_total = 0;
  std::optional<std::int64_t> sniper_damage;
  std::optional<std::int64_t> damage_unseen;
  std::optional<bool> first_blood;
  std::optional<std::int64_t> bounces;
  std::optional<std::int64_t> stuns;
  std::optional<std::int64_t> free_xp;
  std::optional<std::int64_t> bonds;
  std::optional<std::int64_t> fl_rank;
};

// The SELECT text and its bound parameters for a filter (the `days` bound comes from the
// context's today). Exposed so that tests can pin the exact text.
struct BattleQuery {
  std::string sql;
  Params params;
};
BattleQuery build_battle_query(const StatsContext& context, const Filter& filter);

// The text of column i of the current row, checked the way the loader reads its columns: a
// column of another kind (null included) or invalid UTF-8 is an error.
Result<std::string> read_text_column(const Statement& stmt, int i);
// The same for an integer column, and for a number column (an integer widened).
Result<std::int64_t> read_integer_column(const Statement& stmt, int i);
Result<double> read_number_column(const Statement& stmt, int i);

// Loads the battles matching the filter, newest first. The context must come from
// load_stats_context on the same database. A database or row read error fails the whole call.
Result<std::vector<BattleRow>> load_battles(Connection& conn, const StatsContext& context, const Filter& filter);

// The two columns that filters test but a BattleRow does not hold, one entry per row of the load.
struct BattleFilterColumns {
  std::vector<bool> own;                           // not another player's clan replay
  std::vector<std::optional<std::string>> family;  // the mode family, as stored
  // Battles passed over because a column could not be read (a value of the wrong kind, text
  // that is not UTF-8): they have no entry above.
  std::int64_t unreadable = 0;
};

// Every stored battle, other players' clan replays included: load_battles for a filter with only
// `clan` set, with the filter columns of each row beside it. Unlike load_battles, a battle row
// that cannot be read is passed over and counted in `columns.unreadable`, so that one damaged
// row does not fail every page that shares this read.
Result<std::vector<BattleRow>> load_every_battle(Connection& conn, const StatsContext& context,
                                                 BattleFilterColumns& columns);

// The snapshot's read of every battle in parts, read side by side on connections that are each
// in a read transaction of the same data; completed, in the parts' order (newest first), they
// are the rows and filter columns of load_every_battle.
struct BattlePart {
  std::vector<BattleRow> rows;  // read, not yet completed with the context's data
  BattleFilterColumns columns;
};

// The battles with `since <= ts < until`, newest first (an absent bound sets no condition); a
// row that cannot be read is passed over and counted, as load_every_battle does.
Result<BattlePart> read_battle_part(Connection& conn, std::optional<std::int64_t> since,
                                    std::optional<std::int64_t> until, std::size_t expected_rows);

// The per-tank rows and the lives text of every battle, from one read of battle_tanks.
struct BattleTankData {
  std::unordered_map<std::string, std::vector<BattleTankRow>> rows;
  std::unordered_map<std::string, std::string> lives;
  bool lives_valid = true;  // every lives text is valid UTF-8 (else a row read would fail on it)
};
Result<BattleTankData> read_battle_tank_data(Connection& conn);

// Completes the rows of a part as load_every_battle does. Parts of one read may be completed at
// the same time on several threads (each takes only its own battles' tank rows).
void complete_battle_part(const StatsContext& context, BattleTankData& tanks, BattlePart& part);

// The one battle with this arena id, exactly as load_battles gives it for the same filter (the
// same statement with one more condition); nothing when no such battle passes the filter.
Result<std::optional<BattleRow>> load_battle(Connection& conn, const StatsContext& context, const Filter& filter,
                                             std::string_view arena_id);

}  // namespace vantrel::db
