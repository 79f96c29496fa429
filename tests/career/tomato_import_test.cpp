// The Tomato archive import over `tomato_archive` rows written by the test: what becomes of log
// items, routes and whole answers, the summary, a failure half-way, and hostile archive values.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/career/store.h"
#include "core/career/tomato_import.h"
#include "core/db/schema.h"
#include "core/db/settings.h"
#include "tests/support/stats_fixture.h"

namespace vantrel::career {
namespace {

using testing::StatsDb;
using testing::StoredBattle;

// The tests hand this to the import and expect it in the `account_id` of the rows it writes.
constexpr std::int64_t kArchiveAccount = 500;

class TomatoImport : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(store.conn().exec_batch(db::kArchiveTablesSql).ok()); }

  // A second call with the same key replaces the row, which the tests use to change an answer
  // between or before imports. Path and time are fixed, as no test here looks at them.
  void archive(const std::string& key, const std::string& value, std::int64_t status = 200) {
    store.sql("INSERT OR REPLACE INTO tomato_archive(key,path,status,ts,value) VALUES(?1,'/p',?2,1,?3)",
              {key, status, value});
  }
  // A log item that the import keeps, changed by `patch` (a null member removes the key).
  static Json item(const std::string& arena, const Json& patch = Json::object()) {
    // The time is 2023-11-14 22:13:20 UTC; the route test gives that same moment as text and
    // expects this number back.
    Json it{{"arena_id", arena}, {"battle_time", 1700000000}, {"tank_id", 1}, {"map_name", "Ensk"}, {"result", "win"}};
    it.merge_patch(patch);
    return it;
  }
  static std::string page(const Json& items) { return Json{{"data", {{"battles", items}}}}.dump(); }
  // n points [i, -i/2] as an answer of the replay endpoint.
  static std::string route_answer(int n, const Json& extra = Json::object()) {
    // The points lie in `data.path`, while `extra` is merged at the top level, so a map or time
    // given there stands beside `data` and not in it.
    Json pts = Json::array();
    for (int i = 0; i < n; ++i) pts.push_back(Json::array({i, -i / 2.0}));
    Json answer{{"data", {{"path", pts}}}};
    answer.merge_patch(extra);
    return answer.dump();
  }
  Json import() {
    // A failed import is reported here and then gives null, so that the caller's comparisons fail
    // instead of reading a value that is not there.
    auto out = import_tomato_archive(store.conn(), kArchiveAccount);
    EXPECT_TRUE(out.ok()) << out.error().to_string();
    return out.ok() ? out.value() : Json();
  }
  // One column of an ext_battles row as JSON: null for NULL, "no row" when there is none.
  Json ext(const std::string& arena, const std::string& column) {
    // "no row" keeps a battle that was never written apart from one whose column is NULL; the
    // table of expectations needs both.
    auto row = store.conn().query_row("SELECT " + column + " FROM ext_battles WHERE arena_id=?1", {arena});
    EXPECT_TRUE(row.ok());
    if (!row.ok() || !*row) return "no row";
    const db::Value& v = (**row)[0];
    if (v.is_null()) return nullptr;
    if (v.is_int()) return v.as_i64();
    return v.as_text();
  }
  // -1 stands for a failed query as well as for no row, so it cannot be confused with a count of
  // 0.
  std::int64_t count(const std::string& sql) {
    auto row = store.conn().query_row(sql);
    return row.ok() && *row ? (**row).i64(0) : -1;
  }

  StatsDb store;
};

TEST_F(TomatoImport, WithoutAnswersOfStatus200NothingIsWrittenButTheSummary) {
  archive("overall", R"({"data":{"wn8":1}})", 404);
  archive("log:common:1", page(Json::array({item("1")})), 500);
  Json summary = import();
  EXPECT_EQ(summary["battles"], 0);
  EXPECT_EQ(summary["routes"], 0);
  EXPECT_EQ(summary["datasets"], 0);
  EXPECT_GT(summary["ts"].get<std::int64_t>(), 1700000000);
  EXPECT_EQ(count("SELECT count(*) FROM ext_battles") + count("SELECT count(*) FROM ext_paths"), 0);
  // The table may not exist when no answer was stored, and selecting from it would then fail, so
  // its presence is looked up first.
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name='remote_raw'") == 1
                ? count("SELECT count(*) FROM remote_raw")
                : 0,
            0);
  EXPECT_EQ(db::get_setting(store.conn(), kSettingTomatoArchive).value_or(""), to_compact(summary));
}

TEST_F(TomatoImport, LogItemsRoutesAndAnswersInOneTable) {
  StoredBattle own;
  own.arena_id = "own";
  store.battle(own);

  // Four cases of a whole answer: `data` beside another member that has to be dropped, a bare
  // list, a status other than 200, and a text that is not JSON. Only the first two may reach
  // remote_raw.
  archive("overall", R"({"data":{"wn8":1500},"meta":1})");
  archive("recents", R"([{"days":7}])");
  archive("sessions", R"({"data":1})", 404);
  archive("tracker", "not json");

  // The r- items test the result: "WINS" wins in capitals, "Victory!" with its mark does not, a
  // draw beats a win in both directions, and a won flag beats the text "defeat". The m- items test
  // the mode and the c- items the other columns and the least an item must have: an arena id, a
  // time, and a tank or a map.
  const Json common = Json::array({
      item("r-victory-bang", {{"result", "Victory!"}}),
      item("r-wins", {{"result", "WINS"}}),
      item("r-draw-win", {{"draw", true}, {"result", "win"}}),
      item("r-draw-text", {{"result", "Draw"}, {"won", true}}),
      item("r-text-and-flag", {{"result", "defeat"}, {"win", "Victory"}}),
      item("r-won-0", {{"result", nullptr}, {"won", "0"}}),
      item("r-none", {{"result", nullptr}}),
      item("m-random", {{"mode", "Random Battles"}}),
      item("m-7", {{"mode", "7"}}),
      item("m-7.0", {{"mode", 7.0}}),
      item("m-frontline", {{"mode", "Frontline"}}),
      item("m-int", {{"battle_type", 27}}),
      item("c-assist", {{"damage_assisted_radio", 300},
                        {"damageAssistedTrack", "50"},
                        {"deaths", 0},
                        {"squad", true},
                        {"stats", {{"dmg", 1234}, {"frags", 2}}}}),
      item("c-dead", {{"is_alive", "no"}, {"platoon_size", 3}}),
      item("c-no-arena", {{"arena_id", nullptr}}),
      item("c-no-time", {{"battle_time", nullptr}}),
      item("c-no-tank-map", {{"tank_id", nullptr}, {"map_name", nullptr}}),
      item("c-map-only", {{"tank_id", nullptr}}),
      item("both", {{"damage", 1}}),
      item("own", {{"damage", 7}}),
  });
  archive("log:common:1", page(common));
  // The same battle in both logs: the advanced page is read after the common one, so its damage 2
  // and its source replace the first row.
  archive("log:advanced:1", page(Json::array({item("both", {{"damage", 2}})})));
  archive("log:common:2", "{truncated");
  archive("log:common:3", R"({"nothing":[]})");

  // The lengths sit on both sides of the two limits: 9 and 10 for the least number of points, 599
  // and 600 for where thinning begins.
  for (int n : {9, 10, 599, 600, 1000}) archive("replay:p" + std::to_string(n), route_answer(n));
  // A route of a logged battle takes that battle's map, time and result.
  archive("replay:both", route_answer(12, {{"map_name", "Other"}}));
  // This replaces the p10 row from the loop. No log item has that id, so map and time can come
  // only from the answer itself.
  archive("replay:p10", route_answer(10, {{"map_name", "Lakeville"}, {"battle_time", "2023-11-14 22:13:20"}}));

  Json summary = import();
  // Written, not counted: c-no-*, r-none never written; "own" written, not counted; "both" once.
  EXPECT_EQ(summary["battles"], 15);
  // p10, p599, p600, p1000 and both; p9 is too short.
  EXPECT_EQ(summary["routes"], 5);
  // Three whole answers, four log pages and six replays. Texts that cannot be read and the route
  // that is too short count as well; `sessions` with its 404 does not.
  EXPECT_EQ(summary["datasets"], 13);  // every kind of row of status 200

  struct Expect {
    const char* arena;
    const char* column;
    Json value;
  };
  // c-assist adds the number 300 and the text "50" to 350, reads 0 deaths as survived and takes
  // damage and kills from the nested `stats`. A mode given as the text "7" is used, while 7.0
  // gives NULL. A null here means a row with a NULL column, not a missing row.
  const std::vector<Expect> expects = {
      {"r-victory-bang", "result", "loss"},
      {"r-wins", "result", "win"},
      {"r-draw-win", "result", "draw"},
      {"r-draw-text", "result", "draw"},
      {"r-text-and-flag", "result", "win"},
      {"r-won-0", "result", "loss"},
      {"r-none", "result", "no row"},
      {"m-random", "bonus_type", 1},
      {"m-7", "bonus_type", 7},
      {"m-7.0", "bonus_type", nullptr},
      {"m-frontline", "bonus_type", nullptr},
      {"m-int", "bonus_type", 27},
      {"r-wins", "bonus_type", nullptr},
      {"c-assist", "assist", 350},
      {"c-assist", "survived", 1},
      {"c-assist", "platoon", 1},
      {"c-assist", "damage", 1234},
      {"c-assist", "kills", 2},
      {"c-assist", "account_id", kArchiveAccount},
      {"c-assist", "ts", 1700000000},
      {"c-assist", "source", "tomato"},
      {"c-dead", "survived", 0},
      {"c-dead", "platoon", 3},
      {"c-dead", "assist", nullptr},
      {"r-wins", "survived", nullptr},
      {"c-no-arena", "result", "no row"},
      {"c-no-time", "result", "no row"},
      {"c-no-tank-map", "result", "no row"},
      {"c-map-only", "tank_id", nullptr},
      {"c-map-only", "map", "Ensk"},
      {"both", "source", "tomato-advanced"},
      {"both", "damage", 2},
      {"own", "damage", 7},
  };
  for (const auto& e : expects) {
    SCOPED_TRACE(std::string(e.arena) + " " + e.column);
    EXPECT_EQ(ext(e.arena, e.column), e.value);
  }
  // `raw` keeps the item as it came: the mode is still the text "7", although bonus_type holds the
  // number.
  EXPECT_EQ(Json::parse(ext("m-7", "raw").get<std::string>()), item("m-7", {{"mode", "7"}}));

  // Routes: fewer than 10 points skipped, thinned to about 300.
  auto pts = [&](const std::string& arena) -> std::int64_t {
    // A route that was not written has no row, so `count` gives -1.
    return count("SELECT json_array_length(pts) FROM ext_paths WHERE arena_id='" + arena + "'");
  };
  EXPECT_EQ(pts("p9"), -1);
  EXPECT_EQ(pts("p10"), 10);
  EXPECT_EQ(pts("p599"), 599);
  // The counts fit a step of n / 300 in whole numbers: 599 gives 1 and keeps all, 600 gives 2 and
  // keeps 300, and 1000 gives 3, which keeps the points 0, 3, ... 999, that is 334.
  EXPECT_EQ(pts("p600"), 300);
  EXPECT_EQ(pts("p1000"), 334);
  auto route_row = store.conn().query_row("SELECT map, ts, result, pts FROM ext_paths WHERE arena_id='p10'");
  ASSERT_TRUE(route_row.ok() && *route_row);
  EXPECT_EQ((**route_row).text(0), "Lakeville");
  EXPECT_EQ((**route_row).i64(1), 1700000000);
  EXPECT_TRUE((**route_row).is_null(2));
  EXPECT_EQ((**route_row).text(3),
            "[[0.0,0.0],[1.0,-0.5],[2.0,-1.0],[3.0,-1.5],[4.0,-2.0],[5.0,-2.5],[6.0,-3.0],"
            "[7.0,-3.5],[8.0,-4.0],[9.0,-4.5]]");
  // The replay's own answer said "Other"; the logged battle's map wins.
  auto both = store.conn().query_row("SELECT map, ts, result FROM ext_paths WHERE arena_id='both'");
  ASSERT_TRUE(both.ok() && *both);
  EXPECT_EQ((**both).text(0), "Ensk");
  EXPECT_EQ((**both).i64(1), 1700000000);
  EXPECT_EQ((**both).text(2), "win");

  // The whole answers: `data` unwrapped, a list stored whole, others left alone.
  EXPECT_EQ(remote_raw_get(store.conn(), "tomato:overall")->second, Json::parse(R"({"wn8":1500})"));
  EXPECT_EQ(remote_raw_get(store.conn(), "tomato:recents")->second, Json::parse(R"([{"days":7}])"));
  EXPECT_FALSE(remote_raw_get(store.conn(), "tomato:sessions"));
  EXPECT_FALSE(remote_raw_get(store.conn(), "tomato:tracker"));
  EXPECT_EQ(db::get_setting(store.conn(), kSettingTomatoArchive).value_or(""), to_compact(summary));

  // A second import replaces by arena id and counts the same.
  EXPECT_EQ(import()["battles"], 15);
  // The fifteen counted battles and "own", which is written without being counted.
  EXPECT_EQ(count("SELECT count(*) FROM ext_battles"), 16);
}

TEST_F(TomatoImport, AFailedInsertHalfWayLeavesTheBattlesAndRoutesAsTheyWere) {
  archive("log:common:1", page(Json::array({item("old")})));
  archive("replay:old", route_answer(20));
  ASSERT_EQ(import()["battles"], 1);
  // The state to compare with after the failure: the old battle's stored item and the number of
  // routes.
  const std::string before = to_compact(Json{ext("old", "raw"), count("SELECT count(*) FROM ext_paths")});

  archive("overall", R"({"data":{"wn8":9}})");
  archive("log:common:1", page(Json::array({item("old", {{"damage", 5}}), item("new")})));
  archive("replay:new", route_answer(20));
  archive("replay:boom", route_answer(20));
  // ABORT by itself undoes only the statement that failed, so the battles and routes written
  // earlier in the same import go back only if the import rolls its transaction back.
  store.sql(
      "CREATE TRIGGER fail BEFORE INSERT ON ext_paths WHEN NEW.arena_id='boom' BEGIN SELECT RAISE(ABORT,'no room'); "
      "END");
  auto out = import_tomato_archive(store.conn(), kArchiveAccount);
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.error().to_string().find("no room"), std::string::npos) << out.error().to_string();

  EXPECT_EQ(to_compact(Json{ext("old", "raw"), count("SELECT count(*) FROM ext_paths")}), before);
  EXPECT_EQ(ext("new", "result"), "no row");
  // The whole answers are not part of what is rolled back, so the new one stays.
  EXPECT_EQ(remote_raw_get(store.conn(), "tomato:overall")->second, Json::parse(R"({"wn8":9})"));
  // The connection is usable afterwards: the transaction was rolled back, not left open.
  store.sql("DROP TRIGGER fail");
  // With the trigger gone, the routes old, new and boom are all written.
  EXPECT_EQ(import()["routes"], 3);
}

// The pages and routes are read on several threads: with many of each, the rows still land in
// page order (the last page holding a battle gives its row) and every route is written once.
TEST_F(TomatoImport, ManyPagesAndRoutesLandInPageOrder) {
  const std::vector<std::string> keys{"log:advanced:1", "log:advanced:10", "log:common:0",  "log:common:00",
                                      "log:common:9",   "log:other:5",     "log:advanced:2"};
  // Sorted: the common pages by key, then the others by key; "log:other:5" is the last.
  for (int n = 0; n < 60; ++n) {
    const std::string key = keys[static_cast<std::size_t>(n) % keys.size()] + ":" + std::to_string(1000 + n);
    Json items = Json::array();
    // Every page holds the same 40 battles with its own number as damage, so the damage that is
    // left tells which page was written last. The `only` battle shows that no page was lost.
    for (int i = 0; i < 40; ++i) items.push_back(item("p" + std::to_string(i), {{"damage", n}}));
    items.push_back(item("only" + std::to_string(n), {{"damage", n}}));
    archive(key, page(items));
  }
  // Odd numbers get 20 points and even ones 5, which is too short, so 25 of the 50 routes remain.
  for (int r = 0; r < 50; ++r) archive("replay:only" + std::to_string(r), route_answer(r % 2 ? 20 : 5));
  const Json summary = import();
  EXPECT_EQ(summary["battles"], 40 + 60);
  EXPECT_EQ(summary["routes"], 25);
  // The last of the sorted pages: the largest key of "log:other:5:...", n = 1000 + 54.
  EXPECT_EQ(ext("p7", "damage"), 54);
  EXPECT_EQ(ext("p7", "source"), "tomato");
  // 13 % 7 is 6, so this battle came from a "log:advanced:2" page. Pages of "log:other" get the
  // plain source, as the check above shows.
  EXPECT_EQ(ext("only13", "source"), "tomato-advanced");
  EXPECT_EQ(ext("only13", "damage"), 13);
  // The answers carry neither map nor result, so both must come from the logged battles.
  EXPECT_EQ(count("SELECT count(*) FROM ext_paths WHERE map='Ensk' AND result='win'"), 25);
}

TEST(TomatoLogPages, CommonPagesFirstThenTheOthersEachByKey) {
  std::vector<std::pair<std::string, std::string>> pages = {
      {"log:advanced:1", "a"}, {"log:common:2", "b"}, {"log:common:10", "c"}, {"log:x", "d"}, {"log:common:2", "e"}};
  // Keys compare as text, so "log:common:10" comes before "log:common:2". The two pages with the
  // same key keep their order, b before e.
  sort_log_pages(pages);
  std::string order;
  for (const auto& [k, v] : pages) order += v;
  EXPECT_EQ(order, "cbead");
}

// Hostile archive values: truncated texts, deep nesting, wrong types, huge numbers and invalid
// UTF-8 import without a crash; what can be used is still written.
TEST_F(TomatoImport, HostileArchiveValuesImportWithoutACrash) {
  // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing input
  // comes up again on the next run.
  std::mt19937 rng(27);
  const std::string good = page(Json::array({item("g1"), item("g2", {{"stats", {{"damage", 5}}}})}));
  // Among them are nesting closed and unclosed, numbers too large for a double or a 64-bit
  // integer, an impossible date, and two damage fields at the largest 64-bit value, whose sum
  // would not fit.
  const std::vector<std::string> shapes = {
      std::string(600, '[') + std::string(600, ']'),
      std::string(100000, '['),
      R"({"data":{"battles":[{"arena_id":{"x":1},"battle_time":[1],"tank_id":{},"result":7}]}})",
      R"({"data":[{"arena_id":1e400,"battle_time":-1e400,"tank_id":99999999999999999999999,"map":1e-400,"won":1e308}]})",
      R"({"data":[{"arena_id":"u","battle_time":"9999-99-99 99:99:99","tank_id":"1e999","map":"m","result":"win"}]})",
      R"({"data":[{"arena_id":"v","battle_time":"-9223372036854775808","tank_id":-1,"map":"m","won":true,"damage_assisted_radio":9223372036854775807,"tracking_damage":9223372036854775807}]})",
      "[[" + std::string(50, ' ') + "1,2]]",
      R"({"a":[[1,1e400],[2,2],[3,3],[4,4],[5,5],[6,6],[7,7],[8,8],[9,9],[10,10]]})",
      "null",
      "7",
      "\"text\"",
      "[]",
      "{}",
  };
  int n = 0;
  auto put = [&](const std::string& value) {
    // Even numbers become log pages and odd ones replays, so both readers get damaged input.
    const std::string key = (n % 2 ? "replay:" : "log:common:") + std::to_string(n);
    archive(key, value);
    ++n;
  };
  for (const auto& s : shapes) put(s);
  for (int i = 0; i < 300; ++i) {
    std::string v = i % 3 ? good : route_answer(12 + i);
    switch (i % 4) {
      case 0:  // truncated
        // The remainder is less than the size, so at least one byte is cut off.
        v.resize(rng() % v.size());
        break;
      case 1:  // invalid UTF-8 in a text
        v.insert(v.find('"') + 1, i % 2 ? "\xC3\x28" : "\xff\xfe");
        break;
      case 2:  // a byte changed
        v[rng() % v.size()] = static_cast<char>(rng() % 256);
        break;
      default:  // nested one level deeper per case, in a member that is read
        v = std::string(i % 60, '[') + v + std::string(i % 60, ']');
        break;
    }
    put(v);
  }
  // Written directly, as archive() stores its value as text and this one has to be a blob.
  store.sql("INSERT INTO tomato_archive VALUES('log:common:blob','/p',200,1,x'00ff')");
  store.sql("INSERT INTO tomato_archive VALUES('replay:int','/p',200,1,5)");
  // "good" sorts after the numbered keys and after "blob", so this page is read last. Its rows
  // replace whatever a damaged copy wrote for g1 and g2, which makes the damage of 5 below
  // certain.
  archive("log:common:good", good);

  Json summary = import();
  EXPECT_GE(summary["battles"].get<std::int64_t>(), 2);
  EXPECT_EQ(ext("g2", "damage"), 5);
  EXPECT_EQ(count("SELECT count(*) FROM ext_battles WHERE typeof(ts)<>'integer' OR typeof(raw)<>'text'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM ext_paths WHERE json_valid(pts)=0"), 0);
}

}  // namespace
}  // namespace vantrel::career
