// The pass's parse jobs are as many as the CPUs the process may use (as under `taskset -c 0,1`),
// less the one the pass's own thread stores on beside more than two, however many threads the
// pool has.
#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>

#include "tests/import/fixture.h"
#include "tests/support/affinity.h"
#include "tests/support/replay_writer.h"

namespace vantrel::testing {
namespace {

using CpuJobs = ImportFixture;

TEST_F(CpuJobs, AProcessKeptToTwoCpusParsesWithTwoJobsAtMost) {
  if (!have_real()) GTEST_SKIP() << real_replays_skip_reason();
  PinnedToCpus pin(2);
  if (!pin.pinned()) GTEST_SKIP() << "the machine has fewer than two CPUs";
  for (int i = 0; i < 12; ++i) {
    const std::string bytes = read_file(real_replays_dir() / kCompleteReplays[i % kCompleteReplays.size()]);
    write_file(replays / fmt::format("new{:02}.wotreplay", i), with_arena_id(bytes, 4000 + i));
  }
  // A pool of more threads than the CPUs, which counts the jobs running at once.
  asio::thread_pool pool(6);
  std::atomic<int> running{0}, most{0}, started{0};
  vantrel::import::ImportHooks h = hooks();
  h.spawn = [&](std::function<void()> job) {
    asio::post(pool, [&, job = std::move(job)] {
      const int now = ++running;
      ++started;
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      job();
      --running;
    });
  };
  EXPECT_EQ(import::parse_task_count(h), 2u);
  const auto s = scan(h);
  pool.join();
  EXPECT_EQ(s.imported, 12u);
  EXPECT_EQ(s.new_battles, 12u);
  EXPECT_GE(started.load(), 1);
  EXPECT_LE(most.load(), 2);
  // One CPU: one job. A count the caller sets holds as it is.
  {
    PinnedToCpus one(1);
    ASSERT_TRUE(one.pinned());
    EXPECT_EQ(import::parse_task_count(h), 1u);
    h.parse_tasks = 5;
    EXPECT_EQ(import::parse_task_count(h), 5u);
  }
  // Parsing in place runs no jobs at all.
  EXPECT_EQ(import::parse_task_count(hooks()), 0u);
}

// Beside more than two CPUs one is left to the pass's thread, which stores every battle.
TEST_F(CpuJobs, BesideMoreThanTwoCpusOneIsTheWritersOwn) {
  vantrel::import::ImportHooks h = hooks();
  h.spawn = [](std::function<void()> job) { job(); };
  for (int cpus : {3, 4}) {
    PinnedToCpus pin(cpus);
    if (!pin.pinned()) GTEST_SKIP() << "the machine has fewer than " << cpus << " CPUs";
    EXPECT_EQ(import::parse_task_count(h), static_cast<unsigned>(cpus - 1));
  }
}

}  // namespace
}  // namespace vantrel::testing
