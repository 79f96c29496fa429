// The pages' shared battle snapshot: read once for a change stamp, read again after a change,
// waited for by the pages that need it while it is read, and a failed read reported to them.
#include "app/battle_snapshot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/state.h"
#include "tests/support/stats_fixture.h"

namespace vantrel::testing {
namespace {

std::int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class BattleSnapshotPages : public PageTest {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      StoredBattle b;
      b.arena_id = std::to_string(i + 1);
      b.ts = 1700000000 + i * 1000;
      store.battle(b);
    }
  }
  app::BattleSnapshotSlot& slot() { return app::lookup_app_state(*app)->battle_snapshot; }
  std::uint64_t reads() {
    std::lock_guard lock(slot().lock);
    return slot().reads;
  }
};

TEST_F(BattleSnapshotPages, OneReadServesEveryPageUntilTheDataChanges) {
  Json overview = invoke("overview", R"({"filter":{}})");
  ASSERT_FALSE(overview.contains("error")) << overview;
  EXPECT_EQ(overview["stats"]["battles"], 3);
  EXPECT_EQ(reads(), 1u);
  for (const char* page : {"tanks", "maps", "sessions", "platoons", "mode_progress", "loadouts"}) {
    Json answer = invoke(page, R"({"filter":{"days":30}})");
    EXPECT_FALSE(answer.contains("error")) << page << " " << answer;
  }
  EXPECT_EQ(invoke("battles", R"({"filter":{"tank_id":1},"limit":10,"offset":0})")["total"], 3);
  EXPECT_EQ(reads(), 1u);

  // A new battle changes the stamp: the next page reads the battles again and sees it.
  StoredBattle b;
  b.arena_id = "4";
  b.ts = 1700009000;
  store.battle(b);
  EXPECT_EQ(invoke("overview", R"({"filter":{"clan":true}})")["stats"]["battles"], 4);
  EXPECT_EQ(reads(), 2u);
}

TEST_F(BattleSnapshotPages, AFailedReadFailsThePageAndTheNextPageReadsAgain) {
  store.sql("ALTER TABLE battle_tanks RENAME TO battle_tanks_away");
  Json failed = invoke("overview", R"({"filter":{}})");
  ASSERT_TRUE(failed.contains("error")) << failed;
  EXPECT_NE(failed["error"].get<std::string>().find("battle_tanks"), std::string::npos) << failed;
  store.sql("ALTER TABLE battle_tanks_away RENAME TO battle_tanks");
  Json fixed = invoke("overview", R"({"filter":{}})");
  ASSERT_FALSE(fixed.contains("error")) << fixed;
  EXPECT_EQ(fixed["stats"]["battles"], 3);
}

// One battle row with a column of the wrong kind: every page answers without it, Data health
// counts it, and once it is mended the pages have it again.
TEST_F(BattleSnapshotPages, ADamagedRowIsLeftOutOfEveryPageAndCountedOnDataHealth) {
  store.sql("UPDATE battles SET damage='lots' WHERE arena_id='2'");
  Json overview = invoke("overview", R"({"filter":{}})");
  ASSERT_FALSE(overview.contains("error")) << overview;
  EXPECT_EQ(overview["stats"]["battles"], 2);
  EXPECT_EQ(overview["total_battles_in_db"], 3);
  for (const char* page : {"tanks", "maps", "sessions", "platoons", "mode_progress", "loadouts"}) {
    Json answer = invoke(page, R"({"filter":{}})");
    EXPECT_FALSE(answer.contains("error")) << page << " " << answer;
  }
  EXPECT_EQ(invoke("battles", R"({"filter":{},"limit":10,"offset":0})")["total"], 2);
  Json health = invoke("data_health", "{}");
  EXPECT_EQ(health["unreadable_battles"], 1) << health;
  EXPECT_EQ(health["battles"], 3);

  store.sql("UPDATE battles SET damage=700 WHERE arena_id='2'");
  EXPECT_EQ(invoke("overview", R"({"filter":{}})")["stats"]["battles"], 3);
  EXPECT_EQ(invoke("data_health", "{}")["unreadable_battles"], 0);
}

TEST_F(BattleSnapshotPages, APageWaitsForTheReadUnderWayAndSharesItsFailure) {
  ASSERT_FALSE(invoke("overview", R"({"filter":{}})").contains("error"));  // the state exists
  app::BattleSnapshotSlot& s = slot();
  const app::CacheStamp stamp = app::read_cache_stamp(store.path());
  {
    std::lock_guard lock(s.lock);
    s.snapshot.reset();
    s.reading = true;  // another task reads
  }
  Result<db::BattleSnapshotHandle> waited = Error("not called");
  std::thread page([&] { waited = app::battle_snapshot(s, store.conn(), stamp, now_s()); });
  for (;;) {
    {
      std::lock_guard lock(s.lock);
      if (s.waiting == 1) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  {
    std::lock_guard lock(s.lock);
    s.reading = false;
    ++s.reads;
    s.failure = Error("database is locked");
    s.done.notify_all();
  }
  page.join();
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error().message(), "database is locked");

  // The next call reads again, and the one after finds that read.
  auto again = app::battle_snapshot(s, store.conn(), stamp, now_s());
  ASSERT_TRUE(again.ok()) << again.error().to_string();
  EXPECT_EQ((*again)->rows.size(), 3u);
  auto same = app::battle_snapshot(s, store.conn(), stamp, now_s());
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->get(), again->get());
}

TEST_F(BattleSnapshotPages, PreparedInTheBackgroundAfterAChange) {
  ASSERT_FALSE(invoke("tanks", R"({"filter":{}})").contains("error"));
  StoredBattle b;
  b.arena_id = "9";
  b.ts = 1700020000;
  store.battle(b);
  const std::uint64_t before = reads();
  app::prepare_battle_snapshot(*app);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (reads() == before && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(reads(), before + 1);
  // The page after it finds the snapshot ready.
  EXPECT_EQ(invoke("overview", R"({"filter":{}})")["stats"]["battles"], 4);
  EXPECT_EQ(reads(), before + 1);
}

}  // namespace
}  // namespace vantrel::testing
