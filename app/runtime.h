// The asynchronous runtime: worker threads (one per core) that run command tasks, a separate
// pool for blocking work, and the clock every timer of the program reads (tests replace it).
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel::app {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  virtual std::int64_t unix_now() const = 0;  // Unix seconds (UTC)
  // Blocks the calling thread for the duration; false when the clock was shut down (at once or
  // during the wait), which tells a timer loop to end.
  virtual bool sleep_for(std::chrono::milliseconds duration) = 0;
  // Wakes every sleeper and makes later sleeps return false at once (used when an App ends).
  virtual void shutdown() = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
  std::int64_t unix_now() const override;
  bool sleep_for(std::chrono::milliseconds duration) override;
  void shutdown() override;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool down_ = false;
};

// A clock that moves only when told to: sleepers wake once advance() has carried the time past
// their deadline. For tests of timers.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t unix_start = 1'700'000'000) : unix_start_(unix_start) {}
  std::chrono::steady_clock::time_point steady_now() const override;
  std::int64_t unix_now() const override;
  bool sleep_for(std::chrono::milliseconds duration) override;
  void shutdown() override;
  void advance(std::chrono::milliseconds by);
  // Waits (really) until at least n threads sleep on this clock; false after the time-out.
  bool wait_for_sleepers(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::chrono::milliseconds elapsed_{0};
  std::int64_t unix_start_;
  int sleepers_ = 0;
  bool down_ = false;
};

class Runtime {
 public:
  // workers 0: one per processor.
  explicit Runtime(std::shared_ptr<Clock> clock, unsigned workers = 0, unsigned blocking = 32);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  // Wakes the sleepers and waits for every running task to end; nothing new runs afterwards.
  // The owner calls it while the runtime is still reachable, so that a task ending meanwhile
  // (which may schedule its next run) finds it. Running it again does nothing more.
  void stop();
  Runtime& operator=(const Runtime&) = delete;

  // Runs the task on a worker thread, never in place. Tasks may be move-only.
  template <typename F>
  void spawn(F&& task) {
    asio::post(workers_, std::forward<F>(task));
  }
  // Runs the job on the blocking pool; an exception escaping the job is dropped.
  template <typename F>
  void spawn_blocking(F&& job) {
    asio::post(blocking_, [job = std::forward<F>(job)]() mutable {
      try {
        job();
      } catch (...) {
      }
    });
  }
  // Sleeps on the blocking pool for the given time, then runs the continuation on a worker.
  void sleep_blocking(std::chrono::milliseconds duration, std::function<void()> then);

  Clock& clock() const { return *clock_; }
  const std::shared_ptr<Clock>& clock_handle() const { return clock_; }
  unsigned worker_count() const { return static_cast<unsigned>(threads_.size()); }

 private:
  std::shared_ptr<Clock> clock_;
  asio::io_context workers_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  asio::thread_pool blocking_;
};

}  // namespace vantrel::app
