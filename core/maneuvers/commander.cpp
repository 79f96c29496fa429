/*
 * Builds the commander report by passing the stored battles through a chain: count the kinds,
 * choose one, select its battles, group them into teams, then add up each team's facts. Player
 * tallies grow during the team loop and run across all teams, so the leaderboard can only be built
 * after it. The finished player rows then mark the cached clan roster. Battle rows and facts are
 * held by pointer, so the page and the facts cache must outlive every step that uses them.
 */
#include "core/maneuvers/commander.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <vector>

#include "core/analytics/stats.h"
#include "core/db/settings.h"
#include "core/db/snapshot.h"
#include "core/maneuvers/facts.h"
#include "core/maneuvers/teams.h"
#include "core/maneuvers/verdict.h"
#include "core/online/clan.h"

namespace vantrel::maneuvers {

namespace {

constexpr std::size_t kSequence = 12;
constexpr std::size_t kRoster = 9;
constexpr std::size_t kOpponents = 3;

struct PlayerTally {
  std::int64_t account_id = 0;
  std::string name;
  double battles = 0, wins = 0, losses = 0, damage = 0, frags = 0, deaths = 0;
  // Index into the report's teams of the last one in which the player was tallied.
  std::size_t team = 0;
};

// A failed query or an empty answer counts as 0, so these side figures cannot fail the report.
std::int64_t count_of(db::Connection& conn, const char* sql) {
  auto row = conn.query_row(sql);
  if (!row.ok() || !row->has_value()) return 0;
  return (**row)[0].as_i64(0);
}

// Floating-point values are refused even when whole, such as 5.0, and unsigned values above the
// int64 maximum give nothing instead of wrapping to a negative id.
std::optional<std::int64_t> exact_i64(const Json* v) {
  if (!v || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return v->get<std::int64_t>();
}

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

Json annotate_clan_roster(const Json& players, Json clan) {
  std::unordered_map<std::int64_t, double> battles;
  for (const Json& p : players) {
    const auto id = exact_i64(member(p, "account_id"));
    const Json* n = member(p, "battles");
    if (!id || !n || !n->is_number()) continue;
    // If an account occurs twice, the later row wins.
    battles.insert_or_assign(*id, n->get<double>());
  }
  if (!clan.is_object()) return clan;
  // An object without the key gains a null members entry, even though there is then nothing to
  // mark.
  if (!clan.contains("members")) clan["members"] = nullptr;
  Json& members = clan["members"];
  if (!members.is_array()) return clan;
  for (Json& m : members) {
    if (!m.is_object()) continue;
    // A member without a readable id is looked up as account 0, so it gets 0.0 unless a player row
    // has that id.
    const auto it = battles.find(exact_i64(member(m, "account_id")).value_or(0));
    m["in_vantrel"] = it == battles.end() ? 0.0 : it->second;
  }
  if (members.size() >= 2) {
    std::vector<Json> list(members.begin(), members.end());
    // Every object in the list was given a number above, so only entries that are not objects lack
    // one, and they sort to the end.
    auto in_vantrel = [](const Json& m) -> std::optional<double> {
      const Json* v = member(m, "in_vantrel");
      return v && v->is_number() ? std::optional(v->get<double>()) : std::nullopt;
    };
    std::stable_sort(list.begin(), list.end(), [&](const Json& a, const Json& b) {
      const auto ia = in_vantrel(a), ib = in_vantrel(b);
      if (ia != ib) return ia > ib;  // a missing value is lower than every number
      const auto la = exact_i64(member(a, "last_battle")), lb = exact_i64(member(b, "last_battle"));
      // Comparing optionals puts a member without a readable last battle after those with one.
      return la > lb;
    });
    members = Json(std::move(list));
  }
  return clan;
}

Result<Json> maneuvers_commander_report(db::Connection& conn, const db::Filter& filter,
                                        const std::optional<std::string>& kind) {
  db::Filter every = analytics::clone_filter(filter);
  every.days.reset();
  every.bonus_types.reset();
  every.clan = true;
  VT_TRY(db::PageBattles page, db::page_battles(conn, every));
  VT_TRY(ManeuversContext judged, load_maneuvers_context(conn));

  // The counts cover both kinds and must come before the choice, since default_kind needs them
  // when no kind was asked for.
  const KindCounts counts = count_kinds(page.rows, judged);
  const std::string shown = default_kind(kind, counts);
  const db::BattleRefs selected = select_kind_battles(page.rows, judged, shown);
  std::unordered_map<std::string, const db::BattleRow*> by_id;
  for (const db::BattleRow* row : selected) by_id.emplace(row->arena_id, row);

  // The cache is shared with identify_teams, and the loop below asks it for the same battles
  // again.
  FactsCache facts(conn, page.context());
  VT_TRY(std::vector<ManeuversTeam> teams, identify_teams(conn, facts, selected));

  std::vector<PlayerTally> tallies;  // in first-seen order
  std::unordered_map<std::int64_t, std::size_t> tally_of;
  Json team_rows = Json::array();
  for (std::size_t k = 0; k < teams.size(); ++k) {
    const ManeuversTeam& team = teams[k];
    // Holds pointers from earlier get calls while later ones run, so the cache must keep its facts
    // in place.
    std::vector<const ManeuversBattleFacts*> list;
    for (const std::string& id : team.battles) {
      auto row = by_id.find(id);
      if (row == by_id.end()) continue;
      VT_TRY(const ManeuversBattleFacts* made, facts.get(*row->second));
      list.push_back(made);
    }
    std::uint64_t wins = 0, draws = 0;
    double enemy_dead = 0, own_dead = 0, dealt = 0, received = 0;
    std::optional<std::int64_t> last;
    for (const ManeuversBattleFacts* f : list) {
      wins += f->won ? 1 : 0;
      draws += f->draw ? 1 : 0;
      for (const ManeuversPlayer& p : f->enemy) {
        // Damage dealt by the enemy is what the team received, and enemy losses below serve as the
        // team's frags.
        received += p.damage;
        if (!p.survived) ++enemy_dead;
      }
      for (const ManeuversPlayer& p : f->own) {
        dealt += p.damage;
        if (!p.survived) ++own_dead;
        // Everyone on the own side counts towards the team's totals, but only the team's members
        // enter the leaderboard.
        if (!team.members.contains(p.account_id)) continue;
        // The map stores an index because tallies may reallocate as it grows. For a known account
        // try_emplace keeps the old index, so a player of two teams has one tally.
        auto [at, fresh] = tally_of.try_emplace(p.account_id, tallies.size());
        if (fresh) tallies.push_back(PlayerTally{p.account_id, p.name});
        PlayerTally& t = tallies[at->second];
        t.battles += 1;
        if (f->won) t.wins += 1;
        if (!f->won && !f->draw) t.losses += 1;
        t.damage += p.damage;
        t.frags += p.kills;
        if (!p.survived) t.deaths += 1;
        t.team = k;
      }
      last = std::max(last.value_or(f->battle->ts), f->battle->ts);
    }
    const std::uint64_t n = list.size();
    // A team without battles divides by 1, which yields zeros instead of NaN.
    const double d = n == 0 ? 1.0 : static_cast<double>(n);
    Json sequence = Json::array();
    // Takes the tail of the list: 15 battles start at index 3. The test keeps the unsigned
    // subtraction from wrapping when there are fewer than 12.
    for (std::size_t i = n > kSequence ? n - kSequence : 0; i < n; ++i) sequence.push_back(list[i]->battle->result);
    // Copied to a vector so that members can be ordered by their battle count.
    std::vector<std::pair<std::int64_t, std::int64_t>> regulars(team.members.begin(), team.members.end());
    std::stable_sort(regulars.begin(), regulars.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (regulars.size() > kRoster) regulars.resize(kRoster);
    Json roster = Json::array();
    for (const auto& [account, count] : regulars) {
      // The name comes from the first listed battle with this account, and stays empty if none has
      // it.
      std::string name;
      for (const ManeuversBattleFacts* f : list) {
        auto p = std::find_if(f->own.begin(), f->own.end(),
                              [&](const ManeuversPlayer& x) { return x.account_id == account; });
        if (p != f->own.end()) {
          name = p->name;
          break;
        }
      }
      roster.push_back({{"account_id", account}, {"name", name}, {"battles", count}});
    }
    Json opponents = opponent_clans(list);
    if (opponents.size() > kOpponents) opponents.erase(opponents.begin() + kOpponents, opponents.end());
    // Losses are what remains: 10 battles with 6 wins and 1 draw leave 3. A battle must therefore
    // never be both won and drawn. For kd, zero own deaths divide as 1, so 30 frags without a
    // death give 30.
    team_rows.push_back({{"key", team.key},
                         {"name", team.name},
                         {"battles", n},
                         {"wins", wins},
                         {"losses", n - wins - draws},
                         {"draws", draws},
                         {"winrate", static_cast<double>(wins) / d * 100},
                         {"damage", dealt / d},
                         {"received", received / d},
                         {"frags", enemy_dead / d},
                         {"deaths", own_dead / d},
                         {"kd", enemy_dead / (own_dead == 0 ? 1.0 : own_dead)},
                         {"sequence", std::move(sequence)},
                         {"roster", std::move(roster)},
                         {"last", last ? Json(*last) : Json(nullptr)},
                         {"opponents", std::move(opponents)}});
  }

  std::vector<Json> players;
  for (const PlayerTally& t : tallies) {
    const double b = std::max(t.battles, 1.0);
    players.push_back({{"account_id", t.account_id},
                       {"name", t.name},
                       {"team", t.team < teams.size() ? Json(teams[t.team].name) : Json(nullptr)},
                       {"battles", t.battles},
                       {"wins", t.wins},
                       {"losses", t.losses},
                       {"winrate", t.wins / b * 100},
                       {"damage", t.damage / b},
                       {"frags", t.frags},
                       {"frags_avg", t.frags / b},
                       {"deaths", t.deaths},
                       {"deaths_avg", t.deaths / b}});
  }
  // Orders by average damage per battle, not the total, because the rows already hold the divided
  // value.
  std::stable_sort(players.begin(), players.end(),
                   [](const Json& a, const Json& b) { return a["damage"].get<double>() > b["damage"].get<double>(); });
  Json player_rows = Json::array();
  for (Json& p : players) player_rows.push_back(std::move(p));

  Json clan = nullptr;
  if (auto stored = db::cache_get(conn, online::kClanCacheKey, db::kCacheNoAgeLimit)) {
    // Parsing reports failure through a discarded value instead of an exception, and the clan then
    // stays null. The roster is marked here because player_rows is moved away below.
    Json parsed = Json::parse(*stored, nullptr, false);
    if (!parsed.is_discarded()) clan = annotate_clan_roster(player_rows, std::move(parsed));
  }
  return Json{
      {"kind", shown},
      {"counts", {{"maneuvers", counts.maneuvers}, {"skirmish", counts.skirmish}}},
      {"imported", count_of(conn, "SELECT count(*) FROM battles WHERE clan_import=1")},
      {"recorders", count_of(conn, "SELECT count(DISTINCT account_id) FROM battles WHERE bonus_type IN (20,21)")},
      {"teams", std::move(team_rows)},
      {"players", std::move(player_rows)},
      {"clan", std::move(clan)}};
}

}  // namespace vantrel::maneuvers
