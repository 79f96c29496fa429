// Test fixture: the calling thread kept to the first few CPUs of its affinity mask for the
// object's lifetime, as `taskset` does to a whole process.
#pragma once

#include <sched.h>

namespace vantrel::testing {

class PinnedToCpus {
 public:
  // Keeps the thread to the first `count` CPUs it may run on; `pinned()` says whether it could
  // (the mask holds that many and the call was allowed).
  explicit PinnedToCpus(int count) {
    CPU_ZERO(&old_);
    if (sched_getaffinity(0, sizeof old_, &old_) != 0 || CPU_COUNT(&old_) < count) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (CPU_ISSET(cpu, &old_)) {
        CPU_SET(cpu, &set);
        ++taken;
      }
    }
    pinned_ = sched_setaffinity(0, sizeof set, &set) == 0;
  }
  ~PinnedToCpus() {
    if (pinned_) (void)sched_setaffinity(0, sizeof old_, &old_);
  }
  PinnedToCpus(const PinnedToCpus&) = delete;
  PinnedToCpus& operator=(const PinnedToCpus&) = delete;
  bool pinned() const { return pinned_; }

 private:
  cpu_set_t old_;
  bool pinned_ = false;
};

}  // namespace vantrel::testing
