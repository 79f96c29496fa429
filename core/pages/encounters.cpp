#include "core/pages/encounters.h"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/analytics/stats.h"
#include "core/db/snapshot.h"
#include "core/pages/arena_rows.h"
#include "core/util/json_text.h"

namespace vantrel::pages {
namespace {

// Only the columns the page counts by. The name and tag are read in the same pass as the counts:
// a player keeps those of its latest battle's row.
constexpr ArenaRowsQuery kPlayers = {
    "SELECT arena_id, account_id, name, clan, team, damage, prebattle_id FROM battle_players",
    "SELECT rowid FROM battle_players WHERE arena_id=?1",
    "SELECT arena_id, account_id, name, clan, team, damage, prebattle_id FROM battle_players WHERE rowid=?1",
    "battle_players",
};

struct PlayerTally {
  std::int64_t ally = 0, ally_wins = 0;
  std::int64_t enemy = 0, enemy_wins = 0;
  std::int64_t damage_sum = 0;
  std::int64_t last = 0;
  std::int64_t platooned = 0;
  std::string name;  // from the latest battle's row (a NULL reads as empty)
  std::string clan;
  bool named = false;  // a row has given the name (none does when every battle's time is below 0)

  // Adds the tally of the rows read after this one's.
  void add_later(PlayerTally&& later) {
    ally += later.ally;
    ally_wins += later.ally_wins;
    enemy += later.enemy;
    enemy_wins += later.enemy_wins;
    damage_sum = wrapping_add(damage_sum, later.damage_sum);
    platooned += later.platooned;
    // A later row at the latest time gives the name, as it would read one after these.
    if (later.named && later.last >= last) {
      name = std::move(later.name);
      clan = std::move(later.clan);
      last = later.last;
      named = true;
    }
  }
};

// The players met in one run of rows, and the battle of its last row.
struct RunTally {
  std::unordered_map<std::int64_t, PlayerTally> met;
  const db::BattleRow* last_battle = nullptr;
  bool won = false;
};

struct ClanTally {
  std::int64_t players = 0, ally = 0, enemy = 0;
};

// wins / of * 100, or null when there is nothing to divide by.
void append_rate(std::string& out, std::int64_t wins, std::int64_t of) {
  if (of < 1) {
    out += "null";
    return;
  }
  append_json_number(out, static_cast<double>(wins) / static_cast<double>(of) * 100.0);
}

// One listed player as compact JSON, its keys in ascending order.
Status append_player(std::string& out, std::int64_t account, const PlayerTally& p) {
  const std::int64_t together = p.ally + p.enemy;
  out += "{\"account_id\":";
  append_json_int(out, account);
  out += ",\"ally\":";
  append_json_int(out, p.ally);
  out += ",\"battles\":";
  append_json_int(out, together);
  out += ",\"clan\":";
  VT_TRY_STATUS(append_json_text(out, p.clan));
  out += ",\"enemy\":";
  append_json_int(out, p.enemy);
  out += ",\"last\":";
  append_json_int(out, p.last);
  out += ",\"name\":";
  VT_TRY_STATUS(append_json_text(out, p.name));
  out += ",\"platooned\":";
  append_json_int(out, p.platooned);
  out += ",\"their_damage\":";
  append_json_number(out, static_cast<double>(p.damage_sum) / static_cast<double>(together));
  out += ",\"wr_against\":";
  append_rate(out, p.enemy_wins, p.enemy);
  out += ",\"wr_with\":";
  append_rate(out, p.ally_wins, p.ally);
  out += '}';
  return {};
}

}  // namespace

Result<std::string> compute_encounters_text(db::Connection& conn, db::Filter filter, std::int64_t min) {
  VT_TRY(db::PageBattles page, db::page_battles(conn, filter));
  const BattlesByArena battles = battles_by_arena(page.rows);
  VT_TRY(std::int64_t stored, stored_battles(conn, page));

  std::vector<RunTally> runs(kMostArenaRowRuns);
  for (RunTally& r : runs)
    r.met.reserve(std::min<std::size_t>(page.rows.size() * 30, std::size_t{1} << 16) / kMostArenaRowRuns);
  VT_TRY(const std::size_t used, each_arena_row_in_runs(conn, kPlayers, battles, stored, kMostArenaRowRuns,
                                                        [&](std::size_t run, db::Connection&, const db::Statement& stmt,
                                                            const db::BattleRow& battle) -> Status {
                                                          RowColumns c(stmt);
                                                          const std::int64_t account = c.integer(1);
                                                          const std::string_view name = c.text_or_empty(2);
                                                          const std::string_view clan = c.text_or_empty(3);
                                                          const std::int64_t team = c.integer(4);
                                                          const std::int64_t damage = c.integer(5);
                                                          const std::int64_t prebattle = c.integer(6);
                                                          if (c.error()) return *c.error();
                                                          if (c.has_null() || account == battle.account_id) return {};
                                                          RunTally& r = runs[run];
                                                          if (&battle != r.last_battle) {
                                                            r.last_battle = &battle;
                                                            r.won = battle.result == "win";
                                                          }
                                                          PlayerTally& p = r.met[account];
                                                          // The latest battle's name and tag; of battles at one time,
                                                          // the row read later. The texts stay in the tally's own
                                                          // buffers: no allocation for a short one.
                                                          if (battle.ts >= p.last) {
                                                            p.name.assign(name);
                                                            p.clan.assign(clan);
                                                            p.last = battle.ts;
                                                            p.named = true;
                                                          }
                                                          p.damage_sum = wrapping_add(p.damage_sum, damage);
                                                          if (team != battle.team) {
                                                            p.enemy += 1;
                                                            p.enemy_wins += r.won ? 1 : 0;
                                                          } else {
                                                            p.ally += 1;
                                                            p.ally_wins += r.won ? 1 : 0;
                                                            if (prebattle > 0 && prebattle == battle.platoon_id)
                                                              p.platooned += 1;
                                                          }
                                                          return {};
                                                        }));
  // The runs' tallies added up in the order their rows were read.
  std::unordered_map<std::int64_t, PlayerTally>& met = runs.front().met;
  for (std::size_t k = 1; k < used; ++k) {
    for (auto& [account, later] : runs[k].met) met[account].add_later(std::move(later));
    runs[k].met = {};
  }

  // Most battles together first, then by account.
  std::vector<std::pair<std::int64_t, const PlayerTally*>> listed;
  for (const auto& [account, p] : met) {
    if (p.ally + p.enemy >= min) listed.emplace_back(account, &p);
  }
  std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) {
    const std::int64_t na = a.second->ally + a.second->enemy, nb = b.second->ally + b.second->enemy;
    return na != nb ? na > nb : a.first < b.first;
  });

  std::map<std::string_view, ClanTally> clan_tallies;
  for (const auto& [account, p] : listed) {
    if (p->clan.empty()) continue;
    ClanTally& t = clan_tallies[p->clan];
    t.players += 1;
    t.ally += p->ally;
    t.enemy += p->enemy;
  }
  // Largest ally + enemy first; equal totals in the order of the tags.
  std::vector<std::pair<std::string_view, ClanTally>> clans(clan_tallies.begin(), clan_tallies.end());
  std::stable_sort(clans.begin(), clans.end(), [](const auto& a, const auto& b) {
    return a.second.ally + a.second.enemy > b.second.ally + b.second.enemy;
  });
  if (clans.size() > kMaxEncounterClans) clans.resize(kMaxEncounterClans);
  Json clan_list = Json::array();
  for (const auto& [tag, t] : clans) {
    clan_list.push_back(Json{{"ally", t.ally}, {"clan", tag}, {"enemy", t.enemy}, {"players", t.players}});
  }
  // Written in the order of the answer's keys, so that a text that cannot be written fails the
  // page as writing the whole answer would.
  std::string clans_text;
  try {
    clans_text = clan_list.dump();
  } catch (const Json::exception& e) {
    return Error(e.what());
  }

  // The players are written as text as they are listed: the page's large part is never built as
  // values.
  std::string players = "[";
  players.reserve(listed.size() * 200 + 2);
  for (const auto& [account, p] : listed) {
    if (players.size() > 1) players += ',';
    VT_TRY_STATUS(append_player(players, account, *p));
  }
  players += ']';

  const analytics::BattleStats stats = analytics::aggregate_stats(page.context(), page.rows);
  Json out = Json::object();
  out["battles"] = stats.battles;
  out["your_winrate"] = json_number(page.rows.empty() ? 0.0 : stats.winrate);
  std::vector<std::pair<std::string, std::string>> raw;
  raw.emplace_back("clans", std::move(clans_text));  // moved, where a braced list would copy them
  raw.emplace_back("players", std::move(players));
  return dump_object_with(out, std::move(raw));
}

Result<Json> compute_encounters(db::Connection& conn, db::Filter filter, std::int64_t min) {
  VT_TRY(std::string text, compute_encounters_text(conn, filter, min));
  return Json::parse(text);
}

}  // namespace vantrel::pages
