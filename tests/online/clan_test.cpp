// The own clan and clan scouting against the local fake server: the requests sent and their
// batches, the roster entries built from every kind of member, the Stronghold figures, the emblem
// download and its bounds, the one-day scout cache, and the failures each request may meet.
// Map of this file:
//   fake replies and the fixture .. refusal, split, ClanTest
//   own clan ...................... the roster sync, Stronghold, no clan, wrong types, the emblem
//   clan scouting ................. search_reply, forty tags, exact tags, failures
//   readers and the scout cache ... ClanReaders, LoadScoutCache
#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "app/state.h"
#include "core/db/settings.h"
#include "core/online/clan.h"
#include "core/online/hosts.h"
#include "core/online/region.h"
#include "core/online/wg_api.h"
#include "core/util/base64.h"
#include "tests/app/helpers.h"
#include "tests/app/started_app.h"
#include "tests/support/fake_server.h"

namespace vantrel {
namespace {

using testing::FakeReply;
using testing::FakeRequest;
using testing::FakeServer;

// The roster test searches the stored cache row for this text, so it must not occur in any fake
// reply.
constexpr const char* kAppId = "SENTINEL-APP-4410";
constexpr std::int64_t kId = 5012;

// Wraps the payload in the envelope of a successful API answer; the readers under test get only
// what is inside "data".
FakeReply ok_data(const Json& data) { return FakeReply{200, Json{{"status", "ok"}, {"data", data}}.dump()}; }
// An API refusal arrives with HTTP 200, so the status text in the body is what marks it as an
// error. The message and field come back joined in the error text, as "Wargaming API:
// INVALID_CLAN_ID clan_id".
FakeReply refusal() {
  return FakeReply{200, R"({"status":"error","error":{"message":"INVALID_CLAN_ID","field":"clan_id"}})"};
}

// Cuts at every comma and keeps empty parts: "a,,b" gives three parts, "a," gives "a" and an empty
// one, and an empty text gives one empty part rather than none. A stray comma in a request
// therefore shows up in the size checks.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    const auto comma = text.find(',', at);
    out.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return out;
}

// Runs the started app with its API root pointed at a local server. The server is a member, so it
// is already constructed when SetUp asks for its root address.
class ClanTest : public testing::StartedApp {
 protected:
  // The order matters: the base opens the database that set() writes to, and the root address must
  // be stored before load_hosts is given that database. The region comes last and selects the "eu"
  // root stored here.
  void SetUp() override {
    StartedApp::SetUp();
    set(db::kSettingWgAppId, kAppId);
    set("wg_api_root_eu", server.root() + "/wot");
    online::load_hosts(db());
    online::set_region("eu");
  }
  // A failing ASSERT in a helper leaves only the helper; the test is marked as failed but goes on
  // running.
  void set(std::string_view key, std::string_view value) { ASSERT_TRUE(db::set_setting(db(), key, value).ok()); }
  // Copies the requests for exactly this path, in the order the server lists them. The list grows
  // over the whole test, so checks after a second call compare with an earlier count or expect the
  // running total.
  std::vector<FakeRequest> sent(const std::string& path) {
    std::vector<FakeRequest> out;
    for (const auto& r : server.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
  // Reads the row whatever its age, so an empty result means the row was not written, not that it
  // has expired.
  std::optional<std::string> cached(const std::string& key) { return db::cache_get(db(), key, db::kCacheNoAgeLimit); }
  Result<Json> sync() { return online::sync_own_clan(*state->http_client, state->main_db.lock, db(), kAppId, kId); }
  Result<Json> scout(const std::vector<std::string>& tags, std::string app_id = kAppId) {
    return online::scout_clans(*state->http_client, state->main_db.lock, db(), app_id, tags);
  }
  // Both emblem sizes are offered under different addresses, so the result shows which one was
  // fetched. The members_count of 230 is fixed and does not follow the number of members given to
  // serve_clan.
  Json clan_object() const {
    return Json{
        {"clan_id", 77},
        {"tag", "TAG"},
        {"name", "The Clan"},
        {"color", "#ff0000"},
        {"members_count", 230},
        {"emblems",
         {{"x32", {{"portal", server.root() + "/e32.png"}}}, {"x64", {{"portal", server.root() + "/e64.png"}}}}}};
  }
  // Registers every reply a full sync needs, for members with the account numbers 1000, 1001 and
  // so on. Registering a path again replaces its reply, so a test that wants one request to fail
  // must do so after calling this.
  void serve_clan(int members) {
    server.on(
        "/wot/clans/accountinfo/",
        ok_data({{std::to_string(kId), {{"role_i18n", "Commander"}, {"role", "commander"}, {"clan", clan_object()}}}}));
    Json list = Json::array();
    for (int i = 0; i < members; ++i) {
      Json m = {{"account_id", 1000 + i}, {"account_name", "m" + std::to_string(i)}, {"joined_at", 100 + i}};
      // Gives the first members different role fields: member 0 has both and should show the
      // translated "Rekrut", member 1 has only "role" and falls back to "recruit", member 2 has
      // neither and gets null, and the rest have "private".
      if (i == 0) m["role_i18n"] = "Rekrut";
      if (i <= 1) m["role"] = "recruit";
      if (i > 2) m["role"] = "private";
      list.push_back(m);
    }
    // The name and members_count are left out here, so the values the sync test expects for them
    // have to come from the clan object in the accountinfo reply.
    server.on("/wot/clans/info/", ok_data({{"77", {{"tag", "TAG"}, {"members", list}}}}));
    // Answers for exactly the accounts asked about, so each batch gets its own part of the
    // figures, as with the real service.
    server.on("/wot/account/info/", [](const FakeRequest& r) {
      Json data = Json::object();
      for (const auto& id : split(r.param("account_id"))) {
        if (id == "1000") {
          // A null entry stands for an account the API does not know; the remaining members from
          // 1002 on get an empty object, which is known but without figures.
          data[id] = nullptr;
        } else if (id == "1001") {
          // Chosen for exact results: 6 wins of 8 are 75 percent, 800 damage over 8 battles is
          // 100, 4 frags over 8 are 0.5, and 5 wins of 10 random battles are 50 percent.
          data[id] = {{"last_battle_time", 1700000000},
                      {"statistics",
                       {{"stronghold_skirmish", {{"battles", 8}, {"wins", 6}, {"damage_dealt", 800}, {"frags", 4}}},
                        {"random", {{"battles", 10}, {"wins", 5}}}}}};
        } else {
          data[id] = Json::object();
        }
      }
      return ok_data(data);
    });
    // 22 wins of 40 give the 55.0 percent checked in the sync test. No total_11 is sent, so the xi
    // figures have to be null.
    server.on(
        "/wot/stronghold/claninfo/",
        ok_data({{"77", {{"stronghold_level", 7}, {"skirmish_statistics", {{"total_10", 40}, {"win_10", 22}}}}}}));
    server.on("/e64.png", FakeReply{200, "PNG-64", "image/png"});
    server.on("/e32.png", FakeReply{200, "PNG-32", "image/png"});
  }
  FakeServer server;
};

// Follows one sync through all its requests, then checks the returned roster field by field and
// compares it with the stored row.
TEST_F(ClanTest, SyncBuildsTheRosterInBatchesOfAHundredAndStoresIt) {
  serve_clan(230);
  auto got = sync();
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  const Json& c = *got;

  // 230 members at a hundred a request make three batches, of 100, 100 and 30.
  auto batches = sent("/wot/account/info/");
  ASSERT_EQ(batches.size(), 3u);
  std::vector<std::string> ids;
  const std::size_t sizes[] = {100, 100, 30};
  for (std::size_t b = 0; b < 3; ++b) {
    auto part = split(batches[b].param("account_id"));
    EXPECT_EQ(part.size(), sizes[b]);
    ids.insert(ids.end(), part.begin(), part.end());
    // Looks at the raw query to fix the parameter order. The trailing 1 is the first digit of the
    // first account number, since all of them lie between 1000 and 1229.
    EXPECT_TRUE(batches[b].query.starts_with(std::string("application_id=") + kAppId + "&account_id=1"))
        << batches[b].query;
    // In the raw query the commas must be percent-encoded; param() returns them decoded, which is
    // why split() can cut the same list at plain commas.
    EXPECT_NE(batches[b].query.find("%2C"), std::string::npos);
  }
  // The batches joined together must give the roster in its original order, which shows that no
  // member is lost, repeated or moved at a batch border.
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], std::to_string(1000 + i));
  EXPECT_EQ(sent("/wot/clans/info/").at(0).param("fields"), "tag,name,members_count,motto,members");
  EXPECT_EQ(sent("/wot/clans/info/").at(0).param("clan_id"), "77");

  EXPECT_EQ(c["clan_id"], 77);
  EXPECT_EQ(c["tag"], "TAG");
  EXPECT_EQ(c["name"], "The Clan");
  EXPECT_EQ(c["color"], "#ff0000");
  EXPECT_EQ(c["members_count"], 230);
  EXPECT_EQ(c["my_role"], "Commander");
  // The body is that of the x64 image, so the larger emblem won although x32 was offered too.
  EXPECT_EQ(c["emblem"], "data:image/png;base64," + base64_encode(std::string_view("PNG-64")));
  EXPECT_EQ(c["stronghold"]["level"], 7);
  EXPECT_EQ(c["stronghold"]["skirmish"]["x_battles"], 40);
  EXPECT_DOUBLE_EQ(c["stronghold"]["skirmish"]["x_winrate"].get<double>(), 55.0);
  EXPECT_TRUE(c["stronghold"]["skirmish"]["xi_battles"].is_null());
  ASSERT_EQ(c["members"].size(), 230u);

  // A member the API does not know; one with figures; role fallbacks.
  const Json& none = c["members"][0];
  // The name and joining time come from the clan's member list, so they survive even when the
  // account itself is answered with null.
  EXPECT_EQ(none["name"], "m0");
  EXPECT_EQ(none["joined"], 100);
  EXPECT_EQ(none["role"], "Rekrut");
  EXPECT_TRUE(none["last_battle"].is_null());
  // Without figures the skirmish battles count as 0.0, while the averages stay null because there
  // is nothing to divide by. The random battles stay null instead of becoming zero.
  EXPECT_EQ(none["skirmish"], Json::parse(R"({"battles":0.0,"damage":null,"frags":null,"winrate":null})"));
  // The comparison above treats 0 and 0.0 as equal, so the number type needs its own check; it
  // decides how the value is written out as JSON.
  EXPECT_TRUE(none["skirmish"]["battles"].is_number_float());
  EXPECT_EQ(none["random"], Json::parse(R"({"battles":null,"winrate":null})"));
  const Json& busy = c["members"][1];
  EXPECT_EQ(busy["role"], "recruit");
  EXPECT_EQ(busy["last_battle"], 1700000000);
  EXPECT_TRUE(busy["skirmish"]["battles"].is_number_float());
  EXPECT_DOUBLE_EQ(busy["skirmish"]["battles"].get<double>(), 8.0);
  EXPECT_DOUBLE_EQ(busy["skirmish"]["winrate"].get<double>(), 75.0);
  EXPECT_DOUBLE_EQ(busy["skirmish"]["damage"].get<double>(), 100.0);
  EXPECT_DOUBLE_EQ(busy["skirmish"]["frags"].get<double>(), 0.5);
  EXPECT_EQ(busy["random"]["battles"], 10);
  EXPECT_DOUBLE_EQ(busy["random"]["winrate"].get<double>(), 50.0);
  EXPECT_TRUE(c["members"][2]["role"].is_null());
  EXPECT_EQ(c["members"][3]["role"], "private");

  EXPECT_EQ(cached(online::kClanCacheKey), to_compact(c));
  // The application ID is stored nowhere.
  EXPECT_EQ(cached(online::kClanCacheKey)->find(kAppId), std::string::npos);
}

// Stronghold figures are optional: whatever goes wrong with them, the sync succeeds with its
// members. A failed request gives null for the whole part, while a good answer that lacks this
// clan gives an object whose figures are all null.
TEST_F(ClanTest, StrongholdFailingOrWithoutTheClan) {
  serve_clan(2);
  struct Case {
    const char* what;
    FakeReply reply;
    bool null_stronghold;
  } cases[] = {{"refused", refusal(), true},
               {"not JSON", FakeReply{500, "oops", "text/plain"}, true},
               {"clan missing", ok_data({{"78", {{"stronghold_level", 3}}}}), false}};
  for (auto& c : cases) {
    server.on("/wot/stronghold/claninfo/", c.reply);
    auto got = sync();
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().to_string();
    if (c.null_stronghold) {
      EXPECT_TRUE((*got)["stronghold"].is_null()) << c.what;
    } else {
      EXPECT_TRUE((*got)["stronghold"]["level"].is_null());
      for (const auto& [k, v] : (*got)["stronghold"]["skirmish"].items()) EXPECT_TRUE(v.is_null()) << k;
      // The loop above would pass on an empty object too, so the count makes sure that all eight
      // keys are present.
      EXPECT_EQ((*got)["stronghold"]["skirmish"].size(), 8u);
    }
    EXPECT_EQ((*got)["members"].size(), 2u) << c.what;
  }
}

TEST_F(ClanTest, NotInAClanOrNoAccountLeavesTheEarlierRoster) {
  ASSERT_TRUE(db::cache_put(db(), online::kClanCacheKey, R"({"tag":"OLD"})").ok());
  // Four ways of having no usable clan number: a null clan, a null account entry, a number written
  // as text, and a fraction. All must end in the same kNotInClan error.
  const std::vector<Json> entries = {Json{{"clan", nullptr}}, Json(nullptr), Json{{"clan", {{"clan_id", "77"}}}},
                                     Json{{"clan", {{"clan_id", 7.5}}}}};
  for (const Json& entry : entries) {
    server.on("/wot/clans/accountinfo/", ok_data({{std::to_string(kId), entry}}));
    auto got = sync();
    ASSERT_FALSE(got.ok()) << entry.dump();
    EXPECT_EQ(got.error().message(), online::kNotInClan);
  }
  EXPECT_EQ(cached(online::kClanCacheKey), R"({"tag":"OLD"})");
  // The sync stops after the first request; without a clan number there is nothing to ask the
  // other paths for.
  EXPECT_TRUE(sent("/wot/clans/info/").empty());

  // A failing batch fails the whole sync.
  serve_clan(3);
  // Registered after serve_clan so that it replaces the working account/info reply.
  server.on("/wot/account/info/", refusal());
  auto failed = sync();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "Wargaming API: INVALID_CLAN_ID clan_id");
  EXPECT_EQ(cached(online::kClanCacheKey), R"({"tag":"OLD"})");

  // The command: with no account at all nothing is sent, with no application ID either.
  const auto before = server.request_count();
  set(db::kSettingWgAppId, "");
  // Both the account and the application ID are missing here, and the error must be the one about
  // the account, so that check comes first.
  auto reply = testing::call(*app, "clan_sync");
  ASSERT_TRUE(reply.is_error());
  EXPECT_EQ(reply.error, online::kNoAccountYet);
  EXPECT_EQ(server.request_count(), before);

  // With the account set the command runs the sync.
  set(db::kSettingWgAppId, kAppId);
  set("account_id", std::to_string(kId));
  // Also puts back the working account/info reply that was replaced by a refusal above. With no
  // members the roster must hold an empty array, not null.
  serve_clan(0);
  reply = testing::call(*app, "clan_sync");
  ASSERT_FALSE(reply.is_error()) << reply.error;
  EXPECT_EQ(Json::parse(reply.json)["members"], Json::array());
  EXPECT_EQ(Json::parse(*cached(online::kClanCacheKey))["tag"], "TAG");
}

TEST_F(ClanTest, AnswersOfWrongTypesGiveNullsNeverACrash) {
  // The clan number is the one value left intact, because the sync would otherwise end with
  // kNotInClan before reading any of the other fields.
  server.on(
      "/wot/clans/accountinfo/",
      ok_data(
          {{std::to_string(kId),
            {{"role_i18n", 5},
             {"role", Json::array()},
             {"clan",
              {{"clan_id", 77}, {"tag", 1}, {"name", Json::array()}, {"emblems", "x"}, {"members_count", "a"}}}}}}));
  // Of the six entries only the last has a numeric account_id; "12" is text and does not count.
  // All six stay in the roster, but only 13 may be asked about in account/info.
  server.on("/wot/clans/info/",
            ok_data({{"77",
                      {{"members", Json::array({1, "x", nullptr, Json::array(), Json{{"account_id", "12"}},
                                                Json{{"account_id", 13}, {"account_name", 4}, {"role_i18n", 1}}})}}}}));
  server.on("/wot/account/info/", ok_data({{"13",
                                            {{"last_battle_time", "x"},
                                             {"statistics",
                                              {{"stronghold_skirmish", {{"battles", "8"}, {"wins", Json::object()}}},
                                               {"random", {{"battles", "many"}}}}}}}}));
  server.on("/wot/stronghold/claninfo/", ok_data({{"77", {{"skirmish_statistics", "none"}}}}));
  auto got = sync();
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  EXPECT_TRUE((*got)["my_role"].is_null());
  EXPECT_TRUE((*got)["emblem"].is_null());
  ASSERT_EQ((*got)["members"].size(), 6u);
  const Json& last = (*got)["members"][5];
  EXPECT_TRUE(last["role"].is_null());
  // The battles arrive as the text "8", which is not read as a number, so the count is 0.0 just as
  // for a member without figures.
  EXPECT_DOUBLE_EQ(last["skirmish"]["battles"].get<double>(), 0.0);
  EXPECT_TRUE(last["random"]["winrate"].is_null());
  EXPECT_EQ(split(sent("/wot/account/info/").at(0).param("account_id")), std::vector<std::string>{"13"});

  // clans/info whose data is not an object: no members, no account/info request.
  server.on("/wot/clans/info/", ok_data(Json::array()));
  got = sync();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ((*got)["members"], Json::array());
  // The total is still the one request of the first sync, so the second sent none for its empty
  // member list.
  EXPECT_EQ(sent("/wot/account/info/").size(), 1u);
}

TEST_F(ClanTest, TheEmblemIsBoundedInAddressSizeAndTime) {
  online::HttpClientOptions quick;
  // Shorter than the 5000 ms of the stalled reply, which in turn lies within the 15 seconds of
  // kEmblemTimeout. The client's own limit therefore has to end that download, and the test stays
  // quick.
  quick.request_timeout = std::chrono::milliseconds(1500);
  auto client = online::HttpClient::create(quick);
  ASSERT_TRUE(client.ok());
  server.on("/e64.png", FakeReply{200, "SIXTYFOUR", "image/png"});
  // Sent as text/plain, yet the expected result still says image/png: the type in the data address
  // does not follow the reply's header.
  server.on("/e32.png", FakeReply{200, "THIRTYTWO", "text/plain"});
  // This size and the next one mark the border: 199999 bytes are accepted and 200000 are already
  // too many.
  server.on("/max.png", FakeReply{200, std::string(199'999, 'x'), "image/png"});
  server.on("/over.png", FakeReply{200, std::string(200'000, 'x'), "image/png"});
  FakeReply stream;
  // Far above the size bound, so that the download has to be given up because of its length.
  stream.stream_bytes = 5'000'000;
  server.on("/stream.png", stream);
  server.on("/moved.png", FakeReply{404, "no"});
  // Elsewhere on the same server: reached only by a redirect, which the emblem never follows.
  server.on("/away.png", FakeReply{302, "", "text/plain", {{"Location", server.root() + "/e64.png"}}});
  FakeReply stalled{200, "late"};
  stalled.delay = std::chrono::milliseconds(5000);
  server.on("/stall.png", stalled);

  // A null argument leaves that size out altogether, while a value such as 5 is put in as the
  // address, so a missing size and an unusable one can be tested apart.
  auto emblems = [&](const Json& x64, const Json& x32) {
    Json e = Json::object();
    if (!x64.is_null()) e["x64"] = {{"portal", x64}};
    if (!x32.is_null()) e["x32"] = {{"portal", x32}};
    return Json{{"emblems", e}};
  };
  const std::string root = server.root();
  const std::string prefix = "data:image/png;base64,";
  struct Case {
    const char* what;
    Json clan;
    std::optional<std::string> want;
  } cases[] = {
      {"x64 over x32", emblems(root + "/e64.png", root + "/e32.png"),
       prefix + base64_encode(std::string_view("SIXTYFOUR"))},
      {"x32 alone", emblems(nullptr, root + "/e32.png"), prefix + base64_encode(std::string_view("THIRTYTWO"))},
      {"x64 not a text", emblems(5, root + "/e32.png"), prefix + base64_encode(std::string_view("THIRTYTWO"))},
      {"199999 bytes", emblems(root + "/max.png", nullptr), prefix + base64_encode(std::string(199'999, 'x'))},
      {"200000 bytes", emblems(root + "/over.png", nullptr), std::nullopt},
      {"endless stream", emblems(root + "/stream.png", nullptr), std::nullopt},
      {"404", emblems(root + "/moved.png", nullptr), std::nullopt},
      {"file address", emblems("file:///etc/hostname", nullptr), std::nullopt},
      {"plain http off this machine", emblems("http://eu-wotp.example.net/e64.png", nullptr), std::nullopt},
      {"user info", emblems("http://x@" + root.substr(7) + "/e64.png", nullptr), std::nullopt},
      {"a redirect", emblems(root + "/away.png", nullptr), std::nullopt},
      {"no address", Json{{"emblems", nullptr}}, std::nullopt},
      {"stalled", emblems(root + "/stall.png", nullptr), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(online::clan_emblem_url(c.clan, **client), c.want) << c.what;
  EXPECT_EQ(online::kEmblemTimeout, std::chrono::seconds(15));
}

// ---------------------------------------------------------------------------------------------
// Scouting.

FakeReply search_reply(const FakeRequest& r) {
  // The search answers with near matches as the real one may, so the scout has to pick the exact
  // tag itself. The reply depends only on the tag searched for.
  const std::string tag = r.param("search");
  if (tag.starts_with("NONE")) return ok_data(Json::array());
  // For ABC and abc the results differ from the tag just by an extra letter, by case or by a
  // leading space. None is an exact match, so both tags must come out as missing.
  if (tag == "ABC")
    return ok_data(Json::array({Json{{"tag", "ABCD"}, {"clan_id", 1}}, Json{{"tag", "abc"}, {"clan_id", 2}}}));
  if (tag == "abc")
    return ok_data(Json::array({Json{{"tag", "ABC"}, {"clan_id", 3}}, Json{{"tag", " abc"}, {"clan_id", 4}}}));
  const int id = tag == "T10" ? 10 : tag == "T20" ? 20 : tag == "T30" ? 30 : 99;
  // A longer tag stands first and a second clan with the same tag, number 5, stands last. Taking
  // the first row would give clan 1 and taking the last would give 5; the right answer is the
  // first exact match, such as 10 for T10.
  return ok_data(Json::array(
      {Json{{"tag", tag + "X"}, {"clan_id", 1}},
       Json{{"tag", tag}, {"clan_id", id}, {"name", "Clan " + tag}, {"members_count", 50}, {"color", "#123"}},
       Json{{"tag", tag}, {"clan_id", 5}}}));
}

// Covers the limit of forty lookups in a call, what is returned beyond it, and how the age of a
// row decides whether it is used.
TEST_F(ClanTest, ScoutLooksUpFortyTagsAndKeepsThemADay) {
  server.on("/wot/clans/list/", search_reply);
  std::vector<std::string> tags;
  for (int i = 0; i < 45; ++i) tags.push_back("NONE" + std::to_string(i));
  // Stored beforehand at position 45, beyond the forty tags that may be looked up, to show that a
  // cached tag is returned wherever it stands in the list.
  ASSERT_TRUE(db::cache_put(db(), "wg:scout:NONE44", R"({"missing":true,"tag":"NONE44"})").ok());
  auto got = scout(tags);
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  EXPECT_EQ(sent("/wot/clans/list/").size(), 40u);
  EXPECT_EQ(sent("/wot/clans/list/").at(0).param("limit"), "20");
  // Forty looked up, NONE0 to NONE39, plus the cached NONE44. NONE40 to NONE43 are neither looked
  // up nor cached, so they are left out instead of being reported as missing.
  EXPECT_EQ(got->size(), 41u);
  EXPECT_EQ((*got)["NONE3"], Json::parse(R"({"missing":true,"tag":"NONE3"})"));
  // No clan was found, so there are no numbers to ask ratings for.
  EXPECT_TRUE(sent("/wot/clanratings/clans/").empty());

  // The first forty cached, the 41st not: no request at all, no application ID needed.
  tags[40] = "NONE-NEW";
  const auto before = server.request_count();
  // The application ID is needed only when a request has to be sent, so an empty one must not fail
  // a call answered from the cache.
  got = scout(tags, "");
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  EXPECT_EQ(server.request_count(), before);
  EXPECT_EQ(got->size(), 41u);  // the forty and NONE44
  EXPECT_FALSE(got->contains("NONE-NEW"));

  // Nothing to scout.
  got = scout({});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, Json::object());
  EXPECT_EQ(server.request_count(), before);

  // A tag needing a lookup without an application ID.
  got = scout({"NONE-NEW"}, "");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), online::kWgAppIdNotSet);

  // The row's age decides: 86400 s is fresh, 86401 s is looked up again (a retry covers a second
  // that ticks during the call).
  for (const auto& [age, looked_up] : {std::pair{86400, false}, std::pair{86401, true}}) {
    bool settled = false;
    for (int attempt = 0; attempt < 3 && !settled; ++attempt) {
      const auto t0 = static_cast<std::int64_t>(std::time(nullptr));
      // Set again on every attempt, because a lookup in the attempt before may have stored the row
      // with a new time.
      ASSERT_TRUE(db().execute("UPDATE cache SET ts=" + std::to_string(t0 - age) + " WHERE key='wg:scout:NONE1'").ok());
      const auto n = sent("/wot/clans/list/").size();
      ASSERT_TRUE(scout({"NONE1"}).ok());
      // If the clock shows the same second before and after the call, the row had exactly the
      // intended age during it. Otherwise the attempt proves nothing and is repeated.
      settled = static_cast<std::int64_t>(std::time(nullptr)) == t0;
      if (settled) {
        EXPECT_EQ(sent("/wot/clans/list/").size(), n + (looked_up ? 1 : 0)) << age;
      }
    }
    // Without this the test would pass unchecked if the second had ticked in all three attempts.
    EXPECT_TRUE(settled);
  }
}

// Five tags, of which three are found, must lead to one ratings request and one Stronghold request
// for all of them together.
TEST_F(ClanTest, ScoutMatchesTheTagExactlyAndAsksRatingsOnce) {
  server.on("/wot/clans/list/", search_reply);
  // Only clan 10 has ratings and only clan 20 has Stronghold figures, so a mix-up between the
  // clans or between the two answers would show.
  server.on("/wot/clanratings/clans/", ok_data({{"10",
                                                 {{"efficiency", {{"value", 1500}, {"rank", 12}}},
                                                  {"global_rating_weighted_avg", {{"value", 1100}}},
                                                  {"wins_ratio_avg", {{"value", 53.5}}},
                                                  {"battles_count_avg_daily", {{"value", 4}}},
                                                  {"fb_elo_rating_10", {{"value", 1234}}}}}}));
  server.on("/wot/stronghold/claninfo/",
            ok_data({{"20", {{"stronghold_level", 9}, {"skirmish_statistics", {{"total_11", 10}, {"win_11", 7}}}}}}));
  auto got = scout({"T10", "ABC", "T20", "abc", "T30"});
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  EXPECT_EQ((*got)["ABC"], Json::parse(R"({"missing":true,"tag":"ABC"})"));
  EXPECT_EQ((*got)["abc"], Json::parse(R"({"missing":true,"tag":"abc"})"));
  auto ratings = sent("/wot/clanratings/clans/");
  auto strongholds = sent("/wot/stronghold/claninfo/");
  ASSERT_EQ(ratings.size(), 1u);
  ASSERT_EQ(strongholds.size(), 1u);
  // The numbers stand in the order of the tags given, and the two missing tags in between add
  // nothing to the list.
  EXPECT_EQ(ratings[0].query, std::string("application_id=") + kAppId + "&clan_id=10%2C20%2C30");
  EXPECT_EQ(strongholds[0].query, ratings[0].query);

  const Json& t10 = (*got)["T10"];
  EXPECT_EQ(t10["clan_id"], 10);
  EXPECT_EQ(t10["name"], "Clan T10");
  EXPECT_EQ(t10["members"], 50);
  EXPECT_EQ(t10["color"], "#123");
  EXPECT_EQ(t10["efficiency"], 1500);
  EXPECT_EQ(t10["efficiency_rank"], 12);
  EXPECT_EQ(t10["rating"], 1100);
  EXPECT_EQ(t10["winrate"], 53.5);
  EXPECT_EQ(t10["daily_battles"], 4);
  EXPECT_EQ(t10["skirmish_elo_x"], 1234);
  EXPECT_TRUE(t10["stronghold_level"].is_null());
  EXPECT_TRUE(t10["emblem"].is_null());
  EXPECT_TRUE(t10["fetched"].is_number_integer());
  const Json& t20 = (*got)["T20"];
  EXPECT_TRUE(t20["efficiency"].is_null());
  EXPECT_EQ(t20["stronghold_level"], 9);
  // 7 wins of 10 in the total_11 and win_11 fields make 70 percent.
  EXPECT_DOUBLE_EQ(t20["skirmish"]["xi_winrate"].get<double>(), 70.0);
  EXPECT_EQ(got->size(), 5u);
}

TEST_F(ClanTest, ScoutFailures) {
  // Ratings and Stronghold refused: the entries are stored with null figures.
  server.on("/wot/clans/list/", search_reply);
  server.on("/wot/clanratings/clans/", refusal());
  server.on("/wot/stronghold/claninfo/", FakeReply{503, "down", "text/plain"});
  auto got = scout({"T10"});
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  const Json& e = (*got)["T10"];
  EXPECT_EQ(e["name"], "Clan T10");
  // Every figure must be present as null; the name comes from the search and is not affected by
  // the two failures.
  for (const char* k :
       {"efficiency", "efficiency_rank", "rating", "winrate", "daily_battles", "skirmish_elo_x", "stronghold_level"})
    EXPECT_TRUE(e[k].is_null()) << k;
  ASSERT_TRUE(e["skirmish"].is_object());
  EXPECT_EQ(e["skirmish"].size(), 8u);
  for (const auto& [k, v] : e["skirmish"].items()) EXPECT_TRUE(v.is_null()) << k;

  // The second search fails: the clan found first is not stored, a missing form written before is.
  int calls = 0;
  // The counter is captured by reference, so setting it back to 0 makes the second search of the
  // next call fail again. Later searches are answered normally.
  server.on("/wot/clans/list/", [&](const FakeRequest& r) {
    return ++calls == 2 ? FakeReply{200, R"({"status":"error","error":{"message":"SEARCH_FAILED","field":"search"}})"}
                        : search_reply(r);
  });
  got = scout({"T20", "T30"});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "Wargaming API: SEARCH_FAILED search");
  // A found clan is stored only after the whole call has got through its searches, so T20 would be
  // looked up again next time.
  EXPECT_FALSE(cached("wg:scout:T20"));
  calls = 0;
  got = scout({"NONE7", "T30"});
  ASSERT_FALSE(got.ok());
  // A tag without a clan needs no further figures, so its missing form is written at once and
  // stays although the call fails.
  EXPECT_TRUE(cached("wg:scout:NONE7"));
  EXPECT_FALSE(cached("wg:scout:T30"));

  // The command reads its list of tags; a wrong argument is refused.
  auto reply = testing::call(*app, "clan_scout", Json{{"tags", Json::array({"T10"})}});
  ASSERT_FALSE(reply.is_error()) << reply.error;
  EXPECT_EQ(Json::parse(reply.json)["T10"]["name"], "Clan T10");
  // A number inside the list and a missing list must both be refused.
  EXPECT_TRUE(testing::call(*app, "clan_scout", Json{{"tags", Json::array({1})}}).is_error());
  EXPECT_TRUE(testing::call(*app, "clan_scout", Json::object()).is_error());
}

TEST(ClanReaders, SkirmishActivity) {
  // The cases show the win rate rules: 22 of 40 gives 55.0; zero battles keep the 0 but give a
  // null rate; battles without a win field give 0.0; battles given as text are passed on unchanged
  // with a null rate. Input that is not an object still gives all eight keys, each null.
  struct Case {
    const char* input;
    const char* want;
  } cases[] = {
      {R"({"total_10":40,"win_10":22,"total_10_in_28d":5})",
       R"({"viii_battles":null,"viii_winrate":null,"x_28d":5,"x_battles":40,"x_winrate":55.0,"xi_28d":null,"xi_battles":null,"xi_winrate":null})"},
      {R"({"total_8":0,"win_8":0})",
       R"({"viii_battles":0,"viii_winrate":null,"x_28d":null,"x_battles":null,"x_winrate":null,"xi_28d":null,"xi_battles":null,"xi_winrate":null})"},
      {R"({"total_11":12})",
       R"({"viii_battles":null,"viii_winrate":null,"x_28d":null,"x_battles":null,"x_winrate":null,"xi_28d":null,"xi_battles":12,"xi_winrate":0.0})"},
      {R"({"total_10":"40","win_10":22})",
       R"({"viii_battles":null,"viii_winrate":null,"x_28d":null,"x_battles":"40","x_winrate":null,"xi_28d":null,"xi_battles":null,"xi_winrate":null})"},
      {R"([1,2])",
       R"({"viii_battles":null,"viii_winrate":null,"x_28d":null,"x_battles":null,"x_winrate":null,"xi_28d":null,"xi_battles":null,"xi_winrate":null})"},
      {"null",
       R"({"viii_battles":null,"viii_winrate":null,"x_28d":null,"x_battles":null,"x_winrate":null,"xi_28d":null,"xi_battles":null,"xi_winrate":null})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(online::clan_skirmish_activity(Json::parse(c.input)), Json::parse(c.want)) << c.input;
}

// Unlike the scout itself, this reader takes rows of any age. A tag without a row and one with
// broken JSON are left out without an error, and a tag named twice gives a single entry.
TEST_F(ClanTest, LoadScoutCacheReadsEveryAgeAndSkipsTheUnreadable) {
  ASSERT_TRUE(db::cache_put(db(), "wg:scout:OLD", R"({"tag":"OLD"})").ok());
  // Moves the row's time back to the first second of 1970, far past the one day the scout accepts.
  ASSERT_TRUE(db().execute("UPDATE cache SET ts=1 WHERE key='wg:scout:OLD'").ok());
  ASSERT_TRUE(db::cache_put(db(), "wg:scout:BAD", "{not json").ok());
  const Json got = online::load_scout_cache(db(), {"OLD", "NEVER", "BAD", "OLD"});
  EXPECT_EQ(got, Json::parse(R"({"OLD":{"tag":"OLD"}})"));
}

}  // namespace
}  // namespace vantrel
