// Working buffers of many megabytes (the map picture's images and grids): placed on 2 MiB
// boundaries and marked for transparent huge pages, so that first touching them costs one page
// fault per 2 MiB instead of one per 4 KiB. Smaller requests are plain malloc.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace vantrel::platform {

// Memory for `bytes` bytes, released with large_free; throws std::bad_alloc when there is none.
void* large_allocate(std::size_t bytes);
void large_free(void* p) noexcept;

template <typename T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <typename U>
  LargeAllocator(const LargeAllocator<U>&) noexcept {}  // NOLINT
  T* allocate(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(large_allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t) noexcept { large_free(p); }
  template <typename U>
  bool operator==(const LargeAllocator<U>&) const noexcept {
    return true;
  }
};

template <typename T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

}  // namespace vantrel::platform
