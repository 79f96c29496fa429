// The reference refresh through vantrel-invoke on a fresh HOME, and the settings that steer the
// online requests (region and addresses) inside a started program.
#include <gtest/gtest.h>

#include "app/state.h"
#include "core/db/connection.h"
#include "core/online/hosts.h"
#include "core/online/region.h"
#include "core/online/wg_api.h"
#include "core/util/json.h"
#include "core/util/text.h"
#include "tests/app/helpers.h"
#include "tests/app/started_app.h"
#include "tests/support/fake_server.h"
#include "tests/support/invoke.h"

namespace vantrel {
namespace {

using testing::FakeReply;
using testing::FakeRequest;
using testing::FakeServer;
using testing::Outcome;
using testing::TempDir;

constexpr const char* kWn8Path = "/wn8-data-exp/json/wn8exp.json";
constexpr const char* kVehicles = "/wot/encyclopedia/vehicles/";
// Every stored value of the two tables, exactly.
const std::string kWn8Rows =
    "SELECT quote(tank_id)||quote(def)||quote(frag)||quote(spot)||quote(dmg)||quote(wr) FROM wn8_exp ORDER BY tank_id";
const std::string kTankRows =
    "SELECT quote(tank_id)||quote(name)||quote(short_name)||quote(tier)||quote(type)||quote(nation)||"
    "quote(is_premium)||quote(tag)||quote(image) FROM tanks ORDER BY tank_id";

std::string exp_row(int id) {
  return fmt::format(R"({{"IDNum":{},"expDef":0.5,"expFrag":1.0,"expSpot":1.5,"expDamage":{},"expWinRate":52.5}})", id,
                     100 * id);
}

const std::string kThreeTanks =
    "{\"header\":{\"version\":\"t\"},\"data\":[" + exp_row(11) + "," + exp_row(12) + "," + exp_row(13) + "]}";

// Two pages of two vehicles each.
FakeReply vehicles_page(const FakeRequest& r) {
  const int page = std::stoi(r.param("page_no"));
  Json data = Json::object();
  for (int i = 1; i <= 2; ++i) {
    const int id = page * 100 + i;
    data[std::to_string(id)] = {{"tank_id", id}, {"name", fmt::format("Tank {}", id)}, {"tier", page}};
  }
  return FakeReply{200, Json{{"status", "ok"}, {"meta", {{"page_total", 2}}}, {"data", data}}.dump()};
}

class RefreshReference : public ::testing::Test {
 protected:
  Outcome invoke(std::vector<std::string> args) {
    std::vector<std::string> env = {"HOME=" + home.str()};
    for (auto& p : testing::proxy_environment()) env.push_back(p);
    return testing::run_invoke(args, env, io);
  }
  Json invoke_json(std::vector<std::string> args) {
    Outcome r = invoke(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.exit_code == 0 ? Json::parse(r.out) : Json();
  }
  void save(const Json& values) { invoke_json({"save_settings", Json{{"values", values}}.dump()}); }
  std::vector<std::string> rows(const std::string& sql) {
    auto conn = db::Connection::open_raw((home.path() / ".local/share/app.vantrel.desktop/vantrel.db").string());
    EXPECT_TRUE(conn.ok());
    std::vector<std::string> out;
    auto found = (*conn)->query(sql);
    EXPECT_TRUE(found.ok()) << sql;
    if (!found.ok()) return out;
    for (const auto& row : *found) {
      std::string line;
      for (std::size_t i = 0; i < row.size(); ++i) line += (i ? "|" : "") + row.text(i);
      out.push_back(line);
    }
    return out;
  }
  std::string setting(const std::string& key) {
    auto r = rows("SELECT value FROM settings WHERE key='" + key + "'");
    return r.empty() ? "" : r[0];
  }
  TempDir home, io;
  FakeServer server;
};

TEST_F(RefreshReference, ReplacesTheExpectedValuesAndStoresTheVehicleList) {
  server.on(kWn8Path, FakeReply{200, kThreeTanks});
  server.on(kVehicles, vehicles_page);
  ASSERT_FALSE(invoke_json({"get_settings"}).is_null());
  EXPECT_GT(rows("SELECT tank_id FROM wn8_exp").size(), 3u);  // the built-in seed
  save({{"wg_app_id", "APP-1"}, {"wn8_exp_host", server.root()}, {"wg_api_root_eu", server.root() + "/wot"}});

  Json answer = invoke_json({"refresh_reference"});
  EXPECT_EQ(answer, Json::parse(R"j({"messages":["WN8 expected values updated (3 tanks)",
                                                  "Tankopedia updated (4 vehicles)"]})j"));
  EXPECT_EQ(rows("SELECT tank_id||'|'||def||'|'||frag||'|'||spot||'|'||dmg||'|'||wr FROM wn8_exp "
                 "ORDER BY tank_id"),
            (std::vector<std::string>{"11|0.5|1.0|1.5|1100.0|52.5", "12|0.5|1.0|1.5|1200.0|52.5",
                                      "13|0.5|1.0|1.5|1300.0|52.5"}));
  EXPECT_EQ(rows("SELECT tank_id||'|'||name||'|'||tier FROM tanks ORDER BY tank_id"),
            (std::vector<std::string>{"101|Tank 101|1", "102|Tank 102|1", "201|Tank 201|2", "202|Tank 202|2"}));
  const auto updated = parse_whole_number(setting("reference_updated"));
  ASSERT_TRUE(updated.has_value());
  EXPECT_GT(*updated, 1'700'000'000);
  EXPECT_EQ(Json::parse(setting("reference_outcome"))["outcome"], "ok");

  auto log = server.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].path, kWn8Path);
  EXPECT_EQ(log[0].query, "");
  EXPECT_EQ(log[1].param("application_id"), "APP-1");
  EXPECT_EQ(log[2].param("page_no"), "2");

  // The vehicle list refused: a refresh that partly failed, which still refreshed the WN8 values.
  server.on(kVehicles, FakeReply{200, R"({"status":"error","error":{"message":"REQUEST_LIMIT_EXCEEDED"}})"});
  answer = invoke_json({"refresh_reference"});
  const Json partly = Json::parse(setting("reference_outcome"));
  EXPECT_EQ(partly["outcome"], "partial") << answer;
  EXPECT_EQ(partly["message"], answer["messages"][1]);
  EXPECT_GE(parse_whole_number(setting("reference_updated")).value_or(0), *updated);
}

TEST_F(RefreshReference, WithoutAnIdAndWithTheDocumentUnreachableTheFailureIsStoredNotATime) {
  const auto seeded = [&] { return rows(kWn8Rows); };
  ASSERT_FALSE(invoke_json({"get_settings"}).is_null());
  const auto before = seeded();
  save({{"wn8_exp_host", "http://127.0.0.1:" + std::to_string(testing::closed_port())}});
  Json answer = invoke_json({"refresh_reference"});
  ASSERT_EQ(answer["messages"].size(), 2u) << answer;
  EXPECT_TRUE(answer["messages"][0].get<std::string>().starts_with("WN8 values: request to 127.0.0.1 failed: "))
      << answer;
  EXPECT_EQ(answer["messages"][1], "Tankopedia skipped: add your Wargaming application ID");
  EXPECT_EQ(seeded(), before);
  // Nothing was refreshed: no time of a refresh, and the outcome marked as a failure.
  EXPECT_EQ(setting("reference_updated"), "");
  const Json outcome = Json::parse(setting("reference_outcome"));
  EXPECT_EQ(outcome["outcome"], "failed");
  EXPECT_EQ(outcome["message"], answer["messages"][0]);
}

TEST_F(RefreshReference, DocumentsThatCannotBeUsedLeaveTheExpectedValuesAlone) {
  struct Case {
    const char* name;
    FakeReply reply;
    std::string message;  // prefix when it ends in "*"
  };
  const std::vector<Case> cases = {
      {"an HTML page", FakeReply{200, "<html><body>Maintenance</body></html>", "text/html"}, "WN8 values: *"},
      {"an error status with HTML", FakeReply{503, "<html>busy</html>", "text/html"}, "WN8 values: *"},
      {"no rows", FakeReply{200, R"({"header":{},"data":[]})"}, "WN8 values: the document holds no tanks"},
      {"nested too deeply",
       FakeReply{200, R"({"data":[)" + std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']') + "]}"},
       "WN8 values: answer from 127.0.0.1 is not JSON"},
  };
  server.on(kVehicles, FakeReply{200, R"({"status":"error","error":{"message":"INVALID_APPLICATION_ID",
      "field":"application_id"}})"});
  ASSERT_FALSE(invoke_json({"get_settings"}).is_null());
  save({{"wg_app_id", "APP-1"}, {"wn8_exp_host", server.root()}, {"wg_api_root_eu", server.root() + "/wot"}});
  const auto wn8_before = rows(kWn8Rows);
  const auto tanks_before = rows(kTankRows);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.on(kWn8Path, c.reply);
    Json answer = invoke_json({"refresh_reference"});
    ASSERT_EQ(answer["messages"].size(), 2u) << answer;
    const std::string first = answer["messages"][0];
    if (c.message.back() == '*') {
      EXPECT_TRUE(first.starts_with(c.message.substr(0, c.message.size() - 1))) << first;
      EXPECT_GT(first.size(), c.message.size() + 5) << first;
    } else {
      EXPECT_EQ(first, c.message);
    }
    EXPECT_EQ(answer["messages"][1], "Tankopedia: Wargaming API: INVALID_APPLICATION_ID application_id");
    EXPECT_EQ(Json::parse(setting("reference_outcome"))["outcome"], "failed");
    EXPECT_EQ(rows(kWn8Rows), wn8_before);
    EXPECT_EQ(rows(kTankRows), tanks_before);
  }
}

class OnlineSettings : public testing::StartedApp {
 protected:
  void TearDown() override {
    online::set_hosts(online::OnlineHosts{});
    online::set_region("eu");
    StartedApp::TearDown();
  }
  FakeServer server;
};

TEST_F(OnlineSettings, SavedRegionAndAddressesSteerTheNextRequest) {
  const std::string ok = R"({"status":"ok","data":{}})";
  server.on("/eu/wot/account/info/", FakeReply{200, ok});
  server.on("/na/wot/account/info/", FakeReply{200, ok});
  auto save = [&](const Json& values) {
    auto r = testing::call(*app, "save_settings", Json{{"values", values}});
    ASSERT_FALSE(r.is_error()) << r.error;
  };
  auto ask = [&]() -> std::string {
    auto r = online::wg_api_get({*state->http_client, "id", "account/info", {}});
    EXPECT_TRUE(r.ok()) << r.error().to_string();
    return r.ok() ? server.requests().back().path : "";
  };
  save(
      {{"region", "NA"}, {"wg_api_root_eu", server.root() + "/eu/wot"}, {"wg_api_root_na", server.root() + "/na/wot"}});
  EXPECT_EQ(ask(), "/na/wot/account/info/");
  EXPECT_EQ(online::api_host_suffix(), "com");

  save({{"theme", "dark"}});  // no region: it stays
  EXPECT_EQ(ask(), "/na/wot/account/info/");

  save({{"region", "eu"}});
  EXPECT_EQ(ask(), "/eu/wot/account/info/");
  EXPECT_EQ(online::api_host_suffix(), "eu");

  // An address that is not https (nor http on 127.0.0.1) reads as the default.
  save({{"wg_api_root_eu", "http://api.example.eu/wot"}});
  EXPECT_EQ(online::wg_api_root(), online::kDefaultWgApiRootEu);
}

}  // namespace
}  // namespace vantrel
