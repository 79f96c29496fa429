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
  // - 0.9.15 results leave damage from allies out of damageReceived, while the health drops
  //   hold it: there every vehicle's drops are at least its damage received, and the surplus of
  //   the battle is the damage its players dealt to allies (tdamageDealt).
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
    std::int64_t surplus = 0, team_damage = 0;
    for (auto it = results["vehicles"].begin(); it != results["vehicles"].end(); ++it) {
      const Json list = it.value().is_array() ? it.value() : Json::array({it.value()});
      std::int64_t hits = 0, pens = 0;
      for (const Json& e : list) {
        hits += hits_of(e);
        pens += pens_of(e);
        team_damage += e.value("tdamageDealt", std::int64_t{0});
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
      if (received <= 0) {
        if (!received_leaves_out_allies) {
          EXPECT_EQ(drops, 0) << arena << " vehicle " << vehicle;
        }
        surplus += drops;
        continue;
      }
      ++damaged;
      // The recording player's vehicle is always in view: its drops are all there (in 0.9.15
      // with the damage from allies, as below).
      if (list[0].value("accountDBID", std::int64_t{0}) == owner && !received_leaves_out_allies) {
        EXPECT_EQ(drops, received) << arena << " own vehicle " << vehicle;
      }
      if (unseen_survivors.count({arena, vehicle}) != 0) {
        EXPECT_LT(drops, received) << arena << " vehicle " << vehicle;
        EXPECT_GT(list.back().value("health", 0), 0) << arena << " vehicle " << vehicle;
      } else if (received_leaves_out_allies) {
        EXPECT_GE(drops, received) << arena << " vehicle " << vehicle;
        surplus += drops - received;
      } else {
        EXPECT_EQ(drops, received) << arena << " vehicle " << vehicle;
      }
    }
    EXPECT_GT(damaged, 10) << arena;
    if (received_leaves_out_allies) {
      EXPECT_GT(team_damage, 0) << arena;  // both 0.9.15 battles have damage between allies
      EXPECT_EQ(surplus, team_damage) << arena;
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
