// Splitting a loop over rows among a few threads: the map picture's passes over its images.
#pragma once

#include <cstddef>
#include <functional>

namespace vantrel {

// Calls fn(begin, end) on consecutive ranges covering 0..count, at most one range per hardware
// thread (and at most 8), each at least `grain` long; returns when all are done. Runs on the
// calling thread alone when one range is enough or no thread can be started.
void parallel_rows(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& fn);

}  // namespace vantrel
