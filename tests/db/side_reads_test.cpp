// Independent parts of a page run side by side, each on a connection of its own with the caller's
// battle source, or one after another on the page's connection where they must read its data.
#include "core/db/side_reads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/db/snapshot.h"
#include "core/util/parallel.h"
#include "tests/support/stats_fixture.h"

namespace vantrel::db {
namespace {

using testing::StatsDb;

// A source that answers an error and remembers the connections it was asked on.
class AskedSource : public BattleSource {
 public:
  Result<BattleSnapshotHandle> snapshot(Connection& conn) override {
    std::lock_guard lock(lock_);
    asked.push_back(&conn);
    return Error("no snapshot here");
  }
  std::vector<Connection*> asked;

 private:
  std::mutex lock_;
};

// What each part saw.
struct Seen {
  Connection* conn = nullptr;
  BattleSource* source = nullptr;
  std::string count;  // of the rows the part's connection sees
};

std::vector<std::function<void(Connection&)>> recording_parts(std::vector<Seen>& seen, std::vector<int>& order,
                                                              std::mutex& lock) {
  std::vector<std::function<void(Connection&)>> parts;
  for (std::size_t k = 0; k < seen.size(); ++k) {
    parts.push_back([&, k](Connection& c) {
      auto row = c.query_row("SELECT count(*) FROM battles");
      std::lock_guard guard(lock);
      seen[k] = Seen{&c, current_battle_source(), row.ok() && *row ? std::to_string((*row)->i64(0)) : "error"};
      order.push_back(static_cast<int>(k));
    });
  }
  return parts;
}

TEST(PartsSideBySide, OutsideATransactionEachPartReadsOnAConnectionOfItsOwnAtTheSameTime) {
  if (usable_cpus() <= 2) GTEST_SKIP() << "parts run one after another on one or two CPUs";
  StatsDb store;
  store.battle(testing::StoredBattle{});
  AskedSource source;
  ScopedBattleSource scoped(&source);
  // Every part waits until all four have begun: they can only finish side by side.
  std::mutex lock;
  std::condition_variable all_in;
  int in = 0;
  bool met = true;
  std::vector<Seen> seen(4);
  std::vector<int> order;
  auto parts = recording_parts(seen, order, lock);
  for (auto& part : parts) {
    part = [&, inner = part](Connection& c) {
      inner(c);
      std::unique_lock guard(lock);
      ++in;
      all_in.notify_all();
      met = all_in.wait_for(guard, std::chrono::seconds(20), [&] { return in == 4; }) && met;
    };
  }
  run_parts_side_by_side(store.conn(), parts);
  EXPECT_TRUE(met);
  EXPECT_EQ(seen[0].conn, &store.conn());
  for (std::size_t k = 0; k < seen.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(seen[k].source, &source);
    EXPECT_EQ(seen[k].count, "1");
    for (std::size_t j = 0; j < k; ++j) EXPECT_NE(seen[k].conn, seen[j].conn);
  }
  // The snapshot was asked for on the page's connection before the parts began.
  ASSERT_FALSE(source.asked.empty());
  EXPECT_EQ(source.asked.front(), &store.conn());
}

TEST(PartsSideBySide, InsideATransactionThePartsReadItsDataOnThePageInOrder) {
  StatsDb store;
  store.battle(testing::StoredBattle{});
  store.sql("BEGIN");
  testing::StoredBattle second;
  second.arena_id = "2";
  store.battle(second);  // not committed: only the page's connection sees it
  std::mutex lock;
  std::vector<Seen> seen(3);
  std::vector<int> order;
  run_parts_side_by_side(store.conn(), recording_parts(seen, order, lock));
  store.sql("COMMIT");
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  for (const Seen& s : seen) {
    EXPECT_EQ(s.conn, &store.conn());
    EXPECT_EQ(s.count, "2");
  }
}

TEST(PartsSideBySide, TheLowestPartsExceptionIsThrownOnceEveryPartRan) {
  for (const bool in_transaction : {false, true}) {
    SCOPED_TRACE(in_transaction);
    StatsDb store;
    if (in_transaction) store.sql("BEGIN");
    std::mutex lock;
    std::vector<int> ran;
    const auto part = [&](int k, const char* throws) {
      return [&, k, throws](Connection&) {
        {
          std::lock_guard guard(lock);
          ran.push_back(k);
        }
        if (throws) throw std::runtime_error(throws);
      };
    };
    try {
      run_parts_side_by_side(store.conn(), {part(0, nullptr), part(1, "first"), part(2, "second"), part(3, nullptr)});
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "first");
    }
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
    if (in_transaction) store.sql("COMMIT");
  }
}

}  // namespace
}  // namespace vantrel::db
