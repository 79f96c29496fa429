// The user and the user's platoon in each platoon battle of a battle snapshot: their rows of
// battle_players, read once per snapshot and kept with it, for the Platoons page's mates and the
// platoon roles. Reads the database only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/db/connection.h"
#include "core/db/loader.h"
#include "core/db/snapshot.h"
#include "core/util/error.h"

namespace vantrel::lineups {

// A row of battle_players on the battle's team whose prebattle id is the battle's platoon or
// whose account is the battle's own. Column values as column_i64 reads them (0 for a NULL); the
// flags say which page may use the row.
struct PlatoonTeamRow {
  std::int64_t account_id = 0;
  std::int64_t vehicle_id = 0;
  std::int64_t tank_id = 0;
  std::int64_t damage = 0, assist = 0, spotted = 0, kills = 0, blocked = 0, life_time = 0;
  bool survived = false;
  std::string name;
  std::string tank_tag;
  bool mate = false;        // the same platoon and another account (as SQL compares them)
  bool mate_typed = false;  // the columns the Platoons page reads hold texts and integers
  bool role_typed = false;  // the columns the platoon roles read hold texts and integers
};

struct PlatoonTeams {
  std::vector<PlatoonTeamRow> rows;  // battle by battle, each battle's rows in the order of its query
  std::unordered_map<const db::BattleRow*, std::pair<std::size_t, std::size_t>> ranges;  // [begin, end) of rows

  // The rows of one battle of the snapshot; none for a battle without a platoon.
  std::span<const PlatoonTeamRow> of(const db::BattleRow* battle) const;
};

// The query of one battle's rows (?1 its arena id, ?2 its team, ?3 its platoon id, ?4 its
// account), and the row its statement stands on.
extern const char* const kPlatoonTeamQuery;
PlatoonTeamRow read_platoon_team_row(const db::Statement& stmt);

// The rows of every battle of the snapshot with a platoon id above 0, read once per snapshot in
// one read transaction. A failing read is the error (kept with the snapshot); the pages then read
// their own battles one by one, as without a snapshot.
Result<std::shared_ptr<const PlatoonTeams>> platoon_teams(db::Connection& conn, const db::BattleSnapshot& snapshot);

}  // namespace vantrel::lineups
