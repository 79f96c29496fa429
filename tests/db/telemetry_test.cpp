/*
 * Writes hand-made battle telemetry into a fresh battle database and reads the stored rows back,
 * to pin how times, places and texts are derived. The event and shot tests go through
 * write_and_read, which stores the same telemetry three ways and demands equal rows; the track,
 * bounds and text tests call the writer or the helper functions directly. Event, shot and track
 * times are stored relative to battle_start, while the input carries absolute ones. Expected
 * places follow from the samples in positions, so the two have to be changed together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/db/telemetry.h"
#include "core/db/tracks.h"
#include "core/db/writer.h"
#include "tests/db/battle_fixture.h"

namespace vantrel::db {
namespace {

using namespace testing_fixture;
using Points = std::vector<TrackPoint>;

// Each test gets its own directory and database. dir_ is declared before conn_, so the connection
// is destroyed first and the directory object last.
class TelemetryRows : public ::testing::Test {
 protected:
  void SetUp() override { conn_ = open_battle_db(dir_); }

  // Writes the telemetry for battle "1" and returns the columns of its rows in the table. The
  // same telemetry written with its positions worked out ahead ("2"), and with positions worked
  // out for other telemetry, which the writer must not use ("3"), gives the same rows.
  std::vector<Row> write_and_read(const Telemetry& t, const char* table, const char* columns) {
    const PlacedTelemetry ahead = place_telemetry(t);
    // One more health drop than t has makes this telemetry differ from t even when t has none.
    Telemetry other;
    other.health_drops.resize(t.health_drops.size() + 1);
    const PlacedTelemetry stale = place_telemetry(other);
    // Each way writes under its own arena_id, so the three sets of rows can sit in one table and
    // still be read apart.
    const std::pair<const char*, const PlacedTelemetry*> ways[] = {{"1", nullptr}, {"2", &ahead}, {"3", &stale}};
    std::vector<std::vector<Row>> read;
    for (const auto& [arena, placed] : ways) {
      auto st = write_telemetry_rows(*conn_, arena, "map", t, placed);
      EXPECT_TRUE(st.ok()) << st.error().to_string();
      auto rows =
          conn_->query(std::string("SELECT ") + columns + " FROM " + table + " WHERE arena_id=?1 ORDER BY rowid",
                       {std::string(arena)});
      EXPECT_TRUE(rows.ok());
      // An empty list stands in for a failed query, which keeps read at three entries and the
      // indexing below in range.
      read.push_back(rows.ok() ? *rows : std::vector<Row>{});
    }
    EXPECT_EQ(read[1], read[0]) << "written with the positions worked out ahead";
    EXPECT_EQ(read[2], read[0]) << "written with positions of other telemetry";
    return read[0];
  }

  vantrel::testing::TempDir dir_;
  std::unique_ptr<Connection> conn_;
};

TEST_F(TelemetryRows, HealthChangesBecomeHitAndDeathEventsPlacedAtTheVehicle) {
  Telemetry t;
  t.battle_start = 100.0f;
  t.positions = {{7, 104.0f, 1.0f, 2.0f}, {7, 106.0f, 3.0f, 4.0f}, {8, 100.0f, 9.0f, 9.0f}};
  // Each drop is vehicle, health before, health after, absolute time. The rows come out in this
  // order and are not sorted by time.
  t.health_drops = {
      {8, 300, 0, 103.0f},    // destroyed in the first 5 s: nothing
      {7, 500, 0, 110.0f},    // destroyed later: a hit and a death
      {7, 900, 40, 101.0f},   // before the first sample: the first sample's place
      {7, 800, 700, 106.0f},  // exactly at a sample
      {9, 100, 60, 120.0f},   // no samples at all
  };
  auto rows = write_and_read(t, "events", "vehicle_id, kind, t, amount, x, z");
  ASSERT_EQ(rows.size(), 5u);
  struct Want {
    std::int64_t vehicle;
    const char* kind;
    double t;
    std::int64_t amount;
    std::optional<double> x, z;
  };
  // Times count from battle_start: 110 - 100 = 10. A hit's amount is the health lost, 900 - 40 =
  // 860, and a death's is 0. The place is the last sample at or before the event, so vehicle 7 at
  // 110 gets its sample from 106.
  const Want want[] = {
      {7, "hit", 10.0, 500, 3.0, 4.0},
      {7, "death", 10.0, 0, 3.0, 4.0},
      {7, "hit", 1.0, 860, 1.0, 2.0},
      {7, "hit", 6.0, 100, 3.0, 4.0},
      {9, "hit", 20.0, 40, std::nullopt, std::nullopt},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].i64(0), want[i].vehicle) << i;
    EXPECT_EQ(rows[i].text(1), want[i].kind) << i;
    EXPECT_DOUBLE_EQ(rows[i].f64(2), want[i].t) << i;
    EXPECT_EQ(rows[i].i64(3), want[i].amount) << i;
    EXPECT_EQ(rows[i].opt_f64(4), want[i].x) << i;
    EXPECT_EQ(rows[i].opt_f64(5), want[i].z) << i;
  }
}

TEST_F(TelemetryRows, ShotsArePlacedAtTheTargetAndKeepEveryField) {
  Telemetry t;
  t.battle_start = 50.0f;
  t.positions = {{1, 50.0f, 10.0f, 10.0f}, {2, 50.0f, 20.0f, 30.0f}, {2, 60.0f, 25.0f, 35.0f}};
  // The first shot gives each field a different value, so two swapped columns would show. Its last
  // number is the absolute time: 61.25 - 50 = 11.25.
  t.shots = {{1, 2, 3, 4, 10, 20, 30, 200, 254, 255, 5, 85.5f, 320, 61.25f},
             {2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.0f, 0, 40.0f},
             {1, 99, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.0f, 0, 55.0f}};
  auto rows = write_and_read(t, "shots",
                             "t, attacker, target, component, effect, sx, sy, sz, ex, ey, ez, shell, "
                             "caliber, damage, x, z");
  ASSERT_EQ(rows.size(), 3u);
  const std::vector<std::int64_t> ints = {1, 2, 3, 4, 10, 20, 30, 200, 254, 255, 5};
  EXPECT_DOUBLE_EQ(rows[0].f64(0), 11.25);
  // Column 0 is the time, so the integers start at column 1.
  for (std::size_t c = 0; c < ints.size(); ++c) EXPECT_EQ(rows[0].i64(c + 1), ints[c]) << c;
  EXPECT_DOUBLE_EQ(rows[0].f64(12), static_cast<double>(85.5f));
  EXPECT_EQ(rows[0].i64(13), 320);
  EXPECT_DOUBLE_EQ(rows[0].f64(14), 25.0);  // the target's place, not the attacker's
  EXPECT_DOUBLE_EQ(rows[0].f64(15), 35.0);
  EXPECT_DOUBLE_EQ(rows[1].f64(0), -10.0);  // before the start: negative, and still written
  // Target 1 has its only sample at 50, after this shot at 40, so the first sample's place is
  // used.
  EXPECT_DOUBLE_EQ(rows[1].f64(14), 10.0);
  EXPECT_TRUE(rows[2].is_null(14));  // a target without samples
}

TEST(TelemetryTrack, OneSamplePerVehicleEveryTwoSeconds) {
  Telemetry t;
  t.battle_start = 0.0f;
  // Vehicle 2 is sampled half a second after vehicle 1. The two seconds run from the vehicle's
  // last taken sample and not on a fixed grid: vehicle 2 keeps 0.5 and 2.5, drops 4.4 because only
  // 1.9 s have passed, and keeps 4.5.
  for (float at : {0.0f, 1.0f, 2.0f, 3.9f, 4.0f}) {
    t.positions.push_back({1, at, at, 0.0f});
    t.positions.push_back({2, at + 0.5f, 0.0f, at});
  }
  t.positions.insert(t.positions.begin(), {3, -9.0f, 1.0f, 1.0f});  // before -8: never taken
  // This comes 1.5 s after the sample at -9 and is still taken, because a refused sample does not
  // start the interval.
  t.positions.push_back({3, -7.5f, 1.0f, 1.0f});
  EXPECT_EQ(thin_track(t), (Points{{1, 0, 0, 0},
                                   {2, 5, 0, 0},
                                   {1, 20, 20, 0},
                                   {2, 25, 0, 20},
                                   {1, 40, 40, 0},
                                   {2, 45, 0, 40},
                                   {3, -75, 10, 10}}));
}

TEST(TelemetryTrack, TimesAndPlacesInTenthsTruncatedAndClamped) {
  Telemetry t;
  t.battle_start = 100.0f;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Times and places are multiplied by ten and cut toward zero: 12.34 s gives 123 and -0.05 gives
  // 0. The huge places clamp to the 32-bit limits, a NaN place becomes 0, and a NaN time drops the
  // sample, so vehicle 4 is absent. The 64-bit id keeps its low 32 bits, here 5.
  t.positions = {{1, 112.34f, 123.456f, -0.05f},
                 {2, 100.0f, 1e10f, -1e10f},
                 {3, 100.0f, nan, -123.456f},
                 {0x1'0000'0005LL, 100.0f, 0.0f, 0.0f},
                 {4, nan, 1.0f, 1.0f}};
  EXPECT_EQ(thin_track(t),
            (Points{{1, 123, 1234, 0},
                    {2, 0, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()},
                    {3, 0, 0, -1234},
                    {5, 0, 0, 0}}));
}

TEST_F(TelemetryRows, TrackIsStoredAsVrt1AlsoWithoutPositions) {
  Telemetry t;
  ASSERT_TRUE(write_telemetry_rows(*conn_, "1", "map", t).ok());
  auto empty = load_track(*conn_, "1");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  auto row = conn_->query_row("SELECT data FROM tracks WHERE arena_id='1'");
  // The magic followed by a count of zero: a battle without positions still gets a row.
  EXPECT_EQ((*row)->blob(0), (Blob{'V', 'R', 'T', '1', 0}));

  // The sample at 2.0 is one second after the first and is left out; the one at 3.0 is exactly two
  // seconds after it and is kept. Writing the same battle again replaces the empty track.
  t.positions = {{4, 1.0f, 2.0f, 3.0f}, {4, 2.0f, 5.0f, 5.0f}, {4, 3.0f, 6.0f, 6.0f}};
  ASSERT_TRUE(write_telemetry_rows(*conn_, "1", "map", t).ok());
  EXPECT_EQ(*load_track(*conn_, "1"), (Points{{4, 10, 20, 30}, {4, 30, 60, 60}}));
}

TEST_F(TelemetryRows, MapBoundsOnlyWiden) {
  ASSERT_TRUE(conn_->execute("INSERT INTO map_bounds VALUES('map',0,100,0,100)").ok());
  Telemetry t;
  // The order is min_x, max_x, min_z, max_z, and each side widens on its own: -10 replaces 0 and
  // 120 replaces 100, while 90 and 5 lie inside the stored range and change nothing.
  t.bounds = db::Bounds{-10.0f, 90.0f, 5.0f, 120.0f};
  ASSERT_TRUE(write_telemetry_rows(*conn_, "1", "map", t).ok());
  auto bounds = [&] {
    auto row = conn_->query_row("SELECT min_x, max_x, min_z, max_z FROM map_bounds WHERE map_name='map'");
    return std::vector<double>{(*row)->f64(0), (*row)->f64(1), (*row)->f64(2), (*row)->f64(3)};
  };
  EXPECT_EQ(bounds(), (std::vector<double>{-10, 100, 0, 120}));

  // Telemetry without bounds must leave the stored row as it is.
  t.bounds.reset();
  ASSERT_TRUE(write_telemetry_rows(*conn_, "1", "map", t).ok());
  EXPECT_EQ(bounds(), (std::vector<double>{-10, 100, 0, 120}));

  t.bounds = db::Bounds{-5.0f, 50.0f, 1.0f, 2.0f};
  ASSERT_TRUE(write_telemetry_rows(*conn_, "1", "map", t).ok());
  EXPECT_EQ(bounds(), (std::vector<double>{-10, 100, 0, 120}));

  t.bounds = db::Bounds{1.0f, 2.0f, 3.0f, 4.0f};
  ASSERT_TRUE(write_telemetry_rows(*conn_, "1", "other", t).ok());
  EXPECT_EQ(count_all(*conn_, "map_bounds"), 2);
}

TEST_F(TelemetryRows, EquipmentAndAnomaliesTexts) {
  auto battle = sample_battle("1");
  struct Case {
    const char* name;
    std::vector<std::int64_t> equipment;
    std::vector<db::OfferEntry> offers;
    std::vector<db::EffectEntry> effects;
    std::optional<std::string> equipment_text, anomalies_text;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The anomalies text hinges on the offers: effects alone store NULL, while offers alone store an
  // empty effects list. Effects keep their input order, 301.5 before 2.0, and an infinite time is
  // written as null.
  const Case cases[] = {
      {"nothing", {}, {}, {}, std::nullopt, std::nullopt},
      {"effects without offers", {7}, {}, {{1.0f, "HW_x"}}, "7", std::nullopt},
      {"offers without effects",
       {123, -4, 5678},
       {{0.1f, {"buffA", "buffB"}}},
       {},
       "123,-4,5678",
       R"({"effects":[],"offers":[{"names":["buffA","buffB"],"t":0.10000000149011612}]})"},
      {"both",
       {},
       {{3.0f, {"buffA"}}, {inf, {}}},
       {{301.5f, "HW_fire"}, {2.0f, "HW_ice"}},
       std::nullopt,
       R"({"effects":[[301.5,"HW_fire"],[2.0,"HW_ice"]],"offers":[{"names":["buffA"],"t":3.0},{"names":[],"t":null}]})"},
  };
  for (const auto& c : cases) {
    Telemetry t;
    t.equipment = c.equipment;
    t.offers = c.offers;
    t.effects = c.effects;
    battle.telemetry = t;
    // The cases share one arena_id, so a text must not survive from one save into the next: the
    // last case expects NULL equipment right after a case that stored three ids.
    ASSERT_TRUE(save_battle(*conn_, battle, "/r/1.wotreplay").ok()) << c.name;
    auto row = conn_->query_row("SELECT equipment, anomalies FROM battles WHERE arena_id='1'");
    EXPECT_EQ((*row)->opt_text(0), c.equipment_text) << c.name;
    EXPECT_EQ((*row)->opt_text(1), c.anomalies_text) << c.name;
  }
}

TEST(TelemetryTexts, TimesAsShortestJsonNumbers) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The float is widened to double before printing, so 0.1f shows the digits of its double value,
  // while 301.5 and -2.25 are exact in both. Whole numbers keep their ".0". JSON has no number for
  // NaN or infinity, hence null.
  EXPECT_EQ(json_time(301.5f), "301.5");
  EXPECT_EQ(json_time(3.0f), "3.0");
  EXPECT_EQ(json_time(0.1f), "0.10000000149011612");
  EXPECT_EQ(json_time(-2.25f), "-2.25");
  EXPECT_EQ(json_time(nan), "null");
  EXPECT_EQ(json_time(-inf), "null");
  EXPECT_EQ(phase_log_json({}), "[]");
  EXPECT_EQ(phase_log_json({{301.5f, "a\"b"}, {inf, "c"}}), R"([{"label":"a\"b","t":301.5},{"label":"c","t":null}])");
}

}  // namespace
}  // namespace vantrel::db
