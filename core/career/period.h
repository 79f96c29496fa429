// The account figures of a period (the last so many days, from a Tomato window or from the change
// between two account snapshots) or of the whole career, taken from the career view and table
// `account_snapshots`. It only reads (and makes the career tables when missing).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/db/connection.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::career {

inline constexpr std::string_view kSnapshotSource = "Vantrel snapshots";
inline constexpr std::string_view kWargamingSource = "Wargaming";

// The six totals of one account snapshot, as floats.
struct SnapshotTotals {
  double battles = 0, wins = 0, damage = 0, frags = 0, spotted = 0, survived = 0;
};

// The first row of `query` (six integer columns, one parameter ?1 bound to `time`); nothing for
// no row, any database error or a column that is not an integer.
std::optional<SnapshotTotals> read_snapshot_totals(db::Connection& conn, std::string_view query, std::int64_t time);

// The first window of the list that is an object of `kind` "days" whose integer `n` equals
// `days`; nullptr when none is (or `windows` is not a list).
const Json* find_days_window(std::int64_t days, const Json& windows);

// The label of Tomato window figures ("Last 1 day · …", "Last 30 days · …") and of snapshot
// change figures (always "days").
std::string tomato_window_label(std::int64_t days);
std::string snapshot_label(std::int64_t days);

// The period figures object, or null when the data for it is missing. `source` "tomato" or "wg"
// (exactly) prefers that source; any other text or none is the mixed view. `now` (Unix seconds)
// defaults to the current time. Fails only when the career tables or the career view fail.
Result<Json> compute_account_period(db::Connection& conn, std::optional<std::int64_t> days,
                                    std::optional<std::string_view> source,
                                    std::optional<std::int64_t> now = std::nullopt);

}  // namespace vantrel::career
