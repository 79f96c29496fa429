#include "core/online/hosts.h"

#include <mutex>
#include <shared_mutex>

#include "core/db/settings.h"
#include "core/online/region.h"
#include "core/util/text.h"

namespace vantrel::online {
namespace {

std::shared_mutex& hosts_lock() {
  static std::shared_mutex lock;
  return lock;
}
OnlineHosts& hosts_value() {
  static OnlineHosts hosts;
  return hosts;
}

}  // namespace

bool is_host_setting(std::string_view key) {
  return key == kSettingWgApiRootEu || key == kSettingWgApiRootNa || key == kSettingTomatoApiRoot ||
         key == kSettingWn8ExpHost;
}

std::string checked_address(std::string_view stored, std::string_view fallback) {
  std::string_view value = trim(stored);
  while (!value.empty() && value.back() == '/') value.remove_suffix(1);
  for (unsigned char c : value) {
    if (c <= 0x20 || c == 0x7f || c == '?' || c == '#') return std::string(fallback);
  }
  const std::string lower = to_lower_ascii(value);
  if (starts_with(lower, "https://")) {
    const std::string_view rest = std::string_view(lower).substr(8);
    if (rest.empty() || rest.front() == '/' || rest.front() == ':') return std::string(fallback);
    return std::string(value);
  }
  constexpr std::string_view kLoopback = "http://127.0.0.1";
  if (starts_with(lower, kLoopback)) {
    const std::string_view rest = std::string_view(lower).substr(kLoopback.size());
    if (rest.empty() || rest.front() == ':' || rest.front() == '/') return std::string(value);
  }
  return std::string(fallback);
}

void set_hosts(const OnlineHosts& hosts) {
  OnlineHosts next;
  next.wg_api_root_eu = checked_address(hosts.wg_api_root_eu, kDefaultWgApiRootEu);
  next.wg_api_root_na = checked_address(hosts.wg_api_root_na, kDefaultWgApiRootNa);
  next.tomato_api_root = checked_address(hosts.tomato_api_root, kDefaultTomatoApiRoot);
  next.wn8_exp_host = checked_address(hosts.wn8_exp_host, kDefaultWn8ExpHost);
  std::unique_lock lock(hosts_lock());
  hosts_value() = std::move(next);
}

void load_hosts(db::Connection& conn) {
  OnlineHosts hosts;
  auto read = [&](std::string_view key, std::string& into) {
    if (auto v = db::get_setting(conn, key)) into = *v;
  };
  read(kSettingWgApiRootEu, hosts.wg_api_root_eu);
  read(kSettingWgApiRootNa, hosts.wg_api_root_na);
  read(kSettingTomatoApiRoot, hosts.tomato_api_root);
  read(kSettingWn8ExpHost, hosts.wn8_exp_host);
  set_hosts(hosts);
}

OnlineHosts current_hosts() {
  std::shared_lock lock(hosts_lock());
  return hosts_value();
}

std::string wg_api_root() {
  const bool na = current_region() == Region::NorthAmerica;
  std::shared_lock lock(hosts_lock());
  return na ? hosts_value().wg_api_root_na : hosts_value().wg_api_root_eu;
}

std::string wn8_exp_address() {
  std::shared_lock lock(hosts_lock());
  return hosts_value().wn8_exp_host + std::string(kWn8ExpPath);
}

std::string tomato_api_root() {
  std::shared_lock lock(hosts_lock());
  return hosts_value().tomato_api_root;
}

}  // namespace vantrel::online
