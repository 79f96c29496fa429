// The platoons page: solo against platoon play, each platoon mate and each line-up (the set of
// mates played with).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/analytics/stats.h"
#include "core/db/connection.h"
#include "core/db/context.h"
#include "core/db/filter.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::pages {

// One platoon mate in one of the user's battles (a row of battle_players).
struct MateRow {
  std::string arena_id;
  std::int64_t account_id = 0;
  std::string name;
  std::int64_t tank_id = 0;
  std::string tank_tag;
  std::int64_t damage = 0;
  std::int64_t assist = 0;
  std::int64_t kills = 0;
  std::int64_t spotted = 0;
  bool survived = false;
};

// The loaded battles by arena id (views into the rows' own ids).
using ArenaIndex = std::unordered_map<std::string_view, const db::BattleRow*>;

struct MateContext {
  const ArenaIndex& arenas;
  const db::StatsContext& stats;
  const analytics::BattleStats& solo;
};

struct LineupContext {
  const db::StatsContext& stats;
  std::int64_t solo_battles = 0;
  double solo_winrate = 0;
};

// A mate object without its `duo` and `trio` records.
Json summarize_mate(const MateContext& context, std::int64_t account_id, const std::vector<const MateRow*>& rows);

// A line-up object; `ids` is not empty.
Json summarize_lineup(const LineupContext& context, const std::vector<std::int64_t>& ids,
                      const std::vector<std::string>& names, const analytics::RowRefs& battles);

Result<Json> compute_platoons(db::Connection& conn, db::Filter filter);

}  // namespace vantrel::pages
