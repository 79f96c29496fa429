// Closing the program while a background task waits on a slow service: the request in flight is
// cut short, so the close does not wait for the service's answer or the request's time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/tomato_archive.h"
#include "core/db/settings.h"
#include "core/online/hosts.h"
#include "core/online/region.h"
#include "tests/app/started_app.h"
#include "tests/support/fake_server.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

class ClosingApp : public testing::StartedApp {
 protected:
  void TearDown() override {
    testing::StartedApp::TearDown();
    online::set_hosts(online::OnlineHosts{});
  }
  testing::FakeServer server;
};

TEST_F(ClosingApp, CutsShortTheTomatoRequestInFlight) {
  testing::FakeReply slow{200, "{}"};
  slow.delay = 30s;
  server.on("/api/player/overall/eu/5", slow);
  online::OnlineHosts hosts;
  hosts.tomato_api_root = server.root() + "/api/player";
  online::set_hosts(hosts);
  online::set_region("eu");
  {
    std::lock_guard lock(state->main_db.lock);
    ASSERT_TRUE(db().exec_batch("INSERT OR REPLACE INTO settings(key, value) VALUES ('account_id', '5'), "
                                "('career_synced', '99999999999'), ('tomato_key', 'KEY')")
                    .ok());
  }
  ASSERT_TRUE(clock->wait_for_sleepers(3));  // the program's own timers
  ASSERT_TRUE(app::start_tomato_archive(*app, false).ok());
  ASSERT_TRUE(clock->wait_for_sleepers(4));  // and the pace before the first request
  clock->advance(1600ms);
  const auto asked_by = std::chrono::steady_clock::now() + 10s;
  while (server.request_count() == 0 && std::chrono::steady_clock::now() < asked_by) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(server.request_count(), 1u);

  const auto t0 = std::chrono::steady_clock::now();
  app.reset();
  // Far below the service's 30 s and the request's 60 s time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

}  // namespace
}  // namespace vantrel
