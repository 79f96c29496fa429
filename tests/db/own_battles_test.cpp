#include "core/db/own_battles.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/db/settings.h"
#include "tests/support/sql_battles.h"

namespace vantrel::db {
namespace {

using testing::BattleSpec;
using testing::FixtureDb;

// The mark of every battle, by arena id.
std::map<std::string, std::int64_t> marks(FixtureDb& f) {
  std::map<std::string, std::int64_t> out;
  auto rows = f.conn().query("SELECT arena_id, COALESCE(clan_import,0) FROM battles");
  EXPECT_TRUE(rows.ok());
  for (const auto& r : *rows) out[r.text(0)] = r.i64(1);
  return out;
}

// A database as an older build left it: only the clan-mode battle of another account marked.
void older_database(FixtureDb& f) {
  for (int i = 0; i < 4; ++i) f.battle({.arena_id = "a" + std::to_string(i), .ts = 1000 + i, .account_id = 1});
  f.battle({.arena_id = "b0", .ts = 2000, .account_id = 2});
  f.battle({.arena_id = "b1", .ts = 2001, .bonus_type = 7, .account_id = 2});
  f.battle({.arena_id = "c0", .ts = 900, .bonus_type = 20, .account_id = 3, .clan_import = 1});
  // A clan mate's replay taken in as one, recorded by the user's account (it stays a clan import),
  // and a battle whose recorder is not known (it stays the user's).
  f.battle({.arena_id = "m0", .ts = 3000, .bonus_type = 20, .account_id = 1, .clan_import = 1, .source = "clan"});
  f.battle({.arena_id = "z0", .ts = 3001, .account_id = 0});
}

TEST(OwnBattles, OnePassOverAnOlderDatabaseThenAgainWhenTheAccountChanges) {
  FixtureDb f;
  older_database(f);
  EXPECT_EQ(own_battles_account(f.conn()), 1);  // 4 battles of account 1 beside 2 and 1

  auto changed = mark_own_battles(f.conn());
  ASSERT_TRUE(changed.ok()) << changed.error().to_string();
  EXPECT_EQ(*changed, 2);  // the two random battles of account 2
  const std::map<std::string, std::int64_t> by_one = {{"a0", 0}, {"a1", 0}, {"a2", 0}, {"a3", 0}, {"b0", 1},
                                                      {"b1", 1}, {"c0", 1}, {"m0", 1}, {"z0", 0}};
  EXPECT_EQ(marks(f), by_one);
  EXPECT_EQ(*mark_own_battles(f.conn()), 0);  // nothing left to change

  // The account chosen in the settings: account 2's battles are the user's, account 1's are not.
  ASSERT_TRUE(set_setting(f.conn(), "account_id", "2").ok());
  EXPECT_EQ(*mark_own_battles(f.conn()), 6);
  const std::map<std::string, std::int64_t> by_two = {{"a0", 1}, {"a1", 1}, {"a2", 1}, {"a3", 1}, {"b0", 0},
                                                      {"b1", 0}, {"c0", 1}, {"m0", 1}, {"z0", 0}};
  EXPECT_EQ(marks(f), by_two);

  // A setting that is no account number falls back to the most frequent recorder.
  ASSERT_TRUE(set_setting(f.conn(), "account_id", "x").ok());
  EXPECT_EQ(*mark_own_battles(f.conn()), 6);
  EXPECT_EQ(marks(f), by_one);
}

TEST(OwnBattles, NoAccountKnownLeavesEveryBattleButClanImportsTheUsers) {
  FixtureDb f;
  // Two battles of one account are not enough to tell whose database this is.
  f.battle({.arena_id = "a0", .account_id = 1});
  f.battle({.arena_id = "a1", .account_id = 1});
  f.battle({.arena_id = "b0", .account_id = 2, .clan_import = 1});
  f.battle({.arena_id = "m0", .account_id = 3, .clan_import = 1, .source = "clan"});
  // Clan mates' imported replays do not make their account the user's.
  for (int i = 0; i < 3; ++i)
    f.battle({.arena_id = "m" + std::to_string(i + 1), .account_id = 3, .clan_import = 1, .source = "clan"});
  EXPECT_EQ(own_battles_account(f.conn()), std::nullopt);
  EXPECT_EQ(*mark_own_battles(f.conn()), 1);
  EXPECT_EQ(marks(f), (std::map<std::string, std::int64_t>{
                          {"a0", 0}, {"a1", 0}, {"b0", 0}, {"m0", 1}, {"m1", 1}, {"m2", 1}, {"m3", 1}}));

  // A failing read is no account, and a failing pass an error with nothing changed.
  ASSERT_TRUE(f.conn().exec_batch("DROP TABLE battles;").ok());
  EXPECT_EQ(own_battles_account(f.conn()), std::nullopt);
  EXPECT_FALSE(mark_own_battles(f.conn()).ok());
}

TEST(OwnBattles, RecordedByAnother) {
  struct Case {
    std::optional<std::int64_t> owner;
    std::int64_t account;
    bool other;
  };
  for (const Case& c : {Case{std::nullopt, 5, false}, Case{5, 5, false}, Case{5, 6, true}, Case{5, 0, false}}) {
    EXPECT_EQ(recorded_by_another(c.owner, c.account), c.other) << c.owner.value_or(-1) << " " << c.account;
  }
}

}  // namespace
}  // namespace vantrel::db
