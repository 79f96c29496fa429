/*
 * Checks the data health report, the strict count query it can be built on, the reader of the
 * recorder's status file, and the choice of the user's own account. The report tests fill a
 * fixture database and, where needed, a status.json in the inbox of a scoped app data folder, then
 * compare figures worked out by hand. The account tests set the order of trust: a usable
 * account_id setting comes first, and otherwise the newest battles decide by majority.
 * ScopedAppData has to be in place before the report is made, since the report is given only the
 * connection and finds the status file by itself.
 */
#include "core/status/health.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/career/account.h"
#include "core/db/settings.h"
#include "core/mod/status.h"
#include "tests/support/sql_battles.h"

namespace vantrel::status {
namespace {

using testing::BattleSpec;
using testing::FixtureDb;
using testing::TempDir;

using testing::ScopedAppData;

TEST(DataHealth, EmptyDatabaseHasEveryKeyAtItsEmptyValue) {
  ScopedAppData app;
  FixtureDb f;
  const Json report = data_health_report(f.conn());
  const Json expected = Json::parse(R"({
    "battles":0,"bench_rows":0,"career_synced":null,"files":{},"mod":null,"newest_battle":0,
    "parser_version":null,"recent_errors":[],"reference_battles":0,"sources":{},"tanks_without_wn8":0,
    "unfinished":0,"unknown_tanks":0,"with_positions":0,"with_shots":0,"with_team_rank":0})");
  // Whole-object equality also pins which empty value each key takes: 0 for counts, null for
  // values not yet known, {} and [] for groups and lists.
  EXPECT_EQ(report, expected) << report.dump();
  EXPECT_EQ(report.size(), 16u);
}

TEST(DataHealth, CountsWhatTheDatabaseHolds) {
  ScopedAppData app;
  FixtureDb f;
  f.tank(1, "T-34", 5);
  f.tank(2, "IS-3", 8);
  f.expected(1, 1, 1, 1, 1000, 50);
  // Battles a and e name no source here and are counted under replay together with b, which gives
  // replay 3 and mod 2. The newest time belongs to b, which is neither the first nor the last
  // inserted.
  f.battle({.arena_id = "a", .ts = 100, .tank_id = 1});
  f.battle({.arena_id = "b", .ts = 300, .tank_id = 2, .source = "replay"});
  f.battle({.arena_id = "c", .ts = 200, .tank_id = 9, .source = "mod"});
  f.battle({.arena_id = "d", .ts = 250, .tank_id = 9, .source = "mod"});
  // Battle e alone carries telemetry and a damage rank, so both of those figures are 1. The file
  // with a NULL status is in no group of "files". Of the four bench rows, both with reference 1
  // belong to battle x.
  f.exec(
      "INSERT INTO battles(arena_id, ts, tank_id, has_telemetry, dmg_rank) VALUES('e', 50, NULL, 1, 2);"
      "INSERT INTO shots(arena_id, t) VALUES('a', 1), ('a', 2), ('gone', 1);"
      "INSERT INTO files(path, mtime, status) VALUES('u1', 1, 'unfinished'), ('ok1', 1, 'ok'), ('n', 1, NULL);"
      "INSERT INTO bench(arena_id, mine, reference) VALUES('x', 1, 1), ('x', 0, 1), ('y', -1, 0), ('z', 0, 0);"
      "INSERT INTO settings(key, value) VALUES('career_synced', '1700000000'), ('parser_version', '3');");
  // Twelve failed files with mtime 0 to 11, two more than the report lists. The newest, e11, has
  // no error text, so a NULL error is tested in the first entry.
  for (int i = 0; i < 12; ++i) {
    f.exec("INSERT INTO files(path, mtime, status, error) VALUES('e" + std::to_string(i) + "', " + std::to_string(i) +
           ", 'error', " + (i == 11 ? std::string("NULL") : "'bad " + std::to_string(i) + "'") + ")");
  }
  std::filesystem::create_directories(app.inbox());
  testing::write_file(app.inbox() / "status.json", R"({"version":"1.3.0","account":{"id":5}} )"
                                                   "\n");

  const Json r = data_health_report(f.conn());
  EXPECT_EQ(r["battles"], 5);
  EXPECT_EQ(r["newest_battle"], 300);
  EXPECT_EQ(r["sources"], Json::parse(R"({"mod":2,"replay":3})"));
  EXPECT_EQ(r["files"], Json::parse(R"({"error":12,"ok":1,"unfinished":1})"));
  EXPECT_EQ(r["unfinished"], 1);
  EXPECT_EQ(r["unknown_tanks"], 1);      // tank 9 once; NULL counts nowhere
  EXPECT_EQ(r["tanks_without_wn8"], 2);  // tanks 2 and 9
  EXPECT_EQ(r["with_positions"], 1);
  EXPECT_EQ(r["with_shots"], 2);  // also the battle no longer stored
  EXPECT_EQ(r["with_team_rank"], 1);
  EXPECT_EQ(r["bench_rows"], 3);
  EXPECT_EQ(r["reference_battles"], 1);
  EXPECT_EQ(r["career_synced"], "1700000000");
  EXPECT_EQ(r["parser_version"], "3");
  EXPECT_EQ(r["mod"], Json::parse(R"({"version":"1.3.0","account":{"id":5}})"));
  // Newest first and cut at ten: e11 down to e2, with e1 and e0 left off though "files" still
  // counts all twelve.
  ASSERT_EQ(r["recent_errors"].size(), 10u);
  EXPECT_EQ(r["recent_errors"][0].dump(), R"({"error":null,"path":"e11"})");
  EXPECT_EQ(r["recent_errors"][1].dump(), R"({"error":"bad 10","path":"e10"})");
  EXPECT_EQ(r["recent_errors"][9]["path"], "e2");
}

TEST(DataHealth, MissingTablesZeroOnlyTheirFigures) {
  ScopedAppData app;
  FixtureDb f;
  f.battle({.arena_id = "a", .ts = 100});
  // One dropped table can empty several figures: both "files" and "recent_errors" depend on files.
  // The battle count must survive, so one failing query may not end the report.
  f.exec("DROP TABLE bench; DROP TABLE files; DROP TABLE settings;");
  const Json r = data_health_report(f.conn());
  EXPECT_EQ(r.size(), 16u);
  EXPECT_EQ(r["battles"], 1);
  EXPECT_EQ(r["bench_rows"], 0);
  EXPECT_EQ(r["files"], Json::object());
  EXPECT_EQ(r["recent_errors"], Json::array());
  EXPECT_EQ(r["career_synced"], nullptr);
}

TEST(DataHealth, QueryCountIsStrict) {
  FixtureDb f;
  EXPECT_EQ(*query_count(f.conn(), "SELECT count(*) FROM battles"), 0);
  EXPECT_FALSE(query_count(f.conn(), "SELECT max(ts) FROM battles").ok());  // NULL
  EXPECT_FALSE(query_count(f.conn(), "SELECT 'x'").ok());                   // text
  EXPECT_FALSE(query_count(f.conn(), "SELECT 1 WHERE 0").ok());             // no row
  // SQLite itself reads an unbound parameter as NULL and would count 0 here, so the error shows
  // that a missing argument is refused before it can pass for a real zero.
  EXPECT_FALSE(query_count(f.conn(), "SELECT count(*) FROM battles WHERE ts > ?").ok());
  EXPECT_FALSE(query_count(f.conn(), "SELECT count(*) FROM nowhere").ok());
}

TEST(ModStatus, ReadsOneJsonValueOrNull) {
  TempDir dir;
  EXPECT_EQ(mod::read_mod_status(dir.path()), nullptr);
  testing::write_file(dir / "status.json", "{\"a\":1} trailing");
  // A complete value followed by other text is refused whole, not cut at the end of the value;
  // white space around it, as in the array below, is accepted.
  EXPECT_EQ(mod::read_mod_status(dir.path()), nullptr);
  testing::write_file(dir / "status.json", "{\"a\":");
  EXPECT_EQ(mod::read_mod_status(dir.path()), nullptr);
  testing::write_file(dir / "status.json", " [1,2] \n\t");
  EXPECT_EQ(mod::read_mod_status(dir.path()), Json::parse("[1,2]"));
  testing::write_file(dir / "status.json", "");
  EXPECT_EQ(mod::read_mod_status(dir.path()), nullptr);
  EXPECT_EQ(mod::read_mod_status(dir / "missing"), nullptr);
}

TEST(OwnAccount, SettingFirstThenTheLatestBattles) {
  FixtureDb f;
  EXPECT_FALSE(career::resolve_own_account(f.conn()).has_value());

  // 25 newest battles: account 7 has 10, account 8 has 10 (newer), account 9 has 5; older ones don't count.
  for (int i = 0; i < 30; ++i) {
    // The newest 25 are i = 5 to 29. The five oldest go to account 9 in the call below: if they
    // counted, 9 would also reach ten battles, with the newest of all, and the window would not be
    // tested.
    const std::int64_t account = i < 5 ? 7 : (i < 15 ? 7 : (i < 25 ? 8 : 9));
    f.battle({.arena_id = "b" + std::to_string(i),
              .ts = 1000 + i,
              .account_id = i < 5 ? 9 : account,
              .player_name = "name" + std::to_string(account)});
  }
  // Accounts 7 and 8 tie at ten battles each, and the one with the more recent battle wins.
  EXPECT_EQ(career::resolve_own_account(f.conn()), (career::OwnAccount{8, "name8"}));

  // Usable text is an optional sign and digits that fit 64 bits. The twenty nines overflow, and a
  // leading space or a lone sign is refused; each refused text falls back to the battles, so the
  // answer is account 8 again.
  const std::pair<const char*, bool> settings[] = {
      {"123", true},  {"+123", true}, {"-123", true}, {" 123", false},
      {"12a", false}, {"", false},    {"+", false},   {"99999999999999999999", false}};
  for (const auto& [text, taken] : settings) {
    ASSERT_TRUE(set_setting(f.conn(), "account_id", text).ok());
    auto acc = career::resolve_own_account(f.conn());
    ASSERT_TRUE(acc.has_value()) << text;
    EXPECT_EQ(acc->id == 8, !taken) << text;
    if (taken) {
      // With no account_name set the name stays empty: it is not borrowed from the battles.
      EXPECT_EQ(acc->name, "") << text;
    }
  }
  ASSERT_TRUE(set_setting(f.conn(), "account_id", "42").ok());
  ASSERT_TRUE(set_setting(f.conn(), "account_name", "Me").ok());
  EXPECT_EQ(career::resolve_own_account(f.conn()), (career::OwnAccount{42, "Me"}));

  ASSERT_TRUE(set_setting(f.conn(), "account_id", "x").ok());
  f.exec("UPDATE battles SET player_name=NULL WHERE account_id=8");
  // Account 8 still leads the window but has no name now, and the answer is none: neither the
  // stored name "Me" nor account 7, with ten named battles, steps in.
  EXPECT_FALSE(career::resolve_own_account(f.conn()).has_value());
}

TEST(OwnAccount, ImportedClanMateBattlesDoNotCount) {
  FixtureDb f;
  // Among the newest 25: 13 imported battles of B beside 12 of the user's own (A).
  for (int i = 0; i < 25; ++i) {
    // Even numbers from 0 to 24 make 13 battles, one more than the user's 12, so B would win if
    // the imports were counted.
    const bool mate = i % 2 == 0;
    f.battle({.arena_id = "b" + std::to_string(i),
              .ts = 1000 + i,
              .account_id = mate ? 2 : 1,
              .player_name = mate ? "B" : "A",
              .clan_import = mate ? 1 : 0});
  }
  EXPECT_EQ(career::resolve_own_account(f.conn()), (career::OwnAccount{1, "A"}));
  // A NULL mark counts as the user's own.
  f.exec("UPDATE battles SET clan_import=NULL WHERE account_id=2");
  // The same 13 battles now count against 12, which also shows that the mark alone had decided the
  // result above.
  EXPECT_EQ(career::resolve_own_account(f.conn()), (career::OwnAccount{2, "B"}));
}

}  // namespace
}  // namespace vantrel::status
