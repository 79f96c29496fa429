/*
 * Builds the complete progress object before set_progress takes the lock, so readers get one
 * update whole, never a mixture.
 */
#include "core/online/tomato_job.h"

#include <string>

namespace vantrel::online {

void set_archive_progress(TomatoArchiveJob& job, std::string_view phase, std::uint64_t done, std::uint64_t total,
                          std::string_view message) {
  job.set_progress(
      Json{{"phase", std::string(phase)}, {"done", done}, {"total", total}, {"message", std::string(message)}});
}

}  // namespace vantrel::online
