// The process-wide region and the addresses of the online services.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/online/hosts.h"
#include "core/online/http_client.h"
#include "core/online/region.h"
#include "tests/support/fake_server.h"

namespace vantrel::online {
namespace {

// Read while the program's statics start, before any test could call set_region.
const std::string g_suffix_at_start(api_host_suffix());

TEST(Region, StartsInEurope) { EXPECT_EQ(g_suffix_at_start, "eu"); }

TEST(Region, OnlyTheTwoLettersNaInAnyCaseSelectNorthAmerica) {
  struct Case {
    const char* text;
    const char* suffix;
  };
  for (const Case& c : std::vector<Case>{{"NA", "com"},
                                         {"na", "com"},
                                         {"nA", "com"},
                                         {"eu", "eu"},
                                         {"EU", "eu"},
                                         {"xy", "eu"},
                                         {"nas", "eu"},
                                         {"na ", "eu"},
                                         {" na", "eu"},
                                         {"", "eu"},
                                         {"n", "eu"}}) {
    set_region("na");
    set_region(c.text);
    EXPECT_EQ(api_host_suffix(), c.suffix) << '"' << c.text << '"';
    EXPECT_EQ(region_text(), std::string(c.suffix) == "com" ? "na" : "eu") << c.text;
  }
  set_region("eu");
}

TEST(Hosts, StoredAddressesReadAsTheDefaultUnlessHttpsOrLoopbackHttp) {
  struct Case {
    const char* stored;
    const char* used;  // nullptr: the fallback
  };
  const char* fallback = "https://fallback.example/wot";
  for (const Case& c : std::vector<Case>{
           {"https://api.example.eu/wot", "https://api.example.eu/wot"},
           {"  https://api.example.eu/wot/ ", "https://api.example.eu/wot"},
           {"HTTPS://Api.Example.eu", "HTTPS://Api.Example.eu"},
           {"http://127.0.0.1:8080/wot", "http://127.0.0.1:8080/wot"},
           {"http://127.0.0.1", "http://127.0.0.1"},
           {"http://api.example.eu/wot", nullptr},
           {"http://127.0.0.1.example.com/wot", nullptr},
           {"http://127.0.0.1@example.com/wot", nullptr},
           {"http://localhost:8080", nullptr},
           {"ftp://api.example.eu", nullptr},
           {"api.example.eu/wot", nullptr},
           {"https://", nullptr},
           {"https:///wot", nullptr},
           {"https://api.example.eu/w ot", nullptr},
           {"https://api.example.eu/wot?x=1", nullptr},
           {"https://api.example.eu/wot#x", nullptr},
           {"https://api.example.eu/\r\nwot", nullptr},
           {"https://user@api.example.eu/wot", nullptr},
           {"https://:secret@api.example.eu/wot", nullptr},
           {"https://api.example.eu:99999/wot", nullptr},
           {"http://[::1]:8080/wot", "http://[::1]:8080/wot"},
           {"", nullptr},
       }) {
    EXPECT_EQ(checked_address(c.stored, fallback), c.used ? c.used : fallback) << '"' << c.stored << '"';
  }
}

// Each stored address as the program uses it, against where the request really goes: the
// "target" server on 127.0.0.1 sees the request of an accepted address, the "fallback" server the
// request of a refused one. Addresses that name the target behind user info, a backslash or an
// encoded "@" once slipped past a check that read the text by hand.
TEST(Hosts, ARequestGoesWhereTheCheckedAddressSays) {
  testing::FakeServer target, fallback;
  target.on("/wot/probe", testing::FakeReply{200, "{}"});
  target.on("/a/b/probe", testing::FakeReply{200, "{}"});
  fallback.on("/fallback/probe", testing::FakeReply{200, "{}"});
  const std::string fallback_root = fallback.root() + "/fallback";
  const int port = target.port();
  struct Case {
    std::string stored;
    const char* arrives;  // the path the target sees; nullptr: the fallback gets the request
  };
  const std::vector<Case> cases = {
      {fmt::format("http://127.0.0.1:{}/wot", port), "/wot/probe"},
      {fmt::format("HTTP://127.0.0.1:{}/wot/", port), "/wot/probe"},
      {fmt::format("http://127.0.0.1:{}/a/b", port), "/a/b/probe"},
      {fmt::format("http://0x7f000001:{}/wot", port), "/wot/probe"},
      {fmt::format("http://127.0.0.1:1@localhost:{}/wot", port), nullptr},
      {fmt::format("http://127.0.0.1:{}\\@localhost/wot", port), nullptr},
      {fmt::format("http://127.0.0.1%40localhost:{}/wot", port), nullptr},
      {fmt::format("http://127.0.0.1:{}%40localhost/wot", port), nullptr},
      {fmt::format("http://user@127.0.0.1:{}/wot", port), nullptr},
      {fmt::format("http://user:pw@127.0.0.1:{}/wot", port), nullptr},
      {fmt::format("http://localhost:{}/wot", port), nullptr},
      {fmt::format("http://LOCALHOST:{}/wot", port), nullptr},
      {fmt::format("http://127.0.0.2:{}/wot", port), nullptr},
      {fmt::format("http://127.0.0.1.:{}/wot", port), nullptr},
      {fmt::format("http:/127.0.0.1:{}/wot", port), nullptr},
      {fmt::format("http://127.0.0.1:{}0000/wot", port), nullptr},
  };
  auto client = HttpClient::create().value();
  for (const Case& c : cases) {
    const std::size_t target_before = target.request_count(), fallback_before = fallback.request_count();
    const std::string used = checked_address(c.stored, fallback_root);
    auto answer = client->get(HttpRequest(used + "/probe"));
    ASSERT_TRUE(answer.ok()) << c.stored << ": " << answer.error().to_string();
    EXPECT_EQ(answer->status, 200) << c.stored;
    if (c.arrives) {
      ASSERT_EQ(target.request_count(), target_before + 1) << c.stored;
      EXPECT_EQ(target.requests().back().path, c.arrives) << c.stored;
      EXPECT_EQ(fallback.request_count(), fallback_before) << c.stored;
    } else {
      EXPECT_EQ(target.request_count(), target_before) << c.stored << " reached the target";
      EXPECT_EQ(fallback.request_count(), fallback_before + 1) << c.stored;
    }
  }
}

TEST(Hosts, DefaultsAndWhatIsInUse) {
  set_hosts(OnlineHosts{});
  set_region("eu");
  EXPECT_EQ(wg_api_root(), "https://api.worldoftanks.eu/wot");
  set_region("na");
  EXPECT_EQ(wg_api_root(), "https://api.worldoftanks.com/wot");
  set_region("eu");
  EXPECT_TRUE(tomato_api_root().ends_with("/api/player"));
  EXPECT_EQ(wn8_exp_address(), std::string(kDefaultWn8ExpHost) + "/wn8-data-exp/json/wn8exp.json");
  EXPECT_EQ(kTomatoName, "Tomato");

  OnlineHosts odd;
  odd.wg_api_root_eu = "http://api.example.eu/wot";  // not https: the default
  odd.wn8_exp_host = "http://127.0.0.1:9/";
  set_hosts(odd);
  EXPECT_EQ(wg_api_root(), kDefaultWgApiRootEu);
  EXPECT_EQ(wn8_exp_address(), "http://127.0.0.1:9/wn8-data-exp/json/wn8exp.json");
  set_hosts(OnlineHosts{});
}

}  // namespace
}  // namespace vantrel::online
