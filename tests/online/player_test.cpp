// Player search and the player profile against the local fake server: the requests sent, the
// answer built from every kind of reply, the ten-minute cache, the two request phases in flight
// together, the encounters read from the user's own battles, and where the credentials go.
// Map of this file:
//   fake replies .................. wg_refusal and the replies of the fake server
//   player search ................. PlayerSearch
//   player profile ................ account_entry, vehicle_list, Phase, PlayerProfile: the profile
//                                   and its cache, each kind of reply, refusals, the phases in flight
//   encounters .................... ProfileEncounters
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/state.h"
#include "core/db/settings.h"
#include "core/online/hosts.h"
#include "core/online/player.h"
#include "core/online/region.h"
#include "core/online/wg_api.h"
#include "tests/app/helpers.h"
#include "tests/app/started_app.h"
#include "tests/support/fake_server.h"
#include "tests/support/invoke.h"
#include "tests/support/sql_battles.h"

namespace vantrel {
namespace {

using testing::FakeReply;
using testing::FakeRequest;
using testing::FakeServer;
using testing::Outcome;
using testing::TempDir;

// Search tests run the invoke program once per call on a temporary HOME, so a setting saved by one
// call has to be found by the next. Profile tests call the command inside a started app whose
// settings point both services at the fake server: a Phase holds one reply per endpoint, serve
// registers them, profile makes the call, and the checks read the reply, the server's log and the
// cache table. The region is state shared beyond one fixture, so it is set before each use and put
// back afterwards. Encounter tests use no server and query a fixture database directly.
constexpr const char* kPlayerAppId = "SENTINEL-APP-7731";
// Both credentials are distinctive strings, so a plain text search through queries, replies,
// errors and cache rows shows whether one has leaked.
constexpr const char* kPlayerKey = "SENTINEL-KEY-9942";
// The same number is written out as "5012" in the paths below and as the key inside the replies of
// Phase, so all of them must change together.
constexpr std::int64_t kPlayerId = 5012;

constexpr const char* kAccountInfo = "/wot/account/info/";
constexpr const char* kTankStats = "/wot/tanks/stats/";
constexpr const char* kClanInfo = "/wot/clans/accountinfo/";
// The recents and sessions paths contain the region and the map-stats path does not, so a change
// of region moves only two of the three.
const std::string kRecents = "/api/player/recents/eu/5012";
const std::string kMaps = "/api/player/map-stats/5012";
const std::string kSessions = "/api/player/sessions/eu/5012";

FakeReply player_ok_data(const Json& data) { return FakeReply{200, Json{{"status", "ok"}, {"data", data}}.dump()}; }
// A refusal arrives with HTTP status 200, so the code under test can recognise it only by the
// "status" member of the body.
FakeReply wg_refusal(const char* message, const char* field) {
  return FakeReply{200, Json{{"status", "error"}, {"error", {{"message", message}, {"field", field}}}}.dump()};
}

// ---------------------------------------------------------------------------------------------
// player_search through vantrel-invoke on a fresh HOME.

class PlayerSearch : public ::testing::Test {
 protected:
  // Every call in a test gets the same HOME, which is how settings survive from one run of the
  // program to the next. The proxy variables are passed along explicitly.
  Outcome invoke(std::vector<std::string> args) {
    std::vector<std::string> env = {"HOME=" + home.str()};
    for (auto& p : testing::proxy_environment()) env.push_back(p);
    return testing::run_invoke(args, env, io);
  }
  void save(const Json& values) {
    // A failed ASSERT leaves only this helper, not the calling test, which then carries on without
    // the settings.
    Outcome r = invoke({"save_settings", Json{{"values", values}}.dump()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  TempDir home, io;
  FakeServer server;
};

TEST_F(PlayerSearch, SendsOneSearchAndAnswersTheDataAsItCame) {
  const Json found = Json::parse(R"([{"nickname":"a b","account_id":11},{"nickname":"a bc","account_id":12}])");
  int calls = 0;
  // The reply depends on the call number: data first, then an ok answer without "data", then a
  // refusal. The calls below must keep this order.
  server.on("/wot/account/list/", [&](const FakeRequest&) {
    ++calls;
    if (calls == 1) return player_ok_data(found);
    if (calls == 2) return FakeReply{200, R"({"status":"ok","meta":{"count":0}})"};
    return wg_refusal("SEARCH_NOT_SPECIFIED", "search");
  });

  // No application ID: nothing is sent.
  Outcome none = invoke({"player_search", R"({"name":"a b"})"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.err.find(online::kWgAppIdNotSet), std::string::npos) << none.err;
  EXPECT_EQ(server.request_count(), 0u);

  save({{"wg_app_id", kPlayerAppId}, {"wg_api_root_eu", server.root() + "/wot"}});
  Outcome first = invoke({"player_search", R"({"name":"a b"})"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(Json::parse(first.out), found);
  ASSERT_EQ(server.request_count(), 1u);
  const FakeRequest sent = server.requests()[0];
  // The whole query is compared, so the order of the fields, the limit and the "+" for the space
  // are all fixed.
  EXPECT_EQ(sent.query, std::string("application_id=") + kPlayerAppId + "&search=a+b&type=startswith&limit=15");

  Outcome without_data = invoke({"player_search", R"({"name":"a b"})"});
  ASSERT_EQ(without_data.exit_code, 0) << without_data.err;
  // An ok answer without "data" becomes JSON null and the program still exits with 0.
  EXPECT_EQ(Json::parse(without_data.out), Json(nullptr));

  // An empty name is not stopped locally: it is sent, and the error shown is the service's own
  // message and field joined by a space.
  Outcome refused = invoke({"player_search", R"({"name":""})"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("Wargaming API: SEARCH_NOT_SPECIFIED search"), std::string::npos) << refused.err;
  EXPECT_EQ(server.requests().back().query,
            std::string("application_id=") + kPlayerAppId + "&search=&type=startswith&limit=15");
  // The ID was part of the request's address but must not show up in the error text.
  EXPECT_EQ(refused.err.find(kPlayerAppId), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// player_profile inside a started program.

// A player with three vehicles: one with expected values (tank 1), one without (tank 2, not in
// the tanks table either), and one element without tank_id.
Json account_entry() {
  return Json::parse(R"({"nickname":"Other","created_at":1400000000,"last_battle_time":1700000000,
      "global_rating":7000,"statistics":{"all":{"battles":1000,"wins":550}}})");
}
// Five elements, of which three reach the profile. Tank 2 has zero battles and tank 3 has no
// battle count, so both drop out. Tank 4 has battles but no expected values, and the last element
// has no ID.
Json vehicle_list() {
  return Json::parse(R"([
      {"tank_id":1,"mark_of_mastery":3,"all":{"battles":10,"wins":6,"damage_dealt":12000,"frags":10,
        "spotted":15,"dropped_capture_points":5,"survived_battles":4}},
      {"tank_id":2,"all":{"battles":0,"wins":0}},
      {"tank_id":3,"all":{"wins":1}},
      {"tank_id":4,"all":{"battles":4,"wins":1,"damage_dealt":800}},
      {"all":{"battles":2,"wins":2}}])");
}

// The defaults describe a complete success, so a test changes only the reply it is about. The
// first three belong to the Wargaming requests and the last three to the Tomato requests, which
// are sent afterwards and only with a key.
struct Phase {
  FakeReply account = player_ok_data(Json{{"5012", account_entry()}});
  FakeReply tanks = player_ok_data(Json{{"5012", vehicle_list()}});
  FakeReply clan = player_ok_data(Json{{"5012", {{"clan", {{"tag", "CLN"}, {"name", "Clan"}}}}}});
  FakeReply recents = FakeReply{200, R"({"data":{"days":{"7":{"battles":20}},"battles":{}}})"};
  FakeReply maps = FakeReply{200, R"({"data":[{"map":"Himmelsdorf","battles":5}]})"};
  FakeReply sessions = FakeReply{200, R"({"data":[{"start":1}]})"};
};

class PlayerProfile : public testing::StartedApp {
 protected:
  void SetUp() override {
    StartedApp::SetUp();
    set(db::kSettingWgAppId, kPlayerAppId);
    set("wg_api_root_eu", server.root() + "/wot");
    set("wg_api_root_na", server.root() + "/na/wot");
    set("tomato_api_root", server.root() + "/api/player");
    // The roots are read from the settings, so this must come after they are stored; otherwise
    // requests would not go to the fake server.
    online::load_hosts(db());
    online::set_region("eu");
    exec("INSERT OR REPLACE INTO tanks VALUES(1,'Tank One','T1',8,'heavyTank','ussr',0,'ussr:R01','')");
    // Clears whatever expected values the started app has, so that tank 1 is the only vehicle that
    // can get a rating.
    exec("DELETE FROM wn8_exp");
    // Tank 1 is expected to do 1000 damage and win 50 percent, with 1.0 for each of the other
    // three values. The ratios in the profile test follow from these numbers.
    exec("INSERT INTO wn8_exp VALUES(1,1.0,1.0,1.0,1000.0,50.0)");
  }
  void TearDown() override {
    // The region is set through a free function and not through the app, so it would otherwise
    // carry over into later tests in the same process.
    online::set_region("eu");
    StartedApp::TearDown();
  }
  void set(std::string_view key, std::string_view value) { ASSERT_TRUE(db::set_setting(db(), key, value).ok()); }
  void exec(const std::string& sql) {
    auto r = db().execute(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.error().to_string();
  }
  // Only the Wargaming paths follow wg_root. The Tomato paths are the European ones, so a test in
  // another region must register its own recents and sessions.
  void serve(const Phase& p, const std::string& wg_root = "/wot") {
    server.on(wg_root + "/account/info/", p.account);
    server.on(wg_root + "/tanks/stats/", p.tanks);
    server.on(wg_root + "/clans/accountinfo/", p.clan);
    server.on(kRecents, p.recents);
    server.on(kMaps, p.maps);
    server.on(kSessions, p.sessions);
  }
  // The ID is taken as Json so that tests can also pass values that are not integers.
  app::CommandReply profile(const Json& id = kPlayerId) {
    return testing::call(*app, "player_profile", Json{{"accountId", id}});
  }
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.path);
    return out;
  }
  // Returns every cache row as "key=value", so one text search covers both the key and the stored
  // answer.
  std::vector<std::string> cache_values() {
    std::vector<std::string> out;
    auto rows = db().query("SELECT key||'='||value FROM cache");
    EXPECT_TRUE(rows.ok());
    if (rows.ok())
      for (const auto& row : *rows) out.push_back(row.text(0));
    return out;
  }
  FakeServer server;
};

// A set also drops duplicates, so a test that wants each request exactly once has to check the
// number of requests as well.
std::set<std::string> sorted(std::vector<std::string> v) { return {v.begin(), v.end()}; }

TEST_F(PlayerProfile, BuildsTheProfileFromBothServicesAndStoresItTenMinutes) {
  serve(Phase{});
  set(db::kSettingTomatoKey, std::string("  ") + kPlayerKey + "\t");
  // The key was stored with blanks and a tab around it. The header check further down expects it
  // without them.
  auto reply = profile();
  ASSERT_FALSE(reply.is_error()) << reply.error;
  const Json p = Json::parse(reply.json);

  EXPECT_EQ(p["account_id"], kPlayerId);
  EXPECT_EQ(p["nickname"], "Other");
  EXPECT_EQ(p["created_at"], 1400000000);
  EXPECT_EQ(p["last_battle_time"], 1700000000);
  EXPECT_EQ(p["global_rating"], 7000);
  // The "all" block of the statistics is handed on unchanged.
  EXPECT_EQ(p["overall"], Json::parse(R"({"battles":1000,"wins":550})"));
  EXPECT_EQ(p["clan"], Json::parse(R"({"tag":"CLN","name":"Clan"})"));
  EXPECT_EQ(p["tanks_error"], nullptr);
  EXPECT_EQ(p["encounters"], Json::array());

  // Vehicles with battles only, in the answer's order; "#" names for tanks the table lacks.
  ASSERT_EQ(p["tanks"].size(), 3u) << p["tanks"];
  const Json& t1 = p["tanks"][0];
  EXPECT_EQ(t1["tank_id"], 1);
  EXPECT_EQ(t1["name"], "Tank One");
  EXPECT_EQ(t1["tier"], 8);
  EXPECT_EQ(t1["type"], "heavyTank");
  EXPECT_EQ(t1["nation"], "ussr");
  EXPECT_EQ(t1["mastery"], 3);
  EXPECT_DOUBLE_EQ(t1["battles"].get<double>(), 10.0);
  // The comparison above would also hold for an integer 10, so the number's type is checked
  // separately.
  EXPECT_TRUE(t1["battles"].is_number_float());
  // Totals are divided by the 10 battles: 12000 damage gives 1200 and 15 spotted gives 1.5.
  // Survival and win rate are percentages, so 4 of 10 gives 40 and 6 of 10 gives 60.
  EXPECT_DOUBLE_EQ(t1["damage"].get<double>(), 1200.0);
  EXPECT_DOUBLE_EQ(t1["kills"].get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(t1["spotted"].get<double>(), 1.5);
  EXPECT_DOUBLE_EQ(t1["survival"].get<double>(), 40.0);
  EXPECT_DOUBLE_EQ(t1["winrate"].get<double>(), 60.0);
  // rDAMAGE 1.2, rSPOT 1.5, rFRAG 1.0, rDEF 0.5, rWIN 1.2 through the published formula.
  const double dc = (1.2 - 0.22) / 0.78;
  // The damage part is 0.98 / 0.78, about 1.256, and it caps the others. Spotting would be 1.806
  // but is cut to 1.356. Frags stay at 1.0, defence at 0.444 and wins at 1.690, since they are
  // below their caps. The sum is about 1983.7.
  const double sc = std::min(dc + 0.1, (1.5 - 0.38) / 0.62);
  const double fc = std::min(dc + 0.2, (1.0 - 0.12) / 0.88);
  const double pc = std::min(dc + 0.1, (0.5 - 0.1) / 0.9);
  const double wc = std::min(1.8, (1.2 - 0.71) / 0.29);
  const double wn8 = 980 * dc + 210 * dc * fc + 155 * fc * sc + 75 * pc * fc + 145 * wc;
  EXPECT_NEAR(t1["wn8"].get<double>(), wn8, 1e-9);
  // Only the vehicle with expected values counts for the account.
  EXPECT_NEAR(p["wn8"].get<double>(), wn8, 1e-9);

  // Tank 4 comes second because tanks 2 and 3 were left out. It has no row in the tanks table, no
  // mastery mark and no expected values, so it shows the fallback for each.
  const Json& t4 = p["tanks"][1];
  EXPECT_EQ(t4["name"], "#4");
  EXPECT_EQ(t4["tier"], 0);
  EXPECT_EQ(t4["type"], "");
  EXPECT_EQ(t4["nation"], "");
  EXPECT_EQ(t4["mastery"], nullptr);
  EXPECT_EQ(t4["wn8"], nullptr);
  // An element without tank_id is kept, since it has battles, and gets the ID 0.
  EXPECT_EQ(p["tanks"][2]["tank_id"], 0);
  EXPECT_EQ(p["tanks"][2]["name"], "#0");

  // The errors stand in the fixed order recents, maps, sessions, with null for a request that
  // succeeded.
  EXPECT_EQ(p["tomato"]["errors"], Json::parse("[null,null,null]"));
  EXPECT_EQ(p["tomato"]["recents"], Json::parse(R"({"days":{"7":{"battles":20}},"battles":{}})"));
  EXPECT_EQ(p["tomato"]["maps"], Json::parse(R"([{"map":"Himmelsdorf","battles":5}])"));
  EXPECT_EQ(p["tomato"]["sessions"], Json::parse(R"([{"start":1}])"));

  // The requests: each once, with the fields the Part names; the key only in x-api-key.
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 6u);
  // Six log entries and six different paths together prove that no request was repeated.
  EXPECT_EQ(sorted(paths()), (std::set<std::string>{kAccountInfo, kTankStats, kClanInfo, kRecents, kMaps, kSessions}));
  // Each credential may go only to its own service: the application ID in Wargaming queries, the
  // key in the Tomato header.
  for (const auto& r : log) {
    EXPECT_EQ(r.query.find(kPlayerKey), std::string::npos) << r.path;
    if (r.path.starts_with("/wot/")) {
      EXPECT_EQ(r.param("application_id"), kPlayerAppId);
      EXPECT_EQ(r.param("account_id"), "5012");
      EXPECT_FALSE(r.has_header("x-api-key"));
      if (r.path == kTankStats) {
        EXPECT_EQ(r.param("fields"),
                  "tank_id,mark_of_mastery,all.battles,all.wins,all.damage_dealt,all.frags,all.spotted,"
                  "all.dropped_capture_points,all.survived_battles,all.xp,all.hits,all.shots,all.damage_received");
      }
    } else {
      EXPECT_EQ(r.header("x-api-key"), kPlayerKey);
      EXPECT_EQ(r.query.find(kPlayerAppId), std::string::npos);
      if (r.path == kRecents) {
        // The commas inside the values arrive encoded as %2C.
        EXPECT_EQ(r.query, "days=1%2C7%2C30%2C60&battles=100%2C1000");
      } else if (r.path == kMaps) {
        EXPECT_EQ(r.query, "days=90");
      } else {
        EXPECT_EQ(r.query, "");
      }
    }
  }
  // Neither credential in the stored answer or the reply.
  const auto cached = cache_values();
  ASSERT_EQ(cached.size(), 1u);
  // The cache key holds the account ID, so profiles of different players do not replace each
  // other.
  EXPECT_TRUE(cached[0].starts_with("profile:5012={")) << cached[0];
  for (const std::string& text : {cached[0], reply.json.str()}) {
    EXPECT_EQ(text.find(kPlayerAppId), std::string::npos);
    EXPECT_EQ(text.find(kPlayerKey), std::string::npos);
  }

  // Within ten minutes nothing is sent and the stored answer comes back unchanged.
  auto again = profile();
  ASSERT_FALSE(again.is_error()) << again.error;
  EXPECT_EQ(Json::parse(again.json), p);
  EXPECT_EQ(server.request_count(), 6u);

  // 601 s later everything is asked again.
  exec("UPDATE cache SET ts=ts-601 WHERE key='profile:5012'");
  // The row's time was moved back by 601 s, just past the limit, so the test needs no waiting. All
  // six requests go out again, not just some of them.
  auto later = profile();
  ASSERT_FALSE(later.is_error()) << later.error;
  EXPECT_EQ(server.request_count(), 12u);
}

TEST_F(PlayerProfile, EachKindOfReplyGivesItsMembers) {
  // One row per kind of reply: change edits a fresh Phase before it is served, and check gets the
  // command's reply together with the paths requested in that case alone.
  struct Case {
    const char* name;
    std::function<void(Phase&)> change;
    const char* key;     // the Tomato key stored ("" for none)
    bool north_america;  // region
    std::function<void(const app::CommandReply&, const std::vector<std::string>& paths)> check;
  };
  const auto profile_of = [](const app::CommandReply& r) {
    EXPECT_FALSE(r.is_error()) << r.error;
    return r.is_error() ? Json::object() : Json::parse(r.json);
  };
  // Builds a check for three failed Tomato requests. It copies the three texts, because it runs
  // after this call has returned. The nickname check shows that the Wargaming part survives.
  const auto tomato_errors = [&](const char* recents, const char* maps, const char* sessions) {
    return [=](const app::CommandReply& r, const std::vector<std::string>&) {
      const Json p = profile_of(r);
      EXPECT_EQ(p["tomato"]["errors"], (Json{recents, maps, sessions})) << p["tomato"];
      for (const char* m : {"recents", "maps", "sessions"}) EXPECT_EQ(p["tomato"][m], nullptr) << m;
      EXPECT_EQ(p["nickname"], "Other");
    };
  };
  const std::vector<Case> cases = {
      {"no key", [](Phase&) {}, "", false,
       [&](const app::CommandReply& r, const std::vector<std::string>& paths) {
         // Without a key the member is absent, not null, and only the three Wargaming requests are
         // sent.
         EXPECT_FALSE(profile_of(r).contains("tomato"));
         EXPECT_EQ(paths.size(), 3u);
       }},
      {"a key of blanks", [](Phase&) {}, "  \t ", false,
       [&](const app::CommandReply& r, const std::vector<std::string>& paths) {
         // A key of nothing but blanks counts as no key.
         EXPECT_FALSE(profile_of(r).contains("tomato"));
         EXPECT_EQ(paths.size(), 3u);
       }},
      {"a null entry",
       [](Phase& p) {
         p.account = player_ok_data(Json{{"5012", nullptr}});
       },
       kPlayerKey, false,
       [](const app::CommandReply& r, const std::vector<std::string>& paths) {
         EXPECT_EQ(r.error, online::kPlayerNotFound);
         // A key is set here, but a player who is not found ends the call before any Tomato
         // request goes out.
         EXPECT_EQ(paths.size(), 3u);
       }},
      {"no data",
       [](Phase& p) {
         // A "data" that is a list cannot hold the player's entry, so it ends like a null entry.
         p.account = FakeReply{200, R"({"status":"ok","data":[1]})"};
       },
       kPlayerKey, false,
       [](const app::CommandReply& r, const std::vector<std::string>& paths) {
         EXPECT_EQ(r.error, online::kPlayerNotFound);
         EXPECT_EQ(paths.size(), 3u);
       }},
      {"account/info refused", [](Phase& p) { p.account = wg_refusal("INVALID_APPLICATION_ID", "application_id"); },
       kPlayerKey, false,
       [](const app::CommandReply& r, const std::vector<std::string>&) {
         // The account request is the one that can fail the whole profile. Failures of the other
         // five leave a partial one, as the next cases show.
         EXPECT_EQ(r.error, "Wargaming API: INVALID_APPLICATION_ID application_id");
       }},
      {"tanks/stats failing", [](Phase& p) { p.tanks = wg_refusal("ACCOUNT_ID_LIST_LIMIT_EXCEEDED", "account_id"); },
       "", false,
       [&](const app::CommandReply& r, const std::vector<std::string>&) {
         const Json p = profile_of(r);
         EXPECT_EQ(p["tanks"], Json::array());
         // The list is empty both for a failure and for a player without vehicles; tanks_error
         // tells the two apart.
         EXPECT_EQ(p["tanks_error"], "Wargaming API: ACCOUNT_ID_LIST_LIMIT_EXCEEDED account_id");
         EXPECT_EQ(p["wn8"], nullptr);
         EXPECT_EQ(p["nickname"], "Other");
       }},
      {"clan lookup failing",
       [](Phase& p) {
         p.clan = FakeReply{500, "<html>"};
       },
       "", false,
       [&](const app::CommandReply& r, const std::vector<std::string>&) {
         const Json p = profile_of(r);
         // A failed clan lookup just leaves null, with no error text of its own.
         EXPECT_EQ(p["clan"], nullptr);
         EXPECT_EQ(p["tanks"].size(), 3u);
       }},
      {"Tomato 401 three times",
       [](Phase& p) {
         p.recents = p.maps = p.sessions = FakeReply{401, R"({"error":"bad key"})"};
       },
       kPlayerKey, false,
       tomato_errors("Tomato: API key rejected (401)", "Tomato: API key rejected (401)",
                     "Tomato: API key rejected (401)")},
      {"Tomato 403, 429, 503",
       [](Phase& p) {
         // 401, 403 and 429 have their own wording. Other statuses show the number with its
         // standard phrase, or a placeholder where there is none, as for 599.
         p.recents = FakeReply{403, "{}"};
         p.maps = FakeReply{429, "{}"};
         p.sessions = FakeReply{503, "<html>busy</html>", "text/html"};
       },
       kPlayerKey, false,
       tomato_errors("Tomato: profile is private (403)", "Tomato: rate limit hit, try again in a minute (429)",
                     "Tomato: HTTP 503 Service Unavailable")},
      {"Tomato 599, 500, 404",
       [](Phase& p) {
         p.recents = FakeReply{599, "{}"};
         p.maps = FakeReply{500, "{}"};
         p.sessions = FakeReply{404, "{}"};
       },
       kPlayerKey, false,
       tomato_errors("Tomato: HTTP 599 <unknown status code>", "Tomato: HTTP 500 Internal Server Error",
                     "Tomato: HTTP 404 Not Found")},
      {"Tomato answers that are a list, without data, not JSON",
       [](Phase& p) {
         // The first two replies are valid JSON without a usable "data", which gives null and no
         // error. Only the text that does not parse is reported.
         p.recents = FakeReply{200, "[1,2]"};
         p.maps = FakeReply{200, R"({"rows":[]})"};
         p.sessions = FakeReply{200, "not json", "text/plain"};
       },
       kPlayerKey, false,
       [&](const app::CommandReply& r, const std::vector<std::string>&) {
         const Json p = profile_of(r);
         EXPECT_EQ(p["tomato"]["recents"], nullptr);
         EXPECT_EQ(p["tomato"]["maps"], nullptr);
         EXPECT_EQ(p["tomato"]["sessions"], nullptr);
         EXPECT_EQ(p["tomato"]["errors"][0], nullptr);
         EXPECT_EQ(p["tomato"]["errors"][1], nullptr);
         EXPECT_TRUE(p["tomato"]["errors"][2].is_string()) << p["tomato"];
       }},
      {"region North America", [](Phase&) {}, kPlayerKey, true,
       [&](const app::CommandReply& r, const std::vector<std::string>& paths) {
         EXPECT_EQ(profile_of(r)["tomato"]["errors"], Json::parse("[null,null,null]"));
         // The Wargaming requests move to the other root, while the Tomato paths name this region
         // "com" and not "na".
         EXPECT_EQ(sorted(paths),
                   (std::set<std::string>{"/na/wot/account/info/", "/na/wot/tanks/stats/", "/na/wot/clans/accountinfo/",
                                          "/api/player/recents/com/5012", "/api/player/map-stats/5012",
                                          "/api/player/sessions/com/5012"}));
       }},
      {"wrong types at every member",
       [](Phase& p) {
         // An entry of 17 is not null, so the player counts as found and the members come out as
         // null. The null entry above fails instead.
         p.account = player_ok_data(Json{{"5012", 17}});
         p.tanks = player_ok_data(Json{{"5012", {{"tank_id", 1}}}});
         p.clan = player_ok_data(Json{{"5012", "clan"}});
         p.recents = FakeReply{200, R"({"data":null})"};
         p.maps = FakeReply{200, "17"};
         p.sessions = FakeReply{200, R"("text")"};
       },
       kPlayerKey, false,
       [&](const app::CommandReply& r, const std::vector<std::string>&) {
         const Json p = profile_of(r);
         for (const char* m : {"nickname", "created_at", "last_battle_time", "global_rating", "overall", "clan", "wn8"})
           EXPECT_EQ(p[m], nullptr) << m;
         EXPECT_EQ(p["tanks"], Json::array());
         EXPECT_EQ(p["tomato"]["errors"], Json::parse("[null,null,null]"));
       }},
      {"wrong types inside the members",
       [](Phase& p) {
         p.account = player_ok_data(Json{{"5012", {{"nickname", 5}, {"statistics", Json::array()}}}});
         // Only the element with "battles":2 survives. The others are no objects, or have a battle
         // count that is missing, a string or negative.
         p.tanks = player_ok_data(Json{{"5012", Json::parse(R"([7,"x",null,{"tank_id":"1","all":"x"},
             {"tank_id":1.5,"all":{"battles":"10"}},{"tank_id":18446744073709551615,"all":{"battles":2,
             "wins":"1","damage_dealt":null}},{"tank_id":-3,"all":{"battles":-2}}])")}});
         p.clan = player_ok_data(Json{{"5012", {{"clan", 3}}}});
       },
       "", false,
       [&](const app::CommandReply& r, const std::vector<std::string>&) {
         const Json p = profile_of(r);
         // Nickname and clan are handed on as they came, even with an odd type, but "overall" has
         // to be found inside an object and becomes null.
         EXPECT_EQ(p["nickname"], 5);
         EXPECT_EQ(p["overall"], nullptr);
         EXPECT_EQ(p["clan"], 3);
         ASSERT_EQ(p["tanks"].size(), 1u) << p["tanks"];
         // 18446744073709551615 does not fit a signed 64-bit integer, so the ID falls back to 0.
         // The wins are a string and count as 0, which gives a win rate of 0.
         EXPECT_EQ(p["tanks"][0]["tank_id"], 0);
         EXPECT_DOUBLE_EQ(p["tanks"][0]["winrate"].get<double>(), 0.0);
         EXPECT_EQ(p["wn8"], nullptr);
       }},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases ask for the same account, so a profile stored by an earlier case would otherwise
    // answer this one without a request.
    exec("DELETE FROM cache");
    Phase phase;
    c.change(phase);
    online::set_region(c.north_america ? "na" : "eu");
    serve(phase, c.north_america ? "/na/wot" : "/wot");
    // serve has registered the European paths, so the two that contain the region are added here.
    // Map-stats has the same path in both regions.
    if (c.north_america) {
      server.on("/api/player/recents/com/5012", phase.recents);
      server.on("/api/player/sessions/com/5012", phase.sessions);
    }
    set(db::kSettingTomatoKey, c.key);

    const std::size_t before = server.request_count();
    const auto reply = profile();
    std::vector<std::string> sent = paths();
    // The server's log grows over all the cases, so the entries from before this call are cut off.
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
    c.check(reply, sent);
    // A failed call stores nothing; no credential reaches an answer or an error text.
    if (reply.is_error()) {
      EXPECT_TRUE(cache_values().empty());
    }
    for (const std::string& text : {reply.json.str(), reply.error}) {
      EXPECT_EQ(text.find(kPlayerAppId), std::string::npos);
      EXPECT_EQ(text.find(kPlayerKey), std::string::npos);
    }
  }
}

TEST_F(PlayerProfile, RefusesAnAccountIdThatIsNoInteger) {
  serve(Phase{});
  // A string of digits, a fraction and null are all refused and not converted. A missing argument
  // gives the same error.
  for (const Json& id : {Json("5"), Json(5.5), Json(nullptr)}) {
    SCOPED_TRACE(id.dump());
    auto reply = profile(id);
    ASSERT_TRUE(reply.is_error());
    EXPECT_TRUE(reply.error.starts_with("invalid args `accountId` for command `player_profile`")) << reply.error;
  }
  auto missing = testing::call(*app, "player_profile", Json::object());
  EXPECT_TRUE(missing.error.starts_with("invalid args `accountId` for command `player_profile`")) << missing.error;
  // The arguments are checked before any request is made.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(PlayerProfile, TheThreeRequestsOfEachPhaseAreInFlightTogether) {
  // Each handler holds its answer until all three requests of its phase have arrived (or gives
  // up after 10 s, which fails the profile); requests sent one after another would never meet.
  struct Barrier {
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    // Returns true once three requests have arrived and false after 10 s. Waiting releases the
    // mutex, so the later handlers can enter and wake the earlier ones.
    bool wait() {
      std::unique_lock lock(m);
      ++arrived;
      cv.notify_all();
      return cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived >= 3; });
    }
  };
  // Each phase needs its own barrier. The count is never reset, so with a shared one the second
  // phase would find it already at three and pass without meeting.
  Barrier wg, tomato;
  const Phase phase;
  // The reply is copied into the handler, but the barrier is held by reference because all three
  // handlers must share one count.
  const auto held = [](Barrier& b, FakeReply reply) {
    return [&b, reply](const FakeRequest&) { return b.wait() ? reply : FakeReply{504, "{}"}; };
  };
  server.on(kAccountInfo, held(wg, phase.account));
  server.on(kTankStats, held(wg, phase.tanks));
  server.on(kClanInfo, held(wg, phase.clan));
  server.on(kRecents, held(tomato, phase.recents));
  server.on(kMaps, held(tomato, phase.maps));
  server.on(kSessions, held(tomato, phase.sessions));
  set(db::kSettingTomatoKey, kPlayerKey);

  auto reply = profile();
  ASSERT_FALSE(reply.is_error()) << reply.error;
  const Json p = Json::parse(reply.json);
  EXPECT_EQ(p["nickname"], "Other");
  // A 504 for the vehicles, the clan or Tomato would not fail the profile, so these members are
  // checked one by one.
  EXPECT_EQ(p["tanks_error"], nullptr);
  EXPECT_EQ(p["clan"]["tag"], "CLN");
  EXPECT_EQ(p["tomato"]["errors"], Json::parse("[null,null,null]"));
  // The Tomato phase starts only after the Wargaming phase.
  const auto sent = paths();
  ASSERT_EQ(sent.size(), 6u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(sent[i].starts_with("/wot/")) << sent[i];
}

// ---------------------------------------------------------------------------------------------
// Encounters on a fixture database.

TEST(ProfileEncounters, TheUsersOwnBattlesWithThePlayerNewestFirst) {
  testing::FixtureDb fx;
  constexpr std::int64_t kOther = 777;
  // The 60 battles lie 1000 s apart. In odd ones the other player is on team 1 and the result is a
  // win; in even ones he is on team 2 and it is a loss. Every third battle uses tank 50, the rest
  // tank 60.
  for (int i = 0; i < 60; ++i) {
    testing::BattleSpec b;
    b.arena_id = "a" + std::to_string(i);
    b.ts = 1700000000 + i * 1000;
    b.map_display = "Map " + std::to_string(i);
    b.result = i % 2 ? "win" : "loss";
    fx.battle(b);
    fx.player(b.arena_id, 500, 1, 0, 1, "ussr:R04_T-34");
    fx.player(b.arena_id, kOther, 2, 0, i % 3 == 0 ? 50 : 60, "germany:G04_PzVI_Tiger_I");
    // Overwrites the damage and the team of the row just added, so battle i has damage 100 + i and
    // can be recognised in the result.
    fx.exec("UPDATE battle_players SET damage=" + std::to_string(100 + i) + ", team=" + (i % 2 ? "1" : "2") +
            " WHERE arena_id='" + b.arena_id + "' AND account_id=777");
  }
  // Newer than all of those, but recorded by the player, or a clan mate's import, or with a NULL team.
  for (const auto& [arena, recorder, clan] :
       std::vector<std::tuple<std::string, std::int64_t, std::int64_t>>{{"theirs", kOther, 0}, {"import", 900, 1}}) {
    testing::BattleSpec b;
    b.arena_id = arena;
    // Later than the newest battle of the loop, so these two would head the list if they were not
    // filtered out.
    b.ts = 1800000000;
    b.account_id = recorder;
    b.clan_import = clan;
    fx.battle(b);
    fx.player(arena, kOther, 2, 0, 50, "x:y");
  }
  // Battle a59 is the newest of the user's own, so it takes one of the 50 places before it is
  // dropped.
  fx.exec("UPDATE battles SET team=NULL WHERE arena_id='a59'");
  fx.tank(50, "Fifty", 8);
  // Tank 60 has an empty name, so the list has to build one from the vehicle tag:
  // "germany:G04_PzVI_Tiger_I" becomes "PzVI Tiger I".
  fx.exec("INSERT OR REPLACE INTO tanks VALUES(60,'','',8,'heavyTank','germany',0,'','')");

  auto found = online::profile_encounters(fx.conn(), kOther);
  ASSERT_TRUE(found.ok()) << found.error().to_string();
  const Json& list = *found;
  // a59 (NULL team) counts against the 50 but is left out: a58 down to a10.
  ASSERT_EQ(list.size(), 49u);
  // For i = 58 the damage is 158 and the time 1700000000 + 58000. 58 is even, so it is a loss
  // against an enemy, and not divisible by 3, so the tank is number 60.
  EXPECT_EQ(list[0], Json::parse(R"({"ally":false,"arena_id":"a58","damage":158,"map":"Map 58","result":"loss",
                                     "tank":"PzVI Tiger I","ts":1700058000})"));
  EXPECT_EQ(list[1]["arena_id"], "a57");
  // 57 is odd, which puts both on team 1, and divisible by 3, which gives tank 50 with its name
  // from the table.
  EXPECT_EQ(list[1]["ally"], true);
  EXPECT_EQ(list[1]["tank"], "Fifty");
  EXPECT_EQ(list.back()["arena_id"], "a10");
  for (const Json& e : list) EXPECT_NE(e["arena_id"], "theirs");

  // Nobody else appears, and an unknown player has none.
  auto nobody = online::profile_encounters(fx.conn(), 123);
  ASSERT_TRUE(nobody.ok());
  // An unknown player gives an empty list and not an error.
  EXPECT_EQ(*nobody, Json::array());
}

}  // namespace
}  // namespace vantrel
