#include "core/util/parallel.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace vantrel {

namespace fs = std::filesystem;

namespace {

// The CPUs of the calling thread's affinity mask, 0 when it cannot be read. The mask may be larger
// than the default set on a machine of many CPUs: the set grows until the call takes it.
unsigned affinity_cpus() {
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(static_cast<std::size_t>(cpus));
    if (set == nullptr) return 0;
    const std::size_t bytes = CPU_ALLOC_SIZE(static_cast<std::size_t>(cpus));
    CPU_ZERO_S(bytes, set);
    const int rc = sched_getaffinity(0, bytes, set);
    const int count = rc == 0 ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (rc == 0) return static_cast<unsigned>(count);
    if (errno != EINVAL) return 0;
  }
  return 0;
}

// The first line of a small file, empty when it cannot be read.
std::string first_line(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::optional<double> number(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return static_cast<double>(value);
}

// The CPUs a quota of `quota` microseconds every `period` allows, when it limits anything.
std::optional<double> quota_cpus(std::optional<double> quota, std::optional<double> period) {
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  return *quota / *period;
}

// cgroup v2: "max 100000" (no limit) or "<quota> <period>".
std::optional<double> v2_limit(const fs::path& folder) {
  const std::string line = first_line(folder / "cpu.max");
  const auto space = line.find(' ');
  if (space == std::string::npos) return std::nullopt;
  const std::string_view text(line);
  return quota_cpus(number(text.substr(0, space)), number(text.substr(space + 1)));
}

// cgroup v1: a quota of -1 is no limit.
std::optional<double> v1_limit(const fs::path& folder) {
  return quota_cpus(number(first_line(folder / "cpu.cfs_quota_us")), number(first_line(folder / "cpu.cfs_period_us")));
}

// The smallest limit of the cgroup at `relative` under `base` and of every cgroup above it.
std::optional<double> tightest(const fs::path& base, std::string_view relative,
                               std::optional<double> (*limit)(const fs::path&)) {
  std::optional<double> out;
  fs::path folder = base;
  auto take = [&] {
    if (const auto cpus = limit(folder); cpus && (!out || *cpus < *out)) out = cpus;
  };
  take();
  std::string part;
  std::istringstream parts{std::string(relative)};
  while (std::getline(parts, part, '/')) {
    if (part.empty() || part == "." || part == "..") continue;
    folder /= part;
    take();
  }
  return out;
}

}  // namespace

unsigned usable_cpus_from(unsigned affinity, std::string_view proc_self_cgroup, const fs::path& cgroup_root) {
  unsigned cpus = affinity != 0 ? affinity : std::thread::hardware_concurrency();
  if (cpus == 0) cpus = 1;
  std::optional<double> quota;
  auto keep = [&](std::optional<double> cpus_allowed) {
    if (cpus_allowed && (!quota || *cpus_allowed < *quota)) quota = cpus_allowed;
  };
  // Lines "<id>:<controllers>:<path>"; v2's has id 0 and no controllers.
  std::size_t start = 0;
  while (start < proc_self_cgroup.size()) {
    std::size_t end = proc_self_cgroup.find('\n', start);
    if (end == std::string_view::npos) end = proc_self_cgroup.size();
    const std::string_view line = proc_self_cgroup.substr(start, end - start);
    start = end + 1;
    const auto first = line.find(':');
    const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (controllers.empty()) {
      keep(tightest(cgroup_root, path, v2_limit));
      continue;
    }
    // v1: the cpu controller, alone or with others in one hierarchy ("cpu,cpuacct").
    std::string_view rest = controllers;
    bool cpu = false;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      cpu = cpu || rest.substr(0, comma) == "cpu";
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    if (cpu) keep(tightest(cgroup_root / std::string(controllers), path, v1_limit));
  }
  if (quota) {
    const auto allowed = static_cast<unsigned>(std::max(1.0, std::ceil(*quota - 1e-9)));
    cpus = std::min(cpus, allowed);
  }
  return cpus;
}

unsigned usable_cpus() {
  // The quota is read once: it is set when the process starts and hardly ever changes; the
  // affinity mask is read on every call (a single system call).
  static const unsigned quota_cpus = [] {
    std::ifstream in("/proc/self/cgroup");
    std::ostringstream text;
    text << in.rdbuf();
    return usable_cpus_from(std::numeric_limits<unsigned>::max(), text.str(), "/sys/fs/cgroup");
  }();
  return std::min(usable_cpus_from(affinity_cpus(), {}, {}), quota_cpus);
}

void parallel_rows(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& fn) {
  if (count == 0) return;
  const std::size_t cpus = usable_cpus();
  const std::size_t parts =
      std::min({cpus, std::size_t{8}, std::max<std::size_t>(count / std::max<std::size_t>(grain, 1), 1)});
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
