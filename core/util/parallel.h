// Work split among threads: how many CPUs this process may use (its affinity mask and its cgroup's
// CPU quota), and a loop over rows split among a few threads (the map picture's passes).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

namespace vantrel {

// The CPUs this process may run on: those of the calling thread's affinity mask, fewer when the
// CPU quota of its cgroup (or of a cgroup above it) allows less time than that, rounded up to a
// whole CPU. At least 1. The mask is read anew on every call, so one changed at run time counts;
// the quota once a process.
unsigned usable_cpus();

// The same from its parts: the CPUs of the affinity mask (0 when unknown: the hardware's
// threads), the text of /proc/self/cgroup and the folder the cgroup file systems are mounted on
// (cgroup v2's cpu.max there, or v1's cpu.cfs_quota_us and cpu.cfs_period_us under its cpu
// controller's folder). A quota file that is missing or unreadable limits nothing.
unsigned usable_cpus_from(unsigned affinity, std::string_view proc_self_cgroup,
                          const std::filesystem::path& cgroup_root);

// Calls fn(begin, end) on consecutive ranges covering 0..count, at most one range per usable CPU
// (and at most 8), each at least `grain` long; returns when all are done. Runs on the calling
// thread alone when one range is enough or no thread can be started.
void parallel_rows(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& fn);

}  // namespace vantrel
