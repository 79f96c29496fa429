#include "core/maneuvers/review.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/analytics/stats.h"
#include "core/career/account.h"
#include "core/db/snapshot.h"
#include "core/db/sorting.h"
#include "core/maneuvers/members.h"
#include "core/maneuvers/openings.h"
#include "core/maneuvers/teams.h"
#include "core/maneuvers/verdict.h"
#include "core/maneuvers/win_factors.h"
#include "core/online/clan.h"
#include "core/status/feedback.h"

namespace vantrel::maneuvers {

namespace {

using FactsList = std::vector<const ManeuversBattleFacts*>;

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::int64_t dead(const std::vector<ManeuversPlayer>& side) {
  return std::count_if(side.begin(), side.end(), [](const ManeuversPlayer& p) { return !p.survived; });
}

double damage_sum(const std::vector<ManeuversPlayer>& side) {
  double sum = 0;
  for (const ManeuversPlayer& p : side) sum += p.damage;
  return sum;
}

// The own player with the highest damage + half the assist; a later one wins a tie.
Json top_player(const std::vector<ManeuversPlayer>& own) {
  // A pointer rather than a score of 0 marks "none yet", so a side whose players all score 0 still
  // gets a name, and an empty side gives null. 2000 damage with 1000 assist scores 2500 and beats
  // 2400 damage without assist.
  const ManeuversPlayer* best = nullptr;
  double best_score = 0;
  for (const ManeuversPlayer& p : own) {
    const double score = p.damage + 0.5 * p.assist;
    if (!best || score >= best_score) {
      best = &p;
      best_score = score;
    }
  }
  return best ? Json(best->name) : Json(nullptr);
}

// A missing key, a null and a number stored as floating point all give no value, so callers need
// no check of their own.
std::optional<std::int64_t> integer_member(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

std::optional<double> number_member(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Most battles first, then the larger contribution; a row without the figure comes after those
// with it.
void sort_players(std::vector<Json>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
    // The comparisons are between optionals, where an empty one is less than any value; with ">"
    // that puts rows lacking the figure last. Rows equal in both figures keep the account id order
    // in which players_rows made them.
    const auto ba = integer_member(a, "battles"), bb = integer_member(b, "battles");
    if (ba != bb) return ba > bb;
    return number_member(a, "contribution") > number_member(b, "contribution");
  });
}

Json players_rows(db::Connection& conn, const db::StatsContext& context, const FactsList& analysed, double winrate,
                  std::optional<std::int64_t> own_account) {
  // One entry per account of the user's side, with the battles in the order of analysed. The
  // stored player pointers point into the facts, which must outlive the groups.
  std::map<std::int64_t, std::vector<MemberBattle>> groups;
  std::vector<std::string> ids;
  ids.reserve(analysed.size());
  for (const ManeuversBattleFacts* f : analysed) {
    ids.push_back(f->battle->arena_id);
    for (const ManeuversPlayer& p : f->own) groups[p.account_id].emplace_back(f, &p);
  }
  // The user's stored account stands for "me" when the user played in these battles; otherwise
  // (another recorder's replays only) the recorder of the oldest battle does.
  if (own_account && !groups.contains(*own_account)) own_account.reset();
  const auto marks = status::read_player_marks(conn, ids);
  std::vector<Json> rows;
  rows.reserve(groups.size());
  for (const auto& [account, battles] : groups) {
    rows.push_back(evaluate_member(context, winrate, marks, analysed, account, battles, own_account));
  }
  sort_players(rows);
  return Json(std::move(rows));
}

Json lineup_rows(const FactsList& analysed) {
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> lineups;  // text -> battles, wins
  for (const ManeuversBattleFacts* f : analysed) {
    // The lookup creates a missing line-up with zero counts and the next line raises its battles,
    // so the division for the win rate below never meets a zero. Three wins in four battles give
    // 75.
    auto& [battles, wins] = lineups[lineup_text(f->own)];
    ++battles;
    if (f->won) ++wins;
  }
  std::vector<Json> rows;
  for (const auto& [text, tally] : lineups) {
    rows.push_back({{"battles", tally.first},
                    {"comp", text},
                    {"wins", tally.second},
                    {"winrate", static_cast<double>(tally.second) / static_cast<double>(tally.first) * 100}});
  }
  db::sort_rows_by_battles(rows);
  return Json(std::move(rows));
}

// The stand-in text of the routes of the review's map `index`, as the answer's routes member
// holds it until the routes text takes its place. A control character no name of a replay can
// bring through unescaped marks it.
std::string routes_stand_in(std::size_t index) { return "\x01routes " + std::to_string(index) + "\x01"; }

// The map entries; with `routes_texts`, each entry's routes written there as text, in map order.
Json map_entries(db::Connection& conn, const FactsList& analysed, std::vector<std::string>* routes_texts) {
  std::map<std::string, FactsList> by_map;
  // Appending keeps each map's battles in the order of analysed, which is the order
  // opening_squares_text expects.
  for (const ManeuversBattleFacts* f : analysed) by_map[f->battle->map_name].push_back(f);
  Json maps = Json::array();
  for (const auto& [name, battles] : by_map) {
    if (!routes_texts) {
      maps.push_back(opening_squares_text(conn, name, battles));
      continue;
    }
    std::string text;
    maps.push_back(opening_squares_text(conn, name, battles, routes_stand_in(routes_texts->size()), text));
    routes_texts->push_back(std::move(text));
  }
  return maps;
}

Json battle_list(const FactsList& analysed) {
  Json list = Json::array();
  // Walks backwards because analysed is oldest first and the list shows the newest battle on top.
  for (auto it = analysed.rbegin(); it != analysed.rend(); ++it) {
    const ManeuversBattleFacts& f = **it;
    list.push_back({{"arena_id", f.battle->arena_id},
                    {"capped", f.capped},
                    {"duration", f.battle->duration},
                    {"enemy_damage", damage_sum(f.enemy)},
                    {"first_blood", f.first_kill ? Json(*f.first_kill) : Json(nullptr)},
                    {"killed", dead(f.enemy)},
                    {"lost", dead(f.own)},
                    {"map", f.battle->map_display},
                    {"result", f.battle->result},
                    {"team_damage", damage_sum(f.own)},
                    {"top", top_player(f.own)},
                    {"ts", f.battle->ts}});
  }
  return list;
}

// Needs at least one battle, since most figures divide by n; team_review returns before the call
// when there is none.
Json team_figures(const FactsList& analysed, std::int64_t wins_capped) {
  const double n = static_cast<double>(analysed.size());
  double damage = 0, enemy_damage = 0, duration = 0, hp3 = 0, survivors = 0;
  std::int64_t own_dead = 0, enemy_dead = 0, first_known = 0, first_yes = 0;
  for (const ManeuversBattleFacts* f : analysed) {
    damage += damage_sum(f->own);
    enemy_damage += damage_sum(f->enemy);
    duration += static_cast<double>(f->battle->duration);
    // A signed balance: damage_3m of 3000 against damage_taken_3m of 4500 adds -1500.
    hp3 += static_cast<double>(f->damage_3m - f->damage_taken_3m);
    survivors += static_cast<double>(f->own.size()) - static_cast<double>(dead(f->own));
    own_dead += dead(f->own);
    enemy_dead += dead(f->enemy);
    // Battles in which the first kill is unknown stay out of this rate altogether. With 10
    // battles, 8 known and 6 of them ours, the result is 75 and not 60. When none is known the
    // divisor becomes 1 and the rate 0.
    if (f->first_kill) {
      ++first_known;
      if (*f->first_kill) ++first_yes;
    }
  }
  // The kd ratio divides by 1 when no own player died, so 30 kills without a loss give 30 instead
  // of a division by zero.
  return {{"caps", wins_capped},
          {"damage", damage / n},
          {"duration", duration / n},
          {"enemy_damage", enemy_damage / n},
          {"first_blood",
           static_cast<double>(first_yes) / static_cast<double>(std::max<std::int64_t>(first_known, 1)) * 100},
          {"hp3", hp3 / n},
          {"kd", static_cast<double>(enemy_dead) / static_cast<double>(own_dead == 0 ? 1 : own_dead)},
          {"survivors", survivors / n}};
}

Result<Json> team_review(db::Connection& conn, const db::Filter& filter, const std::optional<std::string>& session,
                         const std::optional<std::string>& kind, const std::optional<std::string>& team,
                         std::vector<std::string>* routes_texts) {
  // The day limit is dropped here and the play day applied further down, because the kind counts,
  // the teams and the list of play days have to cover all days and not just the one shown.
  db::Filter every = analytics::clone_filter(filter);
  every.days.reset();
  every.bonus_types.reset();
  every.clan = team.has_value();
  VT_TRY(db::PageBattles page, db::page_battles(conn, every));
  VT_TRY(ManeuversContext judged, load_maneuvers_context(conn));

  const KindCounts counts = count_kinds(page.rows, judged);
  const std::string shown = default_kind(kind, counts);
  db::BattleRefs selected = select_kind_battles(page.rows, judged, shown);

  FactsCache facts(conn, page.context());
  std::optional<std::string> team_name;
  if (team) {
    // Teams are formed from all battles of the kind, before a play day is picked, so that a team's
    // key does not change with the day being viewed. A key that matches no team leaves kept empty:
    // the answer is then an empty review with a null team_name, not an error.
    VT_TRY(std::vector<ManeuversTeam> teams, identify_teams(conn, facts, selected));
    auto found = std::find_if(teams.begin(), teams.end(), [&](const ManeuversTeam& t) { return t.key == *team; });
    db::BattleRefs kept;
    if (found != teams.end()) {
      team_name = found->name;
      const std::unordered_set<std::string> ids(found->battles.begin(), found->battles.end());
      for (const db::BattleRow* row : selected) {
        if (ids.contains(row->arena_id)) kept.push_back(row);
      }
    }
    selected = std::move(kept);
  }

  Json season = nullptr;
  if (!selected.empty()) {
    if (auto found = find_maneuvers_season(maneuvers_date(selected.back()->ts))) season = *found;
  }

  // Play days are written year first, so the map's text order is also their order in time and
  // rbegin() is the newest day. The tallies count rows, including those whose facts turn out to be
  // unavailable below.
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> days;  // play day -> battles, wins
  for (const db::BattleRow* row : selected) {
    auto& [battles, wins] = days[row->play_day];
    ++battles;
    if (row->result == "win") ++wins;
  }
  Json sessions = Json::array();
  for (auto it = days.rbegin(); it != days.rend(); ++it) {
    sessions.push_back({{"battles", it->second.first}, {"key", it->first}, {"wins", it->second.second}});
  }

  std::optional<std::string> reviewed;
  if (!session) {
    if (!days.empty()) reviewed = days.rbegin()->first;
  } else {
    reviewed = *session;
  }
  // reviewed is empty only when no session was asked for and there are no battles, so treating
  // that case as "all" selects nothing. A play day without battles likewise gives an empty
  // analysed.
  const bool every_day = !reviewed || *reviewed == "all";
  FactsList analysed;
  for (const db::BattleRow* row : selected) {
    if (!every_day && row->play_day != *reviewed) continue;
    // A battle whose facts fail is skipped rather than ending the review, so "battles" in the
    // answer can be lower than the tally of the same play day in "sessions".
    auto made = facts.get(*row);
    if (made.ok()) analysed.push_back(*made);
  }
  // The oldest-first order is a condition for what follows: the sequence is emitted in it,
  // battle_list reverses it, and players_rows and map_entries pass it on. The stable sort keeps
  // battles with equal timestamps in their selected order.
  std::stable_sort(analysed.begin(), analysed.end(), [](const ManeuversBattleFacts* a, const ManeuversBattleFacts* b) {
    return a->battle->ts < b->battle->ts;
  });

  Json answer = {{"battles", static_cast<std::int64_t>(analysed.size())},
                 {"counts", {{"maneuvers", counts.maneuvers}, {"skirmish", counts.skirmish}}},
                 {"fallback", shown == "skirmish"},
                 {"kind", shown},
                 {"season", std::move(season)},
                 {"session", text_or_null(reviewed)},
                 {"sessions", std::move(sessions)},
                 {"team_key", text_or_null(team)},
                 {"team_name", text_or_null(team_name)}};
  // Without battles the answer ends here and has no "record", "team" or later members, so a reader
  // must check "battles" first. The divisions below rely on this return.
  if (analysed.empty()) return answer;

  const double n = static_cast<double>(analysed.size());
  std::int64_t wins = 0, draws = 0, wins_capped = 0;
  Json sequence = Json::array();
  for (const ManeuversBattleFacts* f : analysed) {
    wins += f->won ? 1 : 0;
    draws += f->draw ? 1 : 0;
    // Counts battles both won and capped; a capped battle that was not won adds nothing.
    wins_capped += f->won && f->capped ? 1 : 0;
    sequence.push_back({{"arena_id", f->battle->arena_id}, {"map", f->battle->map_display}, {"r", f->battle->result}});
  }
  // Draws stay in the divisor: 6 wins, 1 draw and 3 losses give 60, and the losses are what
  // remains of the count, 10 - 6 - 1 = 3.
  const double winrate = static_cast<double>(wins) / n * 100;
  const std::int64_t count = static_cast<std::int64_t>(analysed.size());
  answer["record"] = {{"draws", draws},
                      {"losses", count - wins - draws},
                      {"sequence", std::move(sequence)},
                      {"winrate", winrate},
                      {"wins", wins}};
  answer["team"] = team_figures(analysed, wins_capped);
  answer["factors"] = win_factors(analysed);
  std::optional<std::int64_t> own_account;
  // An account that cannot be resolved is no failure here; own_account stays empty and is passed
  // on like that.
  if (auto own = career::resolve_own_account(conn)) own_account = own->id;
  answer["players"] = players_rows(conn, page.context(), analysed, winrate, own_account);
  answer["comps"] = lineup_rows(analysed);
  answer["maps"] = map_entries(conn, analysed, routes_texts);
  answer["list"] = battle_list(analysed);
  // Built before the scout data because its rows supply the clan tags to look up, and moved into
  // the answer last for the same reason: after the move the rows can no longer be read here.
  Json opponents = opponent_clans(analysed);
  std::vector<std::string> tags;
  for (const Json& row : opponents) {
    auto clan = row.find("clan");
    if (clan != row.end() && clan->is_string()) tags.push_back(clan->get<std::string>());
  }
  answer["scout"] = online::load_scout_cache(conn, tags);
  answer["opponents"] = std::move(opponents);
  return answer;
}

}  // namespace

Result<Json> maneuvers_team_review(db::Connection& conn, const db::Filter& filter,
                                   const std::optional<std::string>& session, const std::optional<std::string>& kind,
                                   const std::optional<std::string>& team) {
  return team_review(conn, filter, session, kind, team, nullptr);
}

Result<std::string> maneuvers_team_review_text(db::Connection& conn, const db::Filter& filter,
                                               const std::optional<std::string>& session,
                                               const std::optional<std::string>& kind,
                                               const std::optional<std::string>& team) {
  // Filled by map_entries with one text per map; it stays empty when the review has no battles,
  // and the dumped text is then returned as it is.
  std::vector<std::string> routes;
  VT_TRY(Json answer, team_review(conn, filter, session, kind, team, &routes));
  std::string text;
  try {
    text = answer.dump();
  } catch (const std::exception& e) {
    return Error(e.what());  // the JSON writer refused the value, as for any page
  }
  if (routes.empty()) return text;
  // Each stand-in sits behind its member name, as the writer escapes it: quotes inside a text
  // are escaped, so the member name with its quotes marks the place and nothing else.
  std::size_t total = text.size();
  for (const std::string& r : routes) total += r.size();
  std::string out;
  out.reserve(total);
  std::size_t from = 0;
  for (std::size_t i = 0; i < routes.size(); ++i) {
    const std::string mark = "\"routes\":" + Json(routes_stand_in(i)).dump();
    // The search goes on from the end of the last mark, so the text is scanned once in all. Routes
    // already inserted are in out and not in text, so they are never searched.
    const std::size_t at = text.find(mark, from);
    if (at == std::string::npos) return Error("the routes of a map were not found in the review's text");
    out.append(text, from, at - from);
    out += "\"routes\":";
    out += routes[i];
    from = at + mark.size();
  }
  out.append(text, from, std::string::npos);
  return out;
}

}  // namespace vantrel::maneuvers
