/*
 * Groups the filter's battles by how they were matched and gives each group its figures. The
 * stored tank lists are read row by row and folded into one TeamList per battle, kept apart for
 * each run of the reader and then merged in run order. A second pass over the page's battles files
 * each battle with a complete list under tier position, tier spread, SPG count and platoon
 * balance, and random battles also on an offset scale. The lists are keyed by the address of the
 * battle row, so the rows have to stay in place until the second pass is done.
 */
#include "core/pages/matchmaking.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>

#include "core/db/snapshot.h"
#include "core/pages/arena_rows.h"

namespace vantrel::pages {
namespace {

// The row callback in compute_matchmaking reads team, tank_id and prebattle_id by position, as
// columns 1, 2 and 3. A change to the column order has to be made in both row statements and in
// the callback together.
constexpr ArenaRowsQuery kTeams = {
    "SELECT arena_id, team, tank_id, prebattle_id FROM battle_players",
    "SELECT rowid FROM battle_players WHERE arena_id=?1",
    "SELECT arena_id, team, tank_id, prebattle_id FROM battle_players WHERE rowid=?1",
    "battle_players",
};

// The order matters twice: position_of picks by index, and position_rank uses the index as the
// display order.
constexpr std::array<std::string_view, 4> kPositions = {"Top tier", "Middle tier", "Bottom tier", "Single tier"};
// The loop that writes the scale's rows runs from -2 to 2, so this limit and those bounds have to
// change together.
constexpr std::int64_t kMaxSpreadOnScale = 2;
// The keys are text and a map sorts them as text, which agrees with number order only while they
// have one digit.
constexpr std::int64_t kMaxArtyKey = 6;  // "6" stands for six or more
constexpr std::int64_t kRandomBonusType = 1;

std::string_view position_of(std::int64_t tier, std::int64_t lowest, std::int64_t highest) {
  // Tested first, because in a battle of a single tier the tank is both highest and lowest.
  if (highest == lowest) return kPositions[3];
  if (tier == highest) return kPositions[0];
  if (tier == lowest) return kPositions[2];
  return kPositions[1];
}

std::string_view platoons_of(std::int64_t own, std::int64_t enemy) {
  if (own > enemy) return "More platoons on your team";
  if (own < enemy) return "More platoons on the enemy team";
  return "Equal platoons";
}

}  // namespace

void TeamList::add(std::int64_t team, std::int64_t tier, bool spg, std::int64_t prebattle_id) {
  // The first tank sets the range outright; comparing against the initial 0 would leave the lowest
  // tier at 0 in every list.
  if (entries == 0) {
    lowest = highest = tier;
  } else {
    lowest = std::min(lowest, tier);
    highest = std::max(highest, tier);
  }
  entries += 1;
  if (tier == 0) tier_unknown = true;
  if (spg) {
    auto it = std::find_if(spgs.begin(), spgs.end(), [&](const auto& s) { return s.first == team; });
    if (it == spgs.end()) {
      spgs.emplace_back(team, 1);
    } else {
      it->second += 1;
    }
  }
  // An id of 0 or less means no platoon. The team is part of the pair, so three members of one
  // platoon count once, while the same id on both teams counts as two platoons.
  if (prebattle_id > 0) {
    const std::pair<std::int64_t, std::int64_t> platoon(team, prebattle_id);
    if (std::find(platoons.begin(), platoons.end(), platoon) == platoons.end()) platoons.push_back(platoon);
  }
}

void TeamList::add_later(const TeamList& later) {
  // An empty list still has 0 as its range, which would pull the lowest tier down to 0.
  if (later.entries == 0) return;
  if (entries == 0) {
    lowest = later.lowest;
    highest = later.highest;
  } else {
    lowest = std::min(lowest, later.lowest);
    highest = std::max(highest, later.highest);
  }
  entries += later.entries;
  tier_unknown = tier_unknown || later.tier_unknown;
  for (const auto& [team, n] : later.spgs) {
    auto it = std::find_if(spgs.begin(), spgs.end(), [&](const auto& s) { return s.first == team; });
    if (it == spgs.end()) {
      spgs.emplace_back(team, n);
    } else {
      it->second += n;
    }
  }
  // Members of one platoon can fall into different runs, so the pairs are checked for duplicates
  // again here.
  for (const auto& platoon : later.platoons) {
    if (std::find(platoons.begin(), platoons.end(), platoon) == platoons.end()) platoons.push_back(platoon);
  }
}

std::int64_t count_spgs(const TeamList& list, std::int64_t team) {
  for (const auto& [t, n] : list.spgs) {
    if (t == team) return n;
  }
  return 0;
}

std::int64_t count_platoons(const TeamList& list, std::int64_t team) {
  return std::count_if(list.platoons.begin(), list.platoons.end(), [&](const auto& p) { return p.first == team; });
}

Json matchmaking_groups(const db::StatsContext& context, const Grouping<std::string>& grouping) {
  Json out = Json::array();
  for (const auto& [key, battles] : grouping) {
    const analytics::BattleStats s = analytics::aggregate_stats(context, battles);
    out.push_back(Json{{"battles", s.battles},
                       {"damage", json_number(s.damage)},
                       {"key", key},
                       {"winrate", json_number(s.winrate)},
                       {"winrate_hi", json_number(s.winrate_hi)},
                       {"winrate_lo", json_number(s.winrate_lo)},
                       {"wn8", json_number(s.wn8)}});
  }
  return out;
}

Json offset_row(std::int64_t offset, const Grouping<std::int64_t>& offsets, const db::StatsContext& context,
                std::int64_t eligible) {
  // Stands in for an offset without battles, so that the row is still written, with a count of 0
  // and a null win rate.
  static const analytics::RowRefs kNone;
  auto it = offsets.find(offset);
  const analytics::RowRefs& battles = it == offsets.end() ? kNone : it->second;
  const analytics::BattleStats s = analytics::aggregate_stats(context, battles);
  const auto n = static_cast<std::int64_t>(battles.size());
  // With 120 eligible battles, 30 at this offset give 25 percent; with none eligible the share is
  // 0 instead of a division by zero.
  const double share = eligible == 0 ? 0.0 : static_cast<double>(n) / static_cast<double>(eligible) * 100.0;
  return Json{{"battles", n},
              {"offset", offset},
              {"share", json_number(share)},
              {"winrate", s.battles >= 1 ? json_number(s.winrate) : Json(nullptr)}};
}

int position_rank(const Json& group) {
  if (!group.is_object()) return 9;
  auto it = group.find("key");
  if (it == group.end() || !it->is_string()) return 9;
  const auto& key = it->get_ref<const std::string&>();
  for (std::size_t i = 0; i < kPositions.size(); ++i) {
    if (key == kPositions[i]) return static_cast<int>(i);
  }
  return 9;
}

Result<Json> compute_matchmaking(db::Connection& conn, db::Filter filter) {
  VT_TRY(db::PageBattles page, db::page_battles(conn, filter));
  const db::StatsContext& context = page.context();
  const BattlesByArena battles = battles_by_arena(page.rows);
  VT_TRY(std::int64_t stored, stored_battles(conn, page));

  // The teams of each battle, run by run; a battle's rows mostly come one after another: its list
  // is looked up once per run of them.
  struct RunLists {
    std::unordered_map<const db::BattleRow*, TeamList> lists;
    const db::BattleRow* last_battle = nullptr;
    TeamList* last_list = nullptr;
  };
  // One element for each possible run, created up front: the callback writes only to the element
  // of its own run, and the vector never grows while rows are read.
  std::vector<RunLists> runs(kMostArenaRowRuns);
  runs.front().lists.reserve(page.rows.size());
  VT_TRY(const std::size_t used,
         each_arena_row_in_runs(
             conn, kTeams, battles, stored, kMostArenaRowRuns,
             [&](std::size_t run, db::Connection&, const db::Statement& stmt, const db::BattleRow& battle) -> Status {
               RowColumns c(stmt);
               const std::int64_t team = c.integer(1), tank_id = c.integer(2), prebattle = c.integer(3);
               if (c.error()) return *c.error();
               // A row with a null column is left out altogether: it neither counts as an entry
               // nor marks the tier as unknown.
               if (c.has_null()) return {};
               auto tank = context.tanks.find(tank_id);
               const bool known = tank != context.tanks.end();
               RunLists& r = runs[run];
               if (&battle != r.last_battle) {
                 // The pointer stays good while the map grows, since an unordered_map does not
                 // move its elements when it rehashes.
                 r.last_list = &r.lists[&battle];
                 r.last_battle = &battle;
               }
               // A tank the map lacks goes in with tier 0, which sets tier_unknown and so makes
               // the whole battle incomplete.
               r.last_list->add(team, known ? tank->second.tier : 0, known && tank->second.type == "SPG", prebattle);
               return {};
             }));
  // The runs' lists added up in the order their rows were read.
  std::unordered_map<const db::BattleRow*, TeamList>& lists = runs.front().lists;
  for (std::size_t k = 1; k < used; ++k) {
    // A battle first met in a later run gets an empty list here, which add_later then fills with
    // that run's range and counts.
    for (const auto& [battle, later] : runs[k].lists) lists[battle].add_later(later);
    runs[k].lists = {};
  }

  Grouping<std::int64_t> offsets;
  Grouping<std::string> position, spread, arty, platoons;
  std::int64_t complete_battles = 0, unknown = 0, other_modes = 0, unsupported = 0;
  for (const auto* b : page.rows) {
    auto it = lists.find(b);
    const TeamList* list = it == lists.end() ? nullptr : &it->second;
    const bool random = b->bonus_type == kRandomBonusType;
    const bool complete = list && list->entries > 0 && b->tier != 0 && !list->tier_unknown;
    // Battles of other modes are only counted apart for the offset scale; with a complete list
    // they still enter the four groupings below.
    if (!random) {
      other_modes += 1;
    } else if (!complete) {
      unknown += 1;
    }
    if (!complete) continue;
    const std::int64_t tier = b->tier, lowest = list->lowest, highest = list->highest;
    if (random) {
      if (tier < lowest || tier > highest || highest - lowest > kMaxSpreadOnScale) {
        unsupported += 1;
      } else {
        // A top tier tank gets its distance above the lowest tier, any other its distance below
        // the highest. In a battle of tiers 8 to 10, tier 10 gives 2, tier 9 gives -1 and tier 8
        // gives -2.
        const std::int64_t offset = highest == lowest ? 0 : tier == highest ? highest - lowest : tier - highest;
        offsets[offset].push_back(b);
      }
    }
    position[std::string(position_of(tier, lowest, highest))].push_back(b);
    // Counts the tiers from lowest to highest, both included: 8 to 10 gives "3", even if no tier 9
    // tank is listed.
    spread[std::to_string(highest - lowest + 1)].push_back(b);
    // The teams are numbered 1 and 2, so 3 minus the user's team is the other one.
    const std::int64_t spgs = count_spgs(*list, b->team) + count_spgs(*list, 3 - b->team);
    arty[std::to_string(std::min(spgs, kMaxArtyKey))].push_back(b);
    platoons[std::string(platoons_of(count_platoons(*list, b->team), count_platoons(*list, 3 - b->team)))].push_back(b);
    complete_battles += 1;
  }

  Json position_list = matchmaking_groups(context, position);
  // The map delivers the groups alphabetically, with "Bottom tier" first; this puts them in the
  // order of kPositions.
  std::stable_sort(position_list.begin(), position_list.end(),
                   [](const Json& a, const Json& b) { return position_rank(a) < position_rank(b); });
  std::int64_t eligible = 0;
  // Only battles placed on the scale count as eligible, so the shares leave out the unknown and
  // unsupported ones.
  for (const auto& [offset, group] : offsets) eligible += static_cast<std::int64_t>(group.size());
  Json rows = Json::array();
  for (std::int64_t offset = -2; offset <= 2; ++offset) rows.push_back(offset_row(offset, offsets, context, eligible));

  Json out = Json::object();
  out["arty"] = matchmaking_groups(context, arty);
  out["battles"] = complete_battles;
  out["offsets"] = Json{{"eligible", eligible},
                        {"other_modes", other_modes},
                        {"rows", std::move(rows)},
                        {"unknown", unknown},
                        {"unsupported", unsupported}};
  out["platoons"] = matchmaking_groups(context, platoons);
  out["position"] = std::move(position_list);
  out["spread"] = matchmaking_groups(context, spread);
  return out;
}

}  // namespace vantrel::pages
