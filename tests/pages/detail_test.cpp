// The battle detail of one stored battle, its facts and its key points.
// Map of this file:
//   the Detail fixture ............ Detail
//   finding and reading a battle .. own battles only, the loader's row, no telemetry, positions,
//                                   a locked database and damaged rows
//   lives and deaths .............. life segments, death spacing, wrecks
//   figures ....................... per-tank WN8 weights, phase averages
//   facts and key points .......... Facts, KeyPoints
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "core/db/context.h"
#include "core/db/loader.h"
#include "core/db/tracks.h"
#include "core/pages/battle_points.h"
#include "core/pages/battles.h"
#include "core/pages/detail.h"
#include "tests/app/helpers.h"
#include "tests/support/stats_fixture.h"

namespace vantrel {
namespace {

using pages::load_battle_detail;
using testing::StatsDb;
using testing::StoredBattle;
using testing::StoredPlayer;

// Each test starts from one stored battle, "1", whose single player row is the user's own: account
// 500 in vehicle 7. Tests then shape it through SQL, events and tracks, and read it back with
// detail(), so each call sees the current rows.
class Detail : public ::testing::Test {
 protected:
  void SetUp() override {
    StoredBattle b;
    b.arena_id = "1";
    store.battle(b);
    store.player({.arena_id = "1", .account_id = 500, .vehicle_id = 7});
  }
  // A point is vehicle, time in tenths of a second, then the two coordinates, while event times
  // are in seconds: a death at 30.0 lies at 300 on the track. REPLACE lets a test swap the track
  // of a battle midway.
  void track(const std::string& arena_id, const std::vector<db::TrackPoint>& points) {
    store.sql("INSERT OR REPLACE INTO tracks(arena_id,data) VALUES(?1,?2)", {arena_id, db::encode_track(points)});
  }
  // Loads afresh on each call, straight from the page function and without the command's view
  // cache. An error fails the test and yields a null Json.
  Json detail(const std::string& arena_id = "1") {
    auto d = load_battle_detail(store.conn(), arena_id);
    EXPECT_TRUE(d.ok()) << d.error().to_string();
    return d.ok() ? std::move(d).value() : Json();
  }
  StatsDb store;
};

TEST_F(Detail, OnlyTheUsersOwnStoredBattlesAreFound) {
  StoredBattle clan;
  clan.arena_id = "2";
  store.battle(clan);
  store.sql("UPDATE battles SET clan_import=1 WHERE arena_id='2'");
  // An imported battle, an empty id, an unknown id and one with a trailing space all give the same
  // error. The id is compared exactly, without trimming.
  for (const char* id : {"2", "", "3", "1 "}) {
    auto d = load_battle_detail(store.conn(), id);
    ASSERT_FALSE(d.ok()) << id;
    EXPECT_EQ(d.error().to_string(), "battle not found");
  }
}

TEST_F(Detail, TheBattleRowIsTheLoadersOwn) {
  store.tank(1, "T-34", 5, "mediumTank");
  store.expected(1, 1, 1, 1, 800, 50);
  StoredBattle other;
  other.arena_id = "0";
  // A second battle with a later time, so that the loader's list has more than one entry and
  // battle "1" is found at index 1. Its own tank row must not show up in the detail of "1".
  other.ts = 1800000000;
  store.battle(other);
  store.sql(
      "INSERT INTO battle_tanks(arena_id,idx,tank_id,damage,assist,blocked,spotted,kills,damage_received,shots,"
      "hits,pens,xp,life_time,deaths) VALUES('1',0,1,500,0,0,1,1,0,3,2,1,100,120,1),"
      "('1',1,2,700,0,0,0,2,0,4,3,2,200,300,0),('0',0,1,1,1,1,1,1,1,1,1,1,1,1,1)");
  // Loaded after the tank and expected rows are stored, so that the loader's row rests on the same
  // data as the detail it is compared with.
  auto ctx = db::load_stats_context(store.conn());
  ASSERT_TRUE(ctx.ok());
  auto all = db::load_battles(store.conn(), *ctx, db::Filter{});
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ(detail()["battle"], pages::serialize_battle_row((*all)[1]));
  EXPECT_EQ(detail()["battle"]["tanks"].size(), 2u);
}

TEST_F(Detail, BattleWithoutTelemetry) {
  // Three kinds of absence with different results: missing bots read as 0, a missing source stays
  // null, and an unreadable phase log becomes an empty list rather than an error.
  store.sql("UPDATE battles SET bots=NULL, source=NULL, phase_log='not json' WHERE arena_id='1'");
  const Json d = detail();
  // Counts the top-level keys: sections without data are present but empty, so a new or dropped
  // key shows up here.
  EXPECT_EQ(d.size(), 17u);
  EXPECT_EQ(d["events"], Json::array());
  EXPECT_EQ(d["shots"], Json::array());
  EXPECT_EQ(d["tracks"], Json::array());
  EXPECT_EQ(d["my_vehicle_id"], 7);
  EXPECT_EQ(d["my_vehicle_ids"], Json::array({7}));
  // The own player row alone is enough for one life. Without positions its bounds are null, since
  // there is nothing to measure them from.
  ASSERT_EQ(d["lives"].size(), 1u);
  EXPECT_TRUE(d["lives"][0]["from"].is_null());
  EXPECT_TRUE(d["lives"][0]["to"].is_null());
  EXPECT_EQ(d["lives"][0]["account_id"], 500);
  EXPECT_EQ(d["my_tanks"], Json::array());
  EXPECT_EQ(d["phase_log"], Json::array());
  EXPECT_EQ(d["phase_avg"], Json::object());
  EXPECT_EQ(d["phase_damage"], Json::array());
  EXPECT_EQ(d["bots"], 0);
  EXPECT_TRUE(d["source"].is_null());
  EXPECT_TRUE(d["map"].is_object());
  EXPECT_EQ(to_compact(d["loadout"]), R"({"anomalies":[],"items":[]})");

  // Without player rows there is no own vehicle, and so no life either.
  store.sql("DELETE FROM battle_players");
  const Json none = detail();
  EXPECT_TRUE(none["my_vehicle_id"].is_null());
  EXPECT_EQ(none["my_vehicle_ids"], Json::array());
  EXPECT_EQ(none["lives"], Json::array());
}

TEST_F(Detail, PositionsShotsAndADamagedTrack) {
  store.sql("UPDATE battles SET source='replay', bots=3 WHERE arena_id='1'");
  // A negative time is kept as it is: -20 is two seconds before zero. The life runs from the first
  // to the last position of vehicle 7; the point of vehicle 8 does not affect it.
  track("1", {{7, -20, 100, 200}, {8, 0, 5, 5}, {7, 900, 110, 190}});
  store.shot("1", 2.5, 7, 8, 300);
  store.event("1", 8, "hit", 2.6, 300, 11.0, 12.0);
  Json d = detail();
  EXPECT_EQ(d["tracks"], (Json{{7, -20, 100, 200}, {8, 0, 5, 5}, {7, 900, 110, 190}}));
  EXPECT_EQ(d["lives"][0]["from"], -20);
  EXPECT_EQ(d["lives"][0]["to"], 900);
  EXPECT_EQ(d["shots"].size(), 1u);
  EXPECT_EQ(d["shots"][0]["damage"], 300);
  EXPECT_EQ(d["events"][0]["amount"], 300);
  EXPECT_EQ(d["source"], "replay");
  EXPECT_EQ(d["bots"], 3);

  // A track that does not decode: no positions, the rest still answers.
  store.sql("UPDATE tracks SET data=x'00010203' WHERE arena_id='1'");
  // The damaged track costs the positions and the life bounds that come from them, but not the
  // shots.
  d = detail();
  EXPECT_EQ(d["tracks"], Json::array());
  EXPECT_TRUE(d["lives"][0]["from"].is_null());
  EXPECT_EQ(d["shots"].size(), 1u);
}

TEST_F(Detail, ALockedDatabaseIsAnErrorThatIsNotKeptOnlyDamagedRowsGiveEmptySections) {
  store.event("1", 7, "hit", 2.0, 100);
  track("1", {{7, 0, 1, 1}, {7, 10, 2, 2}});
  // Two connections of one shared cache: a write transaction on a table locks it for the other.
  const std::string uri = "file:" + store.path().string() + "?cache=shared";
  // Table locks between connections exist only within a shared cache, so both writer and reader
  // must open the very same URI.
  auto writer = db::Connection::open_raw(uri);
  ASSERT_TRUE(writer.ok());
  app::App app;
  app::AppState& state = testing::register_bare_state(app, store.path());
  auto reader = std::make_unique<app::SharedConnection>();
  reader->conn = std::move(db::Connection::open_raw(uri).value());
  // The reference is taken before the owner moves into the pool. It stays valid, because moving
  // the unique_ptr does not move the connection it points to.
  db::Connection& read = *reader->conn;
  // Puts the shared-cache reader into the pool, so that the command runs into the writer's lock
  // just as the direct call does.
  state.readers.push_back(std::move(reader));

  for (const char* table : {"events", "tracks"}) {
    SCOPED_TRACE(table);
    app::reset_view_cache(state);  // the previous round's full answer is not what is tested here
    // The DELETE matches no row, but as a write it still takes the lock on the table, and the open
    // transaction holds it. The data needed after the rollback is untouched.
    ASSERT_TRUE((*writer)->exec_batch(std::string("BEGIN; DELETE FROM ") + table + " WHERE arena_id='none';").ok());
    auto locked = load_battle_detail(read, "1");
    ASSERT_FALSE(locked.ok());
    // SQLite may return an extended code here. The low byte is the primary code, so the mask makes
    // the comparison hold for both.
    EXPECT_EQ(locked.error().code() & 0xFF, SQLITE_LOCKED) << locked.error().to_string();
    auto answer = testing::call(app, "battle_detail", Json{{"arenaId", "1"}});
    EXPECT_TRUE(answer.is_error());
    // Ends the transaction and with it the lock. The next call must succeed, and the next round
    // needs a writer without an open transaction.
    ASSERT_TRUE((*writer)->exec_batch("ROLLBACK;").ok());

    // Once the lock is gone the page answers in full: the failure was not kept as empty sections.
    answer = testing::call(app, "battle_detail", Json{{"arenaId", "1"}});
    ASSERT_FALSE(answer.is_error()) << answer.error;
    const Json d = Json::parse(answer.json);
    // Full sections are the proof: an empty result cached during the lock would show 0 here
    // without any error.
    EXPECT_EQ(d["events"].size(), 1u);
    EXPECT_EQ(d["tracks"].size(), 2u);
  }

  // A track row that does not decode is damaged data: the empty section, no error.
  store.sql("UPDATE tracks SET data=x'00010203' WHERE arena_id='1'");
  // The row can be read but not decoded, so waiting would not help. Unlike a lock, this gives an
  // answer, with the events intact.
  auto damaged = load_battle_detail(read, "1");
  ASSERT_TRUE(damaged.ok()) << damaged.error().to_string();
  EXPECT_EQ((*damaged)["tracks"], Json::array());
  EXPECT_EQ((*damaged)["events"].size(), 1u);
}

TEST_F(Detail, LifeSegmentsCutAtAcceptedDeaths) {
  // The track runs from 5.0 s to 150.0 s. The death at 120 is only 70 after the start and is
  // dropped, 300 is accepted, 450 is only 150 after that and is dropped, and 800 is accepted. Two
  // cuts make three lives.
  track("1", {{7, 50, 0, 0}, {7, 700, 1000, 0}, {7, 1500, 2000, 0}});
  for (double t : {12.0, 30.0, 45.0, 80.0}) store.event("1", 7, "death", t, 0);
  Json d = detail();
  ASSERT_EQ(d["lives"].size(), 3u);
  const std::vector<std::array<int, 2>> spans{{50, 300}, {300, 800}, {800, 1500}};
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& s = d["lives"][i];
    EXPECT_EQ(s["life"], i + 1);
    EXPECT_EQ(s["from"], spans[i][0]);
    EXPECT_EQ(s["to"], spans[i][1]);
    // A life that ends at a cut was destroyed; the last one ends with the track, so it was not.
    EXPECT_EQ(s["destroyed"], i < 2);
    EXPECT_EQ(s["account_id"], 500);
    EXPECT_FALSE(s.contains("matched"));
  }
  EXPECT_EQ(d["my_vehicle_ids"], Json::array({7}));

  // Three tanks: each life gets the tank whose life time fits it best.
  store.tank(31, "Alpha", 6, "heavyTank");
  // The life times are stored in a different order from the lives: 70, 25 and 50 against spans of
  // 25, 50 and 70 seconds. Matching by index would therefore give the wrong tanks.
  store.sql(
      "INSERT INTO battle_tanks(arena_id,idx,tank_id,damage,assist,blocked,spotted,kills,damage_received,shots,"
      "hits,pens,xp,life_time,deaths) VALUES('1',0,31,100,0,0,0,1,0,0,0,0,0,70,1),"
      "('1',1,32,200,0,0,0,2,0,0,0,0,0,25,1),('1',2,33,300,0,0,0,3,0,0,0,0,0,50,0)");
  d = detail();
  ASSERT_EQ(d["lives"].size(), 3u);
  EXPECT_EQ(d["lives"][0]["tank_id"], 32);  // 25 s
  EXPECT_EQ(d["lives"][1]["tank_id"], 33);  // 50 s
  EXPECT_EQ(d["lives"][2]["tank_id"], 31);  // 70 s
  EXPECT_EQ(d["lives"][2]["tank_name"], "Alpha");
  EXPECT_EQ(d["lives"][2]["tier"], 6);
  EXPECT_EQ(d["lives"][2]["damage"], 100);
  EXPECT_EQ(d["lives"][2]["kills"], 1);
  EXPECT_EQ(d["lives"][2]["life_time"], 70);
  // Tank 32 has no row in the tank table, so its tier falls back to 0 while the match itself still
  // holds.
  EXPECT_EQ(d["lives"][0]["tier"], 0);
  EXPECT_EQ(d["lives"][0]["matched"], true);
  EXPECT_EQ(d["my_tanks"].size(), 3u);

  // A tank destroyed twice: no matching.
  store.sql("UPDATE battle_tanks SET deaths=2 WHERE idx=0");
  // A row with two deaths covers more than one life, so the tanks no longer pair off one to one.
  // No life is matched, and each keeps the tank of the player row.
  d = detail();
  EXPECT_FALSE(d["lives"][0].contains("matched"));
  EXPECT_EQ(d["lives"][0]["tank_id"], 1);

  // Nine lives and nine tanks are too many to match; eight are matched.
  store.sql("DELETE FROM events");
  store.sql("DELETE FROM battle_tanks");
  // Eight deaths 30 s apart on a track of 1,000 s give eight lives of 30 s and a ninth of 760 s,
  // the life time of tank 49 below. The far end position keeps the last stretch from counting as a
  // wreck.
  track("1", {{7, 0, 0, 0}, {7, 10000, 5000, 0}});
  for (int i = 1; i <= 8; ++i) {
    store.event("1", 7, "death", 30.0 * i, 0);
    store.sql(
        "INSERT INTO battle_tanks(arena_id,idx,tank_id,damage,assist,blocked,spotted,kills,damage_received,"
        "shots,hits,pens,xp,life_time,deaths) VALUES('1',?1,?2,0,0,0,0,0,0,0,0,0,0,30,1)",
        {std::int64_t{i}, std::int64_t{40 + i}});
  }
  store.sql(
      "INSERT INTO battle_tanks(arena_id,idx,tank_id,damage,assist,blocked,spotted,kills,damage_received,"
      "shots,hits,pens,xp,life_time,deaths) VALUES('1',9,49,0,0,0,0,0,0,0,0,0,0,760,0)");
  d = detail();
  ASSERT_EQ(d["lives"].size(), 9u);
  for (const Json& s : d["lives"]) EXPECT_FALSE(s.contains("matched"));
  store.sql("DELETE FROM battle_tanks WHERE idx=1");
  // Removes the death at 240 s. With seven deaths left there are eight lives for the eight
  // remaining tanks, and the last runs from 210 s to 1,000 s: 790 s, which tank 49 with 760 fits
  // best.
  store.sql("DELETE FROM events WHERE t > 239");
  d = detail();
  ASSERT_EQ(d["lives"].size(), 8u);
  for (const Json& s : d["lives"]) EXPECT_EQ(s["matched"], true);
  EXPECT_EQ(d["lives"][7]["tank_id"], 49);  // the long last life
  track("1", {{7, 50, 0, 0}, {7, 700, 1000, 0}, {7, 1500, 2000, 0}});

  // Deaths outside the first and last position: one segment, the own row stays.
  store.sql("DELETE FROM events");
  // A cut at 1500 would leave a last life of no length, so a death at the end of the track does
  // not split it.
  store.event("1", 7, "death", 150.0, 0);  // exactly at the last position
  // The track starts at 50, so this death at 150 is exactly on the limit; a cut needs more than
  // 100.
  store.event("1", 7, "death", 15.0, 0);   // exactly first + 100: dropped
  d = detail();
  ASSERT_EQ(d["lives"].size(), 1u);
  // A single segment carries no life number; numbering starts only when there are several.
  EXPECT_FALSE(d["lives"][0].contains("life"));
  EXPECT_EQ(d["lives"][0]["from"], 50);
}

TEST_F(Detail, DeathSpacingAndRounding) {
  track("1", {{7, 0, 0, 0}, {7, 3000, 5000, 0}});
  // 2.25 s rounds to 23 (not above 100); 10.05 s to 101; +201 accepted, +200 dropped.
  for (double t : {2.25, 10.05, 30.15, 50.2, 50.25}) store.event("1", 7, "death", t, 0);
  const Json d = detail();
  std::vector<std::int64_t> cuts;
  // Each life starts where the one before it ended, so the starts plus the end of the last life
  // describe all the cuts.
  for (const Json& s : d["lives"]) cuts.push_back(s["from"].get<std::int64_t>());
  cuts.push_back(d["lives"].back()["to"].get<std::int64_t>());
  EXPECT_EQ(cuts, (std::vector<std::int64_t>{0, 101, 302, 503, 3000}));
}

TEST_F(Detail, AWreckIsNoLife) {
  // Destroyed at 60 s in an ordinary battle: the track keeps the wreck where it died (pushed 15 m
  // at most), so the battle has one life, not a second one of the wreck.
  track("1", {{7, 0, 0, 0}, {7, 590, 3000, 0}, {7, 620, 3100, 50}, {7, 900, 3000, 0}, {7, 3000, 3000, 0}});
  store.event("1", 7, "death", 60.0, 0);
  Json d = detail();
  ASSERT_EQ(d["lives"].size(), 1u);
  EXPECT_FALSE(d["lives"][0].contains("life"));

  // A vehicle that comes back starts far from its wreck: two lives, the first destroyed.
  track("1", {{7, 0, 0, 0}, {7, 590, 3000, 0}, {7, 900, 0, 0}, {7, 3000, 800, 0}});
  d = detail();
  ASSERT_EQ(d["lives"].size(), 2u);
  EXPECT_EQ(d["lives"][0]["to"], 600);
  EXPECT_EQ(d["lives"][0]["destroyed"], true);
  EXPECT_EQ(d["lives"][1]["to"], 3000);
  EXPECT_EQ(d["lives"][1]["destroyed"], false);

  // Destroyed again and left lying: the wreck after the second death is no third life.
  store.event("1", 7, "death", 200.0, 0);
  // The position at 3000 equals the one at 1990, just before the second death at 2000. The last
  // life therefore ends at 2000 and is marked destroyed, instead of running to the end of the
  // track.
  track("1", {{7, 0, 0, 0}, {7, 590, 3000, 0}, {7, 900, 0, 0}, {7, 1990, 800, 0}, {7, 3000, 800, 0}});
  d = detail();
  ASSERT_EQ(d["lives"].size(), 2u);
  EXPECT_EQ(d["lives"][1]["from"], 600);
  EXPECT_EQ(d["lives"][1]["to"], 2000);
  EXPECT_EQ(d["lives"][1]["destroyed"], true);
}

TEST_F(Detail, PerTankWn8Weights) {
  store.expected(1, 1, 1, 1, 500, 50);
  // An entry with expected damage 0 exists for tank 3, in contrast to tank 2, which has none at
  // all. Both must give null, as a ratio to 0 has no value.
  store.expected(3, 1, 1, 1, 0, 50);
  // The row's deaths weight the expectation: 500 damage, 1 kill and 1 spotted with no death count
  // as one life, and 1500, 3 and 3 with three deaths as three. Both rows then have ratios of 1.
  store.sql(
      "INSERT INTO battle_tanks(arena_id,idx,tank_id,damage,assist,blocked,spotted,kills,damage_received,shots,"
      "hits,pens,xp,life_time,deaths) VALUES('1',0,1,500,0,0,1,1,0,0,0,0,0,70,0),"
      "('1',1,1,1500,0,0,3,3,0,0,0,0,0,25,3),('1',2,2,300,0,0,0,3,0,0,0,0,0,50,1),"
      "('1',3,3,300,0,0,0,3,0,0,0,0,0,50,1)");
  // A loss takes the win term out of the rating, leaving only the sum given below.
  store.sql("UPDATE battles SET result='loss' WHERE arena_id='1'");
  const Json tanks = detail()["my_tanks"];
  ASSERT_EQ(tanks.size(), 4u);
  // No win and no defence: 980 + 210 + 155 for the first; the second, three times the totals
  // against three times the expectation, the same.
  EXPECT_NEAR(tanks[0]["wn8"].get<double>(), 1345.0, 1e-9);
  EXPECT_NEAR(tanks[1]["wn8"].get<double>(), 1345.0, 1e-9);
  EXPECT_TRUE(tanks[2]["wn8"].is_null());  // no expected values
  EXPECT_TRUE(tanks[3]["wn8"].is_null());  // expected damage 0
  EXPECT_EQ(tanks[0]["tank_name"], "");
  EXPECT_EQ(tanks[0]["deaths"], 0);
  EXPECT_EQ(tanks[0].size(), 16u);
}

TEST_F(Detail, PhaseAveragesOverTheEvent) {
  StoredBattle second;
  second.arena_id = "2";
  // The shorter battle makes the last phase differ: B lasts 300 - 60 = 240 s in the first and 200
  // - 90 = 110 s in the second, on average 175. A lasts 60 and 90, on average 75.
  second.duration = 200;
  store.battle(second);
  store.sql("UPDATE battles SET event='ev', phase_log=?1 WHERE arena_id='1'",
            {R"([{"t":0,"label":"A"},{"t":60,"label":"B"}])"});
  store.sql("UPDATE battles SET event='ev', phase_log=?1 WHERE arena_id='2'",
            {R"([{"t":0,"label":"A"},{"t":90,"label":"B"}])"});
  Json d = detail();
  EXPECT_EQ(to_compact(d["phase_avg"]), R"({"A":{"avg":75.0,"n":2},"B":{"avg":175.0,"n":2}})");
  // The log is parsed and written again, so the keys come out in sorted order, not in the order
  // stored.
  EXPECT_EQ(to_compact(d["phase_log"]), R"([{"label":"A","t":0},{"label":"B","t":60}])");
  ASSERT_EQ(d["phase_damage"].size(), 2u);
  // The last phase has no successor, so it ends at the battle's duration of 300.
  EXPECT_EQ(d["phase_damage"][1]["to"], 300.0);

  // A second element without a time: the first phase ends at the duration, the second runs 0..duration.
  store.sql("UPDATE battles SET phase_log=?1 WHERE arena_id='2'", {R"([{"t":10,"label":"A"},{"label":"C"}])"});
  d = detail();
  // In the second battle A starts at 10 and, with no usable next time, runs to 200: 190 s beside
  // the 60 s of the first.
  EXPECT_EQ(d["phase_avg"]["A"]["avg"], (60.0 + 190.0) / 2);
  EXPECT_EQ(d["phase_avg"]["C"]["avg"], 200.0);

  // The averages are taken over battles of the same event; without an event there is nothing to
  // group by, and the section is empty.
  store.sql("UPDATE battles SET event=NULL WHERE arena_id='1'");
  EXPECT_EQ(detail()["phase_avg"], Json::object());
}

// The own team has four players with 1800, 2500, 1800 and 1800 damage. The opponent's 9000 is
// there to show that the other team does not count in the rank.
class Facts : public Detail {
 protected:
  void SetUp() override {
    // The base battle and the own player row must exist first, since the updates below only change
    // rows that are already there.
    Detail::SetUp();
    store.sql("UPDATE battles SET damage=1800, assist_radio=1000, survived=0, life_time=65 WHERE arena_id='1'");
    // The own damage is stored twice, in the battle and in the player row. Both are set to 1800,
    // because the rank compares the battle's figure with those of the team.
    store.sql("UPDATE battle_players SET damage=1800 WHERE arena_id='1'");
    int account = 600;
    for (std::int64_t damage : {2500, 1800, 1800}) {
      store.player({.arena_id = "1", .account_id = account, .vehicle_id = account, .team = 1, .damage = damage});
      ++account;
    }
    store.player({.arena_id = "1", .account_id = 700, .vehicle_id = 70, .team = 2, .damage = 9000});
  }
};

TEST_F(Facts, RankWithTiesHitsAndAverages) {
  store.event("1", 7, "hit", 179.6, 400);
  store.event("1", 7, "hit", 20.0, nullptr);  // no amount: not stored in the detail
  store.event("1", 8, "hit", 30.0, 100);      // another vehicle
  store.event("1", 7, "death", 200.0, 0);     // another kind
  StoredBattle clan;
  clan.arena_id = "9";
  // Large enough to shift the averages visibly if the imported battle were counted.
  clan.damage = 99999;
  store.battle(clan);
  store.sql("UPDATE battles SET clan_import=1 WHERE arena_id='9'");

  auto facts = pages::build_battle_facts(store.conn(), "1");
  ASSERT_TRUE(facts.ok()) << facts.error().to_string();
  EXPECT_EQ(facts->size(), 23u);
  // Only 2500 is higher, so the three players with 1800 share rank 2.
  EXPECT_EQ((*facts)["team_damage_rank"], 2);
  // Of the four events only one is an own hit with an amount. Its time is rounded to whole
  // seconds, 179.6 to 180.0.
  EXPECT_EQ(to_compact((*facts)["hits_taken_timeline"]), R"([{"amount":400,"t":180.0}])");
  // The first battle in this tank: the average is this battle alone; the clan import is left out.
  EXPECT_EQ(to_compact((*facts)["your_average_in_this_tank"]),
            R"({"battles":1,"damage":1800.0,"winrate":100.0,"wn8":null})");
  EXPECT_EQ((*facts)["your_average_on_this_map"]["battles"], 1);
  EXPECT_EQ((*facts)["map"], "Malinovka");
  EXPECT_EQ((*facts)["damage"], 1800);
  EXPECT_EQ((*facts)["survived"], false);
  EXPECT_EQ((*facts)["life_time_s"], 65);
  EXPECT_TRUE((*facts)["wn8"].is_null());

  store.sql("UPDATE battle_players SET damage=1799 WHERE account_id=500");
  // 1801 appears in no row of the team, which now holds 1799, 2500, 1800 and 1800. The rank is
  // null then. Changing the player row alone would not show this, as two teammates still have
  // 1800.
  store.sql("UPDATE battles SET damage=1801 WHERE arena_id='1'");
  EXPECT_TRUE((*pages::build_battle_facts(store.conn(), "1"))["team_damage_rank"].is_null());

  // An imported battle is refused by both entry points, with the error the detail page gives.
  EXPECT_EQ(pages::build_battle_facts(store.conn(), "9").error().to_string(), "battle not found");
  EXPECT_EQ(pages::compute_battle_points(store.conn(), "9").error().to_string(), "battle not found");
}

TEST_F(Facts, ABattleMeetingEveryRuleGetsSixNotesInOrder) {
  // Four more battles in the tank make five, averaging 1,500 (this one 1,800).
  for (int i = 0; i < 4; ++i) {
    StoredBattle b;
    b.arena_id = "t" + std::to_string(i);
    b.damage = 1425;
    b.ts = 1600000000 + i;
    store.battle(b);
  }
  // 3 penetrations from 8 hits are fewer than half, which makes the shooting note bad.
  store.sql("UPDATE battles SET shots=10, hits=8, pens=3 WHERE arena_id='1'");
  // 3:00 is 180 s, so the first hit counts as early and the second does not: 400 of 750.
  store.event("1", 7, "hit", 100.0, 400);
  store.event("1", 7, "hit", 200.0, 350);
  auto page = pages::compute_battle_points(store.conn(), "1");
  ASSERT_TRUE(page.ok()) << page.error().to_string();
  // The page carries the same facts as the separate call, so the points can be checked against
  // what is shown with them.
  EXPECT_EQ((*page)["facts"], *pages::build_battle_facts(store.conn(), "1"));
  EXPECT_EQ(to_compact((*page)["points"]),
            R"([{"text":"Damage 1,800 is 20% above your average of 1,500 in this tank.","tone":"good"},)"
            R"({"text":"Rank 2 of 4 for damage on your team.","tone":"good"},)"
            R"({"text":"You lost 750 HP, 400 of it before 3:00.","tone":"bad"},)"
            R"({"text":"10 shots, 8 hits, 3 penetrations.","tone":"bad"},)"
            R"({"text":"Destroyed at 1:05.","tone":"info"},)"
            R"({"text":"1,000 assisted damage from spotting and tracking.","tone":"good"}])");
}

TEST(KeyPoints, RulesAndThresholds) {
  // A base on which no rule fires: four battles are one short of an average, and 999 assist is one
  // short of its note. Each case overrides only the keys its rule needs.
  auto facts = [](Json extra) {
    Json f = {{"your_average_in_this_tank", {{"battles", 4}, {"damage", 2000.0}}},
              {"team_damage_rank", nullptr},
              {"hits_taken_timeline", Json::array()},
              {"shots", 0},
              {"survived", nullptr},
              {"life_time_s", nullptr},
              {"assist", 999}};
    // Replaces whole top-level values and does not merge into them, so a case that changes the
    // average has to give both battles and damage.
    for (auto& [k, v] : extra.items()) f[k] = v;
    return f;
  };
  // Puts tone and text into one string, so that a single comparison covers both, along with the
  // order and number of notes.
  auto texts = [](const Json& points) {
    std::vector<std::string> out;
    for (const Json& p : points) out.push_back(p["tone"].get<std::string>() + ": " + p["text"].get<std::string>());
    return out;
  };
  using T = std::vector<std::string>;
  // Checks the base first: any note seen in a case must then come from that case's own values.
  EXPECT_EQ(texts(pages::battle_key_points(facts({}), 15)), T{});
  // The cases sit on both sides of each limit: rank 3 is good, 4 and 9 are info, 10 is bad; 1
  // penetration from 4 hits is bad, 2 from 4 are not. Odd values are covered too: a hit without a
  // time counts as early, an amount that is text adds nothing, survived given as 1 is not taken as
  // true, and a life time of 65.5 gives no note.
  const struct {
    Json extra;
    T notes;
  } cases[] = {
      {{{"your_average_in_this_tank", {{"battles", 5}, {"damage", 2000.0}}}, {"damage", 1500}},
       {"bad: Damage 1,500 is 25% below your average of 2,000 in this tank."}},
      {{{"your_average_in_this_tank", {{"battles", 5}, {"damage", 2000.0}}}, {"damage", 2000}},
       {"good: Damage 2,000 is 0% above your average of 2,000 in this tank."}},
      {{{"your_average_in_this_tank", {{"battles", 5}, {"damage", 64.0}}}, {"damage", 72}},
       {"good: Damage 72 is 12% above your average of 64 in this tank."}},  // 12.5 goes to the even 12
      {{{"your_average_in_this_tank", {{"battles", 5}, {"damage", 0.0}}}, {"damage", 10}}, {}},
      {{{"team_damage_rank", 3}}, {"good: Rank 3 of 15 for damage on your team."}},
      {{{"team_damage_rank", 4}}, {"info: Rank 4 of 15 for damage on your team."}},
      {{{"team_damage_rank", 9}}, {"info: Rank 9 of 15 for damage on your team."}},
      {{{"team_damage_rank", 10}}, {"bad: Rank 10 of 15 for damage on your team."}},
      {{{"hits_taken_timeline", {{{"t", 180.0}, {"amount", 300}}}}},
       {"info: You lost 300 HP, none of it before 3:00."}},
      {{{"hits_taken_timeline", {{{"t", 179.0}, {"amount", 300}}, {{"t", 180.0}, {"amount", 300}}}}},
       {"info: You lost 600 HP, 300 of it before 3:00."}},
      {{{"hits_taken_timeline", {{{"t", nullptr}, {"amount", 1300}}, {{"t", 500}, {"amount", "x"}}}}},
       {"bad: You lost 1,300 HP, 1,300 of it before 3:00."}},
      {{{"hits_taken_timeline", {{{"t", 10}, {"amount", 0}}}}}, {}},
      {{{"shots", 5}, {"hits", 3}, {"pens", 0}}, {"info: 5 shots, 3 hits, 0 penetrations."}},
      {{{"shots", 5}, {"hits", 4}, {"pens", 1}}, {"bad: 5 shots, 4 hits, 1 penetrations."}},
      {{{"shots", 5}, {"hits", 4}, {"pens", 2}}, {"info: 5 shots, 4 hits, 2 penetrations."}},
      {{{"shots", 1200}}, {"info: 1,200 shots, 0 hits, 0 penetrations."}},
      {{{"survived", true}, {"life_time_s", 65}}, {"good: You survived the battle."}},
      {{{"survived", false}, {"life_time_s", 65}}, {"info: Destroyed at 1:05."}},
      {{{"survived", 1}, {"life_time_s", 600}}, {"info: Destroyed at 10:00."}},
      {{{"life_time_s", 65.5}}, {}},
      {{{"assist", 1000}}, {"good: 1,000 assisted damage from spotting and tracking."}},
  };
  for (const auto& c : cases) {
    // The dump of the overrides names the failing case, since the loop itself gives no index. The
    // 15 passed here is the team size printed in the rank notes.
    EXPECT_EQ(texts(pages::battle_key_points(facts(c.extra), 15)), c.notes) << c.extra.dump();
  }
}

}  // namespace
}  // namespace vantrel
