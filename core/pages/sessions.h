// Sessions: runs of battles played close together, their summaries, and the sessions page with
// its loss-streak, position-in-session and hour-of-day breakdowns.
#pragma once

#include <cstdint>
#include <vector>

#include "core/analytics/stats.h"
#include "core/db/connection.h"
#include "core/db/filter.h"
#include "core/util/error.h"

namespace vantrel::pages {

inline constexpr std::uint64_t kDefaultSessionGapHours = 6;

// A session: references into one load, newest first.
using Session = analytics::RowRefs;

// Cuts battles given newest first wherever two neighbours start more than `gap_seconds` apart.
std::vector<Session> split_sessions(const std::vector<db::BattleRow>& rows, std::int64_t gap_seconds);
std::vector<Session> split_sessions(const analytics::RowRefs& rows, std::int64_t gap_seconds);

// {start, end, stats, tanks, arena_ids} of one session.
Json session_summary(const db::StatsContext& context, const Session& session);

// The sessions page; `gap_hours` above what fits in seconds counts as no limit.
Result<Json> compute_sessions(db::Connection& conn, db::Filter filter, std::uint64_t gap_hours);

}  // namespace vantrel::pages
