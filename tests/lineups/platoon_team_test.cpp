// The user's platoon rows of every platoon battle, kept with the battle snapshot: many battles are
// read in runs side by side, and give what one read of them gives.
#include "core/lineups/platoon_team.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/db/snapshot.h"
#include "tests/support/stats_fixture.h"

namespace vantrel::lineups {
namespace {

using testing::StatsDb;
using testing::StoredBattle;
using testing::StoredPlayer;

// Every battle's rows as text, by arena id.
std::map<std::string, std::vector<std::string>> rows_by_battle(db::Connection& conn) {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  auto snapshot = db::load_battle_snapshot(conn, now.count());
  EXPECT_TRUE(snapshot.ok()) << snapshot.error().to_string();
  if (!snapshot.ok()) return {};
  auto teams = platoon_teams(conn, **snapshot);
  EXPECT_TRUE(teams.ok()) << teams.error().to_string();
  if (!teams.ok()) return {};
  std::map<std::string, std::vector<std::string>> out;
  for (const auto* b : (*snapshot)->rows) {
    for (const PlatoonTeamRow& r : (*teams)->of(b)) {
      out[b->arena_id].push_back(std::to_string(r.account_id) + " " + r.name + " " + std::to_string(r.vehicle_id) +
                                 " " + std::to_string(r.damage) + " " + (r.mate ? "mate" : "") +
                                 (r.mate_typed ? " m" : "") + (r.role_typed ? " r" : ""));
    }
  }
  return out;
}

TEST(PlatoonTeams, ReadInRunsTheyAreTheRowsOfOneRead) {
  StatsDb store;
  store.sql("BEGIN");
  for (int i = 0; i < 2100; ++i) {
    StoredBattle b;
    b.arena_id = std::to_string(500000 + i);
    b.ts = 1700000000 + i;
    b.platoon_id = i % 3 == 0 ? 0 : 70 + i % 5;
    b.platoon_size = b.platoon_id > 0 ? 2 : 1;
    store.battle(b);
    for (int k = 0; k < 5; ++k) {
      StoredPlayer p;
      p.arena_id = b.arena_id;
      p.account_id = k == 0 ? 500 : 600 + (i + k) % 30;
      p.vehicle_id = k + 1;
      p.name = "P" + std::to_string(p.account_id);
      p.team = k == 4 ? 2 : 1;
      p.prebattle_id = k <= 2 ? b.platoon_id : 0;
      p.damage = i * 10 + k;
      store.player(p);
    }
  }
  store.sql("UPDATE battle_players SET damage='x' WHERE arena_id='500100' AND account_id<>500");
  store.sql("COMMIT");
  const auto in_runs = rows_by_battle(store.conn());
  // Inside a transaction the connection reads alone.
  store.sql("BEGIN");
  const auto alone = rows_by_battle(store.conn());
  store.sql("COMMIT");
  EXPECT_EQ(in_runs, alone);
  EXPECT_EQ(in_runs.size(), 1400u);
  ASSERT_EQ(in_runs.at("500001").size(), 3u);
  EXPECT_EQ(in_runs.at("500001")[0], "500 P500 1 10  m r");
  EXPECT_EQ(in_runs.at("500100").size(), 1u);  // the mates' rows of a mistyped damage are left out
}

}  // namespace
}  // namespace vantrel::lineups
