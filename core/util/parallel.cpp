#include "core/util/parallel.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace vantrel {

void parallel_rows(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& fn) {
  if (count == 0) return;
  const std::size_t hardware = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
  const std::size_t parts =
      std::min({hardware, std::size_t{8}, std::max<std::size_t>(count / std::max<std::size_t>(grain, 1), 1)});
  if (parts <= 1) {
    fn(0, count);
    return;
  }
  const std::size_t step = (count + parts - 1) / parts;
  std::vector<std::thread> threads;
  std::vector<std::pair<std::size_t, std::size_t>> local;
  for (std::size_t begin = step; begin < count; begin += step) {
    const std::size_t end = std::min(begin + step, count);
    try {
      threads.emplace_back(fn, begin, end);
    } catch (const std::system_error&) {
      local.emplace_back(begin, end);
    }
  }
  fn(0, std::min(step, count));
  for (const auto& [begin, end] : local) fn(begin, end);
  for (std::thread& t : threads) t.join();
}

}  // namespace vantrel
