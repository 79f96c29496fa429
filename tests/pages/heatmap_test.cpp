/*
 * Checks the heat map of one map against positions worked out by hand. Battles, player rows,
 * tracks, shots and events are written into a small database, compute_heatmap reads them, and the
 * resulting cells, points and totals are compared. A cell is listed as column, row, value and
 * weight, its column being the whole part of (x + 500) / 1000 * grid and its row the same from z.
 * The fixture stores the map's bounds before each test, since without them no cell can be placed.
 * The last test goes through the app's command instead, to check its arguments.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "core/db/tracks.h"
#include "core/pages/heatmap.h"
#include "tests/app/helpers.h"
#include "tests/support/stats_fixture.h"

namespace vantrel::pages {
namespace {

using db::TrackPoint;
using testing::StatsDb;
using testing::StoredBattle;
using testing::StoredPlayer;

// The command test spells this name out in its JSON, so both must change together.
constexpr const char* kMap = "07_lakeville";

// Track point of vehicle v at t seconds and (x, z) metres.
TrackPoint at(std::int32_t v, double t, double x, double z) {
  // Tracks are stored in tenths, and the cast cuts off what is finer. The whole seconds and metres
  // used in these tests come through exactly.
  return TrackPoint{v, static_cast<std::int32_t>(t * 10), static_cast<std::int32_t>(x * 10),
                    static_cast<std::int32_t>(z * 10)};
}

class Heatmap : public ::testing::Test {
 protected:
  void SetUp() override {
    // Seen positions within +-500 m: the standard square -500, -500, size 1000.
    store.sql("INSERT INTO map_bounds VALUES(?1,-300,300,-200,450)", {kMap});
  }

  // A battle with telemetry on the map; the user (account 500) drives vehicle 1 in team 1.
  void battle(const std::string& id, std::int64_t ts, const std::string& result = "win",
              const std::vector<TrackPoint>& track = {}, bool with_player = true) {
    StoredBattle b;
    b.arena_id = id;
    b.ts = ts;
    b.result = result;
    b.map_name = kMap;
    b.map_display = "Lakeville";
    store.battle(b);
    // An UPDATE on the stored row, so it has to follow `store.battle`.
    store.sql("UPDATE battles SET has_telemetry=1 WHERE arena_id=?1", {id});
    // Without this row the battle has no vehicle for the user, so samples in its track cannot be
    // matched to them.
    if (with_player) {
      StoredPlayer me;
      me.arena_id = id;
      store.player(me);
    }
    // An empty track stores no row at all, which suits tests that need only shots or events.
    if (!track.empty()) store.sql("INSERT INTO tracks(arena_id,data) VALUES(?1,?2)", {id, db::encode_track(track)});
  }
  // Adds the player row alone. Samples for the vehicle, if wanted, go into the track given to
  // `battle` under the same vehicle id.
  void other(const std::string& id, std::int64_t account, std::int64_t vehicle, std::int64_t team) {
    StoredPlayer p;
    p.arena_id = id;
    p.account_id = account;
    p.vehicle_id = vehicle;
    p.team = team;
    store.player(p);
  }
  // The position is a db::Value so that a test can pass nullptr and store a shot without one, as
  // `damage_from` needs to show that it takes the place from the track.
  void shot(const std::string& id, double t, std::int64_t attacker, std::int64_t target, std::int64_t damage,
            db::Value x, db::Value z) {
    store.sql("INSERT INTO shots(arena_id,t,attacker,target,damage,x,z) VALUES(?1,?2,?3,?4,?5,?6,?7)",
              {id, t, attacker, target, damage, x, z});
  }
  Json heat(const std::string& layer, std::uint64_t grid = 32, HeatOpts opts = {},
            std::optional<std::int64_t> team = std::nullopt, const std::string& map = kMap) {
    auto out = compute_heatmap(store.conn(), db::Filter{}, map, layer, grid, team, opts);
    // Reports a failure without stopping, as a function returning Json must, and then gives back a
    // null Json.
    EXPECT_TRUE(out.ok()) << out.error().to_string();
    return out.ok() ? out.value() : Json();
  }

  StatsDb store;
};

TEST_F(Heatmap, CellsOfAGridOf32AtTheEdgesAndOutside) {
  battle("a", 1700000000);
  // (0 + 500) / 1000 * 32 = 16 on both axes.
  shot("a", 10, 1, 9, 100, 0.0, 0.0);      // the centre: cell 16, 16
  // 999.9 / 1000 * 32 = 31.997 gives the last column, 31, while z = -500 is the very start of row
  // 0.
  shot("a", 20, 1, 9, 50, 499.9, -500.0);  // south-east corner: cell 31, 0
  // 1000 / 1000 * 32 = 32 is one past the last column, so the low edges belong to the square and
  // the high ones do not.
  shot("a", 30, 1, 9, 25, 500.0, 0.0);     // the east edge itself: outside, still a point
  shot("a", 40, 1, 9, 0, 1.0, 1.0);        // no damage: not a damaging shot
  shot("a", 50, 9, 1, 70, 10.0, 10.0);     // fired at the user

  const Json h = heat("damage_to");
  EXPECT_EQ(h["bounds"], (Json{-500.0, -500.0, 1000.0}));
  // Cells come row by row: the one in row 0 stands before the one in row 16 although its column is
  // higher.
  EXPECT_EQ(h["cells"], (Json{Json{31, 0, 50.0, 50.0}, Json{16, 16, 100.0, 100.0}}));
  EXPECT_EQ(h["points"], (Json{Json{0.0, 0.0}, Json{499.9, -500.0}, Json{500.0, 0.0}}));
  // The total is the sum over the cells, 100 + 50. The 25 from the shot on the edge is left out,
  // though its point is listed.
  EXPECT_DOUBLE_EQ(h["total"].get<double>(), 150.0);
  EXPECT_EQ(h["battles"], 1);
  EXPECT_EQ(h["grid"], 32);
  EXPECT_EQ(h["layer"], "damage_to");
  EXPECT_EQ(h["map_display"], "Lakeville");
  EXPECT_EQ(h["stats"]["battles"], 1);
  EXPECT_EQ(h["meta"]["bounds"], h["bounds"]);
  // A full answer has 12 keys; the one for a map without usable bounds has 5.
  EXPECT_EQ(h.size(), 12u);

  const Json taken = heat("shots_taken");
  // This layer counts shots, so the value is 1 and not the 70 damage. The position of 10 m still
  // falls in cell 16, as 510 / 1000 * 32 = 16.32.
  EXPECT_EQ(taken["cells"], (Json{Json{16, 16, 1.0, 1.0}}));

  // Grid 0: no cells, every point still listed.
  const Json none = heat("damage_to", 0);
  EXPECT_EQ(none["cells"], Json::array());
  EXPECT_EQ(none["points"].size(), 3u);
  EXPECT_DOUBLE_EQ(none["total"].get<double>(), 0.0);
}

// The track of the win also holds a sample of vehicle 2 and one at -1 s, both at the centre.
// Neither may count: only the user's samples from the start of the battle on do.
TEST_F(Heatmap, WinRateCellsNeedFiveSamples) {
  // Cell of (0, 0): 3 samples from a win, 2 from a loss. Cell of (-400, -400): 4 from the win.
  battle("won", 1700000000, "win",
         {at(1, 1, 0, 0), at(1, 2, 1, 1), at(1, 3, 2, 2), at(1, 4, -400, -400), at(1, 5, -400, -400),
          at(1, 6, -400, -400), at(1, 7, -400, -400), at(2, 8, 0, 0), at(1, -1, 0, 0)});
  battle("lost", 1700001000, "loss", {at(1, 1, 0, 0), at(1, 2, 0, 0)});

  const Json rate = heat("winrate");
  // 3 of the 5 samples come from the win, hence 60 %. The cell at 3, 3 has only 4 samples and is
  // missing, though all of them are from a win.
  EXPECT_EQ(rate["cells"], (Json{Json{16, 16, 60.0, 5.0}}));
  const Json presence = heat("presence");
  // Presence has no such minimum, so the cell with 4 samples appears: (-400 + 500) / 1000 * 32 =
  // 3.2.
  EXPECT_EQ(presence["cells"], (Json{Json{3, 3, 4.0, 4.0}, Json{16, 16, 5.0, 5.0}}));
  EXPECT_EQ(presence["points"], Json::array());
  EXPECT_DOUBLE_EQ(presence["total"].get<double>(), 9.0);
}

TEST_F(Heatmap, MapWithoutBoundsAnswersAnEmptyGrid) {
  // No source knows the map, or the seen positions give a square of no size, a negative size
  // (maxima below the minima) or a side too long to be a number.
  struct Case {
    const char* map;
    const char* seen;  // min_x, max_x, min_z, max_z; none for no row
  };
  // In the last case both ends are finite, but their distance, 2e308, is beyond a double and
  // becomes infinite.
  for (const Case& c : {Case{"99_nowhere", nullptr}, Case{"98_dot", "600,600,600,600"},
                        Case{"97_inside_out", "900,600,900,600"}, Case{"96_endless", "-1e308,1e308,-1e308,1e308"}}) {
    SCOPED_TRACE(c.map);
    if (c.seen) store.sql(std::string("INSERT INTO map_bounds VALUES(?1,") + c.seen + ")", {c.map});
    StoredBattle b;
    b.arena_id = std::string("x") + c.map;
    b.map_name = c.map;
    store.battle(b);
    store.sql("UPDATE battles SET has_telemetry=1");
    StoredPlayer me;
    me.arena_id = b.arena_id;
    store.player(me);
    // The shots stand at the dot, midway between 600 and 900, and at the middle of the endless
    // range, so there is something to draw wherever a bad square might be accepted.
    for (double at : {600.0, 750.0, 0.0}) shot(b.arena_id, 10, 1, 9, 100, at, at);
    const Json h = heat("damage_to", 32, {}, std::nullopt, c.map);
    // The battle and its shots are stored, yet nothing is counted once the bounds cannot be used.
    EXPECT_EQ(h["battles"], 0);
    EXPECT_EQ(h["cells"], Json::array());
    EXPECT_EQ(h["grid"], 32);
    EXPECT_EQ(h["map"], c.map);
    EXPECT_EQ(h["meta"]["geometry"], c.map);
    EXPECT_EQ(h.size(), 5u) << h.dump();
    if (!c.seen) {
      EXPECT_TRUE(h["meta"]["bounds"].is_null());
    }
  }
}

TEST_F(Heatmap, TimeWindowAndDamageFromPositions) {
  battle("a", 1700000000, "win", {at(1, 8, -100, 0), at(1, 12, 100, 0), at(1, 180, 200, 200), at(1, 420, 300, 300)});
  // 10 s is equally far from the samples at 8 s and 12 s; the earlier one is taken.
  shot("a", 10.0, 1, 9, 10, nullptr, nullptr);  // placed at the 8 s sample
  shot("a", 12.0, 1, 9, 20, nullptr, nullptr);  // at the 12 s sample
  shot("a", 1.0, 1, 9, 30, nullptr, nullptr);   // before every sample: the first
  const Json from = heat("damage_from");
  // Points keep the order in which the shots were stored: the shot at 1 s comes last.
  EXPECT_EQ(from["points"], (Json{Json{-100.0, 0.0}, Json{100.0, 0.0}, Json{-100.0, 0.0}}));
  // The shots of 10 and 30 damage share the place at x = -100, column 12.8, and add up to 40. The
  // other is at x = 100, column 19.2.
  EXPECT_EQ(from["cells"], (Json{Json{12, 16, 40.0, 40.0}, Json{19, 16, 20.0, 20.0}}));

  HeatOpts window;
  window.t_from = 180;
  window.t_to = 420;
  // The window includes its start and excludes its end: the sample at 180 s counts, in cell (200 +
  // 500) / 1000 * 10 = 7, and the one at 420 s does not.
  EXPECT_EQ(heat("presence", 10, window)["cells"], (Json{Json{7, 7, 1.0, 1.0}}));
  window.t_from = 0;
  window.t_to = 11.0;
  // The shot at 12 s is past the window, which leaves those at 10 s and 1 s, both placed at x =
  // -100.
  EXPECT_EQ(heat("damage_from", 10, window)["points"], (Json{Json{-100.0, 0.0}, Json{-100.0, 0.0}}));
}

TEST_F(Heatmap, KeptBattlesPathsAndTeams) {
  battle("new", 1700003000, "loss", {at(1, 0, 0, 0), at(1, 2, 10, 0), at(1, 4, 20, 0), at(7, 2, 50, 50)});
  other("new", 600, 7, 2);  // an enemy
  other("new", 601, 8, 1);  // an ally without samples
  battle("two", 1700002000, "draw", {at(1, -2, 0, 0), at(1, 0, 0, 0), at(1, 2, 0, 0)});
  battle("nobody", 1700001000, "unknown", {at(1, 0, 0, 0)}, false);
  battle("old", 1700000000, "win", {at(1, 0, 0, 0), at(1, 2, 5, 0), at(1, 4, 5, 5)});

  HeatOpts losses;
  // This filter keeps whatever is not a win, not just results stored as "loss".
  losses.result = "loss";
  const Json lost = heat("presence", 32, losses);
  EXPECT_EQ(lost["battles"], 3);  // loss, draw and unknown
  EXPECT_EQ(lost["stats"]["battles"], 3);
  HeatOpts wins;
  wins.result = "win";
  EXPECT_EQ(heat("presence", 32, wins)["battles"], 1);
  // The user is in team 1 in these battles, so asking for team 2 keeps none.
  EXPECT_EQ(heat("presence", 32, {}, 2)["battles"], 0);

  // Paths: "two" has only two samples from 0 s on, "nobody" no vehicle id.
  HeatOpts paths;
  paths.paths = 5;
  paths.ext = true;
  // Paths are added whatever the layer: no death is stored here, and they come all the same.
  const Json with_paths = heat("deaths", 32, paths);
  ASSERT_EQ(with_paths["paths"].size(), 2u);
  // The newest battle comes first, by its time and not by its id.
  EXPECT_EQ(with_paths["paths"][0]["arena_id"], "new");
  // A path point is time, x and z, turned back from tenths into seconds and metres.
  EXPECT_EQ(with_paths["paths"][0]["pts"], (Json{Json{0.0, 0.0, 0.0}, Json{2.0, 10.0, 0.0}, Json{4.0, 20.0, 0.0}}));
  EXPECT_EQ(with_paths["paths"][0]["result"], "loss");
  EXPECT_EQ(with_paths["paths"][1]["arena_id"], "old");
  paths.paths = 1;
  EXPECT_EQ(heat("damage_to", 32, paths)["paths"].size(), 1u);

  EXPECT_EQ(heat("enemy")["cells"], (Json{Json{17, 17, 1.0, 1.0}}));
  // The user's own vehicle has samples on this side but does not count as an ally, and vehicle 8
  // has none, so the layer is empty.
  EXPECT_EQ(heat("ally")["cells"], Json::array());
  // An unknown layer gives no cells rather than an error.
  EXPECT_EQ(heat("no_such_layer")["cells"], Json::array());
}

TEST_F(Heatmap, DeathsArePointsHitsAreNot) {
  battle("a", 1700000000);
  store.event("a", 1, "hit", 100.0, 300, 10.0, 10.0);
  store.event("a", 1, "death", 101.0, 0, 10.0, 10.0);
  store.event("a", 1, "hit", 50.0, 200, nullptr, nullptr);  // no position
  const Json deaths = heat("deaths", 10);
  // Deaths are counted, one for the cell at 510 / 1000 * 10 = 5.1, while the hits below add up
  // their damage.
  EXPECT_EQ(deaths["cells"], (Json{Json{5, 5, 1.0, 1.0}}));
  EXPECT_EQ(deaths["points"], (Json{Json{10.0, 10.0}}));
  const Json hits = heat("damage_taken", 10);
  // The hit of 200 has no position and is left out of the sum.
  EXPECT_EQ(hits["cells"], (Json{Json{5, 5, 300.0, 300.0}}));
  EXPECT_EQ(hits["points"], Json::array());

  // A stored time that is not a number is the request's error.
  store.sql("UPDATE events SET t='soon' WHERE kind='death'");
  auto bad = compute_heatmap(store.conn(), db::Filter{}, kMap, "deaths", 10, std::nullopt, {});
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find("Invalid column type Text"), std::string::npos) << bad.error().message();
}

TEST_F(Heatmap, CommandArguments) {
  battle("a", 1700000000, "win", {at(1, 0, 0, 0)});
  app::App a;
  testing::register_bare_state(a, store.path(), 1);
  auto ask = [&](const std::string& args) { return testing::call_json(a, "heatmap", args); };

  auto plain = ask(R"({"filter":{},"map":"07_lakeville","layer":"presence"})");
  ASSERT_FALSE(plain.is_error()) << plain.error;
  const Json page = Json::parse(plain.json);
  // The call gave no grid, so this is the command's default.
  EXPECT_EQ(page["grid"], 32);
  EXPECT_EQ(page["cells"], (Json{Json{16, 16, 1.0, 1.0}}));
  // 256 is the largest grid accepted, and a null option is taken like one left out.
  auto full = ask(R"({"filter":{},"map":"07_lakeville","layer":"presence","grid":256,"team":1,)"
                  R"("opts":{"t_from":0,"t_to":1.5,"result":null,"class":"mediumTank","paths":1,"ext":false}})");
  ASSERT_FALSE(full.is_error()) << full.error;
  EXPECT_EQ(Json::parse(full.json)["grid"], 256);

  struct Case {
    const char* args;
    const char* error;
  };
  // The lower limit of 1 belongs to the command; compute_heatmap itself takes a grid of 0, as the
  // first test shows. 4294967296 is 2 to the power of 32 and would turn into 0 if cut to 32 bits,
  // so the message must name the whole number.
  for (const Case& c : {
           Case{R"({"filter":{},"map":"m","layer":"presence","grid":0})",
                "invalid args `grid` for command `heatmap`: invalid value: integer `0`, expected a grid of 1 to 256 "
                "cells per side"},
           Case{R"({"filter":{},"map":"m","layer":"presence","grid":257})",
                "invalid args `grid` for command `heatmap`: invalid value: integer `257`, expected a grid of 1 to 256 "
                "cells per side"},
           Case{R"({"filter":{},"map":"m","layer":"presence","grid":4294967296})",
                "invalid args `grid` for command `heatmap`: invalid value: integer `4294967296`, expected a grid of 1 "
                "to 256 cells per side"},
           Case{R"({"filter":{},"map":"m","layer":"presence","grid":-1})", "invalid args `grid` for command `heatmap`"},
           Case{R"({"filter":{},"layer":"presence"})", "invalid args `map` for command `heatmap`"},
           Case{R"({"filter":{},"map":"m","layer":"presence","opts":{"t_from":"soon"}})",
                "invalid args `opts` for command `heatmap`: invalid type: string \"soon\", expected f64"},
           Case{R"({"filter":{},"map":"m","layer":"presence","opts":[]})", "invalid args `opts` for command `heatmap`"},
       }) {
    auto r = ask(c.args);
    ASSERT_TRUE(r.is_error()) << c.args;
    // rfind from position 0 can match only at the very start, so `error` is compared as a prefix
    // and the shorter entries leave the rest of the message open.
    EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << r.error;
  }
}

}  // namespace
}  // namespace vantrel::pages
