#include "core/db/context.h"

#include <gtest/gtest.h>

#include "tests/support/sql_battles.h"

namespace vantrel::db {
namespace {

using testing::local_time;
using testing::ScopedTz;

// Central European time: the chain rule is about local midnight and 08:00, not UTC.
constexpr const char* kCet = "CET-1CEST,M3.5.0,M10.5.0/3";

TEST(PlayDays, ChainAcrossMidnightKeepsItsDayUntilEight) {
  ScopedTz tz(kCet);
  PlayDayChain chain;
  // A: 22:50-23:30 on the 10th.
  EXPECT_EQ(chain.add(local_time(2024, 1, 10, 22, 50), 2400), "2024-01-10");
  // B starts 00:40, 70 minutes after A ended; it lasts until 06:40.
  EXPECT_EQ(chain.add(local_time(2024, 1, 11, 0, 40), 6 * 3600), "2024-01-10");
  // C at 07:59, 79 minutes after B ended: still the 10th; it ends at 08:00.
  EXPECT_EQ(chain.add(local_time(2024, 1, 11, 7, 59), 60), "2024-01-10");
  // D at 08:00 right after C: its own date.
  EXPECT_EQ(chain.add(local_time(2024, 1, 11, 8, 0), 300), "2024-01-11");
}

TEST(PlayDays, GapAndDurationRules) {
  ScopedTz tz(kCet);
  {
    PlayDayChain chain;
    const auto a = local_time(2024, 1, 10, 23, 0);
    chain.add(a, 600);  // ends 23:10
    // 00:40 is 5400 s after 23:10: same run.
    EXPECT_EQ(chain.add(local_time(2024, 1, 11, 0, 40), 0), "2024-01-10");
  }
  {
    PlayDayChain chain;
    chain.add(local_time(2024, 1, 10, 23, 0), 600);
    // 5401 s after the previous end: a new day at once.
    EXPECT_EQ(chain.add(local_time(2024, 1, 11, 0, 40, 1), 0), "2024-01-11");
  }
  {
    PlayDayChain chain;
    // Duration 0 or negative: the battle ends at its start for the gap test.
    chain.add(local_time(2024, 1, 10, 23, 0), -50);
    EXPECT_EQ(chain.add(local_time(2024, 1, 11, 0, 30, 1), 0), "2024-01-11");
  }
  {
    PlayDayChain chain;
    // A battle on the same date keeps it whatever the gap.
    chain.add(local_time(2024, 1, 10, 9, 0), 100);
    EXPECT_EQ(chain.add(local_time(2024, 1, 10, 20, 0), 100), "2024-01-10");
  }
}

TEST(PlayDays, TodayFollowsTheSameRule) {
  ScopedTz tz(kCet);
  PlayDayChain none;
  EXPECT_EQ(none.today(local_time(2024, 1, 11, 0, 30)), "2024-01-11");

  PlayDayChain chain;
  chain.add(local_time(2024, 1, 10, 23, 0), 1800);  // ends 23:30
  EXPECT_EQ(chain.today(local_time(2024, 1, 11, 0, 30)), "2024-01-10");
  EXPECT_EQ(chain.today(local_time(2024, 1, 11, 1, 0)), "2024-01-10");
  EXPECT_EQ(chain.today(local_time(2024, 1, 11, 1, 0, 1)), "2024-01-11");  // 5401 s after the end

  PlayDayChain late;
  late.add(local_time(2024, 1, 11, 7, 0), 3000);  // a run going on to 07:50, already on the 11th
  EXPECT_EQ(late.today(local_time(2024, 1, 11, 8, 0)), "2024-01-11");
  PlayDayChain moved;
  moved.add(local_time(2024, 1, 10, 23, 0), 8 * 3600 + 1800);  // ends 07:30 on the 11th
  EXPECT_EQ(moved.today(local_time(2024, 1, 11, 7, 59)), "2024-01-10");
  EXPECT_EQ(moved.today(local_time(2024, 1, 11, 8, 0)), "2024-01-11");
}

TEST(PlayDays, ContextWalksBattlesInTimeOrder) {
  ScopedTz tz(kCet);
  testing::FixtureDb f;
  // Inserted out of order; the walk goes by ts.
  f.battle({.arena_id = "b", .ts = local_time(2024, 1, 11, 0, 40), .duration = 300});
  f.battle({.arena_id = "a", .ts = local_time(2024, 1, 10, 22, 50), .duration = 2400});
  f.battle({.arena_id = "c", .ts = local_time(2024, 1, 11, 9, 0), .duration = 300});
  f.exec("INSERT INTO battles(arena_id, ts, duration) VALUES('bad', NULL, 1)");
  auto ctx = load_stats_context(f.conn(), local_time(2024, 1, 11, 0, 50));
  ASSERT_TRUE(ctx.ok()) << ctx.error().to_string();
  EXPECT_EQ(ctx->play_days.at("a"), "2024-01-10");
  EXPECT_EQ(ctx->play_days.at("b"), "2024-01-10");
  EXPECT_EQ(ctx->play_days.at("c"), "2024-01-11");
  EXPECT_EQ(ctx->play_days.count("bad"), 0u);
  EXPECT_EQ(ctx->today, "2024-01-11");
}

TEST(Dates, WindowStartDate) {
  EXPECT_EQ(window_start_date("2024-03-01", 2), "2024-02-29");
  EXPECT_EQ(window_start_date("2024-03-10", 7), "2024-03-04");
  EXPECT_EQ(window_start_date("2024-03-10", 1), "2024-03-10");
  EXPECT_EQ(window_start_date("2024-03-10", 0), "2024-03-10");
  EXPECT_EQ(window_start_date("2024-03-10", -5), "2024-03-10");
  EXPECT_EQ(window_start_date("2024-01-01", 366), "2023-01-01");
  EXPECT_EQ(window_start_date("garbage", 1), "1970-01-01");
  EXPECT_EQ(window_start_date("2023-02-29", 1), "1970-01-01");
  EXPECT_EQ(window_start_date("2024-03-10", std::numeric_limits<std::int64_t>::max()), "0001-01-01");
}

TEST(Dates, LocalMidnightAcrossClockChanges) {
  // Summer time starts at 00:00 (midnight is skipped) and ends at 01:00 (midnight occurs twice).
  ScopedTz tz("XST5XDT,M3.2.0/0,M11.1.0/1");
  EXPECT_FALSE(local_midnight("2024-03-10").has_value());
  // Twice on 2024-11-03: 04:00 UTC (summer time) and 05:00 UTC; the earlier one counts.
  EXPECT_EQ(local_midnight("2024-11-03"), 1730606400);
  EXPECT_EQ(local_midnight("2024-11-04"), 1730696400);
  EXPECT_FALSE(local_midnight("2024-13-01").has_value());
}

TEST(TankNames, NameFromTag) {
  const std::pair<const char*, const char*> cases[] = {
      {"xx:Ab12_Heavy_Tank_II", "Heavy Tank II"},
      {"xx:ABC12_Name", "Name"},
      {"xx:Abc12_Name", "Name"},
      {"xx:Abcd1_Name", "Abcd1 Name"},
      {"xx:Tank_Name", "Tank Name"},
      {"xx:A-1_Name", "A-1 Name"},
      {"xx:AB1234_X", "AB1234 X"},
      {"xx:a12_b", "a12 b"},
      {"a:b:C1_X", "X"},
      {"xx:A1", "A1"},
      {"xx:__Y", "  Y"},
      {"", ""},
      {"xx:", ""},
      {"ussr:R04_T-34", "T-34"},
      {"NoColon_Here", "NoColon Here"},
  };
  for (const auto& [tag, name] : cases) EXPECT_EQ(name_from_tag(tag), name) << tag;
}

TEST(TankNames, ShortNameElseTag) {
  StatsContext ctx;
  EXPECT_EQ(tank_name(ctx, 1, "ussr:R04_T-34"), "T-34");
  TankInfo t34;
  t34.tank_id = 1;
  t34.name = "T-34 Full";
  t34.short_name = "T-34s";
  ctx.tanks[1] = t34;
  TankInfo tiger;
  tiger.tank_id = 2;
  tiger.name = "Full Name Only";
  ctx.tanks[2] = tiger;
  EXPECT_EQ(tank_name(ctx, 1, "ussr:R04_T-34"), "T-34s");
  EXPECT_EQ(tank_name(ctx, 2, "germany:G01_Tiger_I"), "Tiger I");
}

}  // namespace
}  // namespace vantrel::db
