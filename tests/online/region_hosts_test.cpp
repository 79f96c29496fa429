// The process-wide region and the addresses of the online services.
#include <gtest/gtest.h>

#include "core/online/hosts.h"
#include "core/online/region.h"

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
           {"", nullptr},
       }) {
    EXPECT_EQ(checked_address(c.stored, fallback), c.used ? c.used : fallback) << '"' << c.stored << '"';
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
