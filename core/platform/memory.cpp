/*
 * Serves large buffers from aligned 2 MiB units and smaller ones from malloc; std::free releases
 * both kinds, so large_free needs no size.
 */
#include "core/platform/memory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace vantrel::platform {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kLargeFrom = std::size_t{8} << 20;

}  // namespace

void* large_allocate(std::size_t bytes) {
  if (bytes < kLargeFrom) {
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (!p) throw std::bad_alloc();
    return p;
  }
  // Rounds up to whole huge pages, so 9 MiB becomes 10 MiB; a sum that wraps ends below bytes and
  // is refused.
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  if (rounded < bytes) throw std::bad_alloc();
  void* p = std::aligned_alloc(kHugePage, rounded);
  if (!p) throw std::bad_alloc();
  // Only advice: without huge pages the memory works the same.
  (void)madvise(p, rounded, MADV_HUGEPAGE);
  return p;
}

void large_free(void* p) noexcept { std::free(p); }

}  // namespace vantrel::platform
