#include "core/lineups/platoon_team.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <span>
#include <vector>

#include "core/db/side_reads.h"

namespace vantrel::lineups {
namespace {

constexpr std::array<int, 3> kTextColumns = {0, 2, 5};
constexpr std::array<int, 7> kMateInts = {1, 4, 6, 7, 8, 9, 12};
constexpr std::array<int, 10> kRoleInts = {1, 3, 4, 6, 7, 8, 9, 10, 11, 12};

template <std::size_t N>
bool integers(const db::Statement& stmt, const std::array<int, N>& columns) {
  for (int i : columns) {
    if (stmt.column_type(i) != SQLITE_INTEGER) return false;
  }
  return true;
}

// Platoon battles per run below which their rows are read on one connection, and the most runs.
constexpr std::size_t kBattlesPerRun = 512;
constexpr std::size_t kMostRuns = db::kMostSideRuns;

// The rows of `battles` (all with a platoon), in their order, appended to `teams`.
Status read_team_rows(db::Connection& conn, std::span<const db::BattleRow* const> battles, PlatoonTeams& teams) {
  VT_TRY(std::unique_ptr<db::Statement> stmt, conn.prepare(kPlatoonTeamQuery));
  for (const auto* b : battles) {
    VT_TRY_STATUS(stmt->bind({b->arena_id, b->team, b->platoon_id, b->account_id}));
    const std::size_t begin = teams.rows.size();
    for (;;) {
      VT_TRY(bool more, stmt->step());
      if (!more) break;
      PlatoonTeamRow r = read_platoon_team_row(*stmt);
      if (r.mate_typed || r.role_typed) teams.rows.push_back(std::move(r));
    }
    if (teams.rows.size() > begin) teams.ranges.emplace(b, std::make_pair(begin, teams.rows.size()));
  }
  return {};
}

// Many platoon battles are read in runs side by side, each on a connection that sees the data the
// page's connection sees, the runs' rows then put one after another in battle order.
Result<PlatoonTeams> read_teams(db::Connection& conn, const db::BattleSnapshot& snapshot) {
  std::vector<const db::BattleRow*> platoon;
  for (const auto* b : snapshot.rows) {
    if (b->platoon_id > 0) platoon.push_back(b);
  }
  db::SideReads reads(conn, platoon.size(), kBattlesPerRun, kMostRuns);
  std::vector<PlatoonTeams> parts(reads.runs());
  VT_TRY_STATUS(reads.split(platoon.size(), [&](std::size_t k, db::Connection& c, std::size_t begin, std::size_t end) {
    return read_team_rows(c, std::span(platoon).subspan(begin, end - begin), parts[k]);
  }));
  PlatoonTeams teams = std::move(parts.front());
  for (std::size_t k = 1; k < parts.size(); ++k) {
    const std::size_t offset = teams.rows.size();
    std::move(parts[k].rows.begin(), parts[k].rows.end(), std::back_inserter(teams.rows));
    for (const auto& [battle, range] : parts[k].ranges) {
      teams.ranges.emplace(battle, std::make_pair(range.first + offset, range.second + offset));
    }
  }
  return teams;
}

}  // namespace

// The rows the platoon roles read, with the Platoons page's own condition as a column: that
// page's query (the same index, so the same order) gives those of these rows.
const char* const kPlatoonTeamQuery =
    "SELECT arena_id, account_id, name, vehicle_id, tank_id, tank_tag, damage, assist, spotted, kills, blocked, "
    "life_time, survived, prebattle_id=?3 AND account_id<>?4 FROM battle_players "
    "WHERE arena_id=?1 AND team=?2 AND (prebattle_id=?3 OR account_id=?4)";

PlatoonTeamRow read_platoon_team_row(const db::Statement& stmt) {
  PlatoonTeamRow r;
  bool texts = true;
  for (int i : kTextColumns) texts = texts && stmt.column_type(i) == SQLITE_TEXT;
  r.mate_typed = texts && integers(stmt, kMateInts);
  r.role_typed = texts && integers(stmt, kRoleInts);
  r.account_id = stmt.column_i64(1);
  r.name = stmt.column_text(2);
  r.vehicle_id = stmt.column_i64(3);
  r.tank_id = stmt.column_i64(4);
  r.tank_tag = stmt.column_text(5);
  r.damage = stmt.column_i64(6);
  r.assist = stmt.column_i64(7);
  r.spotted = stmt.column_i64(8);
  r.kills = stmt.column_i64(9);
  r.blocked = stmt.column_i64(10);
  r.life_time = stmt.column_i64(11);
  r.survived = stmt.column_i64(12) != 0;
  r.mate = stmt.column_type(13) == SQLITE_INTEGER && stmt.column_i64(13) == 1;
  return r;
}

std::span<const PlatoonTeamRow> PlatoonTeams::of(const db::BattleRow* battle) const {
  auto it = ranges.find(battle);
  if (it == ranges.end()) return {};
  return std::span<const PlatoonTeamRow>(rows).subspan(it->second.first, it->second.second - it->second.first);
}

Result<std::shared_ptr<const PlatoonTeams>> platoon_teams(db::Connection& conn, const db::BattleSnapshot& snapshot) {
  return snapshot.derived<PlatoonTeams>("platoon_teams",
                                        [&]() -> Result<PlatoonTeams> { return read_teams(conn, snapshot); });
}

}  // namespace vantrel::lineups
