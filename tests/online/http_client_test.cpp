// The shared HTTP client against the local fake server: form encoding, answers of any status,
// TLS trust, redirects, the answer-size bound, cancellation, concurrent requests and the
// environment's proxies.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "core/online/http_client.h"
#include "tests/support/fake_server.h"

namespace vantrel::online {
namespace {

using testing::FakeReply;
using testing::FakeRequest;
using testing::FakeServer;

// Tests that need a server start their own fake one, register replies by path, send requests
// through a client from make_client, then check both the returned result and the server's log of
// what really arrived. An ok result holds an HTTP answer of any status, while transport failures
// and refused requests come back as errors whose exact text is checked. make_client turns a
// time-out of exactly 60 s into 10 s and passes other values through, so a test that needs longer
// sets its own. Encoding and decoding are tested as plain functions, without a client.
HttpClientHandle make_client(HttpClientOptions options = {}) {
  if (options.request_timeout == std::chrono::milliseconds(60'000)) options.request_timeout = std::chrono::seconds(10);
  return HttpClient::create(std::move(options)).value();
}

TEST(FormEncoding, FollowsTheUrlStandardsFormSerializer) {
  struct Case {
    std::string in, out;
  };
  // Letters, digits and "*-._" stay as they are, a space becomes "+", and other bytes become %XX.
  // Encoding goes by byte, so "é" gives two escapes. The string with the NUL needs its explicit
  // length, since a plain literal would end at the NUL.
  const std::vector<Case> cases = {
      {"tank_id,achievements,series", "tank_id%2Cachievements%2Cseries"},
      {"a b", "a+b"},
      {"~", "%7E"},
      {"*-._", "*-._"},
      {"é", "%C3%A9"},
      {"a+b&c=d/e?", "a%2Bb%26c%3Dd%2Fe%3F"},
      {"AZaz09", "AZaz09"},
      {std::string("\0\x7f", 2), "%00%7F"},
  };
  for (const Case& c : cases) EXPECT_EQ(form_encode(c.in), c.out) << c.in;
  // Names and values are encoded separately and the pairs keep their given order, so the joining
  // "=" and "&" stay literal.
  EXPECT_EQ(form_encode_query({{"application_id", "x y"}, {"limit", "100"}}), "application_id=x+y&limit=100");
  EXPECT_EQ(form_encode_query({}), "");
}

TEST(HttpClient, AnswersEveryStatusWithItsBodyAndSendsTheUserAgent) {
  FakeServer server;
  server.on("/ok", FakeReply{200, "hello"});
  server.on("/gone", FakeReply{410, "<html>gone</html>", "text/html"});
  auto client = make_client();
  // The server finds the reply by path alone, so "?x=1" still reaches "/ok" and is logged
  // separately as the query.
  auto ok = client->get({server.root() + "/ok?x=1"});
  ASSERT_TRUE(ok.ok()) << ok.error().to_string();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "hello");
  EXPECT_EQ(ok->host, "127.0.0.1");
  auto gone = client->get({server.root() + "/gone"});
  // A 410 is still an ok result, so callers must look at the status themselves.
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(gone->status, 410);
  EXPECT_EQ(gone->body, "<html>gone</html>");

  auto log = server.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, "/ok");
  EXPECT_EQ(log[0].query, "x=1");
  EXPECT_EQ(log[0].header("User-Agent"), kUserAgent);
}

TEST(HttpClient, AddressesThatCannotBeRequestedFailBeforeSending) {
  auto client = make_client();
  for (const std::string url : {"", "not an address", "ftp://127.0.0.1/x", "file:///etc/passwd", "https://"}) {
    auto r = client->get({url});
    ASSERT_FALSE(r.ok()) << url;
    // The text is compared whole: unlike transport errors it names no host, since some of these
    // addresses have none.
    EXPECT_EQ(r.error().message(), "cannot make a request of this address") << url;
  }
}

TEST(HttpClient, HeaderValuesWithControlCharactersAreRefused) {
  FakeServer server;
  server.on("/h", FakeReply{200, "{}"});
  auto client = make_client();
  // A CR LF inside a value would end the header line and start a second header, so the request
  // must fail before anything is sent.
  HttpRequest bad{server.root() + "/h", {{"x-api-key", "abc\r\nx-injected: 1"}}};
  auto r = client->get(bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(server.request_count(), 0u);
  // A tab is the control character that HTTP allows inside a header value, and it must arrive
  // unchanged.
  HttpRequest tab{server.root() + "/h", {{"x-api-key", "a\tb"}}};
  ASSERT_TRUE(client->get(tab).ok());
  EXPECT_EQ(server.requests().at(0).header("x-api-key"), "a\tb");
}

TEST(HttpClient, HttpsIsTrustedOnlyThroughTheCaStore) {
  FakeServer server(FakeServer::Scheme::Https);
  server.on("/secure", FakeReply{200, "tls"});
  HttpClientOptions trusting;
  // The CA file is the only difference between the two clients here, so it alone decides whether
  // the handshake succeeds.
  trusting.ca_file = server.ca_file();
  auto trusted = make_client(trusting)->get({server.root() + "/secure"});
  ASSERT_TRUE(trusted.ok()) << trusted.error().to_string();
  EXPECT_EQ(trusted->body, "tls");

  // The system store does not hold the test's certificate.
  auto untrusted = make_client()->get({server.root() + "/secure?application_id=SECRET"});
  ASSERT_FALSE(untrusted.ok());
  EXPECT_TRUE(untrusted.error().message().starts_with("request to 127.0.0.1 failed: ")) << untrusted.error().message();
  // The error names the host but not the query, because a query can carry an application ID.
  EXPECT_EQ(untrusted.error().message().find("SECRET"), std::string::npos);
  EXPECT_EQ(server.request_count(), 1u);  // the trusted one only
}

TEST(HttpClient, RedirectsAreFollowedAtMostThreeTimesAndOnlyToTheWeb) {
  FakeServer server;
  // Builds the chain /r0 to /r4, in which each step redirects to the next. Starting at /r1 takes
  // three redirects to land, and starting at /r0 takes four, one over the limit.
  for (int i = 0; i < 4; ++i) {
    server.on("/r" + std::to_string(i), FakeReply{302, "", "text/plain", {{"Location", "/r" + std::to_string(i + 1)}}});
  }
  server.on("/r4", FakeReply{200, "landed"});
  server.on("/file", FakeReply{302, "", "text/plain", {{"Location", "file:///etc/passwd"}}});
  auto client = make_client();

  auto three = client->get({server.root() + "/r1"});
  ASSERT_TRUE(three.ok()) << three.error().to_string();
  EXPECT_EQ(three->body, "landed");

  auto four = client->get({server.root() + "/r0"});
  ASSERT_FALSE(four.ok());
  EXPECT_TRUE(four.error().message().starts_with("request to 127.0.0.1 failed: "));

  // A redirect to another scheme makes the whole request fail; the 302 is not handed back as an
  // answer.
  EXPECT_FALSE(client->get({server.root() + "/file"}).ok());

  HttpRequest stay{server.root() + "/r3"};
  stay.follow_redirects = false;
  // The log already holds the earlier requests, so the check is on the difference: one more
  // request means that /r4 was not visited.
  const std::size_t before = server.request_count();
  auto kept = client->get(stay);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->status, 302);
  EXPECT_EQ(server.request_count(), before + 1);
}

TEST(HttpClient, AnswersOverTheSizeBoundFailAsTransportErrors) {
  FakeServer server;
  server.on("/fixed", FakeReply{200, std::string(1000, 'a')});
  FakeReply streamed;
  streamed.stream_bytes = 1001;
  server.on("/chunked", streamed);
  FakeReply exact;
  exact.stream_bytes = 1000;
  server.on("/exact", exact);
  FakeReply huge;
  // One byte over the default bound: 64 * 1048576 + 1 = 67108865.
  huge.stream_bytes = (std::size_t{64} << 20) + 1;
  server.on("/huge", huge);

  HttpClientOptions small;
  small.max_body = 999;
  auto tight = make_client(small);
  auto fixed = tight->get({server.root() + "/fixed"});
  ASSERT_FALSE(fixed.ok());
  EXPECT_EQ(fixed.error().message(), "answer from 127.0.0.1 is larger than 999 bytes");

  HttpClientOptions thousand;
  thousand.max_body = 1000;
  auto bounded = make_client(thousand);
  // The bound is inclusive. With a limit of 1000, both 1000-byte answers pass and the streamed one
  // of 1001 fails.
  EXPECT_TRUE(bounded->get({server.root() + "/fixed"}).ok());
  EXPECT_TRUE(bounded->get({server.root() + "/exact"}).ok());
  auto chunked = bounded->get({server.root() + "/chunked"});
  ASSERT_FALSE(chunked.ok());
  EXPECT_EQ(chunked.error().message(), "answer from 127.0.0.1 is larger than 1000 bytes");

  // The default bound is 64 MiB.
  HttpClientOptions unhurried;
  // The long time-out leaves room to transfer 64 MiB, so the size bound ends the request and not
  // the clock.
  unhurried.request_timeout = std::chrono::seconds(120);
  auto big = make_client(unhurried)->get({server.root() + "/huge"});
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message(), "answer from 127.0.0.1 is larger than 64 MiB");
}

// A token's cancel ends its request; the client's close ends every request. Either way the
// transfer in flight is aborted at once, and later requests fail before they are sent.
TEST(HttpClient, ACancelOrACloseAbortsTheTransferInFlight) {
  struct Case {
    const char* name;
    std::function<void(HttpClient&, CancelToken&)> stop;
  };
  const std::vector<Case> cases = {
      {"the token's cancel", [](HttpClient&, CancelToken& token) { token.cancel(); }},
      {"the client's close", [](HttpClient& client, CancelToken&) { client.close(); }},
  };
  // Each case needs a new client and token, because a cancelled token and a closed client both
  // stay that way.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer server;
    FakeReply slow{200, "late"};
    slow.delay = std::chrono::seconds(20);
    server.on("/slow", slow);
    HttpClientOptions patient;
    patient.request_timeout = std::chrono::seconds(30);
    auto client = make_client(patient);
    CancelToken token;
    HttpRequest request{server.root() + "/slow"};
    request.cancel = &token;
    // The task uses client and request by reference. The future is declared after them and its
    // destructor waits for the task, so they outlive it even when an assertion leaves the test
    // early.
    auto pending = std::async(std::launch::async, [&] { return client->get(request); });
    while (server.request_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop above has waited until the server counted the request, so the stop hits a transfer
    // in flight and not one still to be sent.
    c.stop(*client, token);
    // Well before the server's 20 s or the client's 30 s.
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto r = pending.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "request to 127.0.0.1 was cancelled");
    // The same request fails again and the server's count stays at 1, so the second try never left
    // the client.
    EXPECT_FALSE(client->get(request).ok());
    EXPECT_EQ(server.request_count(), 1u);
  }
}

TEST(HttpClient, RequestsFromSeveralThreadsRunAtTheSameTime) {
  // The server answers none until four requests are open at once: serialised requests would
  // each run into the time-out instead.
  FakeServer server;
  std::mutex lock;
  std::condition_variable all_in;
  int open = 0;
  server.on("/together", [&](const FakeRequest&) {
    std::unique_lock g(lock);
    ++open;
    all_in.notify_all();
    // Waiting releases the mutex, which lets the other handlers in to raise the count. The 8 s are
    // shorter than the 10 s from make_client, so a handler that waits in vain can still answer
    // 503.
    const bool met = all_in.wait_for(g, std::chrono::seconds(8), [&] { return open >= 4; });
    return FakeReply{met ? 200 : 503, "{}"};
  });
  auto client = make_client();
  std::vector<std::future<Result<HttpResponse>>> calls;
  for (int i = 0; i < 4; ++i) {
    calls.push_back(std::async(std::launch::async, [&] { return client->get({server.root() + "/together"}); }));
  }
  for (auto& c : calls) {
    auto r = c.get();
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(r->status, 200);
  }
}

TEST(HttpClient, HostsOffTheLoopbackGoThroughTheEnvironmentsProxy) {
  // The test runner's proxy is a closed loopback port: the request fails at the proxy instead of
  // resolving or reaching the host.
  ASSERT_NE(std::getenv("http_proxy"), nullptr) << "ctest sets the proxies";
  auto r = make_client()->get({"http://vantrel-test.invalid/path?application_id=SECRET"});
  ASSERT_FALSE(r.ok());
  // The exact text matters: a failed name lookup would also be an error, but with another reason.
  EXPECT_EQ(r.error().message(), "request to vantrel-test.invalid failed: Couldn't connect to server");
}

TEST(HttpClient, DecodingNamesTheHostAndKeepsTheNestingLimit) {
  HttpResponse fine{200, R"({"a":[1,2]})", "h.example"};
  EXPECT_EQ(decode_json_body(fine).value(), Json::parse(R"({"a":[1,2]})"));
  // The last body is well-formed and only one level too deep, so nothing but the nesting limit can
  // refuse it.
  for (const std::string& body : {std::string("<html></html>"), std::string(R"({"status":"ok",)"), std::string(),
                                  std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']')}) {
    auto r = decode_json_body({200, body, "h.example"});
    ASSERT_FALSE(r.ok()) << body;
    EXPECT_EQ(r.error().message(), "answer from h.example is not JSON");
  }
  // Exactly kMaxJsonDepth levels must still pass, which fixes the limit as inclusive.
  const std::string deepest = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(decode_json_body({200, deepest, "h.example"}).ok());
}

}  // namespace
}  // namespace vantrel::online
