// The bench rows: grid squares, the rows of a stored battle with their marker, and the refresh
// (frames that change, failures inside a batch, damaged tracks, two refreshes at once).
// Map of this file:
//   grid squares .................. survivor, destroyed_at, GridSquareAt
//   the Bench fixture ............. standing, append, Row, Bench, repeat
//   stored battles' rows .......... platoon and solo battles, missing reference rows, markers
//   the refresh ................... changed frames, old rows, failed batches, damaged tracks,
//                                   two refreshes at once, battles checked inside their batch
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/db/database.h"
#include "core/db/schema.h"
#include "core/db/tracks.h"
#include "core/strong/bench.h"
#include "tests/support/stats_fixture.h"
#include "tests/support/temp_dir.h"

namespace vantrel::strong {
namespace {

namespace fs = std::filesystem;
using db::TrackPoint;
using testing::StatsDb;
using testing::StoredBattle;
using testing::StoredPlayer;

constexpr GridFrame kFrame{-500, -500, 1000};

BenchPlayer survivor() {
  BenchPlayer p;
  p.survived = true;
  p.life_time = 400;
  return p;
}
BenchPlayer destroyed_at(std::int64_t life) {
  BenchPlayer p;
  p.survived = false;
  p.life_time = life;
  return p;
}

TEST(GridSquareAt, NamesTheSquareOfTheNearestPointWithinEightSeconds) {
  struct Case {
    const char* what;
    BenchPlayer player;
    std::vector<TrackSample> track;
    double t;
    std::optional<std::string> square;
  };
  const std::vector<Case> cases = {
      {"south-west corner", survivor(), {{90, -500, -500}}, 90, "K1"},
      {"just inside the north-east corner", survivor(), {{90, 499.9, 499.9}}, 90, "A0"},
      {"the centre", survivor(), {{90, 0, 0}}, 90, "E6"},
      {"north-west", survivor(), {{90, -499, 499}}, 90, "A1"},
      {"south-east", survivor(), {{90, 499, -499}}, 90, "K0"},
      {"the east edge itself", survivor(), {{90, 500, 0}}, 90, std::nullopt},
      {"the north edge itself", survivor(), {{90, 0, 500}}, 90, std::nullopt},
      {"just west of the frame", survivor(), {{90, -500.1, 0}}, 90, std::nullopt},
      {"no track", survivor(), {}, 90, std::nullopt},
      {"at the life time", destroyed_at(100), {{100, 0, 0}}, 100, "E6"},
      {"just after the life time", destroyed_at(100), {{100, 0, 0}}, 100.001, "dead"},
      {"dead without a track", destroyed_at(100), {}, 150, "dead"},
      {"a survivor is never dead", survivor(), {{90, 0, 0}}, 450, std::nullopt},
      {"t - 5 and t + 5: the earlier", survivor(), {{85, -450, -450}, {95, 450, 450}}, 90, "K1"},
      {"the later when strictly closer", survivor(), {{85, -450, -450}, {94, 450, 450}}, 90, "A0"},
      {"8.0 s away is used", survivor(), {{10, 0, 0}}, 18, "E6"},
      {"8.1 s away gives none", survivor(), {{10, 0, 0}}, 18.1, std::nullopt},
      {"8 s before the first point", survivor(), {{98, 0, 0}, {200, 0, 0}}, 90, "E6"},
      {"between two far points", survivor(), {{50, 0, 0}, {130, 0, 0}}, 90, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(grid_square_at(c.player, c.track, kFrame, c.t), c.square) << c.what;
  }
  // Another frame: x0 100, z0 -2000, side 400 (cells of 40 m).
  EXPECT_EQ(grid_square_at(survivor(), std::vector<TrackSample>{{90, 139, -1961}}, GridFrame{100, -2000, 400}, 90),
            "K1");
  EXPECT_EQ(grid_square_at(survivor(), std::vector<TrackSample>{{90, 140, -1960}}, GridFrame{100, -2000, 400}, 90),
            "J2");
}

constexpr const char* kMap = "07_lakeville";
constexpr const char* kOtherMap = "05_prohorovka";

// Points of vehicle v every 10 s from `from` to `to` seconds, all at (x, z).
std::vector<TrackPoint> standing(std::int32_t v, int from, int to, double x, double z) {
  std::vector<TrackPoint> out;
  for (int t = from; t <= to; t += 10)
    out.push_back(TrackPoint{v, t * 10, static_cast<std::int32_t>(x * 10), static_cast<std::int32_t>(z * 10)});
  return out;
}
void append(std::vector<TrackPoint>& to, const std::vector<TrackPoint>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

struct Row {
  std::int64_t account, mine, team;
  std::optional<std::string> sq0, sq1, sq2, path, cls;
  std::optional<double> rdmg;
  std::optional<std::int64_t> win, survived, life, tier, tank, reference;
  std::optional<std::string> frame;
};

class Bench : public ::testing::Test {
 protected:
  void SetUp() override {
    // Seen positions within +-500 m: the standard frame (-500, -500, 1000).
    store.sql("INSERT INTO map_bounds VALUES(?1,-300,300,-200,450)", {kMap});
    store.sql("INSERT INTO map_bounds VALUES(?1,-300,300,-200,450)", {kOtherMap});
  }
  void tanks() {
    store.tank(1, "T-34", 5, "mediumTank");
    store.tank(2, "IS", 7, "heavyTank");
    store.tank(3, "SU-85", 5, "AT-SPG");
    store.expected(1, 1, 1, 1, 1000, 50);
    store.expected(2, 1, 1, 1, 2000, 50);
    store.expected(3, 1, 1, 1, 0, 50);  // no expected damage: never a row
  }
  // A battle with telemetry on the map; the user is account 500 in vehicle 1, team 1.
  void battle(const std::string& id, const std::string& map = kMap, std::int64_t platoon = 0,
              const std::string& result = "win") {
    StoredBattle b;
    b.arena_id = id;
    b.map_name = map;
    b.result = result;
    b.platoon_id = platoon;
    b.platoon_size = platoon > 0 ? 2 : 1;
    b.has_telemetry = 1;
    store.battle(b);
  }
  void player(const std::string& id, std::int64_t account, std::int64_t vehicle, std::int64_t team,
              std::int64_t tank = 1, std::int64_t prebattle = 0, std::int64_t damage = 1000, bool survived = true,
              std::int64_t life = 400) {
    StoredPlayer p;
    p.arena_id = id;
    p.account_id = account;
    p.vehicle_id = vehicle;
    p.team = team;
    p.tank_id = tank;
    p.prebattle_id = prebattle;
    p.damage = damage;
    p.survived = survived ? 1 : 0;
    p.life_time = life;
    store.player(p);
  }
  void track(const std::string& id, const std::vector<TrackPoint>& points) {
    store.sql("INSERT INTO tracks(arena_id,data) VALUES(?1,?2)", {id, db::encode_track(points)});
  }
  // A battle whose user alone is usable, standing at (x, z) for the whole battle.
  void simple_battle(const std::string& id, const std::string& map = kMap, double x = 0, double z = 0) {
    battle(id, map);
    player(id, 500, 1, 1);
    track(id, standing(1, 0, 480, x, z));
  }

  std::int64_t rebuild(const RebuildOptions& options = {}) {
    auto r = rebuild_bench(store.conn(), options);
    EXPECT_TRUE(r.ok()) << r.error().to_string();
    return r.ok() ? *r : -1;
  }
  std::int64_t count(const std::string& where = "1=1") {
    auto r = store.conn().query_row("SELECT count(*) FROM bench WHERE " + where);
    return r.ok() && *r ? (**r).i64(0) : -1;
  }
  // The player rows of one battle by account.
  std::map<std::int64_t, Row> rows(const std::string& id) {
    std::map<std::int64_t, Row> out;
    auto r = store.conn().query(
        "SELECT account_id, mine, team, sq0, sq1, sq2, path, class, rdmg, win, survived, life, tier, tank_id, "
        "reference, frame FROM bench WHERE arena_id=?1 AND mine>=0",
        {id});
    EXPECT_TRUE(r.ok());
    if (!r.ok()) return out;
    for (const auto& row : *r) {
      Row x{row.i64(0),      row.i64(1),      row.i64(2),      row.opt_text(3), row.opt_text(4), row.opt_text(5),
            row.opt_text(6), row.opt_text(7), row.opt_f64(8),  row.opt_i64(9),  row.opt_i64(10), row.opt_i64(11),
            row.opt_i64(12), row.opt_i64(13), row.opt_i64(14), row.opt_text(15)};
      EXPECT_FALSE(out.count(x.account)) << "two rows of account " << x.account << " in " << id;
      out[x.account] = x;
    }
    return out;
  }

  testing::ScopedAppData data;  // no arena list: frames come from map_bounds
  StatsDb store;
};

std::string repeat(const std::string& entry, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + entry;
  return out;
}

TEST_F(Bench, PlatoonBattleGetsRowsOfTheUsersTeamAndABattleWithoutTrackAMarker) {
  tanks();
  battle("p", kMap, 7);
  player("p", 500, 1, 1, 1, 7, 1500);             // the user, in platoon 7
  player("p", 501, 2, 1, 1, 7, 500, false, 100);  // the mate, destroyed at 100 s
  player("p", 502, 3, 1, 2, 0, 3000);             // a teammate whose track ends at 200 s
  player("p", 503, 4, 1, 1, 8);                   // 4 points: no row
  player("p", 504, 5, 1, 1, 8);                   // 5 points: a row
  player("p", 505, 6, 1, 3);                      // expected damage 0: no row
  player("p", 506, 7, 1, 99);                     // a tank the tanks table does not know
  player("p", 600, 8, 2, 1, 7);                   // the enemy team, even in a platoon of that id
  std::vector<TrackPoint> points = standing(1, 0, 480, 0, 0);
  append(points, standing(2, 0, 100, -450, -450));
  append(points, standing(3, 0, 200, 450, 450));
  append(points, standing(4, 0, 30, 0, 0));
  append(points, standing(5, 0, 40, 0, 0));
  append(points, standing(6, 0, 480, 0, 0));
  append(points, standing(7, 0, 480, 0, 0));
  append(points, standing(8, 0, 480, 0, 0));
  points.push_back(TrackPoint{1, -50, 4990, 4990});  // before the battle start: left out
  track("p", points);
  battle("m");  // telemetry, but no stored track
  player("m", 500, 1, 1);
  StoredBattle plain;  // no telemetry: never examined
  plain.arena_id = "n";
  store.battle(plain);
  player("n", 500, 1, 1);

  EXPECT_EQ(rebuild(), 4);

  auto p = rows("p");
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[500].mine, 1);
  EXPECT_EQ(p[501].mine, 2);
  EXPECT_EQ(p[502].mine, 0);
  EXPECT_EQ(p[504].mine, 0);
  for (auto& [account, row] : p) {
    EXPECT_EQ(row.team, 1) << account;
    EXPECT_EQ(row.win, 1) << account;
    EXPECT_EQ(row.reference, 0) << account;
    EXPECT_EQ(row.frame, "-500,-500,1000") << account;
    ASSERT_TRUE(row.path);
    EXPECT_EQ(std::count(row.path->begin(), row.path->end(), ','), 15) << account;
  }
  EXPECT_EQ(p[500].sq0, "E6");
  EXPECT_EQ(p[500].sq2, "E6");
  EXPECT_EQ(p[500].path, repeat("E6", 16));
  EXPECT_DOUBLE_EQ(*p[500].rdmg, 1.5);
  EXPECT_EQ(p[500].cls, "mediumTank");
  EXPECT_EQ(p[500].tier, 5);
  EXPECT_EQ(p[500].tank, 1);
  EXPECT_EQ(p[500].survived, 1);

  // Destroyed at 100 s: a square at 90 s, then "dead".
  EXPECT_EQ(p[501].sq0, "K1");
  EXPECT_EQ(p[501].sq1, "dead");
  EXPECT_EQ(p[501].sq2, "dead");
  EXPECT_EQ(p[501].path, "K1,K1,K1," + repeat("dead", 13));
  EXPECT_EQ(p[501].survived, 0);
  EXPECT_EQ(p[501].life, 100);
  EXPECT_DOUBLE_EQ(*p[501].rdmg, 0.5);

  // A survivor whose last point is at 200 s: nothing from 210 s on, never "dead".
  EXPECT_EQ(p[502].sq0, "A0");
  EXPECT_EQ(p[502].sq1, "A0");
  EXPECT_EQ(p[502].sq2, std::nullopt);
  EXPECT_EQ(p[502].path, "A0,A0,A0,A0,A0,A0,,,,,,,,,,");
  EXPECT_EQ(p[502].cls, "heavyTank");
  EXPECT_DOUBLE_EQ(*p[502].rdmg, 1.5);

  // Five points up to 40 s.
  EXPECT_EQ(p[504].sq0, std::nullopt);
  EXPECT_EQ(p[504].path, "E6" + std::string(15, ','));

  // The battle without a track: one marker row and nothing else.
  EXPECT_TRUE(rows("m").empty());
  auto marker = store.conn().query(
      "SELECT map_name, mine, gameplay, team, class, tier, account_id, rdmg, win, survived, life, sq0, sq1, sq2, "
      "reference, tank_id, path FROM bench WHERE arena_id='m'");
  ASSERT_TRUE(marker.ok());
  ASSERT_EQ(marker->size(), 1u);
  EXPECT_EQ((*marker)[0].text(0), kMap);
  EXPECT_EQ((*marker)[0].i64(1), -1);
  for (std::size_t i = 2; i < (*marker)[0].size(); ++i) EXPECT_TRUE((*marker)[0].is_null(i)) << i;
  EXPECT_EQ(count("arena_id='n'"), 0);

  // Nothing left to examine: 0, and the file stays as it was.
  const auto wal = fs::path(store.path().string() + "-wal");
  const auto size = fs::file_size(wal), db_size = fs::file_size(store.path());
  const auto changes = sqlite3_total_changes64(store.conn().raw());
  EXPECT_EQ(rebuild(), 0);
  EXPECT_EQ(sqlite3_total_changes64(store.conn().raw()), changes);
  EXPECT_EQ(fs::file_size(wal), size);
  EXPECT_EQ(fs::file_size(store.path()), db_size);
  EXPECT_EQ(count(), 5);

  // A battle stored again loses its rows (the writer deletes them); the next refresh writes them anew.
  store.sql("DELETE FROM bench WHERE arena_id='p'");
  EXPECT_EQ(rebuild(), 4);
  EXPECT_EQ(rows("p").size(), 4u);
}

TEST_F(Bench, ALossAndASoloBattleGiveWinZeroAndNoMates) {
  tanks();
  battle("solo", kMap, 0, "loss");
  player("solo", 500, 1, 1, 1, 0);
  player("solo", 501, 2, 1, 1, 0);  // same prebattle id 0: not a mate
  std::vector<TrackPoint> points = standing(1, 0, 480, 0, 0);
  append(points, standing(2, 0, 480, 0, 0));
  track("solo", points);
  EXPECT_EQ(rebuild(), 2);
  auto r = rows("solo");
  EXPECT_EQ(r[500].mine, 1);
  EXPECT_EQ(r[501].mine, 0);
  EXPECT_EQ(r[500].win, 0);
  EXPECT_EQ(r[501].win, 0);
}

TEST_F(Bench, NothingIsWrittenWhileTheTanksOrExpectedValuesAreMissing) {
  simple_battle("a");
  battle("m");  // would get a marker
  player("m", 500, 1, 1);
  store.sql("DELETE FROM wn8_exp");
  EXPECT_EQ(rebuild(), 0);
  EXPECT_EQ(count(), 0);

  store.expected(1, 1, 1, 1, 1000, 50);  // expected values, still no tanks
  EXPECT_EQ(rebuild(), 0);
  EXPECT_EQ(count(), 0);

  store.tank(1, "T-34", 5, "mediumTank");
  EXPECT_EQ(rebuild(), 1);
  EXPECT_EQ(rows("a").size(), 1u);
  EXPECT_EQ(count("arena_id='m' AND mine=-1"), 1);
}

TEST_F(Bench, AReferenceCallGivesMineZeroAndAMapWithoutFrameNothing) {
  tanks();
  auto context = db::load_stats_context(store.conn());
  ASSERT_TRUE(context.ok());
  std::vector<TrackSample> points;
  for (int t = 0; t <= 480; t += 10) points.push_back({double(t), 0, 0});
  const TrackLookup lookup = [&](std::int64_t) { return std::span<const TrackSample>(points); };
  BenchPlayer me = survivor();
  me.account_id = 500;
  me.team = 1;
  me.tank_id = 1;
  me.damage = 2000;
  auto written = insert_bench_rows(*context, store.conn(), "r", kMap, "ctf", 1, 500, {}, {me}, lookup, true);
  ASSERT_TRUE(written.ok()) << written.error().to_string();
  EXPECT_EQ(*written, 1);
  auto r = rows("r");
  EXPECT_EQ(r[500].mine, 0);
  EXPECT_EQ(r[500].reference, 1);
  EXPECT_DOUBLE_EQ(*r[500].rdmg, 2.0);

  auto unknown = insert_bench_rows(*context, store.conn(), "u", "99_nowhere", "ctf", 1, 500, {}, {me}, lookup, false);
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(*unknown, 0);
  EXPECT_EQ(count("arena_id='u'"), 0);

  // The battle of the reference replay's arena is never examined.
  simple_battle("r");
  EXPECT_EQ(rebuild(), 0);
  EXPECT_EQ(count("arena_id='r'"), 1);
}

// Two maps with bounds in the arena list; then one of them gets new bounds.
TEST_F(Bench, AMapWhoseFrameChangedIsRebuiltInTheNewFrameAlone) {
  tanks();
  const std::string two_maps =
      R"({"07_lakeville": {"bounds": [-400, -400, 400, 400]}, "05_prohorovka": {"bounds": [-500, -500, 500, 500]}})";
  testing::write_file(data.data() / "game" / "arenas.json", two_maps);
  simple_battle("l1", kMap, 50, 50);
  simple_battle("l2", kMap, -390, -390);
  simple_battle("p1", kOtherMap, 50, 50);
  battle("lm", kMap);  // a marker on the map that changes
  player("lm", 500, 1, 1);
  EXPECT_EQ(rebuild(), 3);
  EXPECT_EQ(rows("l1")[500].sq0, "E6");
  EXPECT_EQ(rows("l1")[500].frame, "-400,-400,800");
  EXPECT_EQ(rows("l2")[500].sq0, "K1");
  auto rowids = [&](const std::string& map) {
    auto r = store.conn().query("SELECT rowid FROM bench WHERE map_name=?1 ORDER BY rowid", {map});
    std::vector<std::int64_t> out;
    for (const auto& row : r.value()) out.push_back(row.i64(0));
    return out;
  };
  const auto other_before = rowids(kOtherMap);
  EXPECT_EQ(rebuild(), 0);  // the frames did not change

  // Lakeville's bounds now start at (0, -1000) with side 1200 (a new data folder makes the arena list be read again).
  testing::ScopedAppData moved;
  testing::write_file(
      moved.data() / "game" / "arenas.json",
      R"({"07_lakeville": {"bounds": [-1000, -1000, 200, 0]}, "05_prohorovka": {"bounds": [-500, -500, 500, 500]}})");
  EXPECT_EQ(rebuild(), 2);
  EXPECT_EQ(count("map_name='07_lakeville' AND (frame IS NOT '-1000,-1000,1200')"), 0);
  EXPECT_EQ(count("map_name='07_lakeville'"), 3);
  EXPECT_EQ(count("arena_id='lm' AND mine=-1"), 1);
  EXPECT_EQ(rows("l1")[500].sq0, "B9");  // (50, 50): column 8 and row 8 of 120 m cells
  EXPECT_EQ(rows("l2")[500].sq0, "E6");
  EXPECT_EQ(rowids(kOtherMap), other_before);
  EXPECT_EQ(rebuild(), 0);
}

TEST_F(Bench, RowsWrittenBeforeTheFrameColumnAreWrittenAgainOnTheCurrentFrame) {
  tanks();
  simple_battle("a");
  simple_battle("b", kOtherMap);
  EXPECT_EQ(rebuild(), 2);
  // A file from before the column: its rows kept, without a frame.
  store.sql("DELETE FROM bench WHERE arena_id='b'");
  store.sql("ALTER TABLE bench DROP COLUMN frame");
  store.sql("INSERT INTO bench(arena_id, map_name, mine, reference) VALUES ('ref', ?1, 0, 1)", {kMap});
  ASSERT_TRUE(db::ensure_bench_table(store.conn()).ok());
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(count("frame IS NULL"), 2);
  EXPECT_EQ(rebuild(), 2);  // a (its frame is unknown) again, and b
  EXPECT_EQ(count("reference=0 AND frame='-500,-500,1000'"), 2);
  EXPECT_EQ(count("arena_id='ref' AND frame IS NULL"), 1);  // reference rows are left as they are
}

TEST_F(Bench, AFailedInsertLeavesItsBatchUnwrittenAndTheNextRunCompletesIt) {
  tanks();
  for (const char* id : {"b1", "b2", "b3", "b4", "b5"}) simple_battle(id);
  store.sql(
      "CREATE TRIGGER fail BEFORE INSERT ON bench WHEN NEW.arena_id='b3' BEGIN SELECT RAISE(ABORT, 'no rows for b3'); "
      "END");
  RebuildOptions two;
  two.batch_battles = 2;
  int batches = 0;
  two.on_batch = [&](auto) { ++batches; };
  auto failed = rebuild_bench(store.conn(), two);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "no rows for b3");
  EXPECT_EQ(batches, 1);
  EXPECT_EQ(count("arena_id IN ('b1','b2')"), 2);
  EXPECT_EQ(count("arena_id NOT IN ('b1','b2')"), 0);
  EXPECT_TRUE(sqlite3_get_autocommit(store.conn().raw())) << "the connection is left inside a transaction";

  store.sql("DROP TRIGGER fail");
  EXPECT_EQ(rebuild(two), 3);
  for (const char* id : {"b1", "b2", "b3", "b4", "b5"}) EXPECT_EQ(rows(id).size(), 1u) << id;
  EXPECT_EQ(count(), 5);
}

TEST_F(Bench, ADamagedTrackGivesItsBattleAMarkerAndTheOthersTheirRows) {
  tanks();
  simple_battle("a");
  battle("broken");
  player("broken", 500, 1, 1);
  store.sql("INSERT INTO tracks(arena_id,data) VALUES('broken', X'565254310A0102')");  // VRT1, cut short
  simple_battle("c");
  battle("text");
  player("text", 500, 1, 1);
  store.sql("INSERT INTO tracks(arena_id,data) VALUES('text', 'not a blob')");
  EXPECT_EQ(rebuild(), 2);
  EXPECT_EQ(rows("a").size(), 1u);
  EXPECT_EQ(rows("c").size(), 1u);
  EXPECT_EQ(count("arena_id='broken' AND mine=-1"), 1);
  EXPECT_EQ(count("arena_id='text' AND mine=-1"), 1);
  EXPECT_EQ(count(), 4);
}

TEST_F(Bench, TwoRefreshesAtOnceWriteEveryBattleOnce) {
  tanks();
  for (int i = 0; i < 60; ++i) {
    const std::string id = "a" + std::to_string(i);
    battle(id);
    player(id, 500, 1, 1);
    player(id, 501, 2, 1);
    std::vector<TrackPoint> points = standing(1, 0, 480, 0, 0);
    append(points, standing(2, 0, 480, 10, 10));
    track(id, points);
  }
  auto first = db::open_database(store.path().string());
  auto second = db::open_database(store.path().string());
  ASSERT_TRUE(first.ok() && second.ok());
  RebuildOptions small;
  small.batch_battles = 7;
  Result<std::int64_t> a = Error("not run"), b = Error("not run");
  std::thread one([&] { a = rebuild_bench(**first, small); });
  std::thread two([&] { b = rebuild_bench(**second, small); });
  one.join();
  two.join();
  ASSERT_TRUE(a.ok()) << a.error().to_string();
  ASSERT_TRUE(b.ok()) << b.error().to_string();
  EXPECT_EQ(*a + *b, 120);
  EXPECT_EQ(count("mine>=0"), 120);
  auto twice = store.conn().query(
      "SELECT arena_id, account_id FROM bench WHERE mine>=0 GROUP BY arena_id, account_id HAVING count(*)>1");
  ASSERT_TRUE(twice.ok());
  EXPECT_TRUE(twice->empty());
}

// A page asks whether a refresh is due before every bench it shows; a connection that found none
// keeps that answer only while nothing it depends on moved.
TEST_F(Bench, AnAnswerOfNothingDueHoldsUntilTheDataOrTheFramesMove) {
  tanks();
  simple_battle("d1");
  auto reader = db::open_read_connection(store.path().string());
  ASSERT_TRUE(reader.ok());
  auto due = [](db::Connection& c) {
    auto r = bench_refresh_due(c);
    EXPECT_TRUE(r.ok()) << r.error().to_string();
    return r.ok() && *r;
  };
  EXPECT_TRUE(due(**reader));
  EXPECT_GT(rebuild(), 0);  // written by another connection than the reader's
  EXPECT_FALSE(due(**reader));
  EXPECT_FALSE(due(**reader));

  // Another connection stores a battle that waits for its rows.
  simple_battle("d2");
  EXPECT_TRUE(due(**reader));
  EXPECT_GT(rebuild(), 0);
  EXPECT_FALSE(due(**reader));

  // The connection's own changes, which its data version does not count.
  EXPECT_FALSE(due(store.conn()));
  simple_battle("d3");
  EXPECT_TRUE(due(store.conn()));
  EXPECT_GT(rebuild(), 0);
  EXPECT_FALSE(due(store.conn()));

  // The map's frame moves with the game's arena list alone, the database unchanged.
  EXPECT_FALSE(due(**reader));
  testing::ScopedAppData moved;
  testing::write_file(moved.data() / "game" / "arenas.json", R"({"07_lakeville": {"bounds": [-1000, -1000, 200, 0]}})");
  EXPECT_TRUE(due(**reader));
  EXPECT_TRUE(due(store.conn()));
}

TEST_F(Bench, EachBattleIsCheckedAgainInsideItsBatch) {
  tanks();
  for (const char* id : {"b1", "b2", "b3"}) simple_battle(id);
  auto other = db::open_database(store.path().string());
  ASSERT_TRUE(other.ok());
  // After the first batch another writer (say a refresh in another process) gives b2 its row and
  // deletes b3 before the run reaches them.
  RebuildOptions one;
  one.batch_battles = 1;
  int batches = 0;
  one.on_batch = [&](auto) {
    if (++batches != 1) return;
    ASSERT_TRUE((*other)
                    ->exec_batch("INSERT INTO bench(arena_id, map_name, mine, reference) VALUES "
                                 "('b2', '07_lakeville', 0, 0); DELETE FROM battles WHERE arena_id='b3';")
                    .ok());
  };
  EXPECT_EQ(rebuild(one), 1);
  EXPECT_EQ(count("arena_id='b1'"), 1);
  EXPECT_EQ(count("arena_id='b2'"), 1);
  EXPECT_EQ(count("arena_id='b3'"), 0);
}

}  // namespace
}  // namespace vantrel::strong
