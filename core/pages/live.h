// The live session page: the battles of the session in progress with their running figures, the
// session against the last 90 days, credits and experience earned, each tank's gun-mark change,
// the current streak and a one-line summary. Reads only; never cached.
#pragma once

#include <cstdint>
#include <string>

#include "core/analytics/stats.h"
#include "core/db/connection.h"
#include "core/db/filter.h"
#include "core/db/wn8_sums.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::pages {

// Two battles that start at most this far apart belong to one session.
inline constexpr std::int64_t kLiveSessionGap = 21600;

// The running figures of a session, one battle at a time, oldest first: the same win rate, mean
// damage and WN8 that aggregate_stats gives for the battles added so far.
class RunningFigures {
 public:
  explicit RunningFigures(const db::StatsContext& context) : context_(context) {}
  void add(const db::BattleRow& row);
  Json winrate() const;  // null before a battle with a result
  Json damage() const;   // null before a battle with a result
  Json wn8() const;      // null while no battle has expected values

 private:
  const db::StatsContext& context_;
  std::int64_t known_ = 0;
  std::int64_t wins_ = 0;
  std::int64_t damage_ = 0;
  db::Wn8Sums sums_{};
};

// "12 battles, 58% wins, 1,234 avg damage"; empty without battles.
std::string live_summary(const analytics::BattleStats& stats);

// The page for the user's filter; `now` (Unix seconds) tells whether the session is still going.
Result<Json> compute_live(db::Connection& conn, const db::Filter& filter, std::int64_t now);

}  // namespace vantrel::pages
