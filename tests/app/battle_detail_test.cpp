// The battle detail and battle points commands on the real replays, imported as the program does.
#include <gtest/gtest.h>

#include <set>

#include "core/db/settings.h"
#include "core/db/tracks.h"
#include "core/replay/packet_stream.h"
#include "tests/app/helpers.h"
#include "tests/app/started_app.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

// The id is above 2^53, so a reader that keeps JSON numbers as doubles would lose its last digits.
// The commands take it as a string and refuse an integer.
constexpr const char* kArena = "36643412784517925";  // 45_north_america, 4,114 damage, 364 s

// Adds the import of two replays and two readers to the started app: answer() asks through a
// command, rows() asks the database directly, so a test can hold one against the other.
class BattleDetailCommands : public StartedApp {
 protected:
  // Call it after the check for real_replays_dir(). A failed ASSERT in here leaves this helper but
  // not the test that called it.
  void import_real_replays() {
    const fs::path replays = home.path() / "replays";
    fs::create_directories(replays);
    for (const char* name : {"20220421_0117_china-Ch44_114_SP2_45_north_america.wotreplay",
                             "20221107_2010_ussr-R119_Object_777_112_eiffel_tower_ctf.wotreplay"}) {
      fs::copy_file(real_replays_dir() / name, replays / name);
    }
    {
      // The folder and the key must be stored before scan_now runs. The block ends the lock before
      // that call.
      std::lock_guard lock(state->main_db.lock);
      ASSERT_TRUE(db::set_setting(db(), "replay_dir", replays.string()).ok());
      ASSERT_TRUE(db::set_setting(db(), replay::kReplayKeySetting, kRealReplayKey).ok());
    }
    // The tests read the battles right after this, so the call has to return with the import done.
    auto r = call(*app, "scan_now");
    ASSERT_EQ(r.kind, app::CommandReply::Kind::Json) << r.error;
  }
  // Returns a null Json after a failure, because ASSERT can't be used in a function that returns a
  // value. Callers that go on to index the answer should check it first.
  Json answer(const std::string& command, const std::string& arena) {
    auto r = call(*app, command, Json{{"arenaId", arena}});
    EXPECT_EQ(r.kind, app::CommandReply::Kind::Json) << r.error;
    return r.kind == app::CommandReply::Kind::Json ? Json::parse(r.json) : Json();
  }
  // The query must have a single parameter, ?1, which is bound to kArena. The lock is taken here,
  // so call it outside a block that already holds it.
  std::vector<db::Row> rows(const std::string& sql) {
    std::lock_guard lock(state->main_db.lock);
    auto r = db().query(sql, {std::string(kArena)});
    EXPECT_TRUE(r.ok()) << r.error().to_string();
    return r.ok() ? std::move(r).value() : std::vector<db::Row>{};
  }
};

TEST_F(BattleDetailCommands, ArgumentsAndUnknownBattles) {
  auto r = call(*app, "battle_detail", Json::object());
  EXPECT_EQ(r.error, "invalid args `arenaId` for command `battle_detail`: command battle_detail missing required key arenaId");
  r = call(*app, "battle_points", Json{{"arenaId", 5}});
  EXPECT_EQ(r.error, "invalid args `arenaId` for command `battle_points`: invalid type: integer `5`, expected a string");
  for (const char* command : {"battle_detail", "battle_points"}) {
    // A well-formed id that no battle has. Both commands must answer with the same text.
    r = call(*app, command, Json{{"arenaId", "1"}});
    EXPECT_EQ(r.error, "battle not found") << command;
  }
}

TEST_F(BattleDetailCommands, ARealBattleWithItsPositionsAndHealthDrops) {
  if (real_replays_dir().empty()) GTEST_SKIP() << ::vantrel::testing::real_replays_skip_reason();
  import_real_replays();
  const Json d = answer("battle_detail", kArena);
  ASSERT_TRUE(d.is_object());
  EXPECT_EQ(d.size(), 17u);
  EXPECT_EQ(d["battle"]["arena_id"], kArena);
  EXPECT_EQ(d["battle"]["damage"], 4114);
  EXPECT_EQ(d["battle"]["map_name"], "45_north_america");
  EXPECT_EQ(d["players"].size(), 30u);
  // A set of the players' ids, against which the tracked vehicles are counted further down.
  std::set<std::int64_t> vehicles;
  for (const Json& p : d["players"]) vehicles.insert(p["vehicle_id"].get<std::int64_t>());

  // Every stored position, in stored order, of the battle's vehicles.
  std::vector<db::TrackPoint> track;
  {
    std::lock_guard lock(state->main_db.lock);
    auto t = db::load_track(db(), kArena);
    ASSERT_TRUE(t.ok());
    // Copied out, so the comparisons below run without the lock.
    track = *t;
  }
  ASSERT_FALSE(track.empty());
  ASSERT_EQ(d["tracks"].size(), track.size());
  // The sizes are already known to be equal, so a sample of every 97th point (0, 97, 194 and so
  // on) is enough to show a shift in order. The extra parentheses keep the macro from splitting
  // the braces at their commas.
  for (std::size_t i = 0; i < track.size(); i += 97) {
    EXPECT_EQ(d["tracks"][i], (Json{track[i].vehicle_id, track[i].t, track[i].x, track[i].z}));
  }
  std::set<std::int64_t> tracked;
  for (const auto& p : track) tracked.insert(p.vehicle_id);
  std::size_t players_tracked = 0;
  // count() on a set is 0 or 1, so this adds up the tracked vehicles that are also players. One of
  // the 30 may have no position.
  for (auto v : tracked) players_tracked += vehicles.count(v);
  EXPECT_GE(players_tracked, 29u);  // positions of the battle's own vehicles

  // The health drops: every stored event of the battle, in time order.
  const auto events = rows("SELECT vehicle_id, kind, t, amount FROM events WHERE arena_id=?1 ORDER BY t");
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(d["events"].size(), events.size());
  std::size_t hits = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Json& e = d["events"][i];
    EXPECT_EQ(e["vehicle_id"], events[i].i64(0));
    EXPECT_EQ(e["kind"], events[i].text(1));
    // Column 3 is the amount; column 2 is t, which sets the order of the rows.
    EXPECT_EQ(e["amount"], events[i].i64(3));
    if (e["kind"] == "hit") ++hits;
  }
  EXPECT_GT(hits, 0u);
  EXPECT_EQ(d["shots"], Json::array());  // these files carry no shot reports the reader reads

  // The user's own vehicle and its life from its first to its last position.
  ASSERT_TRUE(d["my_vehicle_id"].is_number_integer());
  const std::int64_t mine = d["my_vehicle_id"].get<std::int64_t>();
  EXPECT_EQ(d["my_vehicle_ids"], Json::array({mine}));
  ASSERT_EQ(d["lives"].size(), 1u);
  // Starting from the opposite extremes lets the first matching position replace both. If the
  // vehicle had no position, they would stay and the checks on from and to would fail.
  std::int32_t first = INT32_MAX, last = INT32_MIN;
  for (const auto& p : track) {
    if (p.vehicle_id != mine) continue;
    first = std::min(first, p.t);
    last = std::max(last, p.t);
  }
  EXPECT_EQ(d["lives"][0]["from"], first);
  EXPECT_EQ(d["lives"][0]["to"], last);
  EXPECT_TRUE(d["map"].is_object());
  EXPECT_TRUE(d["loadout"].is_object());
  // Lists with nothing in them must come as empty arrays, not as null or a missing key.
  EXPECT_EQ(d["phase_log"], Json::array());
  EXPECT_EQ(d["my_tanks"], Json::array());

  const Json points = answer("battle_points", kArena);
  EXPECT_EQ(points["facts"]["damage"], 4114);
  EXPECT_EQ(points["facts"]["duration_s"], 364);
  // Without this flag the loop would pass even if no point spoke of a rank.
  bool rank_note = false;
  for (const Json& p : points["points"]) {
    const std::string text = p["text"];
    // rfind with position 0 can match at the start alone, so this is a test for the prefix.
    if (text.rfind("Rank ", 0) == 0) {
      rank_note = true;
      EXPECT_NE(text.find(" of 15 for damage"), std::string::npos) << text;  // the real team size
    }
  }
  EXPECT_TRUE(rank_note);
}

TEST_F(BattleDetailCommands, ABattleOfAnotherAccountOpensToo) {
  if (real_replays_dir().empty()) GTEST_SKIP() << ::vantrel::testing::real_replays_skip_reason();
  import_real_replays();
  {
    std::lock_guard lock(state->main_db.lock);
    // Changes the stored row directly, after the import, and for kArena alone. The block then
    // frees the lock before the commands are called.
    ASSERT_TRUE(db().execute("UPDATE battles SET clan_import=1 WHERE arena_id=?1", {std::string(kArena)}).ok());
  }
  for (const char* command : {"battle_detail", "battle_points"}) {
    auto r = call(*app, command, Json{{"arenaId", kArena}});
    EXPECT_FALSE(r.is_error()) << command << ": " << r.error;
  }
  // The other imported battle, whose row was not changed, must open as well and show its own
  // damage.
  EXPECT_EQ(answer("battle_detail", "88846021570415095")["battle"]["damage"], 5402);
}

}  // namespace
}  // namespace vantrel::testing
