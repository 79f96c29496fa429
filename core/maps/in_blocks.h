// A loop in blocks of a fixed count, for the row kernels of the map picture.
#pragma once

#include <cstddef>

namespace vantrel::maps {

// f(x) for every x below n, in blocks of 16: the fixed count of a block lets the compiler turn
// the block into vector instructions.
template <typename F>
void in_blocks(std::size_t n, F&& f) {
  std::size_t x = 0;
  for (; x + 16 <= n; x += 16) {
    for (std::size_t k = 0; k < 16; ++k) f(x + k);
  }
  for (; x < n; ++x) f(x);
}

}  // namespace vantrel::maps
