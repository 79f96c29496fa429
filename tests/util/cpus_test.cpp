// How many CPUs the process may use: its affinity mask, and the CPU quota of its cgroup (v2 and
// v1, the tightest of the cgroup and those above it).
#include <gtest/gtest.h>

#include <thread>

#include "core/util/parallel.h"
#include "tests/support/affinity.h"
#include "tests/support/temp_dir.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

TEST(UsableCpus, TheQuotaOfTheCgroupOrOfOneAboveItLimitsTheMask) {
  struct Case {
    const char* name;
    unsigned affinity;
    const char* proc_self_cgroup;
    std::vector<std::pair<const char*, const char*>> files;  // under the cgroup root
    unsigned expected;
  };
  const std::vector<Case> cases = {
      {"no quota files at all", 8, "0::/user.slice/app\n", {}, 8},
      {"v2 without a limit", 8, "0::/app\n", {{"app/cpu.max", "max 100000\n"}}, 8},
      {"v2, one and a half CPUs round up", 8, "0::/app\n", {{"app/cpu.max", "150000 100000\n"}}, 2},
      {"v2, a quota above the mask", 4, "0::/app\n", {{"app/cpu.max", "800000 100000\n"}}, 4},
      {"v2, a parent's quota is the tighter",
       8,
       "0::/outer/inner\n",
       {{"outer/cpu.max", "100000 100000\n"}, {"outer/inner/cpu.max", "300000 100000\n"}},
       1},
      {"v2, the root's own file counts", 8, "0::/\n", {{"cpu.max", "200000 100000\n"}}, 2},
      {"v2, a tenth of a CPU is still one", 8, "0::/app\n", {{"app/cpu.max", "10000 100000\n"}}, 1},
      {"v1, the cpu controller among others",
       8,
       "5:memory:/x\n3:cpu,cpuacct:/docker/abc\n0::/\n",
       {{"cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "300000\n"},
        {"cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n"}},
       3},
      {"v1, a quota of -1 is none",
       6,
       "2:cpu:/\n",
       {{"cpu/cpu.cfs_quota_us", "-1\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
       6},
      {"v1, the quota of another controller counts not",
       6,
       "2:cpuacct:/\n",
       {{"cpuacct/cpu.cfs_quota_us", "100000\n"}, {"cpuacct/cpu.cfs_period_us", "100000\n"}},
       6},
      {"damaged files limit nothing",
       8,
       "0::/app\n1:cpu:/\n",
       {{"app/cpu.max", "lots 100000\n"}, {"cpu/cpu.cfs_quota_us", "100000x\n"}, {"cpu/cpu.cfs_period_us", "0\n"}},
       8},
      {"a zero period limits nothing", 8, "0::/app\n", {{"app/cpu.max", "100000 0\n"}}, 8},
      {"a path that climbs out stays inside the root", 8, "0::/../../app\n", {{"app/cpu.max", "200000 100000\n"}}, 2},
      {"a damaged cgroup list", 3, "garbage\n::\n7\n", {}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    for (const auto& [path, text] : c.files) write_file(root / path, text);
    EXPECT_EQ(usable_cpus_from(c.affinity, c.proc_self_cgroup, root.path()), c.expected);
  }
  // An unknown mask stands for the hardware's threads; never fewer than one.
  TempDir empty;
  EXPECT_EQ(usable_cpus_from(0, "", empty.path()), std::max(1u, std::thread::hardware_concurrency()));
}

TEST(UsableCpus, FollowTheAffinityMaskAsItChanges) {
  const unsigned all = usable_cpus();
  ASSERT_GE(all, 1u);
  for (int count : {1, 2}) {
    SCOPED_TRACE(count);
    PinnedToCpus pin(count);
    if (!pin.pinned()) continue;  // a machine of one CPU
    EXPECT_EQ(usable_cpus(), static_cast<unsigned>(count));
    // The row loop uses no more threads than that: with one CPU it runs on the calling thread.
    std::vector<std::thread::id> ids;
    std::mutex lock;
    parallel_rows(10000, 1, [&](std::size_t, std::size_t) {
      std::lock_guard guard(lock);
      ids.push_back(std::this_thread::get_id());
    });
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(count));
  }
  EXPECT_EQ(usable_cpus(), all);
}

}  // namespace
}  // namespace vantrel::testing
