// The heat-map layers that read track samples, from the shared battle snapshot: the tracks of a
// map are decoded once and kept with the snapshot, so a later layer reads no track again, and
// every layer answers as it does from the loader's rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/db/snapshot.h"
#include "core/db/tracks.h"
#include "core/pages/heatmap.h"
#include "tests/support/stats_fixture.h"

namespace vantrel::pages {
namespace {

using db::TrackPoint;
using testing::StatsDb;
using testing::StoredBattle;
using testing::StoredPlayer;

constexpr const char* kKeptMap = "05_prohorovka";

// Vehicle v at t seconds and (x, z) metres, in the stored tenths.
TrackPoint sample(std::int32_t v, double t, double x, double z) {
  return TrackPoint{v, static_cast<std::int32_t>(t * 10), static_cast<std::int32_t>(x * 10),
                    static_cast<std::int32_t>(z * 10)};
}

class KeptHeatTracks : public ::testing::Test {
 protected:
  void SetUp() override { store.sql("INSERT INTO map_bounds VALUES(?1,-500,500,-500,500)", {kKeptMap}); }

  // A battle with telemetry on the map: the user (account 500) in vehicle `me` of side `team`,
  // vehicles 2 and 3 beside the user, 7 and 8 on the other side, 9 without a player row.
  void battle(const std::string& id, std::int64_t ts, std::int64_t team, const std::string& result,
              const std::vector<TrackPoint>& track, std::int64_t me = 1, bool players = true) {
    StoredBattle b;
    b.arena_id = id;
    b.ts = ts;
    b.result = result;
    b.team = team;
    b.map_name = kKeptMap;
    b.map_display = "Prokhorovka";
    store.battle(b);
    store.sql("UPDATE battles SET has_telemetry=1 WHERE arena_id=?1", {id});
    if (players) {
      StoredPlayer user;
      user.arena_id = id;
      user.vehicle_id = me;
      user.team = team;
      store.player(user);
      const std::int64_t other_side = team == 1 ? 2 : 1;
      for (const auto& [vehicle, side] :
           {std::pair<std::int64_t, std::int64_t>{2, team}, {3, team}, {7, other_side}, {8, other_side}}) {
        StoredPlayer p;
        p.arena_id = id;
        p.account_id = 600 + vehicle;
        p.vehicle_id = vehicle;
        p.team = side;
        store.player(p);
      }
    }
    store.sql("INSERT INTO tracks(arena_id,data) VALUES(?1,?2)", {id, db::encode_track(track)});
  }

  // Every track layer, with and without a time window, and paths.
  std::vector<std::pair<std::string, Result<Json>>> layers() {
    std::vector<std::pair<std::string, Result<Json>>> out;
    for (const char* layer : {"presence", "winrate", "ally", "enemy", "damage_from"}) {
      HeatOpts plain;
      plain.paths = 5;
      HeatOpts window;
      window.t_from = 10;
      window.t_to = 100;
      for (const HeatOpts& opts : {plain, window}) {
        out.emplace_back(std::string(layer) + (opts.t_from ? "/window" : ""),
                         compute_heatmap(store.conn(), db::Filter{}, kKeptMap, layer, 40, std::nullopt, opts));
      }
    }
    return out;
  }

  StatsDb store;
};

TEST_F(KeptHeatTracks, LayersFromTheSnapshotReadEachTrackOnceAndAnswerAsTheLoader) {
  // Samples of every vehicle, the user's among them; one before the start; vehicle 9 has no row.
  std::vector<TrackPoint> track;
  for (int i = 0; i < 40; ++i) {
    const double t = i * 4.0 - 8;
    for (std::int32_t v : {1, 2, 3, 7, 8, 9})
      track.push_back(sample(v, t, -300 + v * 20 + i * 5, 200 - v * 30 + i * 3));
  }
  battle("1001", 1700000000, 1, "win", track);
  battle("1002", 1700001000, 2, "loss", track);                                          // the other side
  battle("1003", 1700002000, 1, "win", track, 3);                                        // the user in vehicle 3
  battle("1004", 1700003000, 1, "loss", track, 1, false);                                // no player rows: left out
  battle("1005", 1700004000, 2, "win", {sample(1, 5, 10, 10), sample(7, 5, 4000, 10)});  // past 16 bits
  store.sql(
      "INSERT INTO shots(arena_id,t,attacker,target,damage,x,z) VALUES('1001',30,1,7,250,NULL,NULL),"
      "('1002',50,1,8,120,NULL,NULL),('1005',6,1,7,90,NULL,NULL)");

  const auto from_loader = layers();
  testing::OneSnapshot source;
  db::ScopedBattleSource scoped(&source);
  const auto from_snapshot = layers();
  // The kept tracks stand in for the stored ones: every track that fits is gone, and the layers
  // answer the same. The battle whose samples do not fit is read anew each time.
  store.sql("DELETE FROM tracks WHERE arena_id<>'1005'");
  const auto without_tracks = layers();
  ASSERT_EQ(from_loader.size(), from_snapshot.size());
  for (std::size_t i = 0; i < from_loader.size(); ++i) {
    SCOPED_TRACE(from_loader[i].first);
    ASSERT_TRUE(from_loader[i].second.ok()) << from_loader[i].second.error().to_string();
    ASSERT_TRUE(from_snapshot[i].second.ok()) << from_snapshot[i].second.error().to_string();
    ASSERT_TRUE(without_tracks[i].second.ok()) << without_tracks[i].second.error().to_string();
    EXPECT_EQ(from_snapshot[i].second->dump(), from_loader[i].second->dump());
    EXPECT_EQ(without_tracks[i].second->dump(), from_loader[i].second->dump());
    EXPECT_NE((*from_loader[i].second)["cells"], Json::array());
  }
  // Without the snapshot the tracks are read again: now there are none but one.
  db::ScopedBattleSource none(nullptr);
  HeatOpts paths;
  paths.paths = 5;
  auto read_again = compute_heatmap(store.conn(), db::Filter{}, kKeptMap, "ally", 40, std::nullopt, paths);
  ASSERT_TRUE(read_again.ok());
  EXPECT_NE(read_again->dump(), from_loader[4].second->dump());
}

// The user's tracks of a map kept ahead (as the intro film does while it reads its other pages)
// serve the map's presence layers and paths later; without a snapshot nothing is kept.
TEST_F(KeptHeatTracks, OwnTracksKeptAheadServeTheLaterPresenceLayer) {
  std::vector<TrackPoint> track;
  for (int i = 0; i < 30; ++i) {
    for (std::int32_t v : {1, 2, 7}) track.push_back(sample(v, i * 4.0, -200 + v * 20 + i * 6, 100 - v * 10 + i * 4));
  }
  battle("2001", 1700000000, 1, "win", track);
  battle("2002", 1700001000, 2, "loss", track);
  HeatOpts paths;
  paths.paths = 5;
  const auto presence = [&] {
    return compute_heatmap(store.conn(), db::Filter{}, kKeptMap, "presence", 40, std::nullopt, paths);
  };
  const auto from_loader = presence();
  ASSERT_TRUE(from_loader.ok()) << from_loader.error().to_string();
  ASSERT_NE((*from_loader)["cells"], Json::array());
  EXPECT_TRUE(keep_own_map_tracks(store.conn(), kKeptMap).ok());  // no source: nothing kept, no error

  testing::OneSnapshot source;
  db::ScopedBattleSource scoped(&source);
  ASSERT_TRUE(keep_own_map_tracks(store.conn(), kKeptMap).ok());
  store.sql("DELETE FROM tracks");
  const auto kept = presence();
  ASSERT_TRUE(kept.ok()) << kept.error().to_string();
  EXPECT_EQ(kept->dump(), from_loader->dump());
}

}  // namespace
}  // namespace vantrel::pages
