// The Tomato request: address, trimmed key header, refused keys, no redirect.
#include <gtest/gtest.h>

#include "core/online/hosts.h"
#include "core/online/region.h"
#include "core/online/tomato_request.h"
#include "tests/support/fake_server.h"

namespace vantrel::online {
namespace {

using testing::FakeReply;
using testing::FakeServer;

// set_hosts changes state shared by the whole process, so each test points it at its own server
// first and puts the defaults back afterwards. The server is a member and outlives TearDown.
struct TomatoFixture : ::testing::Test {
  void SetUp() override {
    OnlineHosts hosts;
    hosts.tomato_api_root = server.root() + "/api/player";
    set_hosts(hosts);
    HttpClientOptions o;
    o.request_timeout = std::chrono::seconds(5);
    client = HttpClient::create(o).value();
  }
  void TearDown() override { set_hosts(OnlineHosts{}); }
  FakeServer server;
  HttpClientHandle client;
};

TEST_F(TomatoFixture, SendsThePathTheQueryAndTheTrimmedKey) {
  server.on("/api/player/recents/eu/5", FakeReply{200, R"({"ok":1})"});
  // Must come before the path is built, since api_host_suffix depends on the current region.
  set_region("eu");
  const std::string path = "recents/" + std::string(api_host_suffix()) + "/5";
  auto r = tomato_get(*client, " \tK3Y-1\t\n ", path, {{"days", "1,3,7"}, {"battles", "100"}});
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(r->status, 200);
  auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/api/player/recents/eu/5");
  // The pairs keep their order, and the commas in the values are sent as %2C.
  EXPECT_EQ(log[0].query, "days=1%2C3%2C7&battles=100");
  EXPECT_EQ(log[0].header("x-api-key"), "K3Y-1");

  // Any status is an answer; 401 is for the caller to read.
  server.on("/api/player/overall/eu/5", FakeReply{401, "no"});
  auto refused = tomato_get(*client, "K", "overall/eu/5", {});
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(server.requests().back().query, "");
}

TEST_F(TomatoFixture, KeysWithControlCharactersAreRefusedBeforeSending) {
  server.on("/api/player/overall/eu/5", FakeReply{200, "{}"});
  // The length 3 is needed because a plain literal would end at the zero byte and leave the
  // harmless key "a".
  const std::vector<std::string> keys = {"a\r\nx-injected: 1", "a\nb", std::string("a\0b", 3), "a\x7f"};
  for (const std::string& key : keys) {
    auto r = tomato_get(*client, key, "overall/eu/5", {});
    EXPECT_FALSE(r.ok());
  }
  // The path has a working reply, so a count of 0 shows that the refusal came before any sending.
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(tomato_key_header("a\tb").value(), "a\tb");  // a tab inside is allowed
}

TEST_F(TomatoFixture, FollowsNoRedirect) {
  // The target would answer 200, so the status 301 and the single request together show that it
  // was not asked.
  server.on("/api/player/overall/eu/5", FakeReply{301, "", "text/plain", {{"Location", "/steal"}}});
  server.on("/steal", FakeReply{200, "{}"});
  auto r = tomato_get(*client, "KEY", "overall/eu/5", {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 301);
  EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
}  // namespace vantrel::online
