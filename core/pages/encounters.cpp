#include "core/pages/encounters.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/analytics/stats.h"
#include "core/db/snapshot.h"
#include "core/pages/arena_rows.h"

namespace vantrel::pages {
namespace {

// The row id last: a player's name and tag are read once, from the row of the latest battle.
constexpr ArenaRowsQuery kPlayers = {
    "SELECT arena_id, account_id, name, clan, team, damage, prebattle_id, rowid FROM battle_players",
    "SELECT rowid FROM battle_players WHERE arena_id=?1",
    "SELECT arena_id, account_id, name, clan, team, damage, prebattle_id, rowid FROM battle_players WHERE rowid=?1",
};
constexpr const char* kNameOf = "SELECT name, clan FROM battle_players WHERE rowid=?1";

struct PlayerTally {
  std::int64_t ally = 0, ally_wins = 0;
  std::int64_t enemy = 0, enemy_wins = 0;
  std::int64_t damage_sum = 0;
  std::int64_t last = 0;
  std::int64_t platooned = 0;
  std::int64_t named_by = 0;  // the row id of the latest battle's row; 0 before the first
  std::string name;           // read from that row once the rows are counted
  std::string clan;
};

struct ClanTally {
  std::int64_t players = 0, ally = 0, enemy = 0;
};

// wins / of * 100, or null when there is nothing to divide by.
Json rate(std::int64_t wins, std::int64_t of) {
  if (of < 1) return nullptr;
  return json_number(static_cast<double>(wins) / static_cast<double>(of) * 100.0);
}

// The name and tag of each listed player from the row that named it (a NULL reads as empty).
Status read_names(db::Connection& conn, std::vector<std::pair<std::int64_t, PlayerTally*>>& listed) {
  VT_TRY(std::unique_ptr<db::Statement> stmt, conn.prepare(kNameOf));
  for (auto& [account, p] : listed) {
    if (p->named_by == 0) continue;
    VT_TRY_STATUS(stmt->bind({p->named_by}));
    VT_TRY(bool found, stmt->step());
    if (!found) continue;
    RowColumns c(*stmt);
    p->name = std::string(c.text_or_empty(0));
    p->clan = std::string(c.text_or_empty(1));
    if (c.error()) return *c.error();
  }
  return {};
}

}  // namespace

Result<Json> compute_encounters(db::Connection& conn, db::Filter filter, std::int64_t min) {
  VT_TRY(db::PageBattles page, db::page_battles(conn, filter));
  const BattlesByArena battles = battles_by_arena(page.rows);
  VT_TRY(std::int64_t stored, stored_battles(conn, page));
  // The names are read in the same read as the rows they come from.
  const auto transaction = db::begin_read_snapshot(conn);

  std::unordered_map<std::int64_t, PlayerTally> met;
  met.reserve(std::min<std::size_t>(page.rows.size() * 30, std::size_t{1} << 16));
  const db::BattleRow* last_battle = nullptr;
  bool won = false;
  VT_TRY_STATUS(each_arena_row(conn, kPlayers, battles, stored,
                               [&](const db::Statement& stmt, const db::BattleRow& battle) -> Status {
                                 RowColumns c(stmt);
                                 const std::int64_t account = c.integer(1);
                                 c.expect_text(2);
                                 c.expect_text(3);
                                 const std::int64_t team = c.integer(4);
                                 const std::int64_t damage = c.integer(5);
                                 const std::int64_t prebattle = c.integer(6);
                                 const std::int64_t rowid = c.integer(7);
                                 if (c.error()) return *c.error();
                                 if (c.has_null() || account == battle.account_id) return {};
                                 if (&battle != last_battle) {
                                   last_battle = &battle;
                                   won = battle.result == "win";
                                 }
                                 PlayerTally& p = met[account];
                                 // The latest battle's name and tag; of battles at one time, the row read later.
                                 if (battle.ts >= p.last) {
                                   p.named_by = rowid;
                                   p.last = battle.ts;
                                 }
                                 p.damage_sum = wrapping_add(p.damage_sum, damage);
                                 if (team != battle.team) {
                                   p.enemy += 1;
                                   p.enemy_wins += won ? 1 : 0;
                                 } else {
                                   p.ally += 1;
                                   p.ally_wins += won ? 1 : 0;
                                   if (prebattle > 0 && prebattle == battle.platoon_id) p.platooned += 1;
                                 }
                                 return {};
                               }));

  // Most battles together first, then by account.
  std::vector<std::pair<std::int64_t, PlayerTally*>> listed;
  for (auto& [account, p] : met) {
    if (p.ally + p.enemy >= min) listed.emplace_back(account, &p);
  }
  std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) {
    const std::int64_t na = a.second->ally + a.second->enemy, nb = b.second->ally + b.second->enemy;
    return na != nb ? na > nb : a.first < b.first;
  });
  VT_TRY_STATUS(read_names(conn, listed));

  Json players = Json::array();
  std::map<std::string_view, ClanTally> clan_tallies;
  for (const auto& [account, p] : listed) {
    const std::int64_t together = p->ally + p->enemy;
    players.push_back(
        Json{{"account_id", account},
             {"ally", p->ally},
             {"battles", together},
             {"clan", p->clan},
             {"enemy", p->enemy},
             {"last", p->last},
             {"name", p->name},
             {"platooned", p->platooned},
             {"their_damage", json_number(static_cast<double>(p->damage_sum) / static_cast<double>(together))},
             {"wr_against", rate(p->enemy_wins, p->enemy)},
             {"wr_with", rate(p->ally_wins, p->ally)}});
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

  const analytics::BattleStats stats = analytics::aggregate_stats(page.context(), page.rows);
  Json out = Json::object();
  out["battles"] = stats.battles;
  out["clans"] = std::move(clan_list);
  out["players"] = std::move(players);
  out["your_winrate"] = json_number(page.rows.empty() ? 0.0 : stats.winrate);
  return out;
}

}  // namespace vantrel::pages
