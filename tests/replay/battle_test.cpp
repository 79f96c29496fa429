// Building the battle record from the JSON blocks: entry checks, value readings, player, tank
// and detail rows, platoon and credits, identity, event naming and personal totals.
#include <gtest/gtest.h>

#include <functional>

#include "core/replay/battle.h"

namespace vantrel::replay {
namespace {

// Tests of build_battle run on small hand-written JSON blocks. meta() and results() parse a fresh
// pair of baseline blocks on each call, so a test can edit its copy freely; build() wraps the
// results as the second block, checks that a battle came out and hands back the record for field
// checks. Refusals and the no-results outcome bypass build() and call build_battle directly. The
// value readers and naming helpers behind the record are also called on their own. The event cases
// go through the whole path, each one changing one or both blocks before the build.
const std::string kWt = "Waffentr\xC3\xA4ger";

// playerVehicle has two hyphens on purpose: the record's tag is expected as "ussr:R1-x", so only
// the first one becomes a colon. The vehicles object gives the tags of the other rows, found by
// vehicle id.
Json meta() {
  return Json::parse(R"({"mapName":"05_Prohorovka","mapDisplayName":"Prokhorovka","gameplayID":"ctf",
    "clientVersionFromExe":"1.24.1.0","playerName":"me","playerVehicle":"ussr-R1-x",
    "dateTime":"05.03.2024 21:07:09","vehicles":{"11":{"vehicleType":"ussr:R1"},"22":{"vehicleType":"germany:G1"}}})");
}

// A results object: the user (account 7, vehicle 11, team 1) and one enemy.
Json results() {
  // The same quantity has different values in different places, so a check shows which source was
  // read: the user's damage is 1200 under personal but 300 + 450 = 750 under vehicles, and
  // maxHealth is 1500 against 900. The arena id is the largest unsigned 64-bit number, too big for
  // a signed one.
  return Json::parse(R"J({
    "arenaUniqueID": 18446744073709551615,
    "common": {"arenaCreateTime": 1700000000, "duration": 300, "winnerTeam": 1, "bonusType": 1,
               "finishReason": 2, "teamHealth": {"1": 15000, "2": 14000}},
    "personal": {"avatar": {"squadBonusInfo": {"size": 1}},
                 "5137": {"accountDBID": 7, "team": 1, "damageDealt": 1200, "health": 0, "maxHealth": 1500,
                          "credits": 12000, "factualCredits": 15000, "autoRepairCost": 3000,
                          "autoLoadCost": [1200, 5], "autoEquipCost": [0, 0, 0],
                          "details": {"(22, 54289)": {"damageDealt": 300, "crits": 5},
                                      "( 33 ,1)": 7, "(0, 1)": {}, "avatar": {}}}},
    "players": {"7": {"realName": "", "name": "me", "clanAbbrev": "CLN", "prebattleID": 0},
                "8": {"realName": "foe", "prebattleID": 0}},
    "vehicles": {"11": [{"accountDBID": 7, "team": 1, "typeCompDescr": 5137, "damageDealt": 300, "health": 5},
                        {"accountDBID": 7, "team": 1, "damageDealt": 450, "health": 0, "maxHealth": 900,
                         "deathReason": 2.5, "killerID": 22}],
                 "22": [{"accountDBID": 8, "team": 2, "health": 120, "deathReason": 0}]}
  })J");
}

// A failed build is reported here and gives a default record, so the caller's checks still run and
// nothing reads the value of a failed result.
db::BattleRecord build(const Json& res, const Json& m = meta()) {
  auto r = build_battle({m, Json::array({res})});
  EXPECT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_TRUE(r.ok() && r->has_value());
  return r.ok() && r->has_value() ? **r : db::BattleRecord{};
}

// Separates the three outcomes: no results (success without a value), an error with its exact
// text, and a record.
TEST(BuildBattle, EntryChecks) {
  // The meta block alone is a battle without results, which is a success holding no value and not
  // an error.
  EXPECT_FALSE(build_battle({meta()})->has_value());
  struct Case {
    Json block1;
    std::string error;
  } cases[] = {
      {Json::object(), "result block not array"},
      {Json::array(), "empty result"},
      {Json::array({5}), "no personal"},
      {Json::array({Json::object()}), "no personal"},
      {Json::parse(R"([{"personal":"text"}])"), "no personal"},
      {Json::parse(R"([{"personal":{"avatar":{}}}])"), "no personal tank"},
      {Json::parse(R"([{"personal":{}}])"), "no personal tank"},
  };
  // ASSERT_FALSE ends the test before error() could be asked of a successful result.
  for (const auto& c : cases) {
    auto r = build_battle({meta(), c.block1});
    ASSERT_FALSE(r.ok()) << c.block1;
    EXPECT_EQ(r.error().message(), c.error) << c.block1;
  }
  // A key that only begins with "avatar" is a tank entry; "10001" sorts before "9001".
  auto r = build_battle({meta(), Json::parse(R"([{"personal":{"avatar":{},"avatars":{"accountDBID":3}}}])")});
  // Had the entry been taken for the avatar one, the build would have stopped with "no personal
  // tank".
  ASSERT_TRUE(r.ok() && r->has_value());
  EXPECT_EQ((*r)->account_id, 3);
  r = build_battle({meta(), Json::parse(R"([{"personal":{"9001":{"accountDBID":1},"10001":{"accountDBID":2}}}])")});
  // Keys compare as text, so '1' comes before '9' whatever the size of the number. The first tank
  // entry supplies the account, and with no typeCompDescr in it the tank id comes from its key.
  EXPECT_EQ((*r)->account_id, 2);
  EXPECT_EQ((*r)->tank_id, 10001);
}

// lenient_int turns whatever it finds into some number, with 0 for what it can't read. exact_int
// accepts only a whole number that fits in 64 signed bits and gives nullopt otherwise, so its
// callers can tell a missing value from a real 0.
TEST(ValueReadings, LenientExactAndKeys) {
  const Json v = Json::parse(R"({"a":123.9,"b":-2.5,"c":"123","d":true,"e":18446744073709551615,"f":-5,
                                 "g":1e300,"h":-1e300,"i":null,"j":[1],"k":false})");
  // Fractions are cut toward zero: 123.9 gives 123 and -2.5 gives -2, not -3.
  EXPECT_EQ(lenient_int(v, "a"), 123);
  EXPECT_EQ(lenient_int(v, "b"), -2);
  EXPECT_EQ(lenient_int(v, "c"), 0);
  EXPECT_EQ(lenient_int(v, "d"), 1);
  // Values out of range stop at the nearest limit; a plain cast of this one would turn it into -1.
  EXPECT_EQ(lenient_int(v, "e"), INT64_MAX);
  EXPECT_EQ(lenient_int(v, "g"), INT64_MAX);
  EXPECT_EQ(lenient_int(v, "h"), INT64_MIN);
  EXPECT_EQ(lenient_int(v, "i"), 0);
  EXPECT_EQ(lenient_int(v, "j"), 0);
  EXPECT_EQ(lenient_int(v, "missing"), 0);
  EXPECT_EQ(lenient_int(Json(5), "a"), 0);  // not an object
  EXPECT_EQ(exact_int(v, "f"), -5);
  EXPECT_EQ(exact_int(v, "a"), std::nullopt);
  // The same value that lenient_int clamps is refused here, as is a boolean.
  EXPECT_EQ(exact_int(v, "e"), std::nullopt);
  EXPECT_EQ(exact_int(v, "k"), std::nullopt);
  EXPECT_EQ(text_or_empty(v, "c"), "123");
  EXPECT_EQ(text_or_empty(v, "a"), "");
  // A key is one optional sign followed by digits to its end. Anything else gives 0, and so does a
  // number too large for 64 bits: unlike lenient_int, there is no clamping.
  struct Key {
    std::string text;
    std::int64_t want;
  } keys[] = {{"42", 42}, {"+42", 42}, {"-42", -42}, {"", 0}, {"+", 0}, {"-", 0}, {" 42", 0},
              {"4 2", 0}, {"99999999999999999999", 0}, {"+-4", 0}, {"-+4", 0}, {"9223372036854775807", INT64_MAX}};
  for (const auto& k : keys) EXPECT_EQ(id_from_key(k.text), k.want) << k.text;
}

// An entry under vehicles may hold several elements, one for each tank the player used. Damage is
// added up over them, while the state at the end of the battle comes from the last one.
TEST(BuildBattle, PlayerRows) {
  db::BattleRecord b = build(results());
  ASSERT_EQ(b.players.size(), 2u);
  const db::BattlePlayerRow& me = b.players[0];
  EXPECT_EQ(me.vehicle_id, 11);
  EXPECT_EQ(me.name, "me");  // empty realName falls back to name
  EXPECT_EQ(me.clan, "CLN");
  EXPECT_EQ(me.tank_tag, "ussr:R1");
  EXPECT_EQ(me.tank_id, 5137);
  // 300 from the first element plus 450 from the second.
  EXPECT_EQ(me.damage, 750);
  EXPECT_EQ(me.tanks_used, 2);
  EXPECT_EQ(me.max_health, 900);  // last element only
  EXPECT_EQ(me.killer_id, 22);
  // 2.5 is not a whole number, so the reason counts as unknown, -1. It can't be 0, because 0 is a
  // real reason, as the enemy's row shows.
  EXPECT_EQ(me.death_reason, -1);
  EXPECT_FALSE(me.survived);
  // The first tank ended with health 5 and the second with 0, which makes one death.
  EXPECT_EQ(me.deaths, 1);
  const db::BattlePlayerRow& foe = b.players[1];
  EXPECT_EQ(foe.name, "foe");
  EXPECT_EQ(foe.team, 2);
  EXPECT_EQ(foe.death_reason, 0);
  EXPECT_TRUE(foe.survived);
  EXPECT_EQ(foe.deaths, 0);
  // Two elements of the user's entry give two tank rows.
  ASSERT_EQ(b.tanks.size(), 2u);
  // Each row keeps its own element's damage, not the player's total of 750.
  EXPECT_EQ(b.tanks[0].damage, 300);
  EXPECT_EQ(b.tanks[0].deaths, 0);
  EXPECT_EQ(b.tanks[1].deaths, 1);

  Json res = results();
  // Odd shapes of an entry: a bare object counts like an array of one, while the empty array and
  // the number give no row. Five entries therefore leave three players, in key order "1", "2",
  // "x".
  res["vehicles"] = Json::parse(R"({"1":[{"accountDBID":9}],"2":{"accountDBID":10,"deathCount":0},"3":[],"4":5,
    "x":[{"accountDBID":11},{"deathCount":2,"health":50}]})");
  b = build(res);
  ASSERT_EQ(b.players.size(), 3u);
  EXPECT_EQ(b.players[0].tanks_used, 1);
  EXPECT_EQ(b.players[0].deaths, 1);  // no health: destroyed
  EXPECT_EQ(b.players[0].name, "");   // not in the players object
  // This entry has no health either, which alone would count as destroyed; the explicit 0 wins.
  EXPECT_EQ(b.players[1].deaths, 0);  // deathCount given
  // The key "x" is not a number, so the id is 0, but the row is kept.
  EXPECT_EQ(b.players[2].vehicle_id, 0);
  // The first element lacks health as well, yet the total is 2: the given deathCount stands and no
  // further death is added for that element.
  EXPECT_EQ(b.players[2].deaths, 2);
  // Survival and deaths are separate readings: the last element has health 50, so the player
  // survived despite two deaths.
  EXPECT_TRUE(b.players[2].survived);
}

// When the user's vehicle entry has a single element, tank rows are made from the personal entries
// instead, provided there is more than one tank there.
TEST(BuildBattle, TankRowsFromPersonalEntries) {
  Json res = results();
  // Cuts the entry down to its first element, so that it no longer yields two tank rows itself.
  res["vehicles"]["11"] = Json::array({res["vehicles"]["11"][0]});
  res["personal"]["6001"] = {{"damageDealt", 800}, {"typeCompDescr", 6001}, {"deathCount", 1}, {"credits", 6000}};
  db::BattleRecord b = build(res);
  // 1200 from "5137" plus 800 from "6001"; the credits below add up the same way, 12000 + 6000.
  EXPECT_EQ(b.damage, 2000);
  ASSERT_EQ(b.tanks.size(), 2u);
  EXPECT_EQ(b.tanks[0].damage, 1200);  // "5137" sorts before "6001"
  EXPECT_EQ(b.tanks[1].damage, 800);
  EXPECT_EQ(b.tanks[1].deaths, 1);
  EXPECT_EQ(b.credits_gross, 18000);
  res["personal"].erase("6001");
  // With one personal tank and one vehicle element the battle has no tank rows: its totals already
  // describe that tank.
  EXPECT_TRUE(build(res).tanks.empty());
}

// The vehicle id is the number before the comma in a key such as "(22, 54289)", with spaces around
// it ignored. Keys without a usable id, here "(0, 1)" and "avatar", give no row.
TEST(BuildBattle, DetailRows) {
  db::BattleRecord b = build(results());
  std::vector<std::pair<std::int64_t, std::int64_t>> got;
  // Packs two fields into one number to keep the comparison short: 300 damage and 5 crits become
  // 5300.
  for (const auto& d : b.details) got.emplace_back(d.vehicle_id, d.dealt + 1000 * d.crits);
  // 33 comes first because its key has a space after the bracket, and a space sorts before a
  // digit. Its value is the number 7 and not an object, so the row is kept with zeros.
  EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, std::int64_t>>{{33, 0}, {22, 5300}}));
}

TEST(BuildBattle, PlatoonOutcomeAndCredits) {
  db::BattleRecord b = build(results());
  EXPECT_EQ(b.team, 1);
  EXPECT_EQ(b.result, "win");
  EXPECT_EQ(b.team_health, 15000);
  EXPECT_EQ(b.enemy_health, 14000);
  EXPECT_EQ(b.credits_gross, 12000);
  // The costs are 3000 for repair and 1200 for loading. Only the first number of autoLoadCost is
  // in credits here; the 5 after it is not subtracted.
  EXPECT_EQ(b.credits_net, 12000 - 4200);
  EXPECT_EQ(b.platoon_id, 0);
  EXPECT_EQ(b.platoon_size, 1);

  Json res = results();
  // With credits at 0 the gross amount falls back to factualCredits, 15000.
  res["personal"]["5137"]["credits"] = 0;
  // 1200.5 is not a whole number and counts as no cost, so the net is 15000 - 3000 = 12000.
  res["personal"]["5137"]["autoLoadCost"] = {1200.5, 5};
  // Team 0 as the winner means that neither side won.
  res["common"]["winnerTeam"] = 0;
  res["players"]["7"]["prebattleID"] = 5;
  res["players"]["8"]["prebattleID"] = 5;  // same id, other team: not a platoon mate
  res["personal"]["avatar"]["squadBonusInfo"]["size"] = 5;
  b = build(res);
  EXPECT_EQ(b.credits_gross, 15000);
  EXPECT_EQ(b.credits_net, 12000);
  EXPECT_EQ(b.result, "draw");
  EXPECT_EQ(b.platoon_id, 5);
  EXPECT_EQ(b.platoon_size, 3);  // the squad size is capped at 3
}

TEST(BuildBattle, IdentityFields) {
  db::BattleRecord b = build(results());
  // The id is kept as text, so a value above the signed 64-bit range arrives unchanged.
  EXPECT_EQ(b.arena_id, "18446744073709551615");
  EXPECT_EQ(b.ts, 1700000000);
  EXPECT_EQ(b.map_name, "05_Prohorovka");
  EXPECT_EQ(b.map_display, "Prokhorovka");
  EXPECT_EQ(b.gameplay, "ctf");
  EXPECT_EQ(b.client_version, "1.24.1.0");
  EXPECT_EQ(b.tank_tag, "ussr:R1-x");
  EXPECT_EQ(b.tank_id, 5137);
  EXPECT_EQ(b.finish_reason, 2);
  EXPECT_EQ(b.duration, 300);

  // Text is taken as it stands and whole numbers from 0 up are written in decimal. A negative
  // number, a fraction or a boolean gives empty text, which the replay parse refuses as "no arena
  // id".
  struct Id {
    Json value;
    std::string want;
  } ids[] = {{Json("abc"), "abc"}, {Json(-5), ""}, {Json(1.5), ""}, {Json(true), ""}, {Json(0), "0"}};
  for (const auto& c : ids) {
    Json res = results();
    res["arenaUniqueID"] = c.value;
    EXPECT_EQ(build(res).arena_id, c.want) << c.value;
  }

  // A creation time that reads as nonzero wins, so true counts as 1. With 0, text or no value, the
  // meta block's dateTime is read as day.month.year in UTC. Text in another layout, or a date that
  // doesn't exist such as 31 February, gives 0 and is not rolled over into March.
  struct Ts {
    Json created;
    std::string date_time;
    std::int64_t want;
  } times[] = {{Json(true), "05.03.2024 21:07:09", 1},
               {Json(0), "05.03.2024 21:07:09", 1709672829},
               {Json("1700000000"), "05.03.2024 21:07:09", 1709672829},
               {Json(), "2024.03.05 21:07:09", 0},
               {Json(), "05-03-2024 21:07:09", 0},
               {Json(), "31.02.2024 21:07:09", 0},
               {Json(), "", 0}};
  for (const auto& c : times) {
    Json res = results();
    // A null in the table stands for a missing key, so the key is removed instead of being set to
    // null.
    if (c.created.is_null()) {
      res["common"].erase("arenaCreateTime");
    } else {
      res["common"]["arenaCreateTime"] = c.created;
    }
    Json m = meta();
    m["dateTime"] = c.date_time;
    EXPECT_EQ(build(res, m).ts, c.want) << c.created << " " << c.date_time;
  }

  Json res = results();
  // The key "tank" holds no number, so the id can only come from typeCompDescr. The next case is
  // the reverse: an empty entry whose key "+42" is the one source.
  res["personal"] = {{"tank", {{"typeCompDescr", 99}}}};
  EXPECT_EQ(build(res).tank_id, 99);
  res["personal"] = {{"+42", Json::object()}};
  EXPECT_EQ(build(res).tank_id, 42);
}

TEST(BuildBattle, PersonalTotals) {
  Json res = results();
  // This reference is used again for the second build, so neither personal nor its "5137" entry
  // may be replaced in between.
  auto& tank = res["personal"]["5137"];
  // Only the boolean true marks first blood; the number 1 does not.
  tank["isFirstBlood"] = 1;
  tank["hw_phase"] = 4;
  tank["hw_phases_count"] = 7;
  tank["A_PHASE"] = 2;
  tank["x_phase"] = 2.5;
  // bots is counted by its members when it is an object; the array in the second half counts as 0.
  res["common"]["bots"] = {{"1", 1}, {"2", 2}};
  // playerRank reaches fl_rank under bonus type 27, even when written as 27.0. Under 26 the same
  // rank of 12 leaves it at 0.
  res["common"]["bonusType"] = 27.0;
  res["personal"]["avatar"]["playerRank"] = 12;
  db::BattleRecord b = build(res);
  EXPECT_FALSE(b.first_blood);
  EXPECT_FALSE(b.survived);
  EXPECT_EQ(b.max_health, 1500);
  EXPECT_EQ(b.phase_reached, 4);
  EXPECT_EQ(b.phases_total, 7);
  EXPECT_EQ(b.bots, 2);
  EXPECT_EQ(b.fl_rank, 12);

  tank["isFirstBlood"] = true;
  tank["health"] = 1;
  res["common"]["bots"] = Json::array({1, 2});
  res["common"]["bonusType"] = 26;
  b = build(res);
  EXPECT_TRUE(b.first_blood);
  EXPECT_TRUE(b.survived);
  EXPECT_EQ(b.bots, 0);
  EXPECT_EQ(b.fl_rank, 0);
}

// Signed overflow is undefined behaviour in C++, so sums over values from a file have to wrap in a
// defined way.
TEST(BuildBattle, SumsOfHostileValuesDoNotOverflow) {
  Json res = results();
  res["personal"]["6001"] = {{"damageDealt", INT64_MAX}, {"autoRepairCost", INT64_MIN}};
  res["personal"]["5137"]["damageDealt"] = INT64_MAX;
  res["personal"]["5137"]["team"] = INT64_MIN;
  db::BattleRecord b = build(res);  // wraps instead of overflowing; a sanitizer build checks this
  // Twice INT64_MAX is 2^64 - 2, which wraps to -2 in 64 bits.
  EXPECT_EQ(b.damage, -2);
}

// One row of the table: an edit of the two baseline blocks and the event name expected from them,
// empty when no event should be recognised.
struct EventCase {
  const char* what;
  std::function<void(Json& meta, Json& res)> change;
  std::string want;
};

TEST(EventNaming, ClueTable) {
  // Names that depend on a season take the date from the arena's creation time, so the cases set
  // it there. The baseline's own time falls in November 2023.
  auto date = [](Json& res, std::int64_t ts) { res["common"]["arenaCreateTime"] = ts; };
  // Midnight UTC of each named day. The two June values are one day apart, to pin the last day of
  // the Last Stand period.
  constexpr std::int64_t k2025_10_15 = 1760486400, k2025_12_15 = 1765756800, k2026_05_01 = 1777593600,
                         k2026_06_15 = 1781481600, k2026_06_16 = 1781568000, k2024_09_15 = 1726358400;
  // Neighbouring rows differ in one clue, to show what decides the name. A halloween_ key matches
  // in either case but needs something after the underscore. Off season, the map can still pick
  // the name: "a_br_b" gives "Babylon". Where one map name carries both clues, Halloween is tested
  // before Last Stand.
  std::vector<EventCase> cases = {
      {"ordinary battle", [](Json&, Json&) {}, ""},
      {"halloween key in season", [&](Json&, Json& r) { r["personal"]["5137"]["Halloween_x"] = 1; date(r, k2025_10_15); },
       "Babylon: Forbidden Zone"},
      {"halloween key off season, _br_ map", [&](Json& m, Json& r) { r["personal"]["5137"]["halloween_x"] = 1; m["mapName"] = "a_br_b"; date(r, k2025_12_15); },
       "Babylon"},
      {"halloween key off season", [&](Json&, Json& r) { r["personal"]["5137"]["halloween_x"] = 1; date(r, k2025_12_15); },
       "Halloween event"},
      {"bare halloween key", [&](Json&, Json& r) { r["personal"]["5137"]["halloween"] = 1; date(r, k2025_10_15); }, ""},
      {"_HW map", [&](Json& m, Json&) { m["mapName"] = "x_HW"; }, "Halloween event"},
      {"halloween beats last stand", [&](Json& m, Json&) { m["mapName"] = "x_hw_ls"; }, "Halloween event"},
      {"LS_ key first day", [&](Json&, Json& r) { r["personal"]["5137"]["LS_a"] = 1; date(r, k2026_05_01); }, "Last Stand: Invasion"},
      {"LS_ key last day", [&](Json&, Json& r) { r["personal"]["5137"]["LS_a"] = 1; date(r, k2026_06_15); }, "Last Stand: Invasion"},
      {"LS_ key after", [&](Json&, Json& r) { r["personal"]["5137"]["LS_a"] = 1; date(r, k2026_06_16); }, "Last Stand"},
      {"arcade slug", [&](Json& m, Json& r) {
         r["personal"]["avatar"]["funEventID"] = 4;
         // The name comes from the last part of the page address, with the closing slash ignored.
         // "arcade-cabinet-march-2025" leaves just the word "Cabinet", which follows the fixed
         // "Arcade Cabinet: ".
         m["serverSettings"]["fun_random_config"]["events"]["4"]["infoPageUrl"] = "https://x/arcade-cabinet-march-2025/";
       }, "Arcade Cabinet: Cabinet"},
      {"fun event without page", [&](Json& m, Json& r) {
         r["personal"]["avatar"]["funEventID"] = 4;
         // "development" is not accepted as an event's name, so the numbered fallback is used.
         m["serverSettings"]["fun_random_config"]["events"]["4"]["eventName"] = "development";
       }, "Fun event 4"},
      {"fun event name", [&](Json& m, Json& r) {
         r["personal"]["avatar"]["funEventID"] = 4;
         m["serverSettings"]["fun_random_config"]["events"]["4"]["eventName"] = "Big Fun";
       }, "Big Fun"},
      {"fun event slug words", [&](Json& m, Json& r) {
         r["personal"]["avatar"]["funEventID"] = -3;
         // Both sources are present and the page address wins over eventName. The event is looked
         // up under the id written as text, minus sign included.
         m["serverSettings"]["fun_random_config"]["events"]["-3"] = {{"infoPageUrl", "x/Winter-Brawl"}, {"eventName", "y"}};
       }, "Winter Brawl"},
      {"fun event id with a fraction", [&](Json&, Json& r) { r["personal"]["avatar"]["funEventID"] = 12.0; }, ""},
      {"negative fun event id", [&](Json&, Json& r) { r["personal"]["avatar"]["funEventID"] = -3; }, "Fun event -3"},
      {"white tiger in bonus type 26", [&](Json& m, Json& r) { r["common"]["bonusType"] = 26; m["playerVehicle"] = "germany-White_Tiger"; },
       kWt},
      {"white tiger in season", [&](Json& m, Json& r) { r["common"]["bonusType"] = 26; m["playerVehicle"] = "g-x_wt"; date(r, k2024_09_15); },
       "Waffentr\xC3\xA4ger: Reckoning"},
      {"white tiger in a meta vehicle", [&](Json& m, Json& r) { r["common"]["bonusType"] = 200; m["vehicles"]["99"]["vehicleType"] = "g:a_wt_b"; },
       kWt},
      {"white tiger in random", [&](Json& m, Json&) { m["playerVehicle"] = "germany-White_Tiger"; }, ""},
      {"team sizes 1 and 4 in bonus type 22", [&](Json&, Json& r) {
         r["common"]["bonusType"] = 22;
         // The baseline has one player on each team, so three more on team 2 make 1 against 4.
         // That split is the clue, as no vehicle here has a matching tag.
         for (int i = 0; i < 3; ++i) r["vehicles"][std::to_string(40 + i)] = Json::array({{{"accountDBID", 50 + i}, {"team", 2}}});
       }, kWt},
      {"team sizes 2 and 4 in bonus type 22", [&](Json&, Json& r) {
         r["common"]["bonusType"] = 22;
         // The first added player joins team 1 and the other three team 2, giving 2 against 4,
         // which is not the expected split.
         for (int i = 0; i < 4; ++i) r["vehicles"][std::to_string(40 + i)] = Json::array({{{"accountDBID", 50 + i}, {"team", i ? 2 : 1}}});
       }, ""},
  };
  for (const auto& c : cases) {
    // Fresh blocks for every case, so that no edit carries over into the next.
    Json m = meta(), res = results();
    c.change(m, res);
    EXPECT_EQ(build(res, m).event, c.want) << c.what;
  }
}

// The naming helpers on inputs that the table above does not isolate.
TEST(EventNaming, Helpers) {
  EXPECT_EQ(title_words("arcade-cabinet-march-2025"), (std::vector<std::string>{"Cabinet"}));
  // Empty pieces between hyphens produce no words.
  EXPECT_EQ(title_words("--a--b-"), (std::vector<std::string>{"A", "B"}));
  // The tag needs the underscore before "wt", in either case; the letters alone are not enough.
  EXPECT_TRUE(is_waffentrager_tag("_WT"));
  EXPECT_FALSE(is_waffentrager_tag("wt"));
  EXPECT_EQ(calendar_event_name("maneuvers", "2025-03-09"), "Maneuvers March 2025");
  // Without a date there is no month to name, so the result is nullopt and not a partial name.
  EXPECT_EQ(calendar_event_name("maneuvers", ""), std::nullopt);
  // The pair is the phase reached and the number of phases. The total is accepted under the
  // _phasesCount spelling as well as _phases_count, and -1 is passed through unchanged.
  EXPECT_EQ(phase_counters(Json::parse(R"({"A_PHASE":2,"b_phase":3,"c_phasesCount":-1})")),
            (std::pair<std::int64_t, std::int64_t>{3, -1}));
}

}  // namespace
}  // namespace vantrel::replay
