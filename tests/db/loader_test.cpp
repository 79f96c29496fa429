/*
 * Runs the battle loader against a fixture database and checks which battles come back, in what
 * order and with which derived fields. Each database test inserts its rows first, then builds a
 * StatsContext for a chosen "now", then hands that context and a Filter to load_battles. The order
 * matters because the context holds what was derived when it was loaded, such as today's play day
 * and the expected values. Query building is also tested by itself on the SQL text and its bound
 * parameters, and the WN8 sums are tested on hand-made rows without a database.
 */
#include "core/db/loader.h"

#include <gtest/gtest.h>

#include "core/db/context.h"
#include "core/db/wn8_sums.h"
#include "tests/support/sql_battles.h"

namespace vantrel::db {
namespace {

using testing::BattleSpec;
using testing::FixtureDb;
using testing::local_time;

// Plain multiples of this land on local midnight because a UTC day has no clock changes. kJan1 +
// 10 * kDay is 2024-01-11 00:00.
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kJan1 = 1704067200;  // 2024-01-01 00:00 UTC

// Keeps the order of the rows, so comparing against a literal list checks the sorting as well as
// the selection.
std::vector<std::string> ids(const std::vector<BattleRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.arena_id);
  return out;
}

// Six battles that each filter field tells apart (tests run in UTC).
class LoaderFilters : public ::testing::Test {
 protected:
  // By time, newest first, the battles are r1 (Jan 11), r2 (Jan 10), r4 (Jan 9), r5 (Jan 8), r6
  // (Jan 7) and r3 (Jan 5). Tanks 3 and 4 are used by battles but get no tanks row, which the tier
  // cases need.
  void SetUp() override {
    f.tank(1, "T-34", 5);
    f.tank(2, "IS-3", 8, "heavyTank");
    f.battle({.arena_id = "r1", .ts = kJan1 + 10 * kDay + 3600, .tank_id = 1, .family = "random"});
    f.battle({.arena_id = "r2",
              .ts = kJan1 + 9 * kDay + 12 * 3600,
              .map_name = "04_himmelsdorf",
              .bonus_type = 22,
              .tank_id = 2,
              .platoon_id = 77,
              .platoon_size = 2,
              .family = "ranked"});
    // Account 900 shares platoon 77 with the user here, so the mate filter finds r2. In r5 the
    // same account has platoon 56 against the user's 55 and must not match.
    f.player("r2", 900, 11, 77, 1, "ussr:R04_T-34");
    f.battle({.arena_id = "r3", .ts = kJan1 + 4 * kDay, .tank_id = 3, .difficulty = "hard", .family = "event"});
    f.battle({.arena_id = "r4", .ts = kJan1 + 8 * kDay, .tank_id = 4, .clan_import = 1});
    f.battle({.arena_id = "r5",
              .ts = kJan1 + 7 * kDay,
              .tank_id = 1,
              .platoon_id = 55,
              .platoon_size = 3,
              .difficulty = "easy"});
    f.player("r5", 900, 12, 56, 1, "ussr:R04_T-34");  // in the battle, but in another platoon
    f.battle({.arena_id = "r6", .ts = kJan1 + 6 * kDay, .map_name = "", .tank_id = 4});
    // "Now" is 2024-01-11 12:00. The context comes last so that it is built from the battles and
    // tanks inserted above.
    auto c = load_stats_context(f.conn(), kJan1 + 10 * kDay + 12 * 3600);
    ASSERT_TRUE(c.ok()) << c.error().to_string();
    ctx = std::move(c).value();
  }

  // Takes the whole path of a request: JSON text, read_filter, then load_battles. A failed load
  // returns a marker entry, so it cannot pass for a case that expects an empty list.
  std::vector<std::string> load(const char* filter_json) {
    auto filter = read_filter(Json::parse(filter_json));
    EXPECT_TRUE(filter.ok()) << filter.error().message();
    auto rows = load_battles(f.conn(), ctx, *filter);
    EXPECT_TRUE(rows.ok()) << rows.error().to_string();
    return rows.ok() ? ids(*rows) : std::vector<std::string>{"<error>"};
  }

  FixtureDb f;
  StatsContext ctx;
};

TEST_F(LoaderFilters, EachFieldNarrowsTheList) {
  using V = std::vector<std::string>;
  // This is exactly the time of r5. "since" includes that second and "until" excludes it, so r5
  // appears in the first case, is absent from the second, and using both bounds gives an empty
  // window.
  const std::string jan8 = std::to_string(kJan1 + 7 * kDay);
  // Clan imports (r4) stay hidden unless "clan" is true. "days" counts calendar days including
  // today: 5 reaches back to midnight on Jan 7, exactly when r6 starts, and 4 stops at Jan 8 and
  // loses it. 0 behaves like 1, and the largest 64-bit number must reach back to everything
  // without overflowing. An empty list or an unknown platoon word narrows nothing, and platoon
  // words are case-sensitive. Different fields combine with AND, as the last case shows.
  const std::pair<std::string, V> cases[] = {
      {"{}", V{"r1", "r2", "r5", "r6", "r3"}},
      {R"({"clan":true})", V{"r1", "r2", "r4", "r5", "r6", "r3"}},
      {R"({"days":1})", V{"r1"}},
      {R"({"days":0})", V{"r1"}},
      {R"({"days":2})", V{"r1", "r2"}},
      {R"({"days":5,"clan":true})", V{"r1", "r2", "r4", "r5", "r6"}},
      {R"({"days":4,"clan":true})", V{"r1", "r2", "r4", "r5"}},
      {R"({"days":9223372036854775807})", V{"r1", "r2", "r5", "r6", "r3"}},
      {R"({"since":)" + jan8 + "}", V{"r1", "r2", "r5"}},
      {R"({"until":)" + jan8 + "}", V{"r6", "r3"}},
      {R"({"since":)" + jan8 + R"(,"until":)" + jan8 + "}", V{}},
      {R"({"bonus_types":[22]})", V{"r2"}},
      {R"({"bonus_types":[1,22]})", V{"r1", "r2", "r5", "r6", "r3"}},
      {R"({"bonus_types":[]})", V{"r1", "r2", "r5", "r6", "r3"}},
      {R"({"bonus_types":[7]})", V{}},
      {R"({"tank_id":1})", V{"r1", "r5"}},
      {R"({"map":""})", V{"r6"}},
      {R"({"map":"04_himmelsdorf"})", V{"r2"}},
      {R"({"platoon":"solo"})", V{"r1", "r6", "r3"}},
      {R"({"platoon":"platoon"})", V{"r2", "r5"}},
      {R"({"platoon":"Solo"})", V{"r1", "r2", "r5", "r6", "r3"}},
      {R"({"platoon":"both"})", V{"r1", "r2", "r5", "r6", "r3"}},
      {R"({"tier":8})", V{"r2"}},
      {R"({"tier":5})", V{"r1", "r5"}},
      {R"({"tier":0})", V{}},  // a tank missing from the tanks map never matches
      {R"({"mate":900})", V{"r2"}},
      {R"({"mate":901})", V{}},
      {R"({"difficulties":["hard","easy"]})", V{"r5", "r3"}},
      {R"({"difficulties":[]})", V{"r1", "r2", "r5", "r6", "r3"}},
      {R"({"family":"event"})", V{"r3"}},
      {R"({"family":""})", V{"r1", "r2", "r5", "r6", "r3"}},
      {R"({"family":"random","tank_id":1,"days":30})", V{"r1"}},
  };
  // The filter text is printed on a mismatch, since every case shares this one line.
  for (const auto& [filter, expected] : cases) EXPECT_EQ(load(filter.c_str()), expected) << filter;

  // A negative window is refused as an argument; a filter built in code with one reads as today.
  Filter negative;
  negative.days = -3;
  auto rows = load_battles(f.conn(), ctx, negative);
  ASSERT_TRUE(rows.ok()) << rows.error().to_string();
  EXPECT_EQ(ids(*rows), V{"r1"});
}

TEST_F(LoaderFilters, QueryTextAndParameters) {
  // The constant condition lets each active field append its own " AND ..." without knowing
  // whether it is the first.
  const std::string base_end = " FROM battles b WHERE 1=1";
  auto q = build_battle_query(ctx, Filter{});
  // The 98 characters are the length of the expected prefix. It pins the start of the column list
  // and its order.
  EXPECT_EQ(q.sql.substr(0, 98),
            "SELECT arena_id,ts,map_name,map_display,gameplay,bonus_type,duration,team,result,tank_id,tank_tag,");
  EXPECT_NE(q.sql.find(base_end + " AND COALESCE(clan_import,0)=0 ORDER BY ts DESC"), std::string::npos) << q.sql;
  EXPECT_TRUE(q.params.empty());

  Filter f1;
  // With clan set, the clan_import condition disappears from the text. Integers such as the bonus
  // types are written straight into the SQL, while strings become placeholders. The unknown
  // platoon word adds no condition.
  f1.clan = true;
  f1.bonus_types = std::vector<std::int64_t>{1, 22};
  f1.difficulties = std::vector<std::string>{"a", "b"};
  f1.map = "";
  f1.family = "";
  f1.platoon = "Solo";
  q = build_battle_query(ctx, f1);
  EXPECT_NE(q.sql.find(base_end + " AND difficulty IN (?,?) AND bonus_type IN (1,22) AND map_name = ? ORDER BY ts DESC"),
            std::string::npos)
      << q.sql;
  // Parameters must follow the order of the placeholders in the text: both difficulties first,
  // then the map.
  EXPECT_EQ(q.params, (Params{"a", "b", ""}));

  // A text that looks like SQL stays a parameter.
  Filter f2;
  f2.map = "x' OR 1=1 --";
  f2.days = 1;
  // The time bound in SQL is a day wider than the window asked for. It would let r2 (Jan 10 12:00)
  // through, yet the "days":1 case above lists r1 alone, so the exact cut by play day comes after
  // the query.
  q = build_battle_query(ctx, f2);
  EXPECT_EQ(q.sql.find("OR 1=1"), std::string::npos);
  // days: midnight of the window's first day (2024-01-11 in UTC) minus one day.
  EXPECT_EQ(q.params, (Params{kJan1 + 9 * kDay, "x' OR 1=1 --"}));
  EXPECT_EQ(load(R"({"map":"x' OR 1=1 --"})"), std::vector<std::string>{});
}

TEST(LoaderDays, RunPastMidnightCountsToThePreviousDay) {
  // Central European time as a POSIX rule. In January it is UTC+1, so local midnight and UTC
  // midnight differ and a mix-up of the two would show.
  testing::ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");
  FixtureDb f;
  f.battle({.arena_id = "evening", .ts = local_time(2024, 1, 10, 23, 0), .duration = 1800});
  f.battle({.arena_id = "night", .ts = local_time(2024, 1, 11, 0, 40), .duration = 300});
  // Lies outside both windows used below, so it would reveal a window that reaches back a day too
  // far.
  f.battle({.arena_id = "day_before", .ts = local_time(2024, 1, 9, 20, 0), .duration = 300});
  Filter one_day;
  one_day.days = 1;

  // 00:50: the run is still going, so today is the 10th and both battles of the run count.
  auto ctx = load_stats_context(f.conn(), local_time(2024, 1, 11, 0, 50));
  ASSERT_TRUE(ctx.ok());
  EXPECT_EQ(ctx->today, "2024-01-10");
  auto rows = load_battles(f.conn(), *ctx, one_day);
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(ids(*rows), (std::vector<std::string>{"night", "evening"}));
  // The battle started at 00:40 on the 11th but carries the 10th. "evening" ended at 23:30, and
  // the 70 minutes up to "night" do not break the run.
  EXPECT_EQ((*rows)[0].play_day, "2024-01-10");

  // 09:00: today is the 11th; the night battle belongs to the 10th and drops out.
  f.battle({.arena_id = "morning", .ts = local_time(2024, 1, 11, 8, 30), .duration = 300});
  // The context must be loaded again: "today" and the play days were settled for the earlier clock
  // and without the "morning" battle. The pause from 00:45 to 08:30 ends the run.
  ctx = load_stats_context(f.conn(), local_time(2024, 1, 11, 9, 0));
  ASSERT_TRUE(ctx.ok());
  EXPECT_EQ(ctx->today, "2024-01-11");
  rows = load_battles(f.conn(), *ctx, one_day);
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(ids(*rows), (std::vector<std::string>{"morning"}));
  Filter two_days;
  two_days.days = 2;
  // Two days now mean the 10th and the 11th, so both battles of the earlier run return and the one
  // from the 9th stays out.
  rows = load_battles(f.conn(), *ctx, two_days);
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(ids(*rows), (std::vector<std::string>{"morning", "night", "evening"}));
}

class LoaderRows : public ::testing::Test {
 protected:
  void SetUp() override {
    f.tank(1, "T-34", 5, "mediumTank", "ussr");
    f.tank(2, "IS-3", 8, "heavyTank", "");
    // Round expectations keep the WN8 sums easy to follow by hand: one unit of each count, 1000
    // damage and a 50 % win rate for tank 1, and half of the first four for tank 2.
    f.expected(1, 1.0, 1.0, 1.0, 1000.0, 50.0);
    f.expected(2, 0.5, 0.5, 0.5, 500.0, 50.0);
  }
  // Rebuilds the context on each call because tests insert rows after SetUp. It stays in the
  // member, so a test can call load_battles again without paying for another context load.
  Result<std::vector<BattleRow>> load() {
    auto c = load_stats_context(f.conn(), kJan1 + 30 * kDay);
    if (!c.ok()) return c.error();
    ctx = std::move(c).value();
    return load_battles(f.conn(), ctx, Filter{});
  }
  FixtureDb f;
  StatsContext ctx;
};

TEST_F(LoaderRows, CompletesRowsFromTheContext) {
  f.battle({.arena_id = "plain", .ts = kJan1 + 3 * kDay, .tank_id = 1, .damage = 1000, .spotted = 1, .kills = 1,
            .dropped_cap = 1});
  f.battle({.arena_id = "lost", .ts = kJan1 + 2 * kDay, .tank_id = 1, .result = "loss", .damage = 1000,
            .spotted = 1, .kills = 1, .dropped_cap = 1});
  // Tank 77 has no tanks row, so the nation and name have to come from the tag: "germany" before
  // the colon and "Ltraktor" after the underscore.
  f.battle({.arena_id = "unknown", .ts = kJan1 + kDay, .tank_id = 77, .tank_tag = "germany:G12_Ltraktor",
            .phase = "stored", .phase_reached = 2, .phases_total = 3});
  f.battle({.arena_id = "nation", .ts = kJan1, .tank_id = 2, .tank_tag = "ussr:R90_IS_3", .phase = "kept"});
  auto rows = load();
  ASSERT_TRUE(rows.ok()) << rows.error().to_string();
  ASSERT_EQ(ids(*rows), (std::vector<std::string>{"plain", "lost", "unknown", "nation"}));

  const BattleRow& plain = (*rows)[0];
  EXPECT_EQ(plain.tank_name, "T-34");
  EXPECT_EQ(plain.tank_type, "mediumTank");
  EXPECT_EQ(plain.tank_nation, "ussr");
  EXPECT_EQ(plain.tier, 5);
  EXPECT_EQ(plain.assist, 60);
  EXPECT_EQ(plain.play_day, "2024-01-04");
  EXPECT_TRUE(plain.survived);
  EXPECT_EQ(plain.map_display, "Malinovka");
  ASSERT_TRUE(plain.wn8.has_value());
  // Every ratio 1 and a win against a 50 % expectation: 980 + 210 + 155 + 75 + 145 * 1.8.
  EXPECT_NEAR(*plain.wn8, 1681.0, 1e-9);
  EXPECT_EQ(plain.exp_damage, 1000.0);
  EXPECT_TRUE(plain.lives.empty());
  EXPECT_FALSE(plain.phase.has_value());
  // The loss has the same counts, so just the win term of 145 * 1.8 = 261 is missing: 1681 - 261 =
  // 1420. The 1.8 is the cap that WN8 puts on the win ratio.
  EXPECT_NEAR(*(*rows)[1].wn8, 1420.0, 1e-9);

  const BattleRow& unknown = (*rows)[2];
  EXPECT_EQ(unknown.tier, 0);
  EXPECT_EQ(unknown.tank_type, "");
  EXPECT_EQ(unknown.tank_nation, "germany");
  EXPECT_EQ(unknown.tank_name, "Ltraktor");
  EXPECT_FALSE(unknown.wn8.has_value());
  EXPECT_FALSE(unknown.exp_damage.has_value());
  // With phase numbers present the text is built from them and replaces the stored one. The
  // "nation" battle sets no numbers and keeps its stored text.
  EXPECT_EQ(unknown.phase, "Phase 2/3");

  const BattleRow& nation = (*rows)[3];
  EXPECT_EQ(nation.tank_nation, "ussr");  // the tanks map has an empty nation: the tag's prefix stays
  EXPECT_EQ(nation.tank_type, "heavyTank");
  EXPECT_EQ(nation.phase, "kept");
}

TEST_F(LoaderRows, RespawnBattleTanksLivesAndWn8) {
  f.battle({.arena_id = "respawn", .ts = kJan1 + 3 * kDay, .tank_id = 1, .dropped_cap = 2});
  // Inserted out of idx order; the tanks come back in idx order.
  f.tank_row("respawn", 2, 2, 700, 0, 1, 0);
  // The last argument is the number of deaths. It sets the weight of this tank's expected values
  // in the battle's WN8.
  f.tank_row("respawn", 0, 1, 500, 1, 0, 2);
  f.tank_row("respawn", 1, 99, 300, 0, 0, 1);
  f.exec("INSERT INTO battle_tanks VALUES('respawn', 3, NULL, 1,1,1,1,1,1,1,1,1,1,1,1)");  // unreadable: skipped
  // One tank row fills tanks but leaves lives empty, since lives describe a battle with several
  // vehicles.
  f.battle({.arena_id = "single", .ts = kJan1 + 2 * kDay, .tank_id = 2});
  f.tank_row("single", 0, 2, 100, 0, 0, 1);
  // Without battle_tanks rows the user's own vehicle in battle_players is the one entry: no lives.
  f.battle({.arena_id = "frontline", .ts = kJan1 + kDay, .tank_id = 1, .account_id = 500});
  f.player("frontline", 500, 3, 0, 1, "ussr:R04_T-34");
  auto rows = load();
  ASSERT_TRUE(rows.ok()) << rows.error().to_string();
  ASSERT_EQ(rows->size(), 3u);

  const BattleRow& r = (*rows)[0];
  ASSERT_EQ(r.tanks.size(), 3u);
  EXPECT_EQ(r.tanks[0].tank_id, 1);
  EXPECT_EQ(r.tanks[1].tank_id, 99);
  EXPECT_EQ(r.tanks[2].tank_id, 2);
  EXPECT_EQ(r.tanks[0].deaths, 2);
  // The tank missing from the tanks map has no tag here, so its name is empty.
  EXPECT_EQ(r.lives, (std::vector<std::string>{"T-34", "", "IS-3"}));
  // Expected damage is 2 * 1000 + 500 = 2500 against 500 + 700 dealt, a ratio of 0.48; the 300 of
  // tank 99 is left out. Kills and spots are 1 of 2.5 each, or 0.4, and dropped capture points are
  // 2 of 2.5, or 0.8. A tank without deaths still weighs 1, otherwise tank 2 would add damage with
  // no expectation to match.
  ASSERT_TRUE(r.wn8.has_value());
  // Tank 1 weighted by its 2 deaths, tank 99 without expected values skipped, tank 2 once; the
  // battle's dropped capture points count once.
  EXPECT_NEAR(*r.wn8, 621.871212121212, 1e-6);
  // This is the expectation for the battle's own tank, not the weighted 2500 used inside the WN8.
  EXPECT_EQ(r.exp_damage, 1000.0);

  const BattleRow& single = (*rows)[1];
  EXPECT_EQ(single.tanks.size(), 1u);
  EXPECT_TRUE(single.lives.empty());

  const BattleRow& front = (*rows)[2];
  EXPECT_TRUE(front.tanks.empty());
  EXPECT_TRUE(front.lives.empty());
}

TEST_F(LoaderRows, ReadErrorFailsTheWholeLoad) {
  f.battle({.arena_id = "good", .ts = kJan1 + 2 * kDay});
  f.battle({.arena_id = "bad", .ts = kJan1 + kDay});
  // A required column must hold a value. One bad battle fails the whole load, unlike the
  // unreadable per-tank row in the test above, and the error names the column.
  f.exec("UPDATE battles SET duration=NULL WHERE arena_id='bad'");
  auto rows = load();
  ASSERT_FALSE(rows.ok());
  EXPECT_NE(rows.error().message().find("duration"), std::string::npos) << rows.error().message();

  // The duration is repaired in the same statement, so the text that is not valid UTF-8 is the one
  // remaining cause of failure.
  f.exec("UPDATE battles SET duration=5, map_name=CAST(x'ff' AS TEXT) WHERE arena_id='bad'");
  rows = load();
  ASSERT_FALSE(rows.ok());
  EXPECT_NE(rows.error().message().find("map_name"), std::string::npos) << rows.error().message();

  // Optional columns take NULL as absent and an INTEGER share as a float.
  f.exec("UPDATE battles SET map_name='m', dmg_share=40, first_blood=NULL, damage_rating=NULL WHERE arena_id='bad'");
  rows = load();
  ASSERT_TRUE(rows.ok()) << rows.error().to_string();
  EXPECT_EQ((*rows)[1].dmg_share, 40.0);
  EXPECT_FALSE((*rows)[1].first_blood.has_value());
  EXPECT_FALSE((*rows)[1].damage_rating.has_value());

  // NULL counts as absent, but a present value of the wrong type is still an error, even in an
  // optional column.
  f.exec("UPDATE battles SET first_blood='yes' WHERE arena_id='bad'");
  EXPECT_FALSE(load().ok());
}

TEST_F(LoaderRows, MissingTableIsAnError) {
  f.battle({.arena_id = "a"});
  // A battle without per-tank rows is normal, but a missing table must not be read as that case.
  f.exec("DROP TABLE battle_tanks");
  auto rows = load();
  EXPECT_FALSE(rows.ok());
}

// A database failure part-way through the rows fails the call; it never passes as a shorter list.
TEST_F(LoaderRows, InterruptedReadIsAnErrorNotAShorterList) {
  // One transaction around all inserts spares SQLite a commit for each row.
  ASSERT_TRUE(f.conn().exec_batch("BEGIN").ok());
  for (int i = 0; i < 300; ++i) {
    f.battle({.arena_id = "b" + std::to_string(i), .ts = kJan1 + i * 600});
    if (i % 3 == 0) f.tank_row("b" + std::to_string(i), 0, 1, 100, 1, 1, 1);
  }
  ASSERT_TRUE(f.conn().exec_batch("COMMIT").ok());
  // Besides giving the full count, this call fills ctx, which the loop below reuses.
  auto full = load();
  ASSERT_TRUE(full.ok());
  ASSERT_EQ(full->size(), 300u);

  // The counters are static because SQLite takes a plain function pointer, and a lambda converts
  // to one only if it captures nothing.
  static int calls;
  static int allowed;
  // A nonzero return makes SQLite interrupt the running statement. SQLite calls the handler about
  // every 100 virtual machine steps, so a limit of 5 stops the work after roughly 600.
  auto handler = [](void*) -> int { return ++calls > allowed ? 1 : 0; };
  bool saw_failure = false;
  // The limits move the interruption to different depths of the read. Either outcome is accepted
  // at each depth, but a success must hold all 300 rows.
  for (int limit : {5, 20, 60, 150}) {
    calls = 0;
    allowed = limit;
    sqlite3_progress_handler(f.conn().raw(), 100, handler, nullptr);
    auto rows = load_battles(f.conn(), ctx, Filter{});
    // The handler is removed at once so that it cannot interrupt statements outside the measured
    // call.
    sqlite3_progress_handler(f.conn().raw(), 0, nullptr, nullptr);
    if (rows.ok()) {
      EXPECT_EQ(rows->size(), 300u) << limit;
    } else {
      saw_failure = true;
    }
    calls = 0;
    sqlite3_progress_handler(f.conn().raw(), 100, handler, nullptr);
    auto c = load_stats_context(f.conn(), kJan1);
    sqlite3_progress_handler(f.conn().raw(), 0, nullptr, nullptr);
    if (c.ok()) {
      EXPECT_EQ(c->play_days.size(), 300u) << limit;
    }
  }
  // Without this the loop could pass with no read ever interrupted and prove nothing.
  EXPECT_TRUE(saw_failure);
}

TEST(Wn8Sums, NothingAddedWithoutExpectedValues) {
  StatsContext ctx;
  BattleRow row;
  row.tank_id = 1;
  row.damage = 100;
  Wn8Sums sums{};
  EXPECT_FALSE(add_wn8_sums(sums, ctx, row));
  // The expectation belongs to tank 2 while the row is still tank 1, so the next call must again
  // refuse and leave the sums at zero.
  ctx.expected[2] = Exp{.IDNum = 2, .expDef = 1, .expFrag = 1, .expSpot = 1, .expDamage = 100, .expWinRate = 50};
  EXPECT_FALSE(add_wn8_sums(sums, ctx, row));
  EXPECT_EQ(sums, Wn8Sums{});
  EXPECT_FALSE(wn8_of_sums(sums).has_value());

  row.tank_id = 2;
  row.result = "draw";
  // A draw counts as no win but still carries its weight and its expected share: 50 % becomes 0.5
  // against 0 wins.
  EXPECT_TRUE(add_wn8_sums(sums, ctx, row));
  EXPECT_EQ(sums[kWn8Wins], 0.0);
  EXPECT_EQ(sums[kWn8ExpWin], 0.5);
  EXPECT_EQ(sums[kWn8Weight], 1.0);

  // Per-tank rows of which none has expected values add nothing, not even the battle's own tank.
  BattleRow respawn = row;
  respawn.tanks = {BattleTankRow{.tank_id = 5, .damage = 10}};
  Wn8Sums other{};
  EXPECT_FALSE(add_wn8_sums(other, ctx, respawn));
  EXPECT_EQ(other, Wn8Sums{});
}

}  // namespace
}  // namespace vantrel::db
