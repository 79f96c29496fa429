// Every page that reads battle rows answers the same, byte for byte, from the shared battle
// snapshot as from the loader's SQL: on a synthetic database and on the imported real replays.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/coaching/coach.h"
#include "core/coaching/combat.h"
#include "core/coaching/contribution.h"
#include "core/coaching/insights.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/db/snapshot.h"
#include "core/import/import.h"
#include "core/lineups/platoon_roles.h"
#include "core/pages/armor.h"
#include "core/pages/battle_points.h"
#include "core/pages/battles.h"
#include "core/pages/compare.h"
#include "core/pages/economy.h"
#include "core/pages/encounters.h"
#include "core/pages/heatmap.h"
#include "core/pages/live.h"
#include "core/pages/loadouts.h"
#include "core/pages/maps.h"
#include "core/pages/marks.h"
#include "core/pages/matchmaking.h"
#include "core/pages/mode_progress.h"
#include "core/pages/overview.h"
#include "core/pages/phase_stats.h"
#include "core/pages/platoons.h"
#include "core/pages/sessions.h"
#include "core/pages/tank_history.h"
#include "core/pages/tanks.h"
#include "core/recap/film.h"
#include "core/recap/periods.h"
#include "core/recap/recap.h"
#include "core/replay/packet_stream.h"
#include "tests/support/real_import.h"
#include "tests/support/stats_fixture.h"
#include "tests/support/temp_dir.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

// One page computation under test: `name` labels failures, and `run` can be called repeatedly on a
// connection. The lambdas capture their filter and ids by copy, so a call does not depend on the
// arguments of page_calls staying alive.
struct PageCall {
  std::string name;
  std::function<Result<Json>(db::Connection&)> run;
};

// Every page computation that takes battle rows, for one filter.
std::vector<PageCall> page_calls(const db::Filter& f, std::int64_t tank_id, const std::string& arena_id,
                                 const std::string& map) {
  using namespace analytics;
  using namespace pages;
  // The same function appears twice where its arguments matter, such as battles with limit 50 from
  // offset 0 and limit 7 from offset 3. A page added here is checked under each filter of the
  // tests below.
  std::vector<PageCall> calls = {
      {"overview", [f](db::Connection& c) { return compute_overview(c, f); }},
      {"battles", [f](db::Connection& c) { return list_battles(c, f, 50, 0); }},
      {"battles/offset", [f](db::Connection& c) { return list_battles(c, f, 7, 3); }},
      {"sessions", [f](db::Connection& c) { return compute_sessions(c, f, kDefaultSessionGapHours); }},
      {"sessions/1h", [f](db::Connection& c) { return compute_sessions(c, f, 1); }},
      {"tanks", [f](db::Connection& c) { return compute_tank_stats(c, f); }},
      {"maps", [f](db::Connection& c) { return compute_map_stats(c, f); }},
      {"mode_progress", [f](db::Connection& c) { return compute_mode_progress(c, f); }},
      {"platoons", [f](db::Connection& c) { return compute_platoons(c, f); }},
      {"platoon_roles", [f](db::Connection& c) { return lineups::compute_platoon_roles(c, f); }},
      {"tank_history", [f, tank_id](db::Connection& c) { return compute_tank_history(c, f, tank_id); }},
      {"loadouts", [f](db::Connection& c) { return compute_loadouts(c, f); }},
      {"phase_stats", [f](db::Connection& c) { return compute_phase_stats(c, f); }},
      {"battle_points", [arena_id](db::Connection& c) { return compute_battle_points(c, arena_id); }},
      {"combat", [f](db::Connection& c) { return coaching::build_combat(c, f); }},
      {"contribution", [f](db::Connection& c) { return coaching::contribution_over(c, f); }},
      {"armor", [f](db::Connection& c) { return compute_armor(c, f); }},
      {"encounters", [f](db::Connection& c) { return compute_encounters(c, f, 1); }},
      {"matchmaking", [f](db::Connection& c) { return compute_matchmaking(c, f); }},
      {"marks", [f](db::Connection& c) { return compute_marks(c, f); }},
      {"mark_history", [tank_id](db::Connection& c) { return compute_mark_history(c, tank_id); }},
      {"live", [f](db::Connection& c) { return compute_live(c, f, 1900000000); }},
      {"economy", [f](db::Connection& c) { return compute_economy(c, f); }},
      {"compare_tanks",
       [f, tank_id](db::Connection& c) {
         // The repeated id covers a duplicate in the request: with tank_id 2 the list is 2, 1, 2.
         return build_tank_comparison(c, f, {tank_id, 1, tank_id});
       }},
      {"compare_periods",
       [f](db::Connection& c) { return build_period_comparison(c, f, 0, 1700000000, 1600000000, 1900000000); }},
      {"insights", [f](db::Connection& c) { return coaching::build_insights(c, f); }},
      {"coach",
       [f](db::Connection& c) {
         const auto now = std::chrono::system_clock::now().time_since_epoch();
         return coaching::build_coach_report(c, f, std::chrono::duration_cast<std::chrono::seconds>(now).count());
       }},
      {"film_data", [](db::Connection& c) { return recap::build_film_data(c); }},  // its own filter
  };
  // The lambda keeps `layer` as a bare pointer. That holds because it points to a string literal,
  // which lives as long as the program.
  for (const char* layer : {"presence", "ally", "enemy", "damage_from", "damage_to", "deaths"}) {
    HeatOpts opts;
    // Asks for driven paths too, so that part of the heat map answer is compared as well.
    opts.paths = 3;
    calls.push_back({std::string("heatmap/") + layer, [f, map, layer, opts](db::Connection& c) {
                       return compute_heatmap(c, f, map, layer, 32, std::nullopt, opts);
                     }});
  }
  // The recaps of a day five days back and of its year (the synthetic databases play then).
  const std::string day = db::local_date(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() -
      5 * 86400);
  calls.push_back({"recap_periods", [f](db::Connection& c) { return recap::build_recap_periods(c, f); }});
  calls.push_back({"recap/day", [f, day](db::Connection& c) { return recap::build_recap(c, f, "day", day); }});
  // The year comes from the chosen day and not from today: on 3 January the day is 29 December, so
  // the recap is of the previous year.
  calls.push_back(
      {"recap/year", [f, day](db::Connection& c) { return recap::build_recap(c, f, "year", day.substr(0, 4)); }});
  return calls;
}

// Runs each page three times per filter: without the snapshot source, with it, and with it inside
// a transaction. All three must agree, on the error message too when the page fails. The ASSERT
// checks leave this helper at the first mismatch of that kind, while the EXPECT checks let the
// remaining pages run.
void expect_same_answers(db::Connection& conn, const std::vector<std::string>& filters, std::int64_t tank_id,
                         const std::string& arena_id, const std::string& map) {
  // One source serves all filters and pages of the call, so the answers are also compared when
  // pages follow one another on it. It is declared outside the loops because the scoped guard
  // below is handed its address.
  OneSnapshot source;
  int answered = 0;
  for (const auto& text : filters) {
    auto filter = db::read_filter(Json::parse(text));
    ASSERT_TRUE(filter.ok()) << text;
    for (const auto& call : page_calls(*filter, tank_id, arena_id, map)) {
      // Names the page and the filter in each failure raised during this round.
      SCOPED_TRACE(call.name + " " + text);
      // This run has to come before the scoped source is set up; it is the reference answer read
      // through SQL.
      auto before = call.run(conn);
      // The starting value is a placeholder. The result is declared out here because it is
      // compared after the scope of the source has closed.
      Result<Json> after = Json();
      // Inside a transaction a page reads alone on its connection, outside one it may split its
      // reads and parts among connections side by side: the answer is the same.
      Result<Json> alone = Json();
      {
        // Active until the end of this block, so the next page's reference run is back on SQL.
        db::ScopedBattleSource scoped(&source);
        after = call.run(conn);
        // The COMMIT below must follow before the next round, since SQLite refuses a BEGIN inside
        // an open transaction.
        ASSERT_TRUE(conn.exec_batch("BEGIN").ok());
        alone = call.run(conn);
        ASSERT_TRUE(conn.exec_batch("COMMIT").ok());
      }
      // The message is built just when the two differ, so exactly one side holds an error: if
      // `before` succeeded it is `after` that failed, and the other way round.
      ASSERT_EQ(before.ok(), after.ok()) << (before.ok() ? after.error().message() : before.error().message());
      ASSERT_EQ(alone.ok(), after.ok());
      // A page may fail for a filter as long as it fails alike in all three runs. There is no
      // value to dump then, so the round ends here and is not counted as answered.
      if (!before.ok()) {
        EXPECT_EQ(after.error().message(), before.error().message());
        EXPECT_EQ(alone.error().message(), before.error().message());
        continue;
      }
      // Compares the printed text and not the Json values, because value equality would accept 1
      // for 1.0 while the text tells them apart.
      EXPECT_EQ(after->dump(), before->dump());
      EXPECT_EQ(alone->dump(), after->dump());
      ++answered;
    }
  }
  // Without this the test would pass even if every page failed with matching errors.
  EXPECT_GT(answered, 0);
}

// Each filter relies on values the synthetic battles hold. Mate 600, for example, is in every
// platoon battle: platoons fall on multiples of 6, which are even, and 600 + i % 2 is then 600.
const std::vector<std::string> kFilters = {
    "{}",
    R"({"days":30,"bonus_types":[1]})",
    R"({"days":2})",
    R"({"clan":true})",
    R"({"platoon":"platoon"})",
    R"({"platoon":"solo","tier":8})",
    R"({"tank_id":2})",
    R"({"map":"map_1"})",
    R"({"mate":600})",
    R"({"difficulties":["Hard"]})",
};

// The tanks of the synthetic databases below (four, three of them with expected values).
void add_snapshot_tanks(StatsDb& store) {
  store.tank(1, "T-34", 5, "mediumTank");
  store.tank(2, "IS-3", 8, "heavyTank");
  store.tank(3, "Hellcat", 7, "AT-SPG");
  store.tank(4, "M44", 7, "SPG");
  // The expected damage differs per tank: 600, 1200 and 1800 for tanks 1, 2 and 3. Tank 4 stays
  // without expected values.
  for (std::int64_t id = 1; id <= 3; ++id) store.expected(id, 1.0, 1.0, 1.0, 600.0 * static_cast<double>(id), 50);
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A synthetic database in small: 300 battles of the last 20 days on 4 maps and 5 tanks, platoons
// with a mate, event battles in phases, loadouts, respawn battles, clan replays, and hits and
// deaths on the tracked map.
TEST(SnapshotPages, SyntheticDatabaseAnswersTheSame) {
  StatsDb store;
  add_snapshot_tanks(store);
  const std::int64_t now = unix_now();
  store.sql("INSERT INTO map_bounds VALUES('map_1',-400,400,-400,400)");
  // Seven entries, a length sharing no factor with the cycles of 3, 4, 5, 6 and 10 used below, so
  // each bonus type meets varied maps, tanks and results.
  static const std::int64_t kBonus[] = {1, 1, 1, 22, 24, 1, 20};
  for (int i = 0; i < 300; ++i) {
    StoredBattle b;
    b.arena_id = std::to_string(70000 + i);
    // Battles are 5700 seconds apart. The last one, i = 299, starts 1704300 seconds after the
    // first and so 23700 seconds before `now`; none lies in the future.
    b.ts = now - 20 * 86400 + static_cast<std::int64_t>(i) * 5700;
    // Ids run from 1 to 5 while the tanks table has 1 to 4, so battles of tank 5 cover a vehicle
    // without a row there.
    b.tank_id = 1 + i % 5;
    b.tank_tag = "ussr:R" + std::to_string(b.tank_id) + "_Tank";
    b.map_name = "map_" + std::to_string(i % 4);
    b.map_display = "Map " + std::to_string(i % 4);
    b.bonus_type = kBonus[i % 7];
    // The loss test comes first: i = 29 is a draw, but i = 87, a multiple of both 29 and 3, is a
    // loss.
    b.result = i % 3 == 0 ? "loss" : (i % 29 == 0 ? "draw" : "win");
    b.damage = 200 + (i * 53) % 3000;
    b.kills = i % 5;
    b.survived = i % 4 != 0;
    b.team = 1 + i % 2;
    // Even battles have no value here, so NULL is compared along with numbers.
    b.sniper_damage = i % 2 ? std::optional<std::int64_t>(i * 3) : std::nullopt;
    b.marks_on_gun = i % 4;
    b.moving_avg_damage = 1000 + i;
    b.has_telemetry = i % 4 == 1 ? 1 : 0;
    if (i % 6 == 0) {
      // Starts at 300 so that the id is positive even for i = 0; the mate row below is stored only
      // for ids above 0.
      b.platoon_id = 300 + i;
      b.platoon_size = i % 12 == 0 ? 3 : 2;
    }
    if (i % 10 == 0) {
      b.event = "Mirny";
      // Multiples of 20 are Hard and the other multiples of 10 Normal, which gives the difficulty
      // filter both kinds to tell apart.
      b.difficulty = i % 20 == 0 ? "Hard" : "Normal";
      b.phase_reached = 1 + i % 3;
      b.phases_total = 3;
    }
    if (b.bonus_type == 22) b.fl_rank = 1 + i % 6;
    store.battle(b);
    // These columns are set by UPDATE, so the battle row has to be stored first.
    if (i % 23 == 0) store.sql("UPDATE battles SET clan_import=1 WHERE arena_id=?1", {b.arena_id});
    // Ratings run from 0 to 100. Battles with i % 9 == 4 are passed over, so pages also meet rows
    // this statement did not rate.
    if (i % 9 != 4) store.sql("UPDATE battles SET damage_rating=?2 WHERE arena_id=?1", {b.arena_id, (i * 7) % 101});
    StoredPlayer me;
    me.arena_id = b.arena_id;
    me.prebattle_id = b.platoon_id;
    me.team = b.team;
    store.player(me);
    if (b.platoon_id > 0) {
      StoredPlayer mate;
      mate.arena_id = b.arena_id;
      mate.account_id = 600 + i % 2;
      mate.vehicle_id = 2;
      mate.name = "Mate" + std::to_string(i % 2);
      mate.prebattle_id = b.platoon_id;
      mate.team = b.team;
      mate.tank_id = 2;
      store.player(mate);
    }
    // Two vehicles in one battle, tank 1 at idx 0 and tank 3 at idx 1, whatever tank the battle
    // row itself names.
    if (i % 19 == 0) {
      store.sql("INSERT INTO battle_tanks(arena_id,idx,tank_id,damage,spotted,kills,deaths) VALUES(?1,0,1,300,1,1,1)",
                {b.arena_id});
      store.sql("INSERT INTO battle_tanks(arena_id,idx,tank_id,damage,spotted,kills,deaths) VALUES(?1,1,3,900,0,2,2)",
                {b.arena_id});
    }
    // The loadout is JSON text built by hand. For i = 4 it names tank 5 with the equipment
    // Rammer1.
    store.sql("INSERT INTO battle_loadouts(arena_id,data) VALUES(?1,?2)",
              {b.arena_id, "[{\"tank_id\":" + std::to_string(b.tank_id) + ",\"equipment\":[{\"name\":\"Rammer" +
                               std::to_string(i % 3) + "\"}]}]"});
    // Map events go to the one map that has bounds stored above, which is also the map handed to
    // the heat map pages.
    if (b.map_name == "map_1") {
      store.event(b.arena_id, 1, "hit", 40.0 + i % 60, 150, -100.0 + i % 50, 20.0);
      if (!b.survived) store.event(b.arena_id, 1, "death", 200.0, 0, 30.0, -60.0);
      store.shot(b.arena_id, 30.0 + i % 90, 1, 20, 240);
    }
    if (b.phases_total > 0) {
      store.shot(b.arena_id, 100.0, 1, 21, 300);
      store.shot(b.arena_id, 400.0, 22, 1, 200);
    }
  }
  // 70299 is the last battle stored, i = 299.
  expect_same_answers(store.conn(), kFilters, 2, "70299", "map_1");
}

// The platoon rows of every battle are read once per snapshot and each page keeps its own: the
// Platoons page's mates (same platoon, another account, its columns typed) and the roles' rows
// (the platoon or the user, their columns typed). Rows that only one of them takes, or neither,
// answer as the queries of each battle do.
TEST(SnapshotPages, PlatoonRowsOfEveryKindAnswerTheSame) {
  StatsDb store;
  add_snapshot_tanks(store);
  const std::int64_t now = unix_now();
  for (int i = 0; i < 60; ++i) {
    StoredBattle b;
    b.arena_id = std::to_string(81000 + i);
    b.ts = now - 10 * 86400 + static_cast<std::int64_t>(i) * 7000;
    b.tank_id = 1 + i % 3;
    b.map_name = "map_" + std::to_string(i % 2);
    b.result = i % 3 == 0 ? "loss" : "win";
    b.team = 1 + i % 2;
    // Three battles of every four are platoons. Those with i % 4 == 3 stay solo and end at the
    // `continue` below with just the user's row.
    if (i % 4 != 3) {
      b.platoon_id = 900 + i;
      b.platoon_size = i % 4 == 0 ? 3 : 2;
    }
    store.battle(b);
    StoredPlayer me;
    me.arena_id = b.arena_id;
    me.prebattle_id = i % 8 == 2 ? 0 : b.platoon_id;  // sometimes the user's own row has no platoon id
    me.team = b.team;
    store.player(me);
    // The account number doubles as vehicle id, which keeps both distinct within a battle. Damage
    // depends on account and battle, so a mixed-up row shows: account 601 has 901 in battle 0 and
    // 902 in battle 1.
    auto player = [&](std::int64_t account, std::int64_t prebattle, std::int64_t team, std::int64_t tank) {
      StoredPlayer p;
      p.arena_id = b.arena_id;
      p.account_id = account;
      p.vehicle_id = account;
      p.name = "P" + std::to_string(account);
      p.prebattle_id = prebattle;
      p.team = team;
      p.tank_id = tank;
      p.damage = 300 + account + i;
      store.player(p);
    };
    if (b.platoon_id <= 0) continue;
    player(601, b.platoon_id, b.team, 2);                  // a mate
    player(602, b.platoon_id, b.team, 3);                  // a mate whose blocked is NULL: not the roles'
    player(603, b.platoon_id, b.team, 1);                  // a mate whose damage is NULL: nobody's
    player(604, b.platoon_id + 1, b.team, 2);              // another platoon of the team
    player(605, b.platoon_id, 3 - b.team, 2);              // the same platoon id on the other team
    if (i % 3 == 0) player(606, b.platoon_id, b.team, 1);  // a mate now and then
    // The NULLs are written after the inserts, because an UPDATE changes only rows already stored.
    store.sql("UPDATE battle_players SET blocked=NULL WHERE arena_id=?1 AND account_id=602", {b.arena_id});
    store.sql("UPDATE battle_players SET damage=NULL WHERE arena_id=?1 AND account_id=603", {b.arena_id});
    if (i % 5 == 0) {
      // Puts text where the other rows hold a number. Account 606 exists just for multiples of 3,
      // so this takes effect in battles 0, 30 and 45; battle 15 is solo, and elsewhere the
      // statement matches no row.
      store.sql("UPDATE battle_players SET prebattle_id='none' WHERE arena_id=?1 AND account_id=606", {b.arena_id});
      store.sql("UPDATE battle_players SET name=NULL WHERE arena_id=?1 AND account_id=601", {b.arena_id});
    }
  }
  // Battle 81059 has i = 59, a solo one. Mate 601 is in every platoon battle, so that filter
  // separates platoon battles from solo ones.
  expect_same_answers(store.conn(), {"{}", R"({"days":3})", R"({"map":"map_1"})", R"({"mate":601})"}, 2, "81059",
                      "map_1");
}

TEST(SnapshotPages, RealReplaysAnswerTheSame) {
  if (real_replays_dir().empty()) GTEST_SKIP() << real_replays_skip_reason();
  TempDir dir;
  const fs::path db_path = dir.path() / "db" / "vantrel.db";
  // An ASSERT inside the helper would return only from the helper; this wrapper also stops the
  // test when the import fails.
  ASSERT_NO_FATAL_FAILURE(import_real_replays(db_path, dir.path() / "replays", {real_replays_dir()}));
  auto conn = db::open_read_connection(db_path.string());
  ASSERT_TRUE(conn.ok()) << conn.error().to_string();
  // The newest battle supplies the arena, tank and map, so the pages that need one ask about data
  // that is present whichever replays are in the folder.
  auto newest = (*conn)->query_row("SELECT arena_id, tank_id, map_name FROM battles ORDER BY ts DESC LIMIT 1", {});
  // Two separate conditions: the query ran, and it found a row.
  ASSERT_TRUE(newest.ok() && newest.value());
  const std::string arena = newest.value()->text(0);
  const std::int64_t tank = newest.value()->i64(1);
  const std::string map = newest.value()->text(2);
  // 100000 days reach back more than 270 years, so the date does not cut off old replays and the
  // clan condition decides.
  const std::vector<std::string> filters = {"{}", R"({"bonus_types":[1]})", R"({"clan":true,"days":100000})",
                                            "{\"tank_id\":" + std::to_string(tank) + "}",
                                            "{\"map\":\"45_north_america\"}"};
  expect_same_answers(**conn, filters, tank, arena, map);
}

}  // namespace
}  // namespace vantrel::testing
