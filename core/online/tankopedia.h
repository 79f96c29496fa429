// The vehicle list from the Wargaming vehicle encyclopedia, page by page (at most 31 pages of
// 100), for the caller to store in table `tanks`.
#pragma once

#include <string_view>
#include <vector>

#include "core/db/tanks.h"
#include "core/online/http_client.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::online {

inline constexpr const char* kTankopediaEmpty = "Tankopedia returned no vehicles";

// One vehicle of an encyclopedia page; members missing or of another type read as 0, the empty
// text or false (integers only from JSON integers, so a tier of 8.0 reads as 0).
db::TankInfo tank_info_of(const Json& vehicle);

// Every vehicle, pages in order and each page's vehicles in key order. The first failed page
// fails the whole download (nothing of earlier pages is returned); no vehicle at all gives
// kTankopediaEmpty.
Result<std::vector<db::TankInfo>> fetch_tankopedia(HttpClient& client, std::string_view app_id,
                                                   CancelToken* cancel = nullptr);

}  // namespace vantrel::online
