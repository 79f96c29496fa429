// The user's teams: the battles grouped by the regular players (the core) who shared them, each
// team keyed by its most frequent member; the user's order and names of the teams (setting
// "maneuvers_teams"); and the opponent clan of each battle summed up per clan.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/db/snapshot.h"
#include "core/maneuvers/facts.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::maneuvers {

inline constexpr const char* kTeamsSetting = "maneuvers_teams";

struct ManeuversTeam {
  std::string key;  // the most frequent member's account id; empty without members
  std::string name;
  std::vector<std::string> battles;              // arena ids, oldest first
  std::map<std::int64_t, std::int64_t> members;  // account id -> battles played for the team
};

// The at most 7 most frequent members (on equal counts the smaller account id first).
std::vector<std::int64_t> team_core(const ManeuversTeam& team);

// The roster entries that are in the team's core.
std::int64_t team_overlap(const std::vector<std::int64_t>& roster, const ManeuversTeam& team);

// The own-side account ids of a battle that count as its roster: the user's clan mates (the user
// included) when the user's line has a clan tag, else the whole own side.
std::vector<std::int64_t> battle_roster(const ManeuversBattleFacts& facts);

// The teams of these battles, in the user's order and with the user's names. The facts of each
// battle come from `facts` (made there once per request). Fails only when facts cannot be made
// (a failing statement).
Result<std::vector<ManeuversTeam>> identify_teams(db::Connection& conn, FactsCache& facts,
                                                  const db::BattleRefs& battles);

// The opponent clan of each battle (a tag held by at least half of the enemy side), summed up per
// clan: most met first, then the most recently met.
Json opponent_clans(const std::vector<const ManeuversBattleFacts*>& battles);

}  // namespace vantrel::maneuvers
