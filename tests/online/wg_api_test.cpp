// The Wargaming API client against the local fake server: one table of calls and their answers,
// the region's root, and the lookup in an accepted answer.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "core/online/hosts.h"
#include "core/online/region.h"
#include "core/online/wg_api.h"
#include "tests/support/fake_server.h"

// The table of calls names only the members each case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vantrel::online {
namespace {

using testing::FakeReply;
using testing::FakeServer;

// A distinctive application id, so that a search through the error texts finds any place where it
// leaks.
constexpr const char* kSentinel = "S3NT1NEL-ID";

// Points both regional roots at the fake ("/eu/wot", "/na/wot") for the test's lifetime.
struct FakeRoots {
  // The hosts and the region are process-wide. Create this after the server, whose address it
  // reads; it is then destroyed first and no root is left pointing at a stopped server.
  explicit FakeRoots(const FakeServer& server) {
    OnlineHosts hosts;
    hosts.wg_api_root_eu = server.root() + "/eu/wot";
    hosts.wg_api_root_na = server.root() + "/na/wot";
    set_hosts(hosts);
    set_region("eu");
  }
  ~FakeRoots() {
    set_hosts(OnlineHosts{});
    set_region("eu");
  }
};

HttpClientHandle test_client(const std::string& ca_file = "") {
  HttpClientOptions o;
  // Short enough that the reply delayed by 3 seconds below runs into the time-out.
  o.request_timeout = std::chrono::milliseconds(500);
  o.ca_file = ca_file;
  return HttpClient::create(o).value();
}

FakeReply json_reply(int status, std::string body) { return FakeReply{status, std::move(body)}; }

TEST(WgApiGet, CallsAndTheirAnswers) {
  struct Case {
    std::string name;
    std::string app_id;
    std::string path;
    QueryPairs params;
    // With no reply the endpoint is not registered either, and the case expects 0 requests.
    std::optional<FakeReply> reply;  // none: nothing may be sent
    bool https = false;
    // Expected: the error text (prefix when it ends in "*"), or empty for success.
    std::string error;
    std::string sent_path;   // when set: the path that reached the fake
    std::string sent_query;  // when set: the raw query that reached the fake
    // One request is the default for failures too, so the dropped connection and the time-out also
    // check that nothing is sent again.
    std::size_t requests = 1;
  };
  const std::string achievements = R"({"status":"ok","data":{"5":[]}})";
  // The redirect leads to a path that the loop registers with a valid answer. Following it would
  // succeed, so the expected "is not JSON" error shows that the client stayed with the 302 and its
  // empty body.
  FakeReply redirect{302, "", "text/html", {{"Location", "/eu/wot/elsewhere/"}}};
  FakeReply dropped{200, ""};
  dropped.drop = true;
  FakeReply slow = json_reply(200, achievements);
  slow.delay = std::chrono::seconds(3);
  const std::string id = kSentinel;
  // A refusal reads "Wargaming API: ", the message, a space and the field. Where these are missing
  // or not text, the message becomes "error" and the field is empty, which leaves the trailing
  // space in the expected texts. In the last case a space is sent as +, ~ as %7E, * unchanged, and
  // é as its two UTF-8 bytes %C3%A9.
  const std::vector<Case> cases = {
      {.name = "blank id",
       .app_id = " \t\u00a0 ",
       .path = "account/info",
       .params = {{"account_id", "5"}},
       .error = kWgAppIdNotSet,
       .requests = 0},
      {.name = "padded id",
       .app_id = "  " + id + " ",
       .path = "tanks/achievements",
       .params = {{"account_id", "5"}, {"fields", "tank_id,achievements,series"}},
       .reply = json_reply(200, achievements),
       .sent_path = "/eu/wot/tanks/achievements/",
       .sent_query = "application_id=" + id + "&account_id=5&fields=tank_id%2Cachievements%2Cseries"},
      {.name = "envelope with error",
       .app_id = id,
       .path = "account/info",
       .params = {{"account_id", "5"}},
       .reply = json_reply(
           200, R"({"status":"error","error":{"message":"INVALID_ACCOUNT_ID","field":"account_id","code":407}})"),
       .error = "Wargaming API: INVALID_ACCOUNT_ID account_id"},
      {.name = "refusal with 4xx speaks through its envelope",
       .app_id = id,
       .path = "account/info",
       .reply = json_reply(
           407, R"({"status":"error","error":{"message":"INVALID_APPLICATION_ID","field":"application_id"}})"),
       .error = "Wargaming API: INVALID_APPLICATION_ID application_id"},
      {.name = "envelope without error",
       .app_id = id,
       .path = "account/info",
       .reply = json_reply(200, R"({"status":"error"})"),
       .error = "Wargaming API: error "},
      {.name = "error members of other types",
       .app_id = id,
       .path = "account/info",
       .reply = json_reply(200, R"({"status":"error","error":{"message":7,"field":null}})"),
       .error = "Wargaming API: error "},
      {.name = "OK in capitals",
       .app_id = id,
       .path = "account/info",
       .reply = json_reply(200, R"({"status":"OK","data":{}})"),
       .error = "Wargaming API: error "},
      {.name = "status a number",
       .app_id = id,
       .path = "account/info",
       .reply = json_reply(200, R"({"status":1})"),
       .error = "Wargaming API: error "},
      {.name = "not an object",
       .app_id = id,
       .path = "account/info",
       .reply = json_reply(200, R"(["ok"])"),
       .error = "Wargaming API: error "},
      {.name = "ok without data", .app_id = id, .path = "account/info", .reply = json_reply(200, R"({"status":"ok"})")},
      {.name = "504 with HTML",
       .app_id = id,
       .path = "account/info",
       .reply = FakeReply{504, "<html>Gateway Time-out</html>", "text/html"},
       .error = "answer from 127.0.0.1 is not JSON"},
      {.name = "cut-off JSON",
       .app_id = id,
       .path = "account/info",
       .reply = json_reply(200, R"({"status":"ok","data":{"5":)"),
       .error = "answer from 127.0.0.1 is not JSON"},
      {.name = "dropped connection",
       .app_id = id,
       .path = "account/info",
       .reply = dropped,
       .error = "request to 127.0.0.1 failed: *"},
      {.name = "time-out",
       .app_id = id,
       .path = "account/info",
       .reply = slow,
       .error = "request to 127.0.0.1 failed: Timeout was reached"},
      // The handshake fails before any request is read.
      {.name = "untrusted certificate",
       .app_id = id,
       .path = "account/info",
       .reply = json_reply(200, achievements),
       .https = true,
       .error = "request to 127.0.0.1 failed: *",
       .requests = 0},
      {.name = "redirect not followed",
       .app_id = id,
       .path = "account/info",
       .reply = redirect,
       .error = "answer from 127.0.0.1 is not JSON"},
      {.name = "values form-encoded",
       .app_id = id,
       .path = "account/list",
       .params = {{"search", "a b~c*é"}, {"type", "startswith"}},
       .reply = json_reply(200, R"({"status":"ok","data":[]})"),
       .sent_path = "/eu/wot/account/list/",
       .sent_query = "application_id=" + id + "&search=a+b%7Ec*%C3%A9&type=startswith"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case starts with an empty log, so the request count belongs to that
    // case alone.
    FakeServer server(c.https ? FakeServer::Scheme::Https : FakeServer::Scheme::Http);
    FakeRoots roots(server);
    const std::string endpoint = "/eu/wot/" + c.path + "/";
    if (c.reply) server.on(endpoint, *c.reply);
    server.on("/eu/wot/elsewhere/", json_reply(200, achievements));
    auto client = test_client();
    auto r = wg_api_get({*client, c.app_id, c.path, c.params});
    // An empty error text marks a case that must succeed; such a case has to leave the field
    // unset.
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().to_string();
      EXPECT_EQ(r->at("status"), "ok");
    } else {
      ASSERT_FALSE(r.ok());
      const std::string& text = r.error().message();
      // The star stands for a remainder that is not compared. The shortened prefix drops the star
      // itself.
      if (c.error.back() == '*') {
        EXPECT_TRUE(text.starts_with(c.error.substr(0, c.error.size() - 1))) << text;
      } else {
        EXPECT_EQ(text, c.error);
      }
      // The id travels in the query of the address, so an error that quoted the full address would
      // reveal it. The whole chain is searched, not just the outer message.
      for (const std::string& part : r.error().chain()) EXPECT_EQ(part.find(kSentinel), std::string::npos) << part;
    }
    auto log = server.requests();
    EXPECT_EQ(log.size(), c.requests);
    // Cases that send nothing have an empty log, and log[0] would not exist.
    if (!log.empty()) {
      EXPECT_EQ(log[0].method, "GET");
      EXPECT_FALSE(log[0].has_header("x-api-key"));
      if (!c.sent_path.empty()) {
        EXPECT_EQ(log[0].path, c.sent_path);
      }
      if (!c.sent_query.empty()) {
        EXPECT_EQ(log[0].query, c.sent_query);
      } else {
        // Cases without an exact query still check that the trimmed id comes first.
        EXPECT_TRUE(log[0].query.starts_with(std::string("application_id=") + kSentinel));
      }
    }
  }
}

TEST(WgApiGet, TheRegionChoosesTheRootAtEachCall) {
  FakeServer server;
  FakeRoots roots(server);
  const std::string ok = R"({"status":"ok","data":{}})";
  server.on("/eu/wot/account/info/", json_reply(200, ok));
  server.on("/na/wot/account/info/", json_reply(200, ok));
  auto client = test_client();
  // One client serves all four calls, so the root cannot be fixed when the client is made. NA in
  // capitals works like na, and the unknown xx goes to the eu root although the call before it
  // used na.
  for (const char* region : {"NA", "eu", "na", "xx"}) {
    set_region(region);
    ASSERT_TRUE(wg_api_get({*client, "id", "account/info", {}}).ok()) << region;
  }
  auto log = server.requests();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].path, "/na/wot/account/info/");
  EXPECT_EQ(log[1].path, "/eu/wot/account/info/");
  EXPECT_EQ(log[2].path, "/na/wot/account/info/");
  EXPECT_EQ(log[3].path, "/eu/wot/account/info/");
}

TEST(WgApiGet, ADroppedCallAbortsItsRequest) {
  FakeServer server;
  FakeRoots roots(server);
  FakeReply slow = json_reply(200, R"({"status":"ok"})");
  // The reply takes 20 seconds and the client would wait 30, while the test waits 10. A result
  // within that time can therefore come from the cancellation, not from the answer or a time-out.
  slow.delay = std::chrono::seconds(20);
  server.on("/eu/wot/tanks/stats/", slow);
  HttpClientOptions o;
  o.request_timeout = std::chrono::seconds(30);
  auto client = HttpClient::create(o).value();
  // Token and request are declared before the future, whose destructor waits for the task, so both
  // outlive the call that uses them from the other thread.
  CancelToken token;
  WgRequest request{*client, kSentinel, "tanks/stats", {{"account_id", "5"}}, &token};
  auto pending = std::async(std::launch::async, [&] { return wg_api_get(request); });
  while (server.request_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Dropped once the server has counted the request, so this cancels a call in flight and not one
  // that has yet to start.
  drop_wg_request(token);
  // Checked before get(), which would otherwise block until the call ended by itself.
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto r = pending.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "request to 127.0.0.1 was cancelled");
}

TEST(WgAnswerData, PicksTheEntryOfOneIdOrNull) {
  const Json answer = Json::parse(R"({"status":"ok","data":{"5":{"nickname":"P"},"6":null}})");
  // No answer at all gives a null pointer, while an answer without the entry gives a pointer to a
  // JSON null, as the table below checks. Callers can tell the two apart.
  EXPECT_EQ(wg_answer_data(nullptr, "5"), nullptr);
  EXPECT_EQ(*wg_answer_data(&answer, "5"), Json::parse(R"({"nickname":"P"})"));
  // The addresses are compared, not the values: the result is valid only while the answer lives.
  EXPECT_EQ(wg_answer_data(&answer, "5"), &answer["data"]["5"]);  // a reference into the answer
  struct Case {
    const char* answer;
    const char* key;
  };
  // Keys match exactly, so "ab" does not find "Ab", and "0" is not taken as an index into an
  // array, neither for data nor for the answer itself.
  for (const Case& c : std::vector<Case>{{R"({"status":"ok","data":{"5":1}})", "7"},
                                         {R"({"status":"ok","data":{"Ab":1}})", "ab"},
                                         {R"({"status":"ok"})", "5"},
                                         {R"({"status":"ok","data":[1,2]})", "0"},
                                         {R"({"status":"ok","data":{"6":null}})", "6"},
                                         {R"([1])", "0"}}) {
    const Json a = Json::parse(c.answer);
    const Json* found = wg_answer_data(&a, c.key);
    // An assertion, because the next line reads through the pointer.
    ASSERT_NE(found, nullptr) << c.answer;
    EXPECT_TRUE(found->is_null()) << c.answer;
  }
}

}  // namespace
}  // namespace vantrel::online
