// The battle planner's data and player strength: the maps, tanks and clan of one database built
// for every case, the strength figures, a query interrupted part-way, damaged game data and clan
// answers, the three commands on a fresh home and in-process (arguments and the view cache), and
// both answers on the real replay files.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/state.h"
#include "core/coaching/planner.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/db/wn8.h"
#include "tests/support/invoke.h"
#include "tests/support/real_import.h"
#include "tests/support/stats_fixture.h"
#include "tests/support/temp_dir.h"

namespace vantrel::coaching::planner_testing {
namespace {

namespace fs = std::filesystem;

// The data folder of the game lists (APPDATA/Vantrel/game) in a folder of the test's own.
class GameDataFolder {
 public:
  // APPDATA is set for the whole process, so only one folder may be alive at a time; the
  // destructor removes the variable rather than restoring an earlier value.
  GameDataFolder() { ::setenv("APPDATA", dir_.str().c_str(), 1); }
  ~GameDataFolder() { ::unsetenv("APPDATA"); }
  // Nothing is written before this call, so a test that never calls it runs without a specs.json.
  void specs(const std::string& text) { testing::write_file(dir_.path() / "Vantrel" / "game" / "specs.json", text); }

 private:
  testing::TempDir dir_;
};

// The defaults describe a battle that counts for the map list: telemetry present, no bots, bonus
// type 1. A test changes one of them to get a battle that must be left out. The mode and the bots
// are set by an UPDATE, which needs the row to exist first.
void store_battle(testing::StatsDb& store, const std::string& arena, const std::string& map,
                  const std::string& gameplay, std::int64_t telemetry = 1, std::int64_t bots = 0,
                  std::int64_t bonus_type = 1, std::int64_t tank_id = 1) {
  testing::StoredBattle b;
  b.arena_id = arena;
  b.map_name = map;
  b.map_display = "Display " + map;
  b.has_telemetry = telemetry;
  b.bonus_type = bonus_type;
  b.tank_id = tank_id;
  store.battle(b);
  store.sql("UPDATE battles SET gameplay=?2, bots=?3 WHERE arena_id=?1", {arena, gameplay, bots});
}

// The account number doubles as the vehicle number, so different accounts in one arena also get
// different vehicles.
void store_player(testing::StatsDb& store, const std::string& arena, std::int64_t account, const std::string& name,
                  std::int64_t tank_id, std::int64_t damage) {
  testing::StoredPlayer p;
  p.arena_id = arena;
  p.account_id = account;
  p.vehicle_id = account;
  p.name = name;
  p.tank_id = tank_id;
  p.damage = damage;
  store.player(p);
}

// A stored clan answer `age_s` seconds old.
void store_clan(testing::StatsDb& store, const std::string& text, std::int64_t age_s = 0) {
  // REPLACE keeps a single row under the key, so a test can call this in a loop and only the last
  // text remains.
  store.sql("INSERT OR REPLACE INTO cache(key,ts,value) VALUES('wg:clan',?1,?2)",
            {static_cast<std::int64_t>(std::time(nullptr)) - age_s, text});
}

// A failed build is reported here and answered with a null value, so the caller's own comparisons
// still run and fail.
Json data_of(db::Connection& conn) {
  auto data = build_planner_data(conn);
  EXPECT_TRUE(data.ok()) << data.error().to_string();
  return data.ok() ? *data : Json();
}

TEST(PlannerData, AnEmptyDatabaseHasNoMapsTanksOrClan) {
  GameDataFolder game;
  testing::StatsDb store;
  EXPECT_EQ(data_of(store.conn()).dump(), R"({"clan":null,"maps":[],"tanks":[]})");
}

// Every case of the maps and tanks in one database.
TEST(PlannerData, ListsTheMapsByModeAndTheTanksSeenByTierThenName) {
  GameDataFolder game;
  // One case for each kind of entry: 10 is complete, 20 lacks dpm, 60 has hp as text, 61 is no
  // object, 70 has a null dpm and 62 a boolean one. Only a JSON number becomes a figure; anything
  // else is listed as null without spoiling the other figure of the same tank.
  game.specs(R"({"10":{"hp":1500,"dpm":2100.5},"20":{"hp":900},"60":{"hp":"800","dpm":1000},"61":5,
                 "70":{"hp":2000.25,"dpm":null},"62":{"dpm":true}})");
  testing::StatsDb store;
  // Two modes of one map, the second less played; battles that do not count.
  for (const char* arena : {"1", "2", "3"}) store_battle(store, arena, "01_karelia", "ctf");
  store_battle(store, "4", "01_karelia", "assault");
  // Each of these three battles breaks one condition only: telemetry, bots or bonus type. As
  // 02_malinovka has no other battle, it would show up in the list if any one condition were
  // dropped.
  store_battle(store, "5", "02_malinovka", "ctf", /*telemetry=*/0);
  store_battle(store, "6", "02_malinovka", "ctf", 1, /*bots=*/3);
  store_battle(store, "7", "02_malinovka", "ctf", 1, 0, /*bonus_type=*/27);
  // A NULL bot count has to pass as no bots: the expected list still holds the assault row with 1
  // battle. A plain bots=0 comparison would lose it.
  store.sql("UPDATE battles SET bots=NULL WHERE arena_id='4'");
  // A row whose mode is no text is left out.
  store_battle(store, "8", "03_campinovka", "ctf");
  store.sql("UPDATE battles SET gameplay=NULL WHERE arena_id='8'");

  store.tank(10, "Mine", 6, "mediumTank");
  store.tank(20, "Theirs", 6, "heavyTank");
  // Tier 0 and an empty class each keep a tank out of the list. The empty name of tank 60 does
  // not.
  store.tank(40, "Tier nought", 0, "lightTank");
  store.tank(50, "No class", 5, "");
  store.tank(60, "", 5, "AT-SPG");
  store.tank(61, "abc", 5, "SPG");
  store.tank(62, "Abc", 5, "lightTank");
  store.tank(70, "zzz", 8, "heavyTank");
  store.tank(99, "Never driven", 10, "heavyTank");
  // The user drove 10 only; 20, 30 (not in the tanks table), 40, 50, 60, 61, 62 and 70 others.
  std::int64_t account = 600;
  // Tank 20 is stored twice but must be listed once. Every row gets an account of its own, and the
  // ids are not in order, so the expected order cannot come from the order of insertion.
  for (std::int64_t tank : {10, 20, 30, 40, 50, 61, 62, 60, 70, 20}) store_player(store, "1", account++, "p", tank, 1);
  // These rows put numeric text, plain text, NULL, a fraction and a blob into tank_id. None of
  // them may add an entry to the list or fail the call.
  store.sql("INSERT INTO battle_players(arena_id,account_id,name,tank_id) VALUES('2',700,'q','70')");
  store.sql("INSERT INTO battle_players(arena_id,account_id,name,tank_id) VALUES('2',701,'q','seventy')");
  store.sql(
      "INSERT INTO battle_players(arena_id,account_id,name,tank_id) VALUES('2',702,'q',NULL),('2',703,'q',20.5),"
      "('2',704,'q',x'3130')");

  const Json data = data_of(store.conn());
  // One entry per map and mode, the more played first: ctf with 3 battles precedes assault with 1,
  // although assault sorts first by name.
  EXPECT_EQ(data["maps"], Json::parse(R"([
      {"battles":3,"gameplay":"ctf","map":"01_karelia","name":"Display 01_karelia"},
      {"battles":1,"gameplay":"assault","map":"01_karelia","name":"Display 01_karelia"}])"));
  // Tiers go down from 8 to 5, and names within a tier sort by their bytes: "" before "Abc" before
  // "abc", so 62 precedes 61. Comparing parsed JSON treats 1500 and 1500.0 as equal, which is why
  // the written text is checked separately below.
  EXPECT_EQ(data["tanks"], Json::parse(R"([
      {"dpm":null,"hp":2000.25,"name":"zzz","nation":"ussr","tank_id":70,"tier":8,"type":"heavyTank"},
      {"dpm":2100.5,"hp":1500.0,"name":"Mine","nation":"ussr","tank_id":10,"tier":6,"type":"mediumTank"},
      {"dpm":null,"hp":900.0,"name":"Theirs","nation":"ussr","tank_id":20,"tier":6,"type":"heavyTank"},
      {"dpm":1000.0,"hp":null,"name":"","nation":"ussr","tank_id":60,"tier":5,"type":"AT-SPG"},
      {"dpm":null,"hp":null,"name":"Abc","nation":"ussr","tank_id":62,"tier":5,"type":"lightTank"},
      {"dpm":null,"hp":null,"name":"abc","nation":"ussr","tank_id":61,"tier":5,"type":"SPG"}])"));
  // Whole numbers are written as floating-point numbers.
  EXPECT_NE(data["tanks"].dump().find(R"("hp":1500.0)"), std::string::npos);
  EXPECT_TRUE(data["clan"].is_null());
}

TEST(PlannerData, WithoutTheGameDataEveryTankIsListedWithoutFigures) {
  GameDataFolder game;
  testing::StatsDb store;
  store.tank(10, "Mine", 6, "mediumTank");
  store_battle(store, "1", "01_karelia", "ctf");
  store_player(store, "1", 600, "p", 10, 1);
  for (const char* specs : {"", "[1,2]", "{\"10\":", "not json"}) {
    SCOPED_TRACE(specs);
    // The empty entry writes nothing and has to stay first: it is the pass without any file, and
    // every later pass leaves one behind.
    if (*specs) game.specs(specs);
    const Json tanks = data_of(store.conn())["tanks"];
    ASSERT_EQ(tanks.size(), 1u);
    EXPECT_TRUE(tanks[0]["hp"].is_null());
    EXPECT_TRUE(tanks[0]["dpm"].is_null());
  }
}

TEST(PlannerData, TheClanIsTakenFromTheCachedAnswerOfAnyAge) {
  GameDataFolder game;
  // Only the tag and the members' names are taken over; role and emblem vanish. A member without a
  // usable name becomes null, so four members stay four entries. Members that are no array become
  // null, and a tag keeps its JSON type, as the 7 shows. Text that parses but is no object still
  // gives both keys with null, while text that does not parse makes the whole clan null. The
  // second case is about six years old, so no expiry may apply.
  const struct {
    const char* text;
    std::int64_t age_s;
    const char* clan;
  } cases[] = {
      {R"({"tag":"ABC","members":[{"name":"one","role":"x"},{"id":2},"three",{"name":null}],"emblem":"e"})", 0,
       R"({"members":["one",null,null,null],"tag":"ABC"})"},
      {R"({"tag":"OLD","members":[{"name":"long ago"}]})", 6 * 365 * 86400, R"({"members":["long ago"],"tag":"OLD"})"},
      {R"([{"tag":"ABC"}])", 0, R"({"members":null,"tag":null})"},
      {R"({"members":{"name":"x"},"tag":7})", 0, R"({"members":null,"tag":7})"},
      {R"({"members":[]})", 0, R"({"members":[],"tag":null})"},
      {R"({"tag":"ABC","members":)", 0, "null"},
      {"", 0, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new database for each case keeps an earlier clan row from answering for a later one.
    testing::StatsDb store;
    store_clan(store, c.text, c.age_s);
    EXPECT_EQ(data_of(store.conn())["clan"].dump(), c.clan);
  }
}

// Damaged game data and clan answers: every truncation and some bit flips of good texts.
TEST(PlannerData, DamagedGameDataAndClanAnswersAreAnsweredNeverFailed) {
  GameDataFolder game;
  testing::StatsDb store;
  store.tank(10, "Mine", 6, "mediumTank");
  store.tank(20, "Theirs", 7, "heavyTank");
  store_battle(store, "1", "01_karelia", "ctf");
  store_player(store, "1", 600, "p", 10, 1);
  store_player(store, "1", 601, "q", 20, 1);
  const std::string specs = R"({"10":{"hp":1500,"dpm":2100.5,"name":"Mine"},"20":{"hp":[1,{"a":"\u00e9"}],"dpm":3}})";
  const std::string clan = R"({"tag":"ABC","members":[{"name":"one","account_id":5},{"name":"tw\u00f6"},{}]})";
  std::vector<std::string> damaged;
  for (const std::string& good : {specs, clan}) {
    // The lengths run from 0 to one less than the full text, so the empty text is included and the
    // undamaged one is not.
    for (std::size_t n = 0; n < good.size(); ++n) damaged.push_back(good.substr(0, n));
    // The fixed seed makes each run produce the same texts, so a failure can be repeated. The
    // generator starts afresh for each of the two good texts.
    std::mt19937 random(7);
    for (int k = 0; k < 120; ++k) {
      std::string flipped = good;
      const std::size_t at = random() % flipped.size();
      // Exactly one bit changes. If it is the top bit of an ASCII byte, the text is no longer
      // valid UTF-8, and such bytes must not reach the written answer; the strict dump at the end
      // of the loop would throw on them.
      flipped[at] = static_cast<char>(flipped[at] ^ (1 << (random() % 8)));
      damaged.push_back(std::move(flipped));
    }
  }
  // Guards the loops above: the flips give 2 × 120 = 240 texts, so more than 60 truncations must
  // be there as well.
  ASSERT_GT(damaged.size(), 300u);
  for (const std::string& text : damaged) {
    SCOPED_TRACE(text);
    // Each text is used in both places, so damaged clan text is also read as game data and the
    // other way round.
    game.specs(text);
    store_clan(store, text);
    auto data = build_planner_data(store.conn());
    ASSERT_TRUE(data.ok()) << data.error().to_string();
    // The tank list comes from the database. Damaged game data may change or clear the figures but
    // never removes a tank.
    ASSERT_EQ((*data)["tanks"].size(), 2u);
    for (const Json& tank : (*data)["tanks"]) {
      EXPECT_TRUE(tank["hp"].is_null() || tank["hp"].is_number_float());
      EXPECT_TRUE(tank["dpm"].is_null() || tank["dpm"].is_number_float());
    }
    const Json& c = (*data)["clan"];
    ASSERT_TRUE(c.is_null() || (c.is_object() && c.size() == 2u)) << c;
    // The written answer is valid JSON whatever bytes the texts held.
    EXPECT_NO_THROW((void)data->dump(-1, ' ', false, Json::error_handler_t::strict));
  }
}

TEST(PlannerData, AnOlderFileGetsThePlayerIndexes) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "vantrel.db").string();
  {
    auto conn = db::open_database(path);
    ASSERT_TRUE(conn.ok());
    // Dropping both indexes makes the file look like one from before they existed. The block
    // closes this connection, so the indexes can only come back through the second open_database.
    ASSERT_TRUE((*conn)->exec_batch("DROP INDEX bp_name; DROP INDEX bp_tank;").ok());
  }
  auto conn = db::open_database(path);
  ASSERT_TRUE(conn.ok());
  auto plan = (*conn)->query(
      "EXPLAIN QUERY PLAN SELECT tank_id, damage FROM battle_players WHERE name=?1 COLLATE NOCASE", {"x"});
  ASSERT_TRUE(plan.ok());
  ASSERT_FALSE(plan->empty());
  // Column 3 of EXPLAIN QUERY PLAN is the readable detail. A covering index means that the table
  // itself is not read, so bp_name has to hold tank_id and damage besides the name, and the name
  // under NOCASE, or SQLite could not use it for this comparison.
  EXPECT_NE(plan->back().text(3).find("COVERING INDEX bp_name"), std::string::npos) << plan->back().text(3);
  auto tanks = (*conn)->query("EXPLAIN QUERY PLAN SELECT min(tank_id) FROM battle_players WHERE tank_id > 5");
  ASSERT_TRUE(tanks.ok());
  ASSERT_FALSE(tanks->empty());
  // With a lower bound, min(tank_id) can be found by one seek to the next larger id in bp_tank,
  // without scanning the players.
  EXPECT_NE(tanks->back().text(3).find("COVERING INDEX bp_tank"), std::string::npos) << tanks->back().text(3);
}

// Strength: the user's rows and other players' rows in tanks with and without expected values.
class PlannerStrength : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears whatever expected values the database starts with, so that only tanks 1 and 2 have
    // any and tanks 3 and 4 have none.
    store.sql("DELETE FROM wn8_exp");
    // The fifth argument is the expected damage, 50 for tank 1 and 150 for tank 2. They differ so
    // that a ratio of sums and a mean of ratios give different figures.
    store.expected(1, 1, 1, 1, 50, 50);
    store.expected(2, 1, 1, 1, 150, 50);
    store_battle(store, "1", "01_karelia", "ctf");
    // No telemetry and bonus type 27 would keep this battle off the map list. Strength has no such
    // condition: the row of Abc in it counts, which makes 2 battles.
    store_battle(store, "2", "01_karelia", "ctf", 0, 0, 27);
    store_player(store, "1", 600, "Abc", 1, 100);
    store_player(store, "2", 600, "Abc", 2, 100);
    store_player(store, "1", 601, "Plain", 3, 400);  // a tank without expected values
    store_player(store, "2", 601, "Plain", 4, 400);
    store_player(store, "1", 602, "Mixed", 1, 25);
    store_player(store, "2", 602, "Mixed", 3, 1000);
    // This row and the next two must not count: damage as text, a fractional tank id and NULL
    // damage. Mixed is left with 25 damage against 50 expected, which is 50 % from 1 battle.
    store.sql("INSERT INTO battle_players(arena_id,account_id,name,tank_id,damage) VALUES('3',602,'Mixed',1,'lots')");
    store.sql("INSERT INTO battle_players(arena_id,account_id,name,tank_id,damage) VALUES('4',602,'Mixed',1.5,10)");
    store.sql("INSERT INTO battle_players(arena_id,account_id,name,tank_id,damage) VALUES('5',602,'Mixed',1,NULL)");
  }
  Json strength(const std::vector<std::string>& names) {
    auto s = planner_strength_of(store.conn(), names);
    EXPECT_TRUE(s.ok()) << s.error().to_string();
    return s.ok() ? *s : Json();
  }
  testing::StatsDb store;
};

TEST_F(PlannerStrength, IsTheRatioOfSummedDamageToSummedExpectedDamage) {
  // Every spelling asked for becomes a key of its own with the same figure, and an exact repeat
  // collapses into one key: four names give three keys. A name with no countable row is still
  // answered, with 0 battles and a null figure.
  const struct {
    std::vector<std::string> names;
    const char* answer;
  } cases[] = {
      {{}, "{}"},
      {{"nobody"}, R"({"nobody":{"battles":0,"damage_vs_expected":null}})"},
      // 100 + 100 against 50 + 150, not the mean of 200 % and 66.7 %.
      {{"Abc"}, R"({"Abc":{"battles":2,"damage_vs_expected":100.0}})"},
      {{"Abc", "abc", "ABC", "Abc"},
       R"({"ABC":{"battles":2,"damage_vs_expected":100.0},"Abc":{"battles":2,"damage_vs_expected":100.0},)"
       R"("abc":{"battles":2,"damage_vs_expected":100.0}})"},
      {{"Plain"}, R"({"Plain":{"battles":0,"damage_vs_expected":null}})"},
      // Only the row in a tank with expected values and integer damage counts.
      {{"Mixed"}, R"({"Mixed":{"battles":1,"damage_vs_expected":50.0}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(strength(c.names).dump(), c.answer);
  }
  // Case is ignored for A to Z only.
  store_player(store, "1", 603, "\xc3\x89t\xc3\xa9", 1, 50);
  // The accented capital in the stored name does not match its small form, so this spelling finds
  // no row. The next one differs only in T against t and finds it.
  EXPECT_EQ(strength({"\xc3\xa9t\xc3\xa9"}).dump(),
            "{\"\xc3\xa9t\xc3\xa9\":{\"battles\":0,\"damage_vs_expected\":null}}");
  EXPECT_EQ(strength({"\xc3\x89T\xc3\xa9"})["\xc3\x89T\xc3\xa9"]["battles"], 1);
  // Without any expected values every name gives 0 and null.
  store.sql("DELETE FROM wn8_exp");
  EXPECT_EQ(strength({"Abc"}).dump(), R"({"Abc":{"battles":0,"damage_vs_expected":null}})");
}

TEST_F(PlannerStrength, ATableThatCannotBeReadFailsTheCall) {
  store.sql("ALTER TABLE wn8_exp RENAME TO wn8_gone");
  // The call fails even with no names to look up, so the expected values are read whatever the
  // list holds. An early return for an empty list would break this.
  auto s = planner_strength_of(store.conn(), {});
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message().find("wn8_exp"), std::string::npos) << s.error().message();
}

// Interrupts the statement whose text holds `needle` after it has run `steps` machine steps.
class Interrupter {
 public:
  // The interval of 1 has SQLite call tick about once per machine instruction. A connection has a
  // single progress handler, so two of these on one connection would displace each other. The
  // handler keeps a pointer to this object, which is why copying is ruled out.
  Interrupter(sqlite3* db, std::string needle, int steps) : db_(db), needle_(std::move(needle)), left_(steps) {
    sqlite3_progress_handler(db_, 1, &Interrupter::tick, this);
  }
  // Removes the handler before the object goes away; otherwise the next query on the connection
  // would call tick with a dangling pointer.
  ~Interrupter() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
  Interrupter(const Interrupter&) = delete;
  Interrupter& operator=(const Interrupter&) = delete;
  bool fired() const { return left_ <= 0; }

 private:
  static int tick(void* self) {
    auto* me = static_cast<Interrupter*>(self);
    for (sqlite3_stmt* s = sqlite3_next_stmt(me->db_, nullptr); s; s = sqlite3_next_stmt(me->db_, s)) {
      // Only a statement that is being stepped and holds the needle uses up the count, so other
      // queries of the same command run freely. A non-zero return makes SQLite stop with an
      // interrupt error. The count stays at or below 0 afterwards, so a second try of the same
      // statement is stopped too.
      if (sqlite3_stmt_busy(s) && std::strstr(sqlite3_sql(s), me->needle_.c_str())) return --me->left_ <= 0 ? 1 : 0;
    }
    return 0;
  }
  sqlite3* db_;
  std::string needle_;
  int left_;
};

class PlannerCommands : public testing::PageTest {
 protected:
  // Tells how often the command was really worked out; an unchanged number after a call means that
  // the answer came from the cache. This helper and those below need the state that a first invoke
  // opens, and they read it under the cache's own lock.
  std::uint64_t computed(const std::string& command) {
    app::AppState* state = app::lookup_app_state(*app);
    std::lock_guard lock(state->view_cache.lock);
    return state->view_cache.computed[command];
  }
  std::size_t cached_entries() {
    app::AppState* state = app::lookup_app_state(*app);
    std::lock_guard lock(state->view_cache.lock);
    return state->view_cache.cache.entries.size();
  }
  // A key is the command, a colon and its arguments as JSON, so the tests can spell out the
  // expected key exactly.
  bool cached(const std::string& key) {
    app::AppState* state = app::lookup_app_state(*app);
    std::lock_guard lock(state->view_cache.lock);
    return state->view_cache.cache.entries.count(key) == 1;
  }
  // An Interrupter acts on one connection only, so the commands have to run on this first reader.
  // The tests check fired() to be sure that they did.
  sqlite3* reader() { return app::lookup_app_state(*app)->readers.at(0)->conn->raw(); }
  GameDataFolder game;
};

TEST_F(PlannerCommands, MetaSharesOneEntryForAMissingAndANullMode) {
  const Json none = invoke("planner_meta", R"({"map":"nowhere"})");
  EXPECT_EQ(none["geometry"], "nowhere");
  EXPECT_TRUE(cached(R"(planner_meta:["nowhere",null])"));
  EXPECT_EQ(invoke("planner_meta", R"({"map":"nowhere","gameplay":null})"), none);
  // Two calls but one computation: the missing mode and the null mode both became null in the key.
  EXPECT_EQ(computed("planner_meta"), 1u);
  EXPECT_EQ(invoke("planner_meta", R"({"map":"nowhere","gameplay":"ctf"})"), none);
  EXPECT_TRUE(cached(R"(planner_meta:["nowhere","ctf"])"));
  // The answer for ctf is the same, yet the mode is part of the key, so it was worked out and
  // stored separately.
  EXPECT_EQ(computed("planner_meta"), 2u);
  EXPECT_EQ(invoke("planner_meta", R"({"gameplay":"ctf"})")["error"],
            "invalid args `map` for command `planner_meta`: command planner_meta missing required key map");
  EXPECT_EQ(invoke("planner_meta", R"({"map":"nowhere","gameplay":1})")["error"],
            "invalid args `gameplay` for command `planner_meta`: invalid type: integer `1`, expected a string");
  // Both refused calls stopped at their arguments, before any computation.
  EXPECT_EQ(computed("planner_meta"), 2u);
}

TEST_F(PlannerCommands, StrengthKeysHoldTheNamesInOrderWithRepeats) {
  store_battle(store, "1", "01_karelia", "ctf");
  EXPECT_EQ(invoke("planner_strength", R"({"names":[]})"), Json::object());
  EXPECT_TRUE(cached("planner_strength:[[]]"));
  invoke("planner_strength", R"({"names":["b","a"]})");
  invoke("planner_strength", R"({"names":["a","b"]})");
  const Json twice = invoke("planner_strength", R"({"names":["a","b","a"]})");
  EXPECT_EQ(twice.size(), 2u) << twice;
  EXPECT_TRUE(cached(R"(planner_strength:[["a","b","a"]])"));
  // The four lists were [], [b,a], [a,b] and [a,b,a]. Each is a key of its own, although the last
  // one answers with only two names.
  EXPECT_EQ(computed("planner_strength"), 4u);
  invoke("planner_strength", R"({"names":["a","b"]})");
  EXPECT_EQ(computed("planner_strength"), 4u);
  EXPECT_EQ(invoke("planner_strength", R"({"names":"a"})")["error"],
            "invalid args `names` for command `planner_strength`: invalid type: string \"a\", expected a sequence");
}

TEST_F(PlannerCommands, DataHasOneKeyWhateverTheRequestCarries) {
  const Json data = invoke("planner_data", "{}");
  EXPECT_EQ(data.dump(), R"({"clan":null,"maps":[],"tanks":[]})");
  // The arguments are not looked at, not even their types, and an array in place of an object is
  // accepted as well. All three calls share one entry.
  EXPECT_EQ(invoke("planner_data", R"({"map":3,"names":null})"), data);
  EXPECT_EQ(invoke("planner_data", "[1,2]"), data);
  EXPECT_TRUE(cached("planner_data:null"));
  EXPECT_EQ(computed("planner_data"), 1u);
}

TEST_F(PlannerCommands, AQueryInterruptedPartWayFailsAndIsNotKept) {
  // The data must be large enough for a query to be still running after 400 steps: 40 maps with
  // one battle each, and 8 players per battle in tanks 1000 to 1319, which is 320 different ids.
  for (int i = 0; i < 40; ++i) {
    const std::string arena = std::to_string(100 + i);
    store_battle(store, arena, "map_" + std::to_string(i), i % 2 ? "ctf" : "assault");
    for (int k = 0; k < 8; ++k) store_player(store, arena, 600 + k, "Abc", 1000 + i * 8 + k, 100);
  }
  invoke("planner_meta", R"({"map":"nowhere"})");  // opens the state
  const std::size_t before = cached_entries();
  // planner_data is listed twice because two of its statements are interrupted separately; a
  // failure in either must fail the whole command.
  const struct {
    const char* command;
    const char* args;
    const char* needle;
  } calls[] = {
      {"planner_data", "{}", "FROM battles NOT INDEXED"},
      {"planner_data", "{}", "WITH RECURSIVE ids"},
      {"planner_strength", R"({"names":["x","Abc"]})", "WHERE name="},
  };
  for (const auto& c : calls) {
    for (int steps : {1, 40, 400}) {
      SCOPED_TRACE(std::string(c.needle) + " after " + std::to_string(steps));
      const std::uint64_t runs = computed(c.command);
      // Has to be in place before the invoke and is gone at the end of each pass, so the handlers
      // of two passes never overlap.
      Interrupter stop(reader(), c.needle, steps);
      const Json failed = invoke(c.command, c.args);
      EXPECT_TRUE(stop.fired());
      EXPECT_EQ(failed, Json({{"error", "interrupted"}}));
      // A failed run still counts as a computation, but it adds no cache entry. Keeping it would
      // repeat the error to later callers.
      EXPECT_EQ(computed(c.command), runs + 1);
      EXPECT_EQ(cached_entries(), before);
    }
  }
  // Once the interruption is gone the answers come and are kept.
  EXPECT_EQ(invoke("planner_data", "{}")["maps"].size(), 40u);
  // The 320 rows stored for Abc give 0 battles, since only rows in tanks with expected values
  // count.
  EXPECT_EQ(invoke("planner_strength", R"({"names":["x","Abc"]})")["Abc"]["battles"], 0);
  // One new entry for each of the two successful commands; the nine interrupted calls left none
  // behind.
  EXPECT_EQ(cached_entries(), before + 2);
}

// Drops the newlines at the end only: "{}\n" has its last other character at 1, so 2 characters
// are kept. With no other character at all, npos + 1 wraps to 0 and the result is empty.
std::string trimmed(const std::string& out) { return out.substr(0, out.find_last_not_of('\n') + 1); }

TEST(PlannerTool, AFreshHomeAnswersEmptyAndRefusesBadNames) {
  testing::TempDir home, io;
  const std::vector<std::string> env = {"HOME=" + home.str()};
  testing::Outcome data = testing::run_invoke({"planner_data"}, env, io);
  ASSERT_EQ(data.exit_code, 0) << data.err;
  EXPECT_EQ(trimmed(data.out), R"({"clan":null,"maps":[],"tanks":[]})");
  testing::Outcome meta = testing::run_invoke({"planner_meta", R"({"map":"nowhere"})"}, env, io);
  ASSERT_EQ(meta.exit_code, 0) << meta.err;
  // An unknown map is no error: its name comes back as the geometry and every other field is null.
  EXPECT_EQ(trimmed(meta.out),
            R"({"arena_bounds":null,"bases":null,"bounds":null,"control_point":null,"geometry":"nowhere",)"
            R"("image":null,"name":null,"spawns":null})");
  // A null list is not taken as an empty one, and a single entry that is no string refuses the
  // whole list.
  const struct {
    const char* args;
    const char* error;
  } refused[] = {
      {R"({"names":null})", "invalid type: null, expected a sequence"},
      {R"({"names":["a",1]})", "invalid type: integer `1`, expected a string"},
      {"{}", "command planner_strength missing required key names"},
  };
  for (const auto& r : refused) {
    testing::Outcome wrong = testing::run_invoke({"planner_strength", r.args}, env, io);
    EXPECT_EQ(wrong.exit_code, 1) << r.args;
    EXPECT_EQ(testing::error_line(wrong),
              std::string("invalid args `names` for command `planner_strength`: ") + r.error);
  }
}

// The real replay files imported with their key; the three of older clients beside them when
// `with_older`.
class RealPlanner : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::real_replays_dir().empty()) GTEST_SKIP() << testing::real_replays_skip_reason();
  }
  // Closes the app while the temporary folder still exists. In a skipped test the pointer is still
  // null and the reset does nothing.
  void TearDown() override { app.reset(); }
  void import(bool with_older) {
    std::vector<fs::path> from{testing::real_replays_dir()};
    if (with_older) from.push_back(testing::older_replays_dir());
    testing::import_real_replays(db_path, dir.path() / "replays", from);
    {
      // The built-in expected values, as the program seeds them at its start.
      auto conn = db::open_database(db_path.string());
      ASSERT_TRUE(conn.ok());
      // Has to follow the import, which creates the database file, and come before the app opens
      // it. Without expected values every strength figure would be null.
      ASSERT_TRUE(db::refresh_reference_data(**conn).ok());
    }
    app = std::make_unique<app::App>();
    testing::register_bare_state(*app, db_path, 1);
  }
  Json page(const std::string& command, const std::string& args) { return testing::answer_json(*app, command, args); }
  void expect_strength(const Json& s, const std::string& name, std::int64_t battles, double figure) {
    SCOPED_TRACE(name);
    // Stops here if the name is missing, because reading a missing key of a const JSON object is
    // undefined.
    ASSERT_TRUE(s.contains(name)) << s;
    EXPECT_EQ(s[name]["battles"], battles);
    EXPECT_NEAR(s[name]["damage_vs_expected"].get<double>(), figure, 0.001);
  }

  GameDataFolder game;
  testing::TempDir dir;
  // Built from dir, so it must be declared after it. The app comes last and is therefore destroyed
  // first.
  fs::path db_path = dir.path() / "db" / "vantrel.db";
  std::unique_ptr<app::App> app;
};

// Checks each entry on the way and returns a set, so callers do not depend on the order of equally
// played maps. A set hides duplicates, which is why the first test also compares the number of
// entries.
std::set<std::string> map_names(const Json& data) {
  std::set<std::string> maps;
  for (const Json& m : data["maps"]) {
    EXPECT_EQ(m["battles"], 1) << m;
    EXPECT_EQ(m["gameplay"], "ctf") << m;
    EXPECT_FALSE(m["name"].get<std::string>().empty()) << m;
    maps.insert(m["map"].get<std::string>());
  }
  return maps;
}

TEST_F(RealPlanner, TheFourReplaysGiveFourMapsAndTheirPlayersStrength) {
  import(false);
  const Json data = page("planner_data", "{}");
  EXPECT_EQ(map_names(data),
            (std::set<std::string>{"45_north_america", "112_eiffel_tower_ctf", "05_prohorovka", "44_north_america"}));
  EXPECT_EQ(data["maps"].size(), 4u);
  // The players are stored, but tanks that are not in the tanks table are left out, so the list
  // stays empty.
  EXPECT_EQ(data["tanks"], Json::array());
  EXPECT_TRUE(data["clan"].is_null());
  const Json s = page("planner_strength", R"({"names":["_Dacite","gravitybomb","SOKAR_XD"]})");
  EXPECT_EQ(s.size(), 3u);
  expect_strength(s, "_Dacite", 1, 192.134);
  expect_strength(s, "gravitybomb", 1, 334.522);
  expect_strength(s, "SOKAR_XD", 1, 158.948);
}

TEST_F(RealPlanner, WithTheOlderClientsSevenMapsAndTwoBattlesOfOnePlayer) {
  if (testing::older_replays_dir().empty()) GTEST_SKIP() << "no replays of older clients";
  import(true);
  const Json data = page("planner_data", "{}");
  // The four maps of the first test and one for each of the three older replays.
  EXPECT_EQ(map_names(data).size(), 7u) << data["maps"];
  const Json s = page("planner_strength", R"({"names":["Lieutenant_Peter","Gabezzone"]})");
  expect_strength(s, "Lieutenant_Peter", 2, 293.954);
  expect_strength(s, "Gabezzone", 1, 37.598);
}

}  // namespace
}  // namespace vantrel::coaching::planner_testing
