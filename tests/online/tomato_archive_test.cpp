// The Tomato archive fetcher against the local fake: stored answers reused, the pauses and
// retries of transport failures and rate limiting, the refused key, the stop flag, the stored
// row; and the replay marker test of battle-log records.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "core/db/schema.h"
#include "core/online/hosts.h"
#include "core/online/tomato_archive.h"
#include "tests/support/fake_server.h"
#include "tests/support/stats_fixture.h"

namespace vantrel::online {
namespace {

using namespace std::chrono_literals;
using testing::FakeReply;
using testing::FakeRequest;
using testing::FakeServer;

constexpr const char* kKey = "SENTINEL-ARCHIVE-KEY-5e21";
const FakeReply kDrop = [] {
  FakeReply r{200, "{}"};
  r.drop = true;
  return r;
}();
const FakeReply k429{429, "slow down"};

struct Row {
  std::int64_t status;
  std::optional<std::string> value;
  bool operator==(const Row&) const = default;
};

class ArchiveFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    OnlineHosts hosts;
    hosts.tomato_api_root = server.root() + "/api/player";
    set_hosts(hosts);
    client = HttpClient::create().value();
    ASSERT_TRUE(store.conn().exec_batch(db::kArchiveTablesSql).ok());
  }
  void TearDown() override { set_hosts(OnlineHosts{}); }

  ArchiveFetcher fetcher(std::string_view key = kKey) {
    return ArchiveFetcher{lock,
                          store.conn(),
                          *client,
                          key,
                          job,
                          [this](std::chrono::milliseconds d) {
                            sleeps.push_back(d.count());
                            return true;
                          },
                          [] { return std::int64_t{1'750'000'000}; },
                          2s};
  }
  std::optional<Row> row(const std::string& key) {
    auto r = store.conn().query_row("SELECT status, value FROM tomato_archive WHERE key=?1", {key});
    EXPECT_TRUE(r.ok());
    if (!r.ok() || !*r) return std::nullopt;
    return Row{(**r).i64(0), (**r).opt_text(1)};
  }

  testing::StatsDb store;
  FakeServer server;
  HttpClientHandle client;
  std::mutex lock;
  TomatoArchiveJob job;
  std::vector<std::int64_t> sleeps;
};

TEST_F(ArchiveFetch, OneTableOfOutcomes) {
  struct Case {
    const char* name;
    std::optional<Row> stored;  // the row of key "k" before the fetch
    std::vector<FakeReply> replies;
    bool stop;
    std::optional<std::string> error;
    std::uint16_t status;
    std::optional<Json> value;
    std::size_t sends;
    std::vector<std::int64_t> pauses;
    std::optional<Row> after;
  };
  const std::string rejected = "Tomato rejected the API key (401). Check it in Settings.";
  const std::vector<Case> cases = {
      {"stored 200 reused, even when stopped",
       Row{200, R"({"a":1})"},
       {},
       true,
       {},
       200,
       Json{{"a", 1}},
       0,
       {},
       Row{200, R"({"a":1})"}},
      {"stored 200 whose text is no JSON", Row{200, "{"}, {}, false, {}, 200, {}, 0, {}, Row{200, "{"}},
      {"stored 403 never asked again", Row{403, {}}, {FakeReply{200, "{}"}}, false, {}, 403, {}, 0, {}, Row{403, {}}},
      {"stored 0 asked again",
       Row{0, {}},
       {FakeReply{200, "[1]"}},
       false,
       {},
       200,
       Json::array({1}),
       1,
       {1600},
       Row{200, "[1]"}},
      {"stored 429 asked again", Row{429, {}}, {FakeReply{404, "no"}}, false, {}, 404, {}, 1, {1600}, Row{404, {}}},
      {"stop before sending", {}, {FakeReply{200, "{}"}}, true, "stopped", 0, {}, 0, {}, {}},
      {"stored 0 and stopped", Row{0, {}}, {FakeReply{200, "{}"}}, true, "stopped", 0, {}, 0, {}, Row{0, {}}},
      {"three dropped connections", {}, {kDrop}, false, {}, 0, {}, 3, {1600, 10000, 1600, 10000, 1600}, Row{0, {}}},
      {"429 four times, then 200",
       {},
       {k429, k429, k429, k429, FakeReply{200, R"({"b":[2]})"}},
       false,
       {},
       200,
       Json{{"b", {2}}},
       5,
       {1600, 65000, 1600, 65000, 1600, 65000, 1600, 65000, 1600},
       Row{200, R"({"b":[2]})"}},
      {"429 five times and no sixth",
       {},
       {k429},
       false,
       {},
       429,
       {},
       5,
       {1600, 65000, 1600, 65000, 1600, 65000, 1600, 65000, 1600},
       Row{429, {}}},
      {"two failures, then 429 retried",
       {},
       {kDrop, kDrop, k429, FakeReply{200, "{}"}},
       false,
       {},
       200,
       Json::object(),
       4,
       {1600, 10000, 1600, 10000, 1600, 65000, 1600},
       Row{200, "{}"}},
      {"a failure after the 429 gives up at the third try's limit",
       {},
       {kDrop, k429, kDrop},
       false,
       {},
       0,
       {},
       3,
       {1600, 10000, 1600, 65000, 1600},
       Row{0, {}}},
      {"401: the key message, no row", {}, {FakeReply{401, "no"}}, false, rejected, 0, {}, 1, {1600}, {}},
      {"401 after a 429 keeps the old row",
       Row{429, {}},
       {k429, FakeReply{401, "no"}},
       false,
       rejected,
       0,
       {},
       2,
       {1600, 65000, 1600},
       Row{429, {}}},
      {"2xx body that is no JSON", {}, {FakeReply{204, ""}}, false, {}, 204, {}, 1, {1600}, Row{204, {}}},
      {"500: the body is not kept", {}, {FakeReply{500, R"({"x":1})"}}, false, {}, 500, {}, 1, {1600}, Row{500, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store.sql("DELETE FROM tomato_archive");
    if (c.stored) {
      store.sql("INSERT INTO tomato_archive VALUES('k','old?',?1,5,?2)", {c.stored->status, c.stored->value});
    }
    // A path per case: the server's log then shows each case's own requests.
    const std::string path = "p/" + std::to_string(&c - cases.data());
    if (!c.replies.empty()) {
      auto at = std::make_shared<std::atomic<std::size_t>>(0);
      server.on("/api/player/" + path, [replies = c.replies, at](const FakeRequest&) {
        return replies[std::min(at->fetch_add(1), replies.size() - 1)];
      });
    }
    job.stop = c.stop;
    sleeps.clear();
    auto got = fetch_tomato_item(fetcher(), ArchiveRequest{"k", path, {}});
    if (c.error) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), *c.error);
    } else {
      ASSERT_TRUE(got.ok()) << got.error().to_string();
      EXPECT_EQ(got->status, c.status);
      EXPECT_EQ(got->value(), c.value);
    }
    std::size_t sends = 0;
    for (const auto& r : server.requests()) sends += r.path == "/api/player/" + path;
    EXPECT_EQ(sends, c.sends);
    EXPECT_EQ(sleeps, c.pauses);
    EXPECT_EQ(row("k"), c.after);
  }
  job.stop = false;
}

TEST_F(ArchiveFetch, TheStoredPathIsUnencodedTheWireIsFormEncodedAndTheKeyIsOnlyInTheHeader) {
  server.on("/api/player/recents/eu/7", FakeReply{200, R"({"data":{"ok":true}})"});
  server.on("/api/player/onslaught/7", FakeReply{200, "[]"});
  const std::string padded = std::string(" \t") + kKey + "\n ";
  const ArchiveRequest recents{
      "recents",
      "recents/eu/7",
      {{"days", "1,3,7,14,30,60,90,180,365,730,1095,1825"}, {"battles", "100,250,500,1000,2500,5000,10000"}}};
  auto got = fetch_tomato_item(fetcher(padded), recents);
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  ASSERT_TRUE(fetch_tomato_item(fetcher(padded), ArchiveRequest{"onslaught", "onslaught/7", {}}).ok());

  auto log = server.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].path, "/api/player/recents/eu/7");
  EXPECT_EQ(
      log[0].query,
      "days=1%2C3%2C7%2C14%2C30%2C60%2C90%2C180%2C365%2C730%2C1095%2C1825&battles=100%2C250%2C500%2C1000%2C2500%2C"
      "5000%2C10000");
  EXPECT_EQ(log[0].header("x-api-key"), kKey);
  EXPECT_EQ(log[1].query, "");

  auto rows = store.conn().query("SELECT key, path, status, ts, value FROM tomato_archive ORDER BY key");
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].text(1), "onslaught/7?");
  EXPECT_EQ((*rows)[1].text(1),
            "recents/eu/7?days=1,3,7,14,30,60,90,180,365,730,1095,1825&battles=100,250,500,1000,2500,5000,10000");
  EXPECT_EQ((*rows)[1].i64(2), 200);
  EXPECT_EQ((*rows)[1].i64(3), 1'750'000'000);
  EXPECT_EQ((*rows)[1].text(4), R"({"data":{"ok":true}})");
  for (const auto& r : *rows) {
    for (std::size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r.text(i).find(kKey), std::string::npos);
  }
}

TEST_F(ArchiveFetch, AKeyThatCannotBeAHeaderFailsLikeTheTransport) {
  server.on("/api/player/p/1", FakeReply{200, "{}"});
  auto got = fetch_tomato_item(fetcher("bad\r\nx-other: 1"), ArchiveRequest{"k", "p/1", {}});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->status, 0);
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(sleeps, (std::vector<std::int64_t>{1600, 10000, 1600, 10000, 1600}));
  EXPECT_EQ(row("k"), (Row{0, {}}));
}

TEST_F(ArchiveFetch, AnAnswerSlowerThanTheTimeOutIsATransportFailure) {
  FakeReply slow{200, "{}"};
  slow.delay = 4s;
  server.on("/api/player/p/1", slow);
  ArchiveFetcher f = fetcher();
  f.timeout = 300ms;
  const auto start = std::chrono::steady_clock::now();
  auto got = fetch_tomato_item(f, ArchiveRequest{"k", "p/1", {}});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3500ms);
  EXPECT_EQ(server.request_count(), 3u);
}

TEST(HasReplay, Cases) {
  struct Case {
    const char* record;
    ReplayMarker want;
  };
  const std::vector<Case> cases = {
      {R"({"hasReplay":true})", ReplayMarker::Yes},
      {R"({"replayUrl":"https://x/1"})", ReplayMarker::None},
      {R"({"hasReplay":false,"replay_id":5})", ReplayMarker::No},
      {R"({"a":1,"replay_id":5})", ReplayMarker::Yes},
      {R"("text")", ReplayMarker::None},
      {R"([{"hasReplay":true}])", ReplayMarker::None},
      {R"({"replay":"0"})", ReplayMarker::Yes},
      {R"({"replay":""})", ReplayMarker::No},
      {R"({"replay":0.4})", ReplayMarker::No},
      {R"({"replay":0.5})", ReplayMarker::Yes},
      {R"({"replay":-3})", ReplayMarker::No},
      {R"({"replay":null})", ReplayMarker::No},
      {R"({"replay":{"id":1}})", ReplayMarker::No},
      {R"({"REPLAY_URL":1,"Replays":2})", ReplayMarker::Yes},
      {R"({"id":1})", ReplayMarker::None},
  };
  for (const Case& c : cases) EXPECT_EQ(has_replay(Json::parse(c.record)), c.want) << c.record;
}

}  // namespace
}  // namespace vantrel::online
