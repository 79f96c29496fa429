// The insights page: the filtered battles' win rate by tier, tank type, battle length, damage
// dealt and damage rank in the team, by weekday and hour and by day, and when in the battle the
// user loses hit points. Reads only.
#pragma once

#include <functional>
#include <string>

#include "core/analytics/stats.h"
#include "core/db/connection.h"
#include "core/db/context.h"
#include "core/db/filter.h"
#include "core/db/loader.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::coaching {

// The key of a battle's group; the empty text leaves the battle out of every group.
using GroupKey = std::function<std::string(const db::BattleRow&)>;

// One row per key, in ascending byte order of the keys: {battles, damage, key, survival, winrate,
// winrate_hi, winrate_lo, wn8} of the key's battles folded with aggregate_stats.
Json group_stats_by(const analytics::RowRefs& rows, const db::StatsContext& context, const GroupKey& key);

// The insights page's answer: {by_length, by_tier, by_type, calendar, damage_hist, hp_battles,
// hp_timing, team_rank, week_hour}. A failing query, or a column of a kind it cannot read, fails
// the whole call.
Result<Json> build_insights(db::Connection& conn, db::Filter filter);

}  // namespace vantrel::coaching
