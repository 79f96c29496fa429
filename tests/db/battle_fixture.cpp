/*
 * Supplies tests with an opened database, a small battle and telemetry built from fixed numbers,
 * and row counters to see what was stored. Battle and telemetry share the ids 11, 12, 21 and 22,
 * so a change to one may need a change to the other. Failures are recorded without ending the
 * test, and the caller gets null or -1.
 */
#include "tests/db/battle_fixture.h"

#include <gtest/gtest.h>

#include "core/db/database.h"
#include "tests/support/battle_builder.h"

namespace vantrel::db::testing_fixture {

namespace {

using vantrel::testing::plausible_player;

}  // namespace

std::unique_ptr<Connection> open_battle_db(const vantrel::testing::TempDir& dir) {
  auto conn = open_database((dir / "vantrel.db").string());
  EXPECT_TRUE(conn.ok()) << conn.error().to_string();
  if (!conn.ok()) return nullptr;
  return std::move(*conn);
}

db::ParsedReplay sample_battle(const std::string& arena_id) {
  db::ParsedReplay parsed = vantrel::testing::plausible_battle(arena_id);
  auto& r = parsed.battle;
  // Two players tie at 1000 behind 1500, so a ranking by damage has to deal with equal values.
  r.players = {plausible_player(1, 11, 1, 1000), plausible_player(2, 12, 1, 1500), plausible_player(3, 13, 1, 1000),
               plausible_player(4, 21, 2, 3000), plausible_player(5, 22, 2, 200)};
  r.details = {{21, 300, 150, 0, 0, 1, 1}, {22, 700, 0, 0, 0, 2, 0}};
  // The second values, 600 and 400, add up to the first player's 1000.
  r.tanks = {{1001, 600, 20, 0, 1, 1, 300, 3, 2, 2, 400, 200, 1}, {1002, 400, 0, 0, 0, 0, 200, 2, 1, 1, 300, 150, 1}};
  return parsed;
}

db::Telemetry sample_telemetry() {
  db::Telemetry t;
  t.battle_start = 100.0f;
  for (int i = 0; i <= 10; ++i) {
    const float at = 100.0f + static_cast<float>(i);
    t.positions.push_back({11, at, 10.0f * static_cast<float>(i), -5.0f});
    t.positions.push_back({21, at, 500.0f, 20.0f * static_cast<float>(i)});
  }
  t.positions.push_back({12, 104.0f, 1.5f, 2.5f});
  // The first drop, 1000 to 700, agrees with the first shot's 300 at the same time, 105.
  t.health_drops = {{21, 1000, 700, 105.0f}, {22, 200, 0, 108.0f}, {11, 1200, 0, 109.5f}};
  t.shots = {{11, 21, 3, 2, 10, 20, 30, 40, 50, 255, 1, 85.0f, 300, 105.0f},
             {21, 11, 1, 1, 0, 0, 0, 1, 1, 1, 2, 122.0f, 0, 107.25f}};
  t.phase_log = {{301.5f, "phase1"}, {3.0f, "phase2"}};
  t.equipment = {123, -4, 5678};
  t.offers = {{12.5f, {"buffAlpha", "buffBeta"}}};
  t.effects = {{20.0f, "HW_fire"}};
  t.difficulty = std::string();
  t.bounds = db::Bounds{-100.0f, 500.0f, -5.0f, 200.0f};
  return t;
}

std::int64_t count(Connection& conn, const std::string& table, const std::string& arena_id) {
  // A table name cannot be a bound parameter, so it is joined into the SQL.
  auto row = conn.query_row("SELECT count(*) FROM " + table + " WHERE arena_id=?1", {arena_id});
  EXPECT_TRUE(row.ok()) << table;
  return row.ok() && row->has_value() ? (*row)->i64(0) : -1;
}

std::int64_t count_all(Connection& conn, const std::string& table) {
  auto row = conn.query_row("SELECT count(*) FROM " + table);
  EXPECT_TRUE(row.ok()) << table;
  return row.ok() && row->has_value() ? (*row)->i64(0) : -1;
}

}  // namespace vantrel::db::testing_fixture
