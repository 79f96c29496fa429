/*
 * Sends a mix of succeeding, refused, throwing and unknown commands to one App from several
 * threads and checks that no reply is lost, doubled or mixed up. The index of a call decides its
 * command, the reply callback files the reply under that index, and the closing loop works out the
 * expected answer from the index again. The map of replies is shared by the callbacks and the
 * test, so it is touched only under the mutex, while the atomic counter lets the test wait without
 * it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/app.h"
#include "app/view_cache.h"
#include "tests/app/helpers.h"
#include "tests/support/temp_dir.h"

namespace vantrel::app {
namespace {

// 200 calls at once, cached pages, argument errors, failing and throwing commands and unknown
// names mixed: every call is answered exactly once, with the answer of its own command.
TEST(Concurrency, TwoHundredConcurrentCallsAreEachAnsweredExactlyOnce) {
  testing::TempDir dir;
  App a(std::make_shared<SystemClock>(), 4);
  // Registered before the first call, because the data_health handler fetches this state through
  // c.state().
  AppState& st = testing::register_bare_state(a, dir / "vantrel.db", 2);
  (void)st;
  a.commands().set("data_health", [](Call& c) -> CommandResult {
    VT_TRY(AppState * s, c.state());
    VT_TRY(Json v, cached_view(*s, c.name(), "null", [](db::Connection&) -> Result<Json> { return Json{{"ok", 1}}; }));
    return CommandValue(std::move(v));
  });
  a.commands().set("coach", [](Call&) -> CommandResult { throw std::runtime_error("boom"); });

  constexpr int kCalls = 200;
  std::mutex mu;
  std::map<int, std::vector<CommandReply>> answers;
  std::atomic<int> answered{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&, t] {
      // Thread t takes t, t+4, t+8 and so on, so the four threads cover 0 to 199 without overlap,
      // 40 calls of each kind.
      for (int i = t; i < kCalls; i += 4) {
        std::string name;
        Json body = Json::object();
        switch (i % 5) {
          case 0: name = "data_health"; break;
          case 1: name = "save_report"; break;                       // argument error
          case 2: name = "diag_sql"; body = {{"query", "x"}}; break;  // edition error
          case 3: name = "coach"; break;                              // throws
          default: name = "Overview"; break;                          // unknown
        }
        // The callback may run after the loop has moved on, so it keeps its own copy of i.
        a.invoke(name, body, {}, [&, i](CommandReply r) {
          std::lock_guard lock(mu);
          answers[i].push_back(std::move(r));
          ++answered;
        });
      }
    });
  }
  for (auto& s : senders) s.join();
  // At most 3000 waits of 10 ms, so a lost answer fails the checks below after about 30 s instead
  // of hanging.
  for (int spin = 0; spin < 3000 && answered.load() < kCalls; ++spin) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a second answer would arrive now
  std::lock_guard lock(mu);
  ASSERT_EQ(answers.size(), static_cast<size_t>(kCalls));
  for (const auto& [i, replies] : answers) {
    ASSERT_EQ(replies.size(), 1u) << i;
    const CommandReply& r = replies[0];
    switch (i % 5) {
      case 0: EXPECT_EQ(r.json, R"({"ok":1})"); break;
      case 1: EXPECT_EQ(r.error, "invalid args `name` for command `save_report`: command save_report missing required key name"); break;
      case 2: EXPECT_EQ(r.error, "Not available in this edition of Vantrel."); break;
      case 3: EXPECT_EQ(r.error, "coach failed: boom"); break;
      default: EXPECT_EQ(r.error, "Command Overview not found"); break;
    }
  }
}

}  // namespace
}  // namespace vantrel::app
