/*
 * Sorts battles into teams by who played in them, and sums up the clans met. identify_teams goes
 * through the battles one by one: battle_roster gives the accounts that count, team_overlap
 * compares them with the core of each team so far, and the battle joins the best match or starts a
 * new team. As joining changes the member counts, the core shifts along the way, and the result
 * depends on the order of the battles. Keys, order and names are settled only after the last
 * battle. opponent_clans works apart from this, on facts the caller already has.
 */
#include "core/maneuvers/teams.h"

#include <algorithm>
#include <unordered_map>

#include "core/db/settings.h"
#include "core/db/sorting.h"
#include "core/util/text.h"

namespace vantrel::maneuvers {

namespace {

constexpr std::size_t kCoreSize = 7;
// Four is more than half of a full core of seven. A roster of fewer than four accounts can never
// reach it and so always starts a team of its own.
constexpr std::int64_t kJoinOverlap = 4;

// The members by count, highest first, equal counts in account id order.
std::vector<std::pair<std::int64_t, std::int64_t>> by_count(const ManeuversTeam& team) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out(team.members.begin(), team.members.end());
  // The stable sort leaves equal counts in the order in which members lists them; the core and the
  // team key both rest on this.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

struct TeamsSetting {
  std::vector<std::string> order;
  Json names = Json::object();
};

TeamsSetting read_setting(db::Connection& conn) {
  TeamsSetting out;
  const auto text = db::get_setting(conn, kTeamsSetting);
  if (!text) return out;
  // With exceptions turned off, broken text gives a discarded value, which is not an object, so a
  // damaged setting acts like an absent one.
  const Json doc = Json::parse(*text, nullptr, false);
  if (!doc.is_object()) return out;
  if (auto order = doc.find("order"); order != doc.end() && order->is_array()) {
    for (const Json& key : *order) {
      if (key.is_string()) out.order.push_back(key.get<std::string>());
    }
  }
  if (auto names = doc.find("names"); names != doc.end() && names->is_object()) out.names = *names;
  return out;
}

}  // namespace

std::vector<std::int64_t> team_core(const ManeuversTeam& team) {
  std::vector<std::int64_t> core;
  for (const auto& [account, count] : by_count(team)) {
    if (core.size() == kCoreSize) break;
    core.push_back(account);
  }
  return core;
}

std::int64_t team_overlap(const std::vector<std::int64_t>& roster, const ManeuversTeam& team) {
  const auto core = team_core(team);
  std::int64_t n = 0;
  for (std::int64_t id : roster) {
    if (std::find(core.begin(), core.end(), id) != core.end()) ++n;
  }
  return n;
}

std::vector<std::int64_t> battle_roster(const ManeuversBattleFacts& facts) {
  std::vector<std::int64_t> roster;
  // Looks for the recorder among the own players. If found with a clan, only players with the same
  // clan tag count; otherwise the whole side does.
  const auto me = std::find_if(facts.own.begin(), facts.own.end(),
                               [&](const ManeuversPlayer& p) { return p.account_id == facts.battle->account_id; });
  const bool by_clan = me != facts.own.end() && !me->clan.empty();
  for (const ManeuversPlayer& p : facts.own) {
    if (!by_clan || p.clan == me->clan) roster.push_back(p.account_id);
  }
  return roster;
}

Result<std::vector<ManeuversTeam>> identify_teams(db::Connection& conn, FactsCache& facts,
                                                  const db::BattleRefs& battles) {
  db::BattleRefs ordered = battles;
  db::sort_battle_refs(ordered);
  std::vector<ManeuversTeam> teams;
  for (const db::BattleRow* battle : ordered) {
    // A battle whose facts cannot be made ends the grouping with that error instead of being
    // skipped.
    VT_TRY(const ManeuversBattleFacts* made, facts.get(*battle));
    const std::vector<std::int64_t> roster = battle_roster(*made);
    std::size_t chosen = teams.size();
    std::int64_t best = 0;
    for (std::size_t i = 0; i < teams.size(); ++i) {
      const std::int64_t overlap = team_overlap(roster, teams[i]);
      // With ">=" a later team wins a tie: overlaps of 5, 3 and 5 choose the third team.
      if (overlap >= kJoinOverlap && overlap >= best) {
        best = overlap;
        chosen = i;
      }
    }
    // chosen still at teams.size() means that no team matched, and after the append it is the new
    // team's index. The reference below is taken after this line because growing the vector would
    // invalidate it.
    if (chosen == teams.size()) teams.emplace_back();
    ManeuversTeam& team = teams[chosen];
    team.battles.push_back(battle->arena_id);
    for (std::int64_t id : roster) ++team.members[id];
  }
  for (ManeuversTeam& team : teams) {
    const auto counted = by_count(team);
    // The key is the account id with the highest count, so it can be taken only once all battles
    // are counted.
    team.key = counted.empty() ? std::string() : std::to_string(counted.front().first);
  }

  const TeamsSetting setting = read_setting(conn);
  auto place = [&](const ManeuversTeam& team) {
    auto it = std::find(setting.order.begin(), setting.order.end(), team.key);
    // Keys missing from the stored order share the place after its end, so these teams follow the
    // listed ones, and the one with more battles comes first.
    return it == setting.order.end() ? setting.order.size() : static_cast<std::size_t>(it - setting.order.begin());
  };
  std::stable_sort(teams.begin(), teams.end(), [&](const ManeuversTeam& a, const ManeuversTeam& b) {
    const std::size_t pa = place(a), pb = place(b);
    if (pa != pb) return pa < pb;
    return a.battles.size() > b.battles.size();
  });
  for (std::size_t i = 0; i < teams.size(); ++i) {
    auto named = setting.names.find(teams[i].key);
    if (named != setting.names.end() && named->is_string() && !trim(named->get_ref<const std::string&>()).empty()) {
      teams[i].name = named->get<std::string>();
    } else {
      // The number is the position after sorting, so unnamed teams are renumbered when the order
      // changes. A stored name made up of blanks counts as no name.
      teams[i].name = "Team " + std::to_string(i + 1);
    }
  }
  return teams;
}

Json opponent_clans(const std::vector<const ManeuversBattleFacts*>& battles) {
  std::map<std::string, std::vector<const ManeuversBattleFacts*>> groups;
  for (const ManeuversBattleFacts* f : battles) {
    std::map<std::string, std::size_t> tags;  // byte order, so the first of equal counts wins
    for (const ManeuversPlayer& p : f->enemy) {
      if (!p.clan.empty()) ++tags[p.clan];
    }
    const std::pair<const std::string, std::size_t>* top = nullptr;
    for (const auto& entry : tags) {
      if (!top || entry.second > top->second) top = &entry;
    }
    // A battle counts for a clan that makes up at least half of the enemy side. Of 15 enemies, 7
    // are too few (14 < 15) and 8 are enough; 5 of 10 also pass. A side without clan tags is
    // skipped.
    if (!top || 2 * top->second < f->enemy.size()) continue;
    groups[top->first].push_back(f);
  }
  struct Row {
    Json json;
    std::size_t battles = 0;
    std::int64_t last = 0;
  };
  std::vector<Row> rows;
  for (const auto& [clan, list] : groups) {
    std::size_t wins = 0, draws = 0;
    double dealt = 0, received = 0;
    std::int64_t last = std::numeric_limits<std::int64_t>::min();
    for (const ManeuversBattleFacts* f : list) {
      wins += f->won ? 1 : 0;
      draws += f->draw ? 1 : 0;
      // Sums whole sides, so after the division by n "dealt" and "received" are team damage per
      // battle, not per player.
      for (const ManeuversPlayer& p : f->own) dealt += p.damage;
      for (const ManeuversPlayer& p : f->enemy) received += p.damage;
      last = std::max(last, f->battle->ts);
    }
    const double n = static_cast<double>(list.size());
    rows.push_back(Row{Json{{"clan", clan},
                            {"battles", list.size()},
                            {"wins", wins},
                            {"losses", list.size() - wins - draws},
                            {"draws", draws},
                            {"dealt", dealt / n},
                            {"received", received / n},
                            {"last", last}},
                       list.size(), last});
  }
  // More battles first, then the clan met most recently; a full tie keeps the tag order of groups.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.battles != b.battles) return a.battles > b.battles;
    return a.last > b.last;
  });
  Json out = Json::array();
  for (Row& r : rows) out.push_back(std::move(r.json));
  return out;
}

}  // namespace vantrel::maneuvers
