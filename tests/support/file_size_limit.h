// A limit on the size of every file this process writes (RLIMIT_FSIZE), for the object's
// lifetime: a write past it fails with "File too large" as a full disk fails part-way. SIGXFSZ is
// ignored meanwhile, so the write returns its error instead of ending the process.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstddef>

namespace vantrel::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::size_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lowered = old_;
    lowered.rlim_cur = static_cast<rlim_t>(bytes);
    set_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool active() const { return set_; }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = SIG_DFL;
  bool set_ = false;
};

}  // namespace vantrel::testing
