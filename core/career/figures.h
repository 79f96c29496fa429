// The career view's figures from the stored answers: the Wargaming side (lifetime figures, one
// row per tank played, the group totals behind the breakdowns) and the Tomato side (overall,
// recent-form windows, calendar, tracker, maps). Pure: they read only what they are given and
// never fail; what is missing or malformed reads as 0, nothing or null.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "core/career/series.h"
#include "core/db/tanks.h"
#include "core/db/wn8.h"
#include "core/util/json.h"

namespace vantrel::career {

// A stored answer with its stored time (remote_raw_get).
using StoredAnswer = std::optional<std::pair<std::int64_t, Json>>;

struct WargamingFigures {
  Json lifetime;               // LifetimeFigures (26 keys), or null
  Json tanks = Json::array();  // CareerTankRow per tank with battles, in list order
  GroupTotals totals;          // per ("tier"|"type"|"nation", value)
  GroupWn8Sums wn8_sums;
};

// From "wg:account" (with its stored time), "wg:tanks" and "wg:achievements".
WargamingFigures wargaming_career_figures(const StoredAnswer& account, const StoredAnswer& tanks,
                                          const StoredAnswer& achievements, const db::TanksMap& tanks_map,
                                          const db::Wn8Map& expected);

// The `tomato` object {daily, maps, monthly, overall, recents, synced, tracker, weekly} from
// "tomato:overall", "tomato:recents", "tomato:sessions", "tomato:tracker" and "tomato:maps".
Json tomato_career_figures(const StoredAnswer& overall, const StoredAnswer& recents, const StoredAnswer& sessions,
                           const StoredAnswer& tracker, const StoredAnswer& maps);

}  // namespace vantrel::career
