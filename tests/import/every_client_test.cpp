// The seven real replays of clients 0.9.15 to 1.24 imported together: what the pass stores for
// each matches the battle results (hits, penetrations, health drops), the left-early battle keeps
// its players and its tank, a team-wide prebattle group is no platoon, and the pages name the
// user as the settings do.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>

#include "app/app.h"
#include "core/replay/container.h"
#include "tests/app/helpers.h"
#include "tests/import/fixture.h"
#include "tests/support/replay_writer.h"

namespace vantrel::testing {
namespace {

constexpr const char* kSlough = "12800558785333598";
constexpr const char* kMannerheim = "53267650937985";
constexpr const char* kLakeville = "62481897320198675";
constexpr const char* kProhorovka = "75988117895137455";  // 1.24, bonus type 13

class EveryClient : public ImportFixture {
 protected:
  bool have_all() const { return have_real() && !older_replays_dir().empty(); }

  // Copies the seven files into the replays folder; answers the paths of the ones with results.
  std::vector<fs::path> copy_all() {
    std::vector<fs::path> files;
    for (const fs::path& from : {real_replays_dir(), older_replays_dir()}) {
      for (const auto& e : fs::directory_iterator(from)) {
        if (e.path().extension() != ".wotreplay") continue;
        fs::copy_file(e.path(), replays / e.path().filename());
        files.push_back(replays / e.path().filename());
      }
    }
    return files;
  }

  // The results' figure of one vehicle entry list (respawn modes give several entries).
  static std::int64_t hits_of(const Json& entry) {
    if (entry.contains("directEnemyHits")) return entry["directEnemyHits"].get<std::int64_t>();
    return entry.value("directHits", std::int64_t{0}) - entry.value("directTeamHits", std::int64_t{0});
  }
  static std::int64_t pens_of(const Json& entry) {
    if (entry.contains("piercingEnemyHits")) return entry["piercingEnemyHits"].get<std::int64_t>();
    return entry.value("piercings", std::int64_t{0});
  }
};

TEST_F(EveryClient, EachBattleAgreesWithItsResults) {
  if (!have_all()) GTEST_SKIP() << "the real replay files are not here";
  const std::vector<fs::path> files = copy_all();
  ASSERT_EQ(files.size(), 7u);
  vantrel::import::ImportSummary s = scan();
  EXPECT_EQ(s.failed, 0u) << (s.errors.empty() ? "" : s.errors[0]);
  EXPECT_EQ(count("SELECT count(*) FROM battles"), 7);

  // The recording player's own figures of the older clients, from the README of those files.
  struct Own {
    const char* arena;
    std::int64_t hits, pens, damage_received;
  };
  for (const Own& o : {Own{kSlough, 21, 18, 1030}, Own{kMannerheim, 13, 8, 655}, Own{kLakeville, 4, 2, 1400}}) {
    auto b = row("SELECT hits, pens, damage_received FROM battles WHERE arena_id=?1", {o.arena});
    ASSERT_TRUE(b) << o.arena;
    EXPECT_EQ(b->i64(0), o.hits) << o.arena;
    EXPECT_EQ(b->i64(1), o.pens) << o.arena;
    EXPECT_EQ(b->i64(2), o.damage_received) << o.arena;
  }

  // Every vehicle row of every battle with results: hits and pens as the results give them, and
  // health drops that add up to the damage it received. The stream shows a vehicle's health while
  // the recorder has it in view, as it comes into view, and its death wherever it happens. Two
  // kinds of vehicle differ, for reasons the files themselves give:
  // - 0.9.15 results leave damage from allies out of damageReceived (the personal entry's
  //   per-enemy details add up to it), while the health drops hold it: a vehicle that an ally
  //   damaged has drops of its damage received plus that ally's tdamageDealt, one ally each
  //   here. The recording player of the Mannerheim Line battle is one: 680 of health lost, 655
  //   of it from two enemies, and the last 25 from the E-25 of its own team that destroyed it
  //   (its killerID, with tkills 1).
  // - A vehicle that survived damage taken out of view and never came into view again: no
  //   packet shows its health after it was last seen, so its drops stay short.
  const std::set<std::pair<std::string, std::int64_t>> unseen_survivors = {
      {kLakeville, 19784875},          // last seen at 1086 of 1700, ends at 188
      {"36643412784517925", 9383736},  // 1.16: left view at full health (550), ends at 307
  };
  int checked_battles = 0;
  for (const fs::path& path : files) {
    auto container = replay::read_replay_container(read_file(path));
    ASSERT_TRUE(container.ok()) << path;
    if (container->blocks.size() < 2) continue;  // left before the end
    const Json& results = container->blocks[1][0];
    const std::string arena = std::to_string(results["arenaUniqueID"].get<std::uint64_t>());
    const bool received_leaves_out_allies = container->blocks[0].value("clientVersionFromExe", "") == "0, 9, 15, 0";
    ++checked_battles;
    std::int64_t owner = 0;
    for (auto it = results["personal"].begin(); it != results["personal"].end(); ++it) {
      if (it.key() != "avatar") owner = it.value().value("accountDBID", std::int64_t{0});
    }
    int damaged = 0;
    // The damage each ally dealt to his own team, and the surplus of each vehicle's drops over
    // its damage received: the same amounts, vehicle by vehicle.
    std::multiset<std::int64_t> team_damage, surplus;
    for (auto it = results["vehicles"].begin(); it != results["vehicles"].end(); ++it) {
      const Json list = it.value().is_array() ? it.value() : Json::array({it.value()});
      std::int64_t hits = 0, pens = 0;
      for (const Json& e : list) {
        hits += hits_of(e);
        pens += pens_of(e);
        if (const std::int64_t t = e.value("tdamageDealt", std::int64_t{0}); t > 0) team_damage.insert(t);
      }
      const std::int64_t vehicle = std::stoll(it.key());
      auto p = row("SELECT hits, pens, damage_received FROM battle_players WHERE arena_id=?1 AND vehicle_id=?2",
                   {arena, vehicle});
      ASSERT_TRUE(p) << arena << " vehicle " << vehicle;
      EXPECT_EQ(p->i64(0), hits) << arena << " vehicle " << vehicle;
      EXPECT_EQ(p->i64(1), pens) << arena << " vehicle " << vehicle;
      const std::int64_t received = p->i64(2);
      const std::int64_t drops =
          count("SELECT COALESCE(sum(amount),0) FROM events WHERE arena_id=?1 AND vehicle_id=?2 AND kind='hit'",
                {arena, vehicle});
      if (received > 0) ++damaged;
      // The recording player's vehicle is always in view: its drops are all there.
      const bool own = list[0].value("accountDBID", std::int64_t{0}) == owner;
      if (unseen_survivors.count({arena, vehicle}) != 0) {
        EXPECT_FALSE(own);
        EXPECT_LT(drops, received) << arena << " vehicle " << vehicle;
        EXPECT_GT(list.back().value("health", 0), 0) << arena << " vehicle " << vehicle;
      } else if (received_leaves_out_allies && drops != received) {
        EXPECT_GT(drops, received) << arena << " vehicle " << vehicle;
        surplus.insert(drops - received);
      } else {
        EXPECT_EQ(drops, received) << arena << (own ? " own" : "") << " vehicle " << vehicle;
      }
      if (own && arena == kMannerheim) {
        // 655 received from enemies, then destroyed by an ally for the last 25.
        EXPECT_EQ(received, 655);
        EXPECT_EQ(drops, 680);
        const Json& killer = results["vehicles"][std::to_string(list[0].value("killerID", std::int64_t{0}))];
        const Json k = killer.is_array() ? killer[0] : killer;
        EXPECT_EQ(k.value("team", 0), list[0].value("team", -1));
        EXPECT_EQ(k.value("tdamageDealt", 0), drops - received);
        std::int64_t from_enemies = 0;
        for (auto p = results["personal"].begin(); p != results["personal"].end(); ++p) {
          if (p.key() == "avatar") continue;
          for (const auto& d : p.value().value("details", Json::object()))
            from_enemies += d.value("damageReceived", std::int64_t{0});
        }
        EXPECT_EQ(from_enemies, received);
      }
    }
    EXPECT_GT(damaged, 10) << arena;
    if (received_leaves_out_allies) {
      EXPECT_FALSE(team_damage.empty()) << arena;  // both 0.9.15 battles have damage between allies
      EXPECT_EQ(surplus, team_damage) << arena;
    } else {
      EXPECT_TRUE(surplus.empty()) << arena;
    }
  }
  EXPECT_EQ(checked_battles, 6);

  // The battle left before its end keeps its 30 players, each under an account of his own, and
  // its own tank.
  auto left = row("SELECT arena_id, tank_tag FROM battles WHERE arena_id LIKE 'left-%'");
  ASSERT_TRUE(left);
  const std::string left_arena = left->text(0);
  EXPECT_EQ(left->text(1), "ussr:R149_Object_268_4");
  EXPECT_EQ(count("SELECT count(*) FROM battle_players WHERE arena_id=?1", {left_arena}), 30);
  EXPECT_EQ(count("SELECT count(DISTINCT account_id) FROM battle_players WHERE arena_id=?1", {left_arena}), 30);
  EXPECT_EQ(count("SELECT count(*) FROM battle_players WHERE arena_id=?1 AND account_id > 0", {left_arena}), 1);
  EXPECT_EQ(count("SELECT count(*) FROM battle_players WHERE arena_id=?1 AND name <> ''", {left_arena}), 30);

  // The whole team of the bonus-type-13 battle shares one prebattle id: no platoon.
  auto prohorovka = row("SELECT platoon_id, platoon_size FROM battles WHERE arena_id=?1", {kProhorovka});
  ASSERT_TRUE(prohorovka);
  EXPECT_EQ(prohorovka->i64(0), 0);
  EXPECT_EQ(prohorovka->i64(1), 1);

  // The overview names the account the settings name.
  app::App app;
  register_bare_state(app, db_path, 1);
  auto settings = call_json(app, "get_settings", "{}");
  ASSERT_FALSE(settings.is_error()) << settings.error;
  auto overview = call_json(app, "overview", R"({"filter":{}})");
  ASSERT_FALSE(overview.is_error()) << overview.error;
  const Json account = Json::parse(settings.json)["account"];
  const Json o = Json::parse(overview.json);
  ASSERT_TRUE(account.is_object());
  EXPECT_EQ(o["account_id"], account["id"]);
  EXPECT_EQ(o["player_name"], account["name"]);
}

// With the account that recorded the two 0.9.15 battles chosen, the pages count those two alone:
// the other five recorders' battles show only when the filter's `clan` asks. Choosing another
// account marks the battles again; the left-early battle alone has no damage to average.
TEST_F(EveryClient, OnlyTheChosenAccountsBattlesAreTheUsers) {
  if (!have_all()) GTEST_SKIP() << "the real replay files are not here";
  copy_all();
  import::ImportSummary s = scan();
  ASSERT_EQ(s.failed, 0u);
  EXPECT_EQ(count("SELECT count(*) FROM battles WHERE COALESCE(clan_import,0)=0"), 7);  // no account known yet
  const std::int64_t peter = count("SELECT account_id FROM battles WHERE arena_id=?1", {kSlough});

  app::App app;
  register_bare_state(app, db_path, 1);
  auto overview = [&](const char* filter) {
    auto o = call_json(app, "overview", std::string(R"({"filter":)") + filter + "}");
    EXPECT_FALSE(o.is_error()) << o.error;
    return o.is_error() ? Json() : Json::parse(o.json);
  };
  auto choose = [&](std::int64_t account) {
    auto saved = call_json(app, "save_settings", Json{{"values", {{"account_id", std::to_string(account)}}}}.dump());
    ASSERT_FALSE(saved.is_error()) << saved.error;
  };
  choose(peter);
  Json o = overview("{}");
  EXPECT_EQ(o["stats"]["battles"], 2) << o["stats"].dump();
  EXPECT_EQ(o["stats"]["damage"], (3857 + 885) / 2.0);
  EXPECT_EQ(o["account_id"], peter);
  EXPECT_EQ(overview(R"({"clan":true})")["stats"]["battles"], 7);

  // A scan after the choice keeps the marks, and a new account's battles are marked at once.
  s = scan();
  EXPECT_EQ(count("SELECT count(*) FROM battles WHERE COALESCE(clan_import,0)=0"), 2);

  choose(kJondey);
  o = overview("{}");
  EXPECT_EQ(o["stats"]["battles"], 1) << o["stats"].dump();
  EXPECT_TRUE(o["stats"]["damage"].is_null()) << o["stats"].dump();  // left early: no damage known
  EXPECT_TRUE(o["stats"]["winrate"].is_null()) << o["stats"].dump();
}

TEST_F(EveryClient, TwoLeftEarlyBattlesOfDifferentTanksStayTwoTanks) {
  if (!have_real()) GTEST_SKIP() << "the real replay files are not here";
  copy_real(kLeftEarlyReplay);
  // A second replay left before its end, of another tank the tanks list does not know either.
  Json meta = {{"playerID", 502045368},
               {"playerName", "Jondey"},
               {"dateTime", "07.11.2022 20:00:00"},
               {"battleType", 1},
               {"mapName", "05_prohorovka"},
               {"playerVehicle", "poland-Pl21_CS_63"},
               {"vehicles",
                {{"11", {{"vehicleType", "poland:Pl21_CS_63"}, {"name", "Jondey"}, {"team", 1}}},
                 {"12", {{"vehicleType", "germany:G04_PzVI_Tiger_I"}, {"name", "Foe"}, {"team", 2}}}}}};
  write_file(replays / "20221107_2000_poland-Pl21_CS_63_05_prohorovka.wotreplay",
             replay_file(std::vector<Json>{meta}, ""));
  vantrel::import::ImportSummary s = scan();
  ASSERT_EQ(s.unfinished, 2u);

  app::App app;
  register_bare_state(app, db_path, 1);
  auto page = call_json(app, "tanks", R"({"filter":{}})");
  ASSERT_FALSE(page.is_error()) << page.error;
  const Json tanks = Json::parse(page.json)["tanks"];
  ASSERT_EQ(tanks.size(), 2u) << tanks.dump();
  std::set<std::string> names;
  for (const Json& t : tanks) {
    names.insert(t["name"].get<std::string>());
    EXPECT_EQ(t["stats"]["battles"], 1) << t.dump();
  }
  EXPECT_EQ(names.size(), 2u);
}

}  // namespace
}  // namespace vantrel::testing
