// Unix times of local wall-clock times, for tests that pin TZ.
#pragma once

#include <cstdint>
#include <ctime>

namespace vantrel::testing {

// Unix time of a local wall-clock time in the current TZ.
inline std::int64_t local_time(int y, int mon, int d, int h, int mi, int s = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

}  // namespace vantrel::testing
