// Shared state of the Tomato archive download: running and stop flags and the progress value
// (null while idle). One job exists per program; commands and the account sync share a handle.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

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

}  // namespace vantrel::online
