#include "core/import/worker_heap.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

// The sanitizers track every block from its allocation to its free; blocks carved out of chunks
// of our own would hide the very faults they look for, so there the chunks are not built.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTREL_WORKER_HEAP 0
#else
#define VANTREL_WORKER_HEAP 1
#endif

namespace vantrel::import {

#if VANTREL_WORKER_HEAP

namespace {

constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
// The first bytes of a chunk hold its count, alone on their cache line.
constexpr std::size_t kHeadBytes = 64;
// Larger blocks come from malloc: few a parse, and a chunk is never more than 1/16 left unused.
constexpr std::size_t kMaxBlockBytes = std::size_t{64} << 10;
// The address space the chunks are cut from (reserved, not memory: a chunk takes memory once a
// thread writes to it). When every chunk is in use, scopes take their blocks from malloc.
constexpr std::size_t kRegionChunks = 4096;
// Freed chunks kept ready, with their memory, for the next blocks; any more give their memory back
// to the system. An import pass has some 50 chunks in use at its height and frees them over and
// over: kept ready, each is touched once a pass, not once each time it comes back (a page touched
// anew costs some 10 us on a virtual machine). While no scope is open, the system may take the
// memory of the ready ones too when it needs it.
constexpr std::size_t kWarmChunks = 128;

// A chunk's count starts at kBias less one for each block freed by a thread it is not current on.
// When its thread leaves it (full, or at the end of the scope) it takes away kBias less the blocks
// still live by its own count, so from then on the count is the blocks live, and whoever brings
// it to zero hands the chunk back. kBias is larger than any number of blocks in a chunk.
constexpr std::int64_t kBias = std::int64_t{1} << 40;

// Zero until the region is reserved; reserved once, never given back.
std::atomic<std::uintptr_t> g_base{0};
std::atomic<std::uintptr_t> g_bytes{0};

// The chunks not in use. Plain arrays under a lock: this code may not allocate.
struct Pool {
  std::mutex lock;
  std::uint32_t warm[kWarmChunks];
  std::size_t warm_count;
  std::uint32_t cold[kRegionChunks];
  std::size_t cold_count;
  std::uint32_t fresh;  // chunks below this one have been made writable
  std::size_t in_use;
  int scopes;
};
Pool g_pool;

// The calling thread's scope and current chunk. Plain data, zero at the start of every thread,
// without a constructor or destructor: usable by any allocation at any moment of the thread's life.
struct Owner {
  bool on;
  char* chunk;
  char* top;
  std::int64_t allocated;  // blocks cut from the current chunk since it was last started
  std::int64_t freed;      // of these, freed by this thread
};
thread_local Owner t_owner;

bool reserve_region() {
  static std::once_flag once;
  std::call_once(once, [] {
    void* p = mmap(nullptr, kRegionChunks * kChunkBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return;
    g_base.store(reinterpret_cast<std::uintptr_t>(p), std::memory_order_relaxed);
    g_bytes.store(kRegionChunks * kChunkBytes, std::memory_order_release);
  });
  return g_bytes.load(std::memory_order_acquire) != 0;
}

char* chunk_at(std::uint32_t index) {
  return reinterpret_cast<char*>(g_base.load(std::memory_order_relaxed) + std::uintptr_t{index} * kChunkBytes);
}

std::uint32_t index_of(const char* chunk) {
  return static_cast<std::uint32_t>((reinterpret_cast<std::uintptr_t>(chunk) - g_base.load(std::memory_order_relaxed)) /
                                    kChunkBytes);
}

std::atomic<std::int64_t>& count_of(char* chunk) {
  return *std::launder(reinterpret_cast<std::atomic<std::int64_t>*>(chunk));
}

// The chunk of a block, or null when the block is malloc's.
char* chunk_of(const void* block) {
  const std::uintptr_t base = g_base.load(std::memory_order_relaxed);
  const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(block) - base;
  if (offset >= g_bytes.load(std::memory_order_relaxed)) return nullptr;
  return reinterpret_cast<char*>(base + offset / kChunkBytes * kChunkBytes);
}

// Gives a chunk's memory back to the system; its contents are lost, its place stays.
void release(char* chunk, int advice) {
  if (madvise(chunk, kChunkBytes, advice) != 0 && advice != MADV_DONTNEED)
    (void)madvise(chunk, kChunkBytes, MADV_DONTNEED);
}

// A chunk no thread holds and no live block is in.
void hand_back(char* chunk) {
  std::lock_guard lock(g_pool.lock);
  --g_pool.in_use;
  if (g_pool.warm_count < kWarmChunks) {
    if (g_pool.scopes == 0) release(chunk, MADV_FREE);
    g_pool.warm[g_pool.warm_count++] = index_of(chunk);
    return;
  }
  release(chunk, MADV_DONTNEED);
  g_pool.cold[g_pool.cold_count++] = index_of(chunk);
}

// A chunk for the calling thread, or null when the region is used up.
char* hand_out() {
  char* chunk = nullptr;
  bool untouched = true;  // without memory of its own yet
  {
    std::lock_guard lock(g_pool.lock);
    if (g_pool.warm_count != 0) {
      chunk = chunk_at(g_pool.warm[--g_pool.warm_count]);
      untouched = false;
    } else if (g_pool.cold_count != 0) {
      chunk = chunk_at(g_pool.cold[--g_pool.cold_count]);
    } else if (g_pool.fresh < kRegionChunks) {
      chunk = chunk_at(g_pool.fresh);
      if (mprotect(chunk, kChunkBytes, PROT_READ | PROT_WRITE) != 0) return nullptr;
      ++g_pool.fresh;
    } else {
      return nullptr;
    }
    ++g_pool.in_use;
  }
  // The thread cuts the whole chunk into blocks: it gets all its pages in one call (outside the
  // lock) rather than one fault a page. A kernel without the call leaves them to the faults.
  if (untouched) (void)madvise(chunk, kChunkBytes, MADV_POPULATE_WRITE);
  new (chunk) std::atomic<std::int64_t>(kBias);
  return chunk;
}

// The thread leaves its current chunk; the chunk goes back once its last live block is freed.
void leave_chunk(Owner& o) {
  char* chunk = o.chunk;
  o.chunk = o.top = nullptr;
  const std::int64_t taken = kBias - (o.allocated - o.freed);
  if (count_of(chunk).fetch_sub(taken, std::memory_order_acq_rel) == taken) hand_back(chunk);
}

void restart_chunk(Owner& o) {
  o.top = o.chunk + kHeadBytes;
  o.allocated = o.freed = 0;
}

void* take(std::size_t n) {
  Owner& o = t_owner;
  if (!o.on || n > kMaxBlockBytes) return std::malloc(n == 0 ? 1 : n);
  const std::size_t size = n == 0 ? 16 : (n + 15) & ~std::size_t{15};
  if (o.chunk == nullptr || o.top + size > o.chunk + kChunkBytes) {
    // Every block of the full chunk freed, some by other threads: it starts again.
    if (o.chunk != nullptr && o.allocated - o.freed == kBias - count_of(o.chunk).load(std::memory_order_acquire)) {
      count_of(o.chunk).store(kBias, std::memory_order_relaxed);
      restart_chunk(o);
    } else {
      if (o.chunk != nullptr) leave_chunk(o);
      char* chunk = hand_out();
      if (chunk == nullptr) {
        // Every chunk is in use: the rest of the scope takes its blocks from malloc, without
        // asking the pool again for each one.
        o.on = false;
        return std::malloc(n == 0 ? 1 : n);
      }
      o.chunk = chunk;
      restart_chunk(o);
    }
  }
  void* block = o.top;
  o.top += size;
  ++o.allocated;
  return block;
}

void give(void* p) {
  if (!p) return;
  char* chunk = chunk_of(p);
  if (chunk == nullptr) {
    std::free(p);
    return;
  }
  Owner& o = t_owner;
  if (chunk == o.chunk) {
    // The thread's own current chunk: once it has freed every block of it (so no other thread
    // holds one), the chunk starts again from the top, still warm in the cache.
    if (++o.freed == o.allocated) restart_chunk(o);
    return;
  }
  if (count_of(chunk).fetch_sub(1, std::memory_order_acq_rel) == 1) hand_back(chunk);
}

void* take_or_throw(std::size_t n) {
  for (;;) {
    if (void* p = take(n)) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

WorkerHeapScope::WorkerHeapScope() : outer_(!t_owner.on && reserve_region()) {
  if (!outer_) return;
  t_owner.on = true;
  std::lock_guard lock(g_pool.lock);
  ++g_pool.scopes;
}

WorkerHeapScope::~WorkerHeapScope() {
  if (!outer_) return;
  Owner& o = t_owner;
  o.on = false;
  if (o.chunk != nullptr) leave_chunk(o);
  std::lock_guard lock(g_pool.lock);
  if (--g_pool.scopes != 0) return;
  // The last scope closed: the system may take the memory of the chunks kept ready whenever it
  // needs it; until then they are reused without a fault.
  for (std::size_t i = 0; i < g_pool.warm_count; ++i) release(chunk_at(g_pool.warm[i]), MADV_FREE);
}

std::size_t worker_heap_chunks_in_use() {
  std::lock_guard lock(g_pool.lock);
  return g_pool.in_use;
}

bool worker_heap_owns(const void* block) { return chunk_of(block) != nullptr; }

#else

WorkerHeapScope::WorkerHeapScope() : outer_(false) {}
WorkerHeapScope::~WorkerHeapScope() = default;
std::size_t worker_heap_chunks_in_use() { return 0; }
bool worker_heap_owns(const void*) { return false; }

#endif

}  // namespace vantrel::import

#if VANTREL_WORKER_HEAP

// The program's allocation functions: outside a scope they are malloc and free, as the standard
// library's own.
void* operator new(std::size_t n) { return vantrel::import::take_or_throw(n); }
void* operator new[](std::size_t n) { return vantrel::import::take_or_throw(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return vantrel::import::take_or_throw(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return ::operator new(n, tag); }
void operator delete(void* p) noexcept { vantrel::import::give(p); }
void operator delete[](void* p) noexcept { vantrel::import::give(p); }
void operator delete(void* p, std::size_t) noexcept { vantrel::import::give(p); }
void operator delete[](void* p, std::size_t) noexcept { vantrel::import::give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { vantrel::import::give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { vantrel::import::give(p); }

#endif
