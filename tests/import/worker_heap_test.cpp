// The small blocks a parse thread keeps: reused within a scope, given back when it ends, and
// safe to free anywhere, by delete or free(), on the thread that made them or another.
#include "core/import/worker_heap.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/util/json.h"

namespace vantrel::replay {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kListsBuilt = false;
#else
constexpr bool kListsBuilt = true;
#endif

TEST(WorkerHeap, BlocksFreedInAScopeAreReusedAndGivenBackAtItsEnd) {
  if (!kListsBuilt) GTEST_SKIP() << "the lists are not built under the sanitizers";
  EXPECT_EQ(worker_heap_kept_bytes(), 0u);
  {
    WorkerHeapScope scope;
    auto* first = new std::string(100, 'x');
    const void* block = first->data();
    delete first;
    EXPECT_GT(worker_heap_kept_bytes(), 0u);
    // A block of the same size comes back from the thread's own lists.
    auto* again = new std::string(100, 'y');
    EXPECT_EQ(static_cast<const void*>(again->data()), block);
    delete again;
    {
      WorkerHeapScope nested;  // leaves the outer scope's lists as they are
    }
    EXPECT_GT(worker_heap_kept_bytes(), 0u);
  }
  EXPECT_EQ(worker_heap_kept_bytes(), 0u);
}

TEST(WorkerHeap, EveryRequestGetsABlockOfAtLeastItsSize) {
  WorkerHeapScope scope;
  for (int round = 0; round < 2; ++round) {
    std::vector<char*> blocks;
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 24u, 100u, 1000u, 4095u, 4096u, 4097u, 100000u}) {
      char* p = new char[n];
      EXPECT_GE(malloc_usable_size(p), n);
      std::fill(p, p + n, static_cast<char>(n));
      blocks.push_back(p);
    }
    for (char* p : blocks) delete[] p;
  }
}

TEST(WorkerHeap, ABoundedAmountIsKept) {
  WorkerHeapScope scope;
  std::vector<std::unique_ptr<char[]>> blocks;
  for (int i = 0; i < 40000; ++i) blocks.emplace_back(new char[500]);  // about 20 MB
  blocks.clear();
  EXPECT_LE(worker_heap_kept_bytes(), std::size_t{8} << 20);
}

// A parse thread hands its battles to the writer, which frees them; the writer hands blocks the
// other way.
TEST(WorkerHeap, BlocksCrossThreadsAndScopes) {
  std::vector<Json> made(4);
  std::thread parser([&] {
    WorkerHeapScope scope;
    for (int round = 0; round < 3; ++round) {
      for (auto& doc : made) {
        doc = Json::parse(R"({"vehicles":{"1":{"name":"a","damageAssistedRadio":120},"2":[1,2,3]}})");
      }
      if (round < 2) made.assign(4, Json());
    }
  });
  parser.join();
  {
    WorkerHeapScope writer;
    for (const auto& doc : made) EXPECT_EQ(doc["vehicles"]["1"]["damageAssistedRadio"], 120);
    made.clear();
    made.shrink_to_fit();
  }
  EXPECT_EQ(worker_heap_kept_bytes(), 0u);
}

}  // namespace
}  // namespace vantrel::replay
