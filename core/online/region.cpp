/*
 * Keeps one region value for the whole process and turns it into the short texts that name it
 * elsewhere.
 */
#include "core/online/region.h"

#include <mutex>
#include <shared_mutex>

#include "core/util/text.h"

namespace vantrel::online {
namespace {

// A static inside a function is built on first use, so the lock is ready even during static
// initialisation.
std::shared_mutex& region_lock() {
  static std::shared_mutex lock;
  return lock;
}
Region g_region = Region::Europe;

}  // namespace

void set_region(std::string_view text) {
  Region next = iequals_ascii(text, "na") ? Region::NorthAmerica : Region::Europe;
  std::unique_lock lock(region_lock());
  g_region = next;
}

Region current_region() {
  std::shared_lock lock(region_lock());
  return g_region;
}

std::string_view region_text() { return current_region() == Region::NorthAmerica ? "na" : "eu"; }

std::string_view api_host_suffix() { return current_region() == Region::NorthAmerica ? "com" : "eu"; }

}  // namespace vantrel::online
