// The vehicle-list download against the local fake: the page count, a failed page, an empty
// list and the reading of one vehicle.
#include <gtest/gtest.h>

#include "core/online/hosts.h"
#include "core/online/region.h"
#include "core/online/tankopedia.h"
#include "core/online/wg_api.h"
#include "tests/support/fake_server.h"

namespace vantrel::online {
namespace {

using testing::FakeReply;
using testing::FakeRequest;
using testing::FakeServer;

constexpr const char* kEndpoint = "/wot/encyclopedia/vehicles/";

struct Fixture {
  Fixture() {
    OnlineHosts hosts;
    hosts.wg_api_root_eu = server.root() + "/wot";
    set_hosts(hosts);
    set_region("eu");
    HttpClientOptions o;
    o.request_timeout = std::chrono::seconds(5);
    client = HttpClient::create(o).value();
  }
  ~Fixture() { set_hosts(OnlineHosts{}); }
  FakeServer server;
  HttpClientHandle client;
};

// One vehicle per page, its id 1000 + the page number; `meta` as given (null: none).
FakeReply page_answer(const FakeRequest& r, const Json& meta) {
  const std::string page = r.param("page_no");
  Json answer = {{"status", "ok"},
                 {"data", {{std::to_string(1000 + std::stoi(page)), {{"tank_id", 1000 + std::stoi(page)}}}}}};
  if (!meta.is_null()) answer["meta"] = meta;
  return FakeReply{200, answer.dump()};
}

TEST(FetchTankopedia, ThePageCountDecidesHowManyPagesAreAsked) {
  struct Case {
    const char* name;
    Json meta;
    std::size_t pages;
  };
  const std::vector<Case> cases = {
      {"3", {{"page_total", 3}}, 3},
      {"40", {{"page_total", 40}}, 31},
      {"missing", nullptr, 1},
      {"meta without it", Json::object(), 1},
      {"a text of digits", {{"page_total", "3"}}, 1},
      {"a float", {{"page_total", 3.0}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const Json meta = c.meta;
    f.server.on(kEndpoint, [meta](const FakeRequest& r) { return page_answer(r, meta); });
    auto tanks = fetch_tankopedia(*f.client, " app ");
    ASSERT_TRUE(tanks.ok()) << tanks.error().to_string();
    auto log = f.server.requests();
    ASSERT_EQ(log.size(), c.pages);
    ASSERT_EQ(tanks->size(), c.pages);
    for (std::size_t i = 0; i < log.size(); ++i) {
      EXPECT_EQ(log[i].query,
                "application_id=app&fields=tank_id%2Cname%2Cshort_name%2Ctier%2Ctype%2Cnation%2C"
                "is_premium%2Ctag%2Cimages.small_icon&page_no=" +
                    std::to_string(i + 1) + "&limit=100");
      EXPECT_EQ((*tanks)[i].tank_id, static_cast<std::int64_t>(1001 + i));  // pages in order
    }
  }
}

TEST(FetchTankopedia, AFailedPageFailsTheWholeDownload) {
  Fixture f;
  f.server.on(kEndpoint, [](const FakeRequest& r) {
    if (r.param("page_no") == "2") {
      FakeReply cut;
      cut.drop = true;
      return cut;
    }
    return page_answer(r, {{"page_total", 3}});
  });
  auto tanks = fetch_tankopedia(*f.client, "app");
  ASSERT_FALSE(tanks.ok());
  EXPECT_TRUE(tanks.error().message().starts_with("request to 127.0.0.1 failed: ")) << tanks.error().message();
  EXPECT_EQ(f.server.request_count(), 2u);

  Fixture refused;
  refused.server.on(kEndpoint, FakeReply{200, R"({"status":"error","error":{"message":"INVALID_APPLICATION_ID",
      "field":"application_id"}})"});
  auto r = fetch_tankopedia(*refused.client, "app");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Wargaming API: INVALID_APPLICATION_ID application_id");

  EXPECT_EQ(fetch_tankopedia(*refused.client, "").error().message(), kWgAppIdNotSet);
}

TEST(FetchTankopedia, PagesWithoutVehiclesGiveNoVehiclesError) {
  for (const char* body : {R"({"status":"ok","data":{},"meta":{"page_total":2}})", R"({"status":"ok","meta":{}})",
                           R"({"status":"ok","data":[{"tank_id":1}]})"}) {
    Fixture f;
    f.server.on(kEndpoint, FakeReply{200, body});
    auto r = fetch_tankopedia(*f.client, "app");
    ASSERT_FALSE(r.ok()) << body;
    EXPECT_EQ(r.error().message(), kTankopediaEmpty);
  }
}

TEST(FetchTankopedia, VehiclesAreReadByExactTypesInKeyOrder) {
  Fixture f;
  f.server.on(kEndpoint, FakeReply{200, R"({"status":"ok","meta":{"page_total":1},"data":{
    "9": {"tank_id": 9, "name": "Nine", "short_name": "9", "tier": 8, "type": "heavyTank", "nation": "ussr",
          "is_premium": true, "tag": "R_nine", "images": {"small_icon": "https://x/9.png", "big_icon": "b"}},
    "12": {"tank_id": 12, "tier": 8.0, "is_premium": 1, "name": 5, "images": null},
    "13": "not a vehicle",
    "14": {"tank_id": 9223372036854775808, "tier": -3, "is_premium": false, "type": "SPG"}
  }})"});
  auto tanks = fetch_tankopedia(*f.client, "app");
  ASSERT_TRUE(tanks.ok()) << tanks.error().to_string();
  ASSERT_EQ(tanks->size(), 4u);
  // Byte order of the keys: "12" < "13" < "14" < "9".
  const db::TankInfo twelve{12, "", "", 0, "", "", false, "", ""};
  EXPECT_EQ((*tanks)[0], twelve);
  EXPECT_EQ((*tanks)[1], db::TankInfo{});
  const db::TankInfo fourteen{0, "", "", -3, "SPG", "", false, "", ""};
  EXPECT_EQ((*tanks)[2], fourteen);
  const db::TankInfo nine{9, "Nine", "9", 8, "heavyTank", "ussr", true, "R_nine", "https://x/9.png"};
  EXPECT_EQ((*tanks)[3], nine);
}

}  // namespace
}  // namespace vantrel::online
