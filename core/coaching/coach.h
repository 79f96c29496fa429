// The coach report: ranked findings on the period's trend, the best and worst tanks and maps,
// platoon size and line-up, tilt, long sessions, gunnery, survival, early hit-point losses and
// unseen damage, each with its numbers, advice and a confidence word. Reads only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/analytics/stats.h"
#include "core/coaching/findings.h"
#include "core/db/connection.h"
#include "core/db/context.h"
#include "core/db/filter.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::coaching {

inline constexpr std::int64_t kCoachMinBattles = 5;
inline constexpr std::uint64_t kCoachSessionGapHours = 6;

// One finding of the report; `impact` ranks it and is never written out.
struct CoachFinding {
  Tone tone = Tone::Info;
  std::string area;  // "overall", "tanks", "maps", "platoon", "habits", "gunnery" or "survival"
  std::string title;
  std::string detail;
  std::optional<std::string> action;
  std::string confidence;  // "strong", "likely" or "weak"
  double impact = 0;

  // {action, area, confidence, detail, title, tone}; no action is written as null.
  Json to_json() const;
};

// What the rules read: the period's battles and their statistics, the previous period's
// statistics when the filter has `days`, and the answers of the sessions page (6 hours of gap),
// the platoons page and the insights page; a page that failed is absent and drops only the
// findings that read it.
struct CoachInput {
  const db::StatsContext* context = nullptr;
  analytics::RowRefs rows;  // the filtered battles, newest first
  analytics::BattleStats stats;
  std::optional<std::int64_t> days;
  std::optional<analytics::BattleStats> previous;
  std::optional<Json> sessions;
  std::optional<Json> platoons;
  std::optional<Json> insights;

  // The rows with their statistics folded; nothing else set.
  static CoachInput of(const db::StatsContext& context, analytics::RowRefs rows);
};

// The findings of the rules, ranked by impact (equal impacts in rule order); none with fewer
// than kCoachMinBattles battles.
std::vector<CoachFinding> coach_findings(const CoachInput& input);

// The report: {battles, findings, min_map_battles, min_tank_battles, note, winrate}, or only
// {battles, findings: [], note} with fewer than kCoachMinBattles battles.
Json coach_report(const CoachInput& input);

// The unseen-damage figures of one tank: its share of the damage it took from enemies it could
// not see, the same share over every other tank's rows (0 when there are none), their
// difference, its row count and its name (from its first row).
struct UnseenShare {
  double share = 0;
  double others = 0;
  double diff = 0;
  double rows = 0;
  std::string name;
};
// `usable` are the battles with a known unseen damage and some damage taken.
UnseenShare unseen_share_of(const analytics::RowRefs& usable, std::int64_t tank_id,
                            const analytics::RowRefs& tank_rows);

// The whole report for a filter: loads the period (and the previous period: the battles of the
// doubled window outside the current one), asks the three pages for their answers and runs the
// rules. Everything is read from one battle snapshot whose today is today's play day at `now`
// (the thread's one when it is current then). Fails only when the battles cannot be loaded.
Result<Json> build_coach_report(db::Connection& conn, db::Filter filter, std::int64_t now);

}  // namespace vantrel::coaching
