// The statistics record of a set of battles (`BattleStats`): aggregation over loaded rows, its
// JSON form, and the shared JSON number helpers of the statistics pages.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/db/context.h"
#include "core/db/filter.h"
#include "core/db/loader.h"
#include "core/util/json.h"

namespace vantrel::analytics {

using RowRefs = std::vector<const db::BattleRow*>;

// Figures of battles with results: a battle left before its end (result "unknown") counts in
// `battles` and in the average tier only; the means, rates and WN8 are over `with_results`.
struct BattleStats {
  std::int64_t battles = 0;
  std::int64_t with_results = 0;
  std::int64_t wins = 0;
  std::int64_t losses = 0;
  std::int64_t draws = 0;
  double winrate = 0;
  double winrate_lo = 0;
  double winrate_hi = 0;
  double damage = 0;
  double assist = 0;
  double blocked = 0;
  double spotted = 0;
  double kills = 0;
  double dropped_cap = 0;
  double xp = 0;
  double base_xp = 0;
  double credits_net = 0;
  double survival = 0;
  double accuracy = 0;
  double pen_rate = 0;
  double damage_ratio = 0;
  double damage_received = 0;
  double avg_tier = 0;
  double life_time = 0;
  std::optional<double> wn8;
  double wn8_coverage = 0;
  std::optional<double> damage_vs_expected;
  double combined = 0;
  std::optional<double> team_rank;
  std::optional<double> team_share;
  std::optional<double> top3_rate;
  std::optional<double> carry_rate;
  double dpm = 0;
  double shots_per_min = 0;
};

// Wilson score interval (z = 1.96) of `wins` out of `known`, as fractions 0 to 1. A set without
// known results counts as one battle.
struct WilsonInterval {
  double lo = 0;
  double hi = 0;
};
WilsonInterval wilson_interval(std::int64_t wins, std::int64_t known);

// Minutes a battle counts for the per-minute rates: the battle's length when the user survived,
// else the user's life time, at least 30 s.
double battle_minutes(const db::BattleRow& row);

BattleStats aggregate_stats(const db::StatsContext& context, const RowRefs& rows);
Json serialize_stats(const BattleStats& stats);
// A figure of the set (its win rate, mean damage…), or null when no battle of it has results.
Json json_known(const BattleStats& stats, double figure);

// An independent copy of a filter, for narrowing or widening one field.
db::Filter clone_filter(const db::Filter& filter);

// References to every row of a load, in load order.
RowRefs row_refs(const std::vector<db::BattleRow>& rows);

// A JSON number, or null when the value is absent, NaN or infinite.
using vantrel::json_number;
// A JSON integer, or null when absent.
Json json_int(const std::optional<std::int64_t>& value);

}  // namespace vantrel::analytics
