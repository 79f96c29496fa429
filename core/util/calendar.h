// Proleptic Gregorian dates on C++20's calendar types: checking a date and counting its days
// from 1970-01-01.
#pragma once

#include <chrono>
#include <cstdint>

namespace vantrel {

// True for a real date (month 1 to 12, the month's own number of days, leap years counted).
inline bool valid_civil_date(std::int64_t y, std::int64_t m, std::int64_t d) {
  using namespace std::chrono;
  if (y < -32767 || y > 32767 || m < 1 || m > 12 || d < 1 || d > 31) return false;
  return year_month_day{year{static_cast<int>(y)}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}}.ok();
}

// Days since 1970-01-01 of a valid date.
inline std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  using namespace std::chrono;
  return sys_days{year{static_cast<int>(y)} / month{m} / day{d}}.time_since_epoch().count();
}

}  // namespace vantrel
