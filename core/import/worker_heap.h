// Memory of its own for a thread that parses replays.
//
// The program runs every thread on one malloc heap (see app/runtime.cpp), and parsing a replay
// makes and drops some 25,000 small blocks (the JSON of its blocks above all). Several parse
// threads at once on that heap spend much of their time waiting for its lock, and the blocks a
// parse gets back lie scattered over memory the last parses left. A thread inside a
// WorkerHeapScope takes its blocks up to 64 KiB from a chunk of 1 MiB that is its own, one after
// another and without a lock. A chunk whose blocks are all freed is reused: in place while it is
// still the thread's current one, else by whichever thread needs a chunk next. Larger blocks,
// and every block outside a scope, come from malloc as usual.
//
// A block may be deleted by any thread, in a scope or not, at any time. It must be freed by
// delete, never by free(). A block that lives on keeps its chunk, and that chunk only, in use.
#pragma once

#include <cstddef>

namespace vantrel::import {

class WorkerHeapScope {
 public:
  WorkerHeapScope();
  ~WorkerHeapScope();
  WorkerHeapScope(const WorkerHeapScope&) = delete;
  WorkerHeapScope& operator=(const WorkerHeapScope&) = delete;

 private:
  bool outer_;  // false in a nested scope, which leaves the outer one's chunk alone
};

// The chunks handed out to scopes and not yet back, all threads together (0 where the chunks are
// not built, as under the sanitizers).
std::size_t worker_heap_chunks_in_use();

// True when the block came from a scope's chunk.
bool worker_heap_owns(const void* block);

}  // namespace vantrel::import
