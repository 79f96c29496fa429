#include "app/runtime.h"

#include <malloc.h>

#include <exception>
#include <mutex>

#include "core/util/parallel.h"

namespace vantrel::app {

namespace {

// A statistics page builds and drops a list of every stored battle (tens of megabytes for tens of
// thousands of battles). Left to the system allocator's defaults such a block is mapped fresh and
// given back on every call, so each page pays for touching every new page again (more than half of
// a page's time on a virtual machine): blocks up to this size come from the heap instead, and that
// much freed heap is kept for the next page. The program's own allocator (CMakeLists.txt) keeps
// freed memory for reuse by itself; these settings are for a build on the system allocator.
void keep_large_blocks_in_heap() {
#ifdef VANTREL_SYSTEM_ALLOCATOR
  constexpr int kKeptHeapBytes = 256 << 20;
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, kKeptHeapBytes);
    mallopt(M_TRIM_THRESHOLD, kKeptHeapBytes);
  });
#endif
}

}  // namespace

std::int64_t SystemClock::unix_now() const {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::chrono::steady_clock::time_point ManualClock::steady_now() const {
  std::lock_guard lock(lock_);
  return std::chrono::steady_clock::time_point(elapsed_);
}

std::int64_t ManualClock::unix_now() const {
  std::lock_guard lock(lock_);
  return unix_start_ + std::chrono::duration_cast<std::chrono::seconds>(elapsed_).count();
}

bool SystemClock::sleep_for(std::chrono::milliseconds duration) {
  std::unique_lock lock(lock_);
  changed_.wait_for(lock, duration, [&] { return down_; });
  return !down_;
}

void SystemClock::shutdown() {
  std::lock_guard lock(lock_);
  down_ = true;
  changed_.notify_all();
}

bool ManualClock::sleep_for(std::chrono::milliseconds duration) {
  std::unique_lock lock(lock_);
  auto deadline = elapsed_ + duration;
  ++sleepers_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return down_ || elapsed_ >= deadline; });
  --sleepers_;
  changed_.notify_all();
  return !down_;
}

void ManualClock::shutdown() {
  std::lock_guard lock(lock_);
  down_ = true;
  changed_.notify_all();
}

void ManualClock::advance(std::chrono::milliseconds by) {
  std::lock_guard lock(lock_);
  elapsed_ += by;
  changed_.notify_all();
}

bool ManualClock::wait_for_sleepers(int n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(lock_);
  return changed_.wait_for(lock, timeout, [&] { return sleepers_ >= n; });
}

Runtime::Runtime(std::shared_ptr<Clock> clock, unsigned workers, unsigned blocking)
    : clock_(std::move(clock)), work_(asio::make_work_guard(workers_)), blocking_(blocking == 0 ? 1 : blocking) {
  keep_large_blocks_in_heap();
  if (workers == 0) workers = usable_cpus();
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    threads_.emplace_back([this] {
      // A task that throws past its own guard must not take the worker thread down with it.
      for (;;) {
        try {
          workers_.run();
          return;
        } catch (...) {
        }
      }
    });
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  clock_->shutdown();
  work_.reset();
  workers_.stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  blocking_.stop();
  blocking_.join();
}

void Runtime::sleep_blocking(std::chrono::milliseconds duration, std::function<void()> then) {
  spawn_blocking([this, duration, then = std::move(then)]() mutable {
    bool awake = true;
    try {
      awake = clock_->sleep_for(duration);
    } catch (...) {
    }
    if (awake) spawn(std::move(then));
  });
}

}  // namespace vantrel::app
