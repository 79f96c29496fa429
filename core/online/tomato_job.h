// Shared state of the Tomato archive download: running and stop flags and the progress value
// (null while idle). One job exists per program; commands and the account sync share a handle.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/util/json.h"

namespace vantrel::online {

struct TomatoArchiveJob {
  std::atomic<bool> running{false};
  std::atomic<bool> stop{false};

  Json progress() const {
    std::lock_guard lock(progress_lock_);
    return progress_;
  }
  void set_progress(Json value) {
    std::lock_guard lock(progress_lock_);
    progress_ = std::move(value);
  }

 private:
  mutable std::mutex progress_lock_;
  Json progress_ = nullptr;
};

using TomatoJobHandle = std::shared_ptr<TomatoArchiveJob>;

// Publishes the download's progress: {"done", "message", "phase", "total"} replaces the old value.
void set_archive_progress(TomatoArchiveJob& job, std::string_view phase, std::uint64_t done, std::uint64_t total,
                          std::string_view message);

}  // namespace vantrel::online
