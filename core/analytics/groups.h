// Keyed groups of battles (references to loaded rows, each group folded once into its statistics
// record, listed in ascending key order) and win rates pulled towards an overall win rate by an
// estimated prior strength.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "core/analytics/stats.h"

namespace vantrel::analytics {

// One group: its rows in load order (the first is the group's newest battle) and their record.
struct Group {
  BattleStats stats;
  RowRefs rows;
};

// Groups in ascending key order: texts byte by byte (a prefix before its extensions), integers
// numerically, pairs by first then second member.
template <typename Key>
using KeyedGroups = std::map<Key, Group>;

// Groups the rows by key_of(row) (a callable taking const db::BattleRow& and returning Key) and
// folds every group once with aggregate_stats.
template <typename Key, typename KeyOf>
KeyedGroups<Key> keyed_groups(const db::StatsContext& context, const RowRefs& rows, KeyOf&& key_of) {
  KeyedGroups<Key> groups;
  for (const db::BattleRow* row : rows) groups[key_of(*row)].rows.push_back(row);
  for (auto& [key, group] : groups) group.stats = aggregate_stats(context, group.rows);
  return groups;
}

// (wins, battles) of every group's record, in group order.
template <typename Key>
std::vector<std::pair<double, double>> win_pairs(const KeyedGroups<Key>& groups) {
  std::vector<std::pair<double, double>> pairs;
  pairs.reserve(groups.size());
  for (const auto& [key, group] : groups)
    pairs.emplace_back(static_cast<double>(group.stats.wins), static_cast<double>(group.stats.with_results));
  return pairs;
}

// Method-of-moments prior strength k of the groups' win rates around the overall win fraction p0
// (0 to 1), from the pairs (wins, battles) with at least 5 battles; 100 when fewer than three such
// groups or p0 is not strictly between 0 and 1; otherwise limited to 20 .. 600.
double estimate_shrinkage_k(const std::vector<std::pair<double, double>>& pairs, double p0);

// (wins + p0 * k) / (battles + k): a win fraction pulled towards p0.
double shrunk_win_fraction(double wins, double battles, double p0, double k);
// The same for a record, as a percentage 0 to 100.
double shrunk_winrate(const BattleStats& stats, double p0, double k);

}  // namespace vantrel::analytics
