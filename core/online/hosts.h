// The addresses of the online services: built-in defaults, the settings that replace them
// (`wg_api_root_eu`, `wg_api_root_na`, `tomato_api_root`, `wn8_exp_host`) and the values in use,
// held process-wide like the region and loaded at start-up and whenever settings are saved.
// Also the display name of the Tomato service in user texts.
#pragma once

#include <string>
#include <string_view>

#include "core/db/connection.h"

namespace vantrel::online {

// How user texts and the `source` of its figures name the Tomato service.
inline constexpr std::string_view kTomatoName = "Tomato";
// The Tomato service's web name, where a text points the user to the service itself.
inline constexpr std::string_view kTomatoWebName = "tomato.gg";

inline constexpr std::string_view kDefaultWgApiRootEu = "https://api.worldoftanks.eu/wot";
inline constexpr std::string_view kDefaultWgApiRootNa = "https://api.worldoftanks.com/wot";
inline constexpr std::string_view kDefaultTomatoApiRoot = "https://api.tomato.gg/api/player";
inline constexpr std::string_view kDefaultWn8ExpHost = "https://static.modxvm.com";
// Appended to the expected-values host.
inline constexpr std::string_view kWn8ExpPath = "/wn8-data-exp/json/wn8exp.json";

inline constexpr std::string_view kSettingWgApiRootEu = "wg_api_root_eu";
inline constexpr std::string_view kSettingWgApiRootNa = "wg_api_root_na";
inline constexpr std::string_view kSettingTomatoApiRoot = "tomato_api_root";
inline constexpr std::string_view kSettingWn8ExpHost = "wn8_exp_host";

struct OnlineHosts {
  std::string wg_api_root_eu{kDefaultWgApiRootEu};
  std::string wg_api_root_na{kDefaultWgApiRootNa};
  std::string tomato_api_root{kDefaultTomatoApiRoot};
  std::string wn8_exp_host{kDefaultWn8ExpHost};
};

// True for the four settings keys above.
bool is_host_setting(std::string_view key);
// A stored address as used: trimmed, without trailing "/". Read with curl's own URL parser, so
// the host checked is the host a request goes to: anything that is not https (or plain http
// whose host is the loopback address 127.0.0.1 or [::1]), that carries a user name or password,
// or that holds blanks, control characters, "\\", "?" or "#", reads as the fallback.
std::string checked_address(std::string_view stored, std::string_view fallback);

// Replaces the addresses in use (each checked, a bad one replaced by its default).
void set_hosts(const OnlineHosts& hosts);
// Reads the four settings (absent: the defaults) and puts them in use.
void load_hosts(db::Connection& conn);
OnlineHosts current_hosts();

// The Wargaming API root of the current region (read once, at the call).
std::string wg_api_root();
// The full address of the WN8 expected-values document.
std::string wn8_exp_address();
// The Tomato player API address, ending in "/api/player" (no trailing "/").
std::string tomato_api_root();

}  // namespace vantrel::online
