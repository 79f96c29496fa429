// The chunks of a parse thread: blocks cut from them inside a scope, reused once freed, safe to
// free on any thread, and a chunk given back once no block in it lives.
#include "core/import/worker_heap.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/util/json.h"

namespace vantrel::import {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kChunksBuilt = false;
#else
constexpr bool kChunksBuilt = true;
#endif

TEST(WorkerHeap, BlocksOfAScopeComeFromItsChunkAndAreReusedInPlace) {
  if (!kChunksBuilt) GTEST_SKIP() << "the chunks are not built under the sanitizers";
  const std::size_t before = worker_heap_chunks_in_use();
  auto outside = std::make_unique<std::string>(100, 'o');
  EXPECT_FALSE(worker_heap_owns(outside.get()));
  {
    WorkerHeapScope scope;
    auto first = std::make_unique<std::string>(100, 'x');
    EXPECT_TRUE(worker_heap_owns(first.get()));
    EXPECT_TRUE(worker_heap_owns(first->data()));
    const void* block = first.get();
    first.reset();
    // 100 MB made and dropped one block at a time: the one chunk starts again each time.
    for (int i = 0; i < 500000; ++i) {
      auto again = std::make_unique<std::string>(200, 'y');
      if (i == 0) {
        EXPECT_EQ(static_cast<const void*>(again.get()), block);
      }
    }
    EXPECT_EQ(worker_heap_chunks_in_use(), before + 1);
    auto large = std::make_unique<char[]>(100000);  // larger than a chunk's blocks: malloc's
    EXPECT_FALSE(worker_heap_owns(large.get()));
    {
      WorkerHeapScope nested;  // leaves the outer scope's chunk as it is
    }
    auto after_nested = std::make_unique<int>(7);
    EXPECT_TRUE(worker_heap_owns(after_nested.get()));
  }
  EXPECT_EQ(worker_heap_chunks_in_use(), before);
  auto after = std::make_unique<int>(1);
  EXPECT_FALSE(worker_heap_owns(after.get()));
}

TEST(WorkerHeap, EveryRequestGetsABlockOfItsOwnOfAtLeastItsSize) {
  WorkerHeapScope scope;
  struct Made {
    char* p;
    std::size_t n;
    char fill;
  };
  std::vector<Made> blocks;
  blocks.reserve(20000);
  const std::size_t sizes[] = {0, 1, 15, 16, 17, 24, 100, 1000, 4095, 4096, 4097, 65535, 65536, 65537, 100000};
  // About 6 MB alive at once: the blocks span several chunks and both sides of malloc's limit.
  for (int round = 0; round < 25; ++round) {
    for (std::size_t n : sizes) {
      char* p = new char[n];
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
      const char fill = static_cast<char>(blocks.size() * 31 + 7);
      std::fill(p, p + n, fill);
      blocks.push_back({p, n, fill});
    }
  }
  for (const Made& m : blocks) {
    for (std::size_t i = 0; i < m.n; ++i) {
      if (m.p[i] != m.fill) {
        ADD_FAILURE() << "a block of " << m.n << " bytes was overwritten at byte " << i;
        break;
      }
    }
    delete[] m.p;
  }
}

// Parse threads hand their battles to the writer, which frees them while the parses go on.
TEST(WorkerHeap, BlocksFreedOnOtherThreadsBringTheirChunksBack) {
  if (!kChunksBuilt) GTEST_SKIP() << "the chunks are not built under the sanitizers";
  const std::size_t before = worker_heap_chunks_in_use();
  {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<std::unique_ptr<Json>> handed;
    int producing = 4;
    std::vector<std::thread> parsers;
    for (int t = 0; t < 4; ++t) {
      parsers.emplace_back([&, t] {
        WorkerHeapScope scope;
        for (int i = 0; i < 3000; ++i) {
          auto doc = std::make_unique<Json>(
              Json::parse(R"({"vehicles":{"1":{"name":"a","damageAssistedRadio":120},"2":[1,2,3]}})"));
          (*doc)["n"] = t * 100000 + i;
          (*doc)["pad"] = std::string(static_cast<std::size_t>(i % 700), 'p');
          std::vector<std::string> dropped(20, std::string(50, 'd'));  // blocks this thread frees itself
          std::lock_guard guard(lock);
          handed.push_back(std::move(doc));
          ready.notify_one();
        }
        std::lock_guard guard(lock);
        --producing;
        ready.notify_one();
      });
    }
    std::vector<int> seen(4, 0);
    std::unique_lock guard(lock);
    for (;;) {
      ready.wait(guard, [&] { return !handed.empty() || producing == 0; });
      if (handed.empty()) break;
      std::unique_ptr<Json> doc = std::move(handed.front());
      handed.pop_front();
      guard.unlock();
      ASSERT_TRUE(worker_heap_owns(doc.get()));
      const int n = (*doc)["n"].get<int>();
      EXPECT_EQ((*doc)["vehicles"]["1"]["damageAssistedRadio"], 120);
      EXPECT_EQ((*doc)["pad"].get<std::string>(), std::string(static_cast<std::size_t>(n % 100000 % 700), 'p'));
      EXPECT_EQ(n % 100000, seen[static_cast<std::size_t>(n / 100000)]++);
      doc.reset();
      guard.lock();
    }
    guard.unlock();
    for (auto& t : parsers) t.join();
  }  // the queue's own blocks too, some made by the parse threads
  EXPECT_EQ(worker_heap_chunks_in_use(), before);
}

TEST(WorkerHeap, ABlockThatLivesOnKeepsOnlyItsOwnChunk) {
  if (!kChunksBuilt) GTEST_SKIP() << "the chunks are not built under the sanitizers";
  const std::size_t before = worker_heap_chunks_in_use();
  std::unique_ptr<std::string> kept;
  {
    WorkerHeapScope scope;
    kept = std::make_unique<std::string>(40, 'k');
    // About 20 MB, 200 blocks alive at a time: the chunks fill, are left, and come back.
    std::deque<std::unique_ptr<char[]>> window;
    for (int i = 0; i < 40000; ++i) {
      window.emplace_back(new char[500]);
      if (window.size() > 200) window.pop_front();
    }
    EXPECT_LE(worker_heap_chunks_in_use(), before + 3);
  }
  EXPECT_EQ(worker_heap_chunks_in_use(), before + 1);
  EXPECT_EQ(*kept, std::string(40, 'k'));
  kept.reset();
  EXPECT_EQ(worker_heap_chunks_in_use(), before);
}

// The page faults of the calling thread so far.
long thread_faults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt + u.ru_majflt;
}

TEST(WorkerHeap, ChunksFreedInAScopeComeBackWithTheirMemory) {
  if (!kChunksBuilt) GTEST_SKIP() << "the chunks are not built under the sanitizers";
  const std::size_t before = worker_heap_chunks_in_use();
  WorkerHeapScope scope;
  // About 60 MB alive at once, as an import pass has at its height, freed, then made again: the
  // second time every chunk is one kept ready with its pages, none touched anew.
  constexpr std::size_t kBlocks = 60000, kSize = 1000;
  std::vector<char*> blocks(kBlocks);
  long faults[2] = {0, 0};
  for (long& f : faults) {
    const long start = thread_faults();
    for (char*& b : blocks) {
      b = new char[kSize];
      std::fill(b, b + kSize, 'c');
    }
    EXPECT_GE(worker_heap_chunks_in_use(), before + 50);
    for (char* b : blocks) delete[] b;
    f = thread_faults() - start;
  }
  // 60 MB is some 15,000 pages.
  EXPECT_LT(faults[1], 1000) << "first time " << faults[0];
  EXPECT_LE(worker_heap_chunks_in_use(), before + 1);
}

}  // namespace
}  // namespace vantrel::import
