// Small blocks kept by the thread that freed them while it parses replays.
//
// The program runs every thread on one malloc heap (see app/runtime.cpp), and parsing a replay
// makes and drops some 25,000 small blocks (the JSON of its blocks above all). Several parse
// threads at once then spend most of their time waiting for that heap's lock. A thread inside a
// WorkerHeapScope keeps the small blocks it frees in lists of its own, up to a bound, and takes
// the next small blocks from them without the lock; the next replay it parses reuses the last
// one's blocks. Every kept block is an ordinary malloc block, so a block may be freed by any
// thread, in or out of a scope, and by either free() or delete. Leaving the scope gives the kept
// blocks back to the heap.
#pragma once

#include <cstddef>

namespace vantrel::replay {

class WorkerHeapScope {
 public:
  WorkerHeapScope();
  ~WorkerHeapScope();
  WorkerHeapScope(const WorkerHeapScope&) = delete;
  WorkerHeapScope& operator=(const WorkerHeapScope&) = delete;

 private:
  bool outer_;  // false in a nested scope, which leaves the outer one's lists alone
};

// The bytes the calling thread keeps in its lists now (0 outside a scope, or where the lists are
// not built, as under the sanitizers).
std::size_t worker_heap_kept_bytes();

}  // namespace vantrel::replay
