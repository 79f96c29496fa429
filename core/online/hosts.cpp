#include "core/online/hosts.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>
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

namespace {

// One part of a parsed address as curl will use it, or nullopt when it is absent.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

std::string checked_address(std::string_view stored, std::string_view fallback) {
  std::string_view value = trim(stored);
  while (!value.empty() && value.back() == '/') value.remove_suffix(1);
  // Besides blanks and control characters, "\\" is refused: parsers disagree on whether it ends
  // the host, so the host this check sees might not be the one a request goes to.
  for (unsigned char c : value) {
    if (c <= 0x20 || c == 0x7f || c == '?' || c == '#' || c == '\\') return std::string(fallback);
  }
  // The address names its host right after "https://" or "http://" (curl would also read
  // "https:///x" or "http:/x", guessing at a host).
  const std::string text(value);
  const std::string lower = to_lower_ascii(text);
  const std::size_t authority = starts_with(lower, "https://") ? 8 : starts_with(lower, "http://") ? 7 : 0;
  if (authority == 0 || authority >= lower.size() || lower[authority] == '/') return std::string(fallback);
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::string(fallback);
  // The address as the request's own parser reads it: no user name or password anywhere (they
  // would hide the host behind what looks like one), a host, and https, or plain http only
  // to this machine's loopback address.
  if (url_part(url.get(), CURLUPART_USER) || url_part(url.get(), CURLUPART_PASSWORD) ||
      url_part(url.get(), CURLUPART_OPTIONS)) {
    return std::string(fallback);
  }
  const auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  const auto host = url_part(url.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::string(fallback);
  const std::string lower_scheme = to_lower_ascii(*scheme);
  if (lower_scheme == "https") return text;
  if (lower_scheme == "http" && (*host == "127.0.0.1" || *host == "[::1]")) return text;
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
