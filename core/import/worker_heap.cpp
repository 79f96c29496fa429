#include "core/import/worker_heap.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

// The sanitizers track every block from its allocation to its free; a block kept here and given
// out again would hide the very faults they look for, so there the lists are not built.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTREL_WORKER_HEAP 0
#else
#define VANTREL_WORKER_HEAP 1
#endif

namespace vantrel::replay {

#if VANTREL_WORKER_HEAP

namespace {

// Blocks up to 4 KiB, in classes of 16 bytes; at most 8 MiB kept by one thread (about the
// blocks of three replays).
constexpr std::size_t kClassBytes = 16;
constexpr std::size_t kClasses = 256;
constexpr std::size_t kMaxKeptBytes = std::size_t{8} << 20;

struct FreeBlock {
  FreeBlock* next;
};

// Plain data, zero at the start of every thread, without a constructor or destructor: usable by
// any allocation at any moment of the thread's life.
struct Lists {
  bool on;
  std::size_t kept;
  FreeBlock* head[kClasses + 1];
};
thread_local Lists t_lists;

void* take(std::size_t n) {
  Lists& l = t_lists;
  if (!l.on || n > kClasses * kClassBytes) return std::malloc(n == 0 ? 1 : n);
  const std::size_t c = n == 0 ? 1 : (n + kClassBytes - 1) / kClassBytes;
  if (FreeBlock* b = l.head[c]) {
    l.head[c] = b->next;
    // The kept blocks lie wherever the last parse left them, rarely still in the cache: reading
    // the next one's link now saves the next request of this class a stall on it.
    __builtin_prefetch(b->next, 1);
    l.kept -= c * kClassBytes;
    return b;
  }
  // A block of exactly the class's size, so that it comes back into the same class.
  return std::malloc(c * kClassBytes);
}

void give(void* p) {
  if (!p) return;
  Lists& l = t_lists;
  if (l.on) {
    // A block of the heap holds at least the class's size plus a word: its class is the
    // largest whose requests it can serve, wherever it was made.
    const std::size_t usable = malloc_usable_size(p);
    const std::size_t c = usable >= 8 + kClassBytes ? (usable - 8) / kClassBytes : 0;
    if (c != 0 && c <= kClasses && l.kept + c * kClassBytes <= kMaxKeptBytes) {
      auto* b = static_cast<FreeBlock*>(p);
      b->next = l.head[c];
      l.head[c] = b;
      l.kept += c * kClassBytes;
      return;
    }
  }
  std::free(p);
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

WorkerHeapScope::WorkerHeapScope() : outer_(!t_lists.on) { t_lists.on = true; }

WorkerHeapScope::~WorkerHeapScope() {
  if (!outer_) return;
  Lists& l = t_lists;
  l.on = false;
  for (FreeBlock*& head : l.head) {
    while (FreeBlock* b = head) {
      head = b->next;
      std::free(b);
    }
  }
  l.kept = 0;
}

std::size_t worker_heap_kept_bytes() { return t_lists.kept; }

#else

WorkerHeapScope::WorkerHeapScope() : outer_(false) {}
WorkerHeapScope::~WorkerHeapScope() = default;
std::size_t worker_heap_kept_bytes() { return 0; }

#endif

}  // namespace vantrel::replay

#if VANTREL_WORKER_HEAP

// The program's allocation functions: outside a scope they are malloc and free, as the standard
// library's own.
void* operator new(std::size_t n) { return vantrel::replay::take_or_throw(n); }
void* operator new[](std::size_t n) { return vantrel::replay::take_or_throw(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return vantrel::replay::take_or_throw(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return ::operator new(n, tag); }
void operator delete(void* p) noexcept { vantrel::replay::give(p); }
void operator delete[](void* p) noexcept { vantrel::replay::give(p); }
void operator delete(void* p, std::size_t) noexcept { vantrel::replay::give(p); }
void operator delete[](void* p, std::size_t) noexcept { vantrel::replay::give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { vantrel::replay::give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { vantrel::replay::give(p); }

#endif
