// The Tomato archive beside the user's own battles: `all_sources` (every battle of a period from
// both sources, each once) and the archive's routes in `heatmap`, through the command layer.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "app/view_cache.h"
#include "core/career/tomato_import.h"
#include "core/db/database.h"
#include "core/db/schema.h"
#include "core/db/tracks.h"
#include "core/online/all_sources.h"
#include "core/online/ext_paths.h"
#include "tests/support/stats_fixture.h"

namespace vantrel::pages {
namespace {

using testing::StoredBattle;
using testing::StoredPlayer;

// Seconds since the epoch, read from the clock. The heatmap test places its routes relative to
// this value, because a `days` filter counts back from the present.
std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Tests write rows through `store`, and commands read the same database file through an app that
// is built on the first `invoke`. What a test stores before that call is therefore already in
// place when the app opens the file.
class Sources : public ::testing::Test {
 protected:
  // `ext` and `route` insert straight into the archive tables, so these have to exist before a
  // test body runs.
  void SetUp() override { ASSERT_TRUE(store.conn().exec_batch(db::kArchiveTablesSql).ok()); }
  void TearDown() override { app.reset(); }

  // Builds the app once and remembers its state. `state_` is set only together with `app` and must
  // not be used after TearDown has reset it.
  app::AppState& state() {
    if (!app) {
      app = std::make_unique<app::App>();
      state_ = &testing::register_bare_state(*app, store.path(), 1);
    }
    return *state_;
  }
  Json invoke(const std::string& command, const std::string& args) {
    // Called for its side effect: `*app` below must not be dereferenced before the app exists.
    state();
    auto reply = testing::call_json(*app, command, args);
    // An error becomes an object with one `error` key, so a test reads failures and answers in the
    // same way.
    if (reply.is_error()) return Json{{"error", reply.error}};
    return Json::parse(reply.json);
  }
  void own(const std::string& id, const std::string& map, std::int64_t tank, const std::string& result,
           std::int64_t bonus, std::optional<std::int64_t> platoon_size, std::int64_t ts = 1700000000) {
    StoredBattle b;
    b.arena_id = id;
    b.map_display = map;
    b.tank_id = tank;
    b.result = result;
    b.bonus_type = bonus;
    b.ts = ts;
    store.battle(b);
    // The platoon size is written afterwards so that it can also be unknown: `std::nullopt` stands
    // for a battle whose platoon is not recorded.
    store.sql("UPDATE battles SET platoon_size=?2 WHERE arena_id=?1", {id, platoon_size});
  }
  void ext(const std::string& id, db::Value map, db::Value tank, const std::string& result, db::Value bonus,
           db::Value platoon, std::int64_t ts = 1700000000) {
    // The values are bound in placeholder order, which is not the parameter order: `ts` comes
    // second and `bonus` before `result`. Damage is fixed at 1000 and spotted, kills and survived
    // at 1, which the averages checked later rely on. A second call with the same arena id
    // replaces the row.
    store.sql(
        "INSERT OR REPLACE INTO ext_battles(arena_id,account_id,ts,tank_id,map,bonus_type,result,damage,spotted,"
        "kills,survived,platoon,source,raw) VALUES(?1,500,?2,?3,?4,?5,?6,1000,1,1,1,?7,'tomato','{}')",
        {id, ts, tank, map, bonus, result, platoon});
  }
  void route(const std::string& id, const std::string& map, db::Value ts, db::Value result, const std::string& pts) {
    // The insert names no columns, so it depends on the table's column order. `pts` goes in as raw
    // text, which lets a test store a malformed route.
    store.sql("INSERT INTO ext_paths VALUES(?1,?2,?3,?4,?5)", {id, map, ts, result, pts});
  }

  testing::StatsDb store;
  std::unique_ptr<app::App> app;
  app::AppState* state_ = nullptr;
};

// Names and counts of a list of groups: "name:battles/wins/replays".
std::string groups(const Json& list, const char* key) {
  std::string out;
  for (const Json& g : list) {
    if (!out.empty()) out += " ";
    // Text keys are printed without quotes and numeric ones through `dump`, so tank 1 with 2
    // battles, 2 wins and 1 replay reads "1:2/2/1".
    out += (g[key].is_string() ? g[key].get<std::string>() : g[key].dump()) + ":" + g["battles"].dump() + "/" +
           g["wins"].dump() + "/" + g["replays"].dump();
  }
  return out;
}

TEST_F(Sources, AllSourcesCountsEveryBattleOnce) {
  own("o1", "Malinovka", 1, "win", 1, 1);
  own("o2", "Malinovka", 2, "loss", 22, 2);
  own("o3", "Malinovka", 3, "loss", 1, std::nullopt);
  // With the archive tables present but empty the page is unavailable, even though three own
  // battles are stored.
  EXPECT_EQ(invoke("all_sources", R"({"filter":{}})"), Json::parse(R"({"available":false})"));

  store.tank(1, "T-34", 5, "mediumTank");
  store.tank(2, "IS", 7, "heavyTank");
  store.tank(3, "KV-1", 5, "heavyTank");
  store.expected(1, 1, 1, 1, 1000, 50);
  ext("o1", "Malinovka", 1, "loss", 1, 0);  // stored as a replay too: only the own battle counts
  ext("e1", "Ensk", 1, "win", nullptr, 0);
  ext("e2", nullptr, nullptr, "Win", 22, 1);  // "Win" is no win
  // An empty map name and a tank missing from the tanks table: this battle counts in the total and
  // under tank 99, but makes no map row. "e2", with neither map nor tank, counts in the total
  // only.
  ext("e3", "", 99, "loss", 1, nullptr, 1600000000);

  struct Case {
    const char* filter;
    const char* total;
    const char* maps;
    const char* tanks;
  };
  // An unknown value passes a filter: "e1" has no bonus type yet counts for [1], and "o3" and "e3"
  // have no platoon and count as both solo and platoon. An empty type list still matches nothing.
  // `since` includes its second and `until` excludes it, so 1700000000 splits "e3" from the other
  // five. Tank, map, tier and an unknown platoon word change nothing here.
  const std::vector<Case> cases = {
      {"{}", "all:6/2/3", "Ensk:1/1/0 Malinovka:3/1/3", "1:2/2/1 2:1/0/1 3:1/0/1 99:1/0/0"},
      {R"({"bonus_types":[]})", "all:0/0/0", "", ""},
      {R"({"bonus_types":[1]})", "all:4/2/2", "Ensk:1/1/0 Malinovka:2/1/2", "1:2/2/1 3:1/0/1 99:1/0/0"},
      {R"({"platoon":"solo"})", "all:4/2/2", "Ensk:1/1/0 Malinovka:2/1/2", "1:2/2/1 3:1/0/1 99:1/0/0"},
      {R"({"platoon":"platoon"})", "all:4/0/2", "Malinovka:2/0/2", "2:1/0/1 3:1/0/1 99:1/0/0"},
      {R"({"platoon":"other","tank_id":2,"map":"Ensk","tier":9})", "all:6/2/3", "Ensk:1/1/0 Malinovka:3/1/3",
       "1:2/2/1 2:1/0/1 3:1/0/1 99:1/0/0"},
      {R"({"until":1700000000})", "all:1/0/0", "", "99:1/0/0"},
      {R"({"since":1700000000,"_v":7})", "all:5/2/3", "Ensk:1/1/0 Malinovka:3/1/3", "1:2/2/1 2:1/0/1 3:1/0/1"},
      {R"({"days":9223372036854775807})", "all:6/2/3", "Ensk:1/1/0 Malinovka:3/1/3",
       "1:2/2/1 2:1/0/1 3:1/0/1 99:1/0/0"},
      {R"({"days":1})", "all:0/0/0", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    const Json page = invoke("all_sources", std::string(R"({"filter":)") + c.filter + "}");
    ASSERT_EQ(page["available"], true) << page;
    // The total carries no group key, so it is given one and can be printed by `groups` like any
    // other row.
    Json total = page["total"];
    total["all"] = "all";
    EXPECT_EQ(groups(Json::array({total}), "all"), c.total);
    EXPECT_EQ(groups(page["maps"], "map"), c.maps);
    EXPECT_EQ(groups(page["tanks"], "tank_id"), c.tanks);
  }

  const Json all = invoke("all_sources", R"({"filter":{}})");
  EXPECT_EQ(all["from"], 0);
  // The start of a huge day count stops at the smallest integer instead of wrapping round. With
  // `since` also given, the later start, 5, holds.
  EXPECT_EQ(invoke("all_sources", R"({"filter":{"days":9223372036854775807}})")["from"], INT64_MIN);
  EXPECT_EQ(invoke("all_sources", R"({"filter":{"since":5,"days":9223372036854775807}})")["from"], 5);
  // Tank 1: 2 battles, 2000 damage, 2 spotted, 2 frags, 2 wins against 1000/1/1/50 %:
  // 980 + 210 + 155 + 145 * 1.8 with no defence term.
  const Json t1 = all["tanks"][0];
  EXPECT_EQ(t1["name"], "T-34");
  EXPECT_EQ(t1["tier"], 5);
  EXPECT_EQ(t1["type"], "mediumTank");
  // A win rate of 100 against 50 gives a ratio of 2, normalised to (2 - 0.71) / 0.29, about 4.45,
  // and capped at 1.8. The win term is then 261, and 980 + 210 + 155 + 261 = 1606.
  EXPECT_NEAR(t1["wn8"].get<double>(), 1606.0, 1e-9);
  EXPECT_EQ(t1["winrate"], 100.0);
  EXPECT_EQ(t1["damage"], 1000.0);
  EXPECT_EQ(t1["survival"], 100.0);
  // Tank 99 has neither a tanks row nor expected values: tier and type fall back to 0 and empty
  // text, and wn8 is null rather than 0.
  const Json t99 = all["tanks"][3];
  EXPECT_EQ(t99["tier"], 0);
  EXPECT_EQ(t99["type"], "");
  EXPECT_TRUE(t99["wn8"].is_null());
  EXPECT_EQ(t99["winrate"], 0.0);
  EXPECT_EQ(t99["kills"], 1.0);
  EXPECT_NEAR(all["total"]["winrate"].get<double>(), 100.0 / 3, 1e-9);
  EXPECT_EQ(invoke("all_sources", R"({"filter":[]})")["error"].get<std::string>().rfind("invalid args `filter`", 0),
            0u);
}

TEST_F(Sources, AllSourcesIsACachedViewThatAnImportMakesStale) {
  own("o1", "Malinovka", 1, "win", 1, 1);
  ext("e1", "Ensk", 1, "win", 1, 0);
  // Address of the cached text for the default filter, or null if there is no entry. The same
  // address on two calls shows that the entry was not replaced between them.
  auto entry = [&]() -> const void* {
    std::lock_guard lock(state().view_cache.lock);
    auto it = state().view_cache.cache.entries.find("all_sources:" + db::filter_to_json(db::Filter{}));
    return it == state().view_cache.cache.entries.end() ? nullptr : it->second.text.get();
  };
  EXPECT_EQ(invoke("all_sources", R"({"filter":{}})")["total"]["battles"], 2);
  const void* first = entry();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(invoke("all_sources", R"({"filter":{"_v":2}})")["total"]["battles"], 2);
  EXPECT_EQ(entry(), first);  // answered from the cache

  store.sql("INSERT INTO tomato_archive VALUES('log:common:1','/p',200,1,?1)",
            {R"([{"arena_id":"e2","battle_time":1700000000,"map":"Ensk","won":true}])"});
  // The log row alone adds no battle; the import turns it into one, and the next call has to count
  // o1, e1 and e2.
  ASSERT_TRUE(career::import_tomato_archive(store.conn(), 500).ok());
  EXPECT_EQ(invoke("all_sources", R"({"filter":{}})")["total"]["battles"], 3);
  EXPECT_NE(entry(), first);
}

TEST_F(Sources, HeatmapDrawsTheArchiveRoutesAfterTheOwnPaths) {
  const std::int64_t t = now();
  store.sql("INSERT INTO map_bounds VALUES('07_lakeville',-300,300,-200,450)");
  StoredBattle b;
  b.arena_id = "mine";
  b.ts = t - 1000;
  b.map_name = "07_lakeville";
  b.map_display = "Lakeville";
  b.has_telemetry = 1;
  store.battle(b);
  StoredPlayer me;
  me.arena_id = "mine";
  store.player(me);
  store.sql(
      "INSERT INTO tracks(arena_id,data) VALUES('mine',?1)",
      {db::encode_track({db::TrackPoint{1, 0, 0, 0}, db::TrackPoint{1, 20, 100, 0}, db::TrackPoint{1, 40, 200, 0}})});

  route("x1", "LAKEVILLE", t - 100, "win", R"([[1,2],[3.5,-4]])");
  route("x2", "lakeville", nullptr, "loss", R"([[5,6]])");
  route("x3", "Lakeville", t - 20 * 86400, "loss", " [[7,8]] ");
  route("x4", "Other", t - 10, "win", R"([[9,9]])");
  route("x5", "Lakeville", t - 50, nullptr, "[]");
  route("x6", "Lakeville", t - 25 * 86400, "win", "[[1,2]] trailing");
  // "x6" and "x7" are 25 days old, inside the 30-day filter used below, so it is their text that
  // keeps them out and not their age.
  route("x7", "Lakeville", t - 25 * 86400, "win", R"([[1,null]])");

  auto paths = [&](const std::string& filter, int n) {
    const Json page = invoke("heatmap", R"({"filter":)" + filter +
                                            R"(,"map":"07_lakeville","layer":"presence","opts":{"ext":true,"paths":)" +
                                            std::to_string(n) + "}}");
    EXPECT_FALSE(page.contains("error")) << page;
    std::string out;
    for (const Json& p : page["paths"]) out += (out.empty() ? "" : " ") + p["arena_id"].get<std::string>();
    return std::make_pair(out, page["paths"]);
  };
  auto [ids, all] = paths("{}", 10);
  // The own path leads, then routes from newest to oldest, with the undated "x2" last. Map names
  // match in any letter case, and "x5" stays although its point list is empty.
  EXPECT_EQ(ids, "mine x5 x1 x3 x2");
  // A stored point has two numbers and gains a leading 0.0, so [1,2] becomes [0.0,1.0,2.0].
  EXPECT_EQ(all[2], Json::parse(R"({"arena_id":"x1","pts":[[0.0,1.0,2.0],[0.0,3.5,-4.0]],"result":"win",)"
                                R"("source":"tomato","tank":"","ts":)" +
                                std::to_string(t - 100) + "}"));
  EXPECT_EQ(all[1]["pts"], Json::array());
  EXPECT_EQ(all[1]["result"], "");
  EXPECT_TRUE(all[4]["ts"].is_null());
  // Any day limit drops the undated "x2"; ten days also drop "x3", which is 20 days old.
  EXPECT_EQ(paths(R"({"days":30})", 10).first, "mine x5 x1 x3");
  EXPECT_EQ(paths(R"({"days":10})", 10).first, "mine x5 x1");
  // The limit includes the own path, leaving room for two routes.
  EXPECT_EQ(paths("{}", 3).first, "mine x5 x1");
  // Without `ext` only the own path.
  const Json own_only =
      invoke("heatmap", R"({"filter":{},"map":"07_lakeville","layer":"presence","opts":{"paths":9}})");
  EXPECT_EQ(own_only["paths"].size(), 1u);
}

TEST(ExtPaths, WithoutTheTablesOrWithAHugeDayCountTheAnswerIsEmptyOrWhole) {
  testing::StatsDb store;
  {
    // A page's read connection cannot create the tables: no routes and no archive battles, no error.
    auto reader = db::open_read_connection(store.path().string());
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ(online::load_ext_paths(**reader, "Lakeville", std::nullopt, 10), Json::array());
    auto answer = online::compare_all_sources(**reader, db::Filter{});
    ASSERT_TRUE(answer.ok()) << answer.error().to_string();
    EXPECT_EQ(*answer, Json::parse(R"({"available":false})"));
    EXPECT_FALSE(store.conn().table_exists("ext_paths"));
  }
  // On a writable connection the load creates the missing table itself, as the next check shows.
  EXPECT_EQ(online::load_ext_paths(store.conn(), "Lakeville", 30, 10), Json::array());
  EXPECT_TRUE(store.conn().table_exists("ext_paths"));
  store.sql("INSERT INTO ext_paths VALUES('a','Lakeville',5,'win','[[1,1]]')");
  EXPECT_EQ(online::load_ext_paths(store.conn(), "lakeville", INT64_MAX, 10).size(), 1u);
  EXPECT_EQ(online::load_ext_paths(store.conn(), "lakeville", INT64_MIN, 10).size(), 0u);
  EXPECT_EQ(online::days_before(100, 1), 100 - 86400);
  // The product of days and 86400 would overflow, so the result is clamped: a huge positive count
  // gives the smallest integer and a huge negative one the largest.
  EXPECT_EQ(online::days_before(-100, INT64_MAX / 2), INT64_MIN);
  EXPECT_EQ(online::days_before(100, INT64_MIN / 86400 - 1), INT64_MAX);
}

}  // namespace
}  // namespace vantrel::pages
