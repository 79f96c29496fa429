// The matchmaking page: how the matchmaker built the user's battles (the user's tier against the
// highest and lowest tier present, how many tiers the battle spanned, how many SPGs took part,
// which side brought more platoons), each group with its figures, and the offset scale of the
// random battles. Reads the database only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/analytics/stats.h"
#include "core/db/connection.h"
#include "core/db/context.h"
#include "core/db/filter.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::pages {

// What the tank list of one battle gives: the tiers present, the SPGs of each side and the
// platoons (team, prebattle id) listed.
struct TeamList {
  std::int64_t entries = 0;
  std::int64_t lowest = 0, highest = 0;
  // A listed tank without a tier in the tanks map.
  bool tier_unknown = false;
  std::vector<std::pair<std::int64_t, std::int64_t>> spgs;      // (team, SPGs listed)
  std::vector<std::pair<std::int64_t, std::int64_t>> platoons;  // distinct (team, prebattle id > 0)

  // Adds one listed tank; `tier` 0 for a tank the tanks map lacks.
  void add(std::int64_t team, std::int64_t tier, bool spg, std::int64_t prebattle_id);
  // Adds the tanks of a list read after this one's, as though each were added in turn.
  void add_later(const TeamList& later);
};

// The SPGs listed on a team.
std::int64_t count_spgs(const TeamList& list, std::int64_t team);

// The number of distinct platoons (prebattle ids above 0) of a team in the list.
std::int64_t count_platoons(const TeamList& list, std::int64_t team);

// Battles by group key, in key order.
template <typename Key>
using Grouping = std::map<Key, analytics::RowRefs>;

// One group object per key: {battles, damage, key, winrate, winrate_hi, winrate_lo, wn8}.
Json matchmaking_groups(const db::StatsContext& context, const Grouping<std::string>& grouping);

// One row of the offset scale: {battles, offset, share (of `eligible`, percent), winrate}.
Json offset_row(std::int64_t offset, const Grouping<std::int64_t>& offsets, const db::StatsContext& context,
                std::int64_t eligible);

// The place of a position group in "Top tier", "Middle tier", "Bottom tier", "Single tier"; 9
// for anything else.
int position_rank(const Json& group);

// {arty, battles, offsets, platoons, position, spread} for the filter's battles.
Result<Json> compute_matchmaking(db::Connection& conn, db::Filter filter);

}  // namespace vantrel::pages
