// Fixtures of the statistics page tests: in-memory battle rows, a database with the full schema
// whose battles are inserted with plain SQL so that a test stores exactly what it needs, and a
// battle source that keeps one snapshot of it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "app/app.h"
#include "core/db/connection.h"
#include "core/db/database.h"
#include "core/db/loader.h"
#include "core/db/snapshot.h"
#include "tests/app/helpers.h"
#include "tests/support/local_time.h"
#include "tests/support/temp_dir.h"

namespace vantrel::testing {

// One snapshot for a whole comparison, taken on first use, as the application's slot keeps one per
// stamp.
class OneSnapshot : public db::BattleSource {
 public:
  // Once a snapshot is kept, conn is no longer looked at: rows added after the first successful
  // call do not show up, even when another connection is passed. A test must therefore store its
  // battles first.
  Result<db::BattleSnapshotHandle> snapshot(db::Connection& conn) override {
    if (!kept_) {
      // The loader gets the real time in whole seconds since the epoch, so whatever it derives
      // from that depends on when the test runs.
      const auto now =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
      VT_TRY(kept_, db::load_battle_snapshot(conn, now.count()));
    }
    return kept_;
  }

 private:
  db::BattleSnapshotHandle kept_;
};

// Fields not set here keep the defaults of BattleRow. Life time equals duration, so the row
// describes a player who lived through a battle of 60 seconds.
inline db::BattleRow row(std::string result, std::int64_t damage = 0) {
  db::BattleRow r;
  r.result = std::move(result);
  r.damage = damage;
  r.survived = true;
  r.duration = 60;
  r.life_time = 60;
  return r;
}

struct StoredBattle {
  // Has no default: StatsDb::battle finds its row again by this id, so each battle needs its own.
  std::string arena_id;
  std::int64_t ts = 1700000000;
  std::int64_t duration = 300;
  std::string result = "win";
  std::int64_t tank_id = 1;
  std::string map_name = "02_malinovka";
  std::int64_t damage = 1000;
  std::int64_t assist = 0;  // stored as radio assistance
  std::int64_t xp = 900;
  std::int64_t spotted = 1;
  std::int64_t kills = 1;
  std::int64_t shots = 8;
  std::int64_t hits = 7;
  std::int64_t damage_received = 500;
  std::int64_t survived = 1;
  std::int64_t life_time = 250;
  std::int64_t account_id = 500;
  std::string player_name = "Me";
  // The optional fields start without a value, which is not the same as a stored 0; a test sets
  // the ones it is about.
  std::optional<std::int64_t> sniper_damage;
  std::optional<std::int64_t> damage_unseen;
  std::optional<std::int64_t> first_blood;
  std::optional<std::int64_t> bounces;
  std::optional<std::int64_t> stuns;
  std::optional<std::int64_t> free_xp;
  std::optional<std::int64_t> bonds;
  // Written by a second statement after the row is in.
  std::int64_t team = 1;
  std::int64_t bonus_type = 1;
  std::string map_display = "Malinovka";
  std::int64_t platoon_id = 0;
  std::int64_t platoon_size = 1;
  std::int64_t marks_on_gun = 0;
  std::int64_t moving_avg_damage = 0;
  std::optional<std::string> event;
  std::optional<std::string> difficulty;
  std::int64_t phase_reached = 0;
  std::int64_t phases_total = 0;
  std::optional<std::int64_t> fl_rank;
  std::string tank_tag = "ussr:R04_T-34";
  std::int64_t has_telemetry = 0;
};


// One row of battle_players.
struct StoredPlayer {
  // Has to repeat the arena_id of a stored battle for the two rows to belong together. The
  // defaults of account, tank and result figures such as damage and xp match those of
  // StoredBattle.
  std::string arena_id;
  std::int64_t account_id = 500;
  std::int64_t vehicle_id = 1;
  std::optional<std::string> name = "Me";
  std::optional<std::string> clan = "";
  std::int64_t team = 1;
  std::int64_t prebattle_id = 0;
  std::int64_t tank_id = 1;
  std::optional<std::string> tank_tag = "ussr:R04_T-34";
  std::int64_t damage = 1000;
  std::int64_t kills = 1;
  std::int64_t spotted = 1;
  std::int64_t assist = 0;
  std::int64_t blocked = 0;
  std::int64_t xp = 900;
  std::int64_t dropped_cap = 0;
  std::int64_t shots = 8;
  std::int64_t hits = 7;
  std::int64_t pens = 5;
  std::int64_t damage_received = 500;
  std::int64_t life_time = 250;
  std::int64_t survived = 1;
  std::int64_t max_health = 1000;
  std::optional<std::int64_t> deaths = 0;
  std::optional<std::int64_t> tanks_used = 1;
};

class StatsDb {
 public:
  // Reads dir_, so dir_ has to be declared before path_: members are initialised in the order of
  // declaration, not in that of this list.
  StatsDb() : path_(dir_ / "vantrel.db") {
    auto c = db::open_database(path_.string());
    // A constructor cannot use ASSERT_TRUE, which returns from the function, so a failed open is
    // thrown instead.
    if (!c.ok()) throw std::runtime_error(c.error().to_string());
    conn_ = std::move(c).value();
  }
  db::Connection& conn() { return *conn_; }
  const std::filesystem::path& path() const { return path_; }

  void battle(const StoredBattle& b) {
    // Twenty-five values come from the battle; the rest are fixed for now. Those with a field in
    // StoredBattle, such as team, platoon and tank_tag, get their real value from the update
    // below, while gameplay stays 'ctf' and pens stays 0.
    auto r = conn_->execute(
        "INSERT INTO battles(arena_id,ts,duration,map_name,map_display,gameplay,bonus_type,team,result,tank_id,"
        "tank_tag,account_id,player_name,damage,assist_radio,assist_track,assist_stun,blocked,spotted,kills,"
        "dropped_cap,shots,hits,pens,damage_received,xp,base_xp,credits_net,survived,life_time,mastery,marks_on_gun,"
        "moving_avg_damage,platoon_id,platoon_size,has_telemetry,clan_import,sniper_damage,damage_unseen,first_blood,"
        "bounces,stuns,free_xp,bonds) "
        "VALUES(?1,?2,?3,?4,'Malinovka','ctf',1,1,?5,?6,'ussr:R04_T-34',?7,?8,?9,?10,0,0,0,?11,?12,0,?13,?14,0,?15,"
        "?16,0,0,?17,?18,0,0,0,0,1,0,0,?19,?20,?21,?22,?23,?24,?25)",
        {b.arena_id, b.ts, b.duration, b.map_name, b.result, b.tank_id, b.account_id, b.player_name, b.damage, b.assist,
         b.spotted, b.kills, b.shots, b.hits, b.damage_received, b.xp, b.survived, b.life_time, b.sniper_damage,
         b.damage_unseen, b.first_blood, b.bounces, b.stuns, b.free_xp, b.bonds});
    // Returns on failure, so the update does not run without its row.
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    // Matches on arena_id alone: where the table takes a second battle with the same id, this
    // would overwrite these columns in both rows.
    auto more = conn_->execute(
        "UPDATE battles SET team=?2,bonus_type=?3,map_display=?4,platoon_id=?5,platoon_size=?6,marks_on_gun=?7,"
        "moving_avg_damage=?8,event=?9,difficulty=?10,phase_reached=?11,phases_total=?12,fl_rank=?13,tank_tag=?14,"
        "has_telemetry=?15 WHERE arena_id=?1",
        {b.arena_id, b.team, b.bonus_type, b.map_display, b.platoon_id, b.platoon_size, b.marks_on_gun,
         b.moving_avg_damage, b.event, b.difficulty, b.phase_reached, b.phases_total, b.fl_rank, b.tank_tag,
         b.has_telemetry});
    ASSERT_TRUE(more.ok()) << more.error().to_string();
  }
  void setting(const std::string& key, const std::string& value) {
    // Replaces an earlier value of the key, so a test can change a setting midway.
    auto r = conn_->execute("INSERT OR REPLACE INTO settings(key,value) VALUES(?1,?2)", {key, value});
    ASSERT_TRUE(r.ok()) << r.error().to_string();
  }
  void player(const StoredPlayer& p) {
    // The 25 parameters are in the order of the column list, and the braces below must keep it.
    // Many neighbours are integers, so two swapped values would be stored without an error.
    auto r = conn_->execute(
        "INSERT INTO battle_players(arena_id,account_id,vehicle_id,name,clan,team,prebattle_id,tank_id,tank_tag,damage,"
        "kills,spotted,assist,blocked,xp,dropped_cap,shots,hits,pens,damage_received,life_time,survived,max_health,"
        "deaths,tanks_used) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21,?22,?23,"
        "?24,?25)",
        {p.arena_id, p.account_id, p.vehicle_id, p.name, p.clan, p.team, p.prebattle_id, p.tank_id, p.tank_tag, p.damage,
         p.kills, p.spotted, p.assist, p.blocked, p.xp, p.dropped_cap, p.shots, p.hits, p.pens, p.damage_received,
         p.life_time, p.survived, p.max_health, p.deaths, p.tanks_used});
    ASSERT_TRUE(r.ok()) << r.error().to_string();
  }
  // A row of events: `kind` "hit" (the vehicle lost `amount`) or "death".
  void event(const std::string& arena_id, db::Value vehicle_id, const std::string& kind, db::Value t,
             db::Value amount, db::Value x = nullptr, db::Value z = nullptr) {
    // The db::Value parameters let a test store a null or a value of another type in those
    // columns; x and z are null unless given.
    auto r = conn_->execute("INSERT INTO events(arena_id,vehicle_id,kind,t,amount,x,z) VALUES(?1,?2,?3,?4,?5,?6,?7)",
                            {arena_id, vehicle_id, kind, t, amount, x, z});
    ASSERT_TRUE(r.ok()) << r.error().to_string();
  }
  // A row of shots with the given time, attacker, target and damage (the other columns small fixed values).
  void shot(const std::string& arena_id, double t, std::int64_t attacker, std::int64_t target, std::int64_t damage) {
    // The fixed columns differ from each other, from 1, 2, 3 up to the end point 40, 50, 60, so a
    // reader that mixes up two of them gives a visibly wrong result.
    auto r = conn_->execute(
        "INSERT INTO shots(arena_id,t,attacker,target,component,effect,shell,caliber,damage,sx,sy,sz,ex,ey,ez) "
        "VALUES(?1,?2,?3,?4,1,2,3,85.0,?5,10,20,30,40,50,60)",
        {arena_id, t, attacker, target, damage});
    ASSERT_TRUE(r.ok()) << r.error().to_string();
  }
  // Any other statement a test needs.
  void sql(const std::string& statement, const db::Params& params = {}) {
    // Runs through execute with optional bound values and, like the other helpers, fails the test
    // when the statement does.
    auto r = conn_->execute(statement, params);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
  }
  void tank(std::int64_t id, const std::string& name, std::int64_t tier, const std::string& type) {
    // Has no column list, so the values must follow the column order of tanks. One name serves
    // twice: "T-34" is stored as "T-34 full" and as "T-34".
    auto r = conn_->execute("INSERT OR REPLACE INTO tanks VALUES(?1,?2,?3,?4,?5,'ussr',0,?6,'')",
                            {id, name + " full", name, tier, type, "tag" + std::to_string(id)});
    ASSERT_TRUE(r.ok()) << r.error().to_string();
  }
  void expected(std::int64_t id, double def, double frag, double spot, double dmg, double wr) {
    auto r = conn_->execute("INSERT OR REPLACE INTO wn8_exp VALUES(?1,?2,?3,?4,?5,?6)", {id, def, frag, spot, dmg, wr});
    ASSERT_TRUE(r.ok()) << r.error().to_string();
  }

 private:
  // The order of these three matters at the end as well: destruction runs backwards, so the
  // connection is closed before the temporary folder goes.
  TempDir dir_;
  std::filesystem::path path_;
  std::unique_ptr<db::Connection> conn_;
};

// A test that calls page commands on a StatsDb through a bare application state with one read
// connection; an error reply comes back as {"error": message}.
class PageTest : public ::testing::Test {
 protected:
  Json invoke(const std::string& command, const std::string& args) {
    // The application is built on the first call and reused by later ones, so a test can fill the
    // store beforehand and whatever state the application holds lasts from one call to the next.
    if (!app) {
      app = std::make_unique<app::App>();
      register_bare_state(*app, store.path(), 1);
    }
    auto reply = call_json(*app, command, args);
    // Checked before parsing, since an error reply carries its message in error rather than in
    // json.
    if (reply.is_error()) return Json{{"error", reply.error}};
    return Json::parse(reply.json);
  }
  // Ends the application while the store and its folder still exist. The member order below does
  // the same when a derived fixture replaces this method.
  void TearDown() override { app.reset(); }

  StatsDb store;
  std::unique_ptr<app::App> app;
};

}  // namespace vantrel::testing
