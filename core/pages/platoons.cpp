/*
 * Compares the user's platoon play with solo play, per mate and per line-up. The loaded battles
 * are split by platoon size and indexed by arena, the mates' rows are fetched for them, and these
 * rows are grouped once by account and once by battle. The groups are joined back to the user's
 * battles through the arena index, and solo statistics serve as the baseline. The groups hold
 * pointers and views into the loaded page and the mate rows, so both must outlive them.
 */
#include "core/pages/platoons.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "core/analytics/groups.h"
#include "core/db/loader.h"
#include "core/db/snapshot.h"
#include "core/db/sorting.h"
#include "core/lineups/platoon_team.h"

namespace vantrel::pages {
namespace {

// The user's platoon mates in one battle: the same platoon and team, another account. It runs
// once per loaded platoon battle, keyed by the battle row, so that the page reads only the
// players of the battles it shows rather than joining every stored battle's players.
constexpr const char* kMateQuery =
    "SELECT arena_id,account_id,name,tank_id,tank_tag,damage,assist,kills,spotted,survived FROM battle_players "
    "WHERE arena_id=?1 AND prebattle_id=?2 AND team=?3 AND account_id<>?4";

// The view points into memory owned by SQLite and ends with the next step or bind of the
// statement, so callers copy it at once. The text is fetched before its byte count, since fetching
// may convert the value and change its length. NULL gives an empty view.
std::string_view column_view(const db::Statement& stmt, int i) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.raw(), i));
  return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt.raw(), i)))
              : std::string_view();
}

// The mates of the loaded battles that have a platoon, battle by battle in load order. A row
// with a missing or mistyped column is skipped; a failure while stepping is the page's error (a
// cut list would pass for the whole).
Result<std::vector<MateRow>> load_mates(db::Connection& conn, const analytics::RowRefs& battles) {
  // Prepared once and bound anew for each battle, which saves parsing the SQL again.
  VT_TRY(std::unique_ptr<db::Statement> stmt, conn.prepare(kMateQuery));
  std::vector<MateRow> mates;
  static constexpr int kText[] = {0, 2, 4};
  static constexpr int kInt[] = {1, 3, 5, 6, 7, 8, 9};
  for (const auto* ref : battles) {
    const db::BattleRow& b = *ref;
    // Battles without a platoon are skipped before binding, so they cost no query.
    if (b.platoon_id <= 0) continue;
    VT_TRY_STATUS(stmt->bind({b.arena_id, b.platoon_id, b.team, b.account_id}));
    for (;;) {
      VT_TRY(bool more, stmt->step());
      if (!more) break;
      bool typed = true;
      // Types are checked before reading because SQLite converts silently: a NULL count would
      // otherwise be read as 0 and pass for a real figure.
      for (int i : kText) typed = typed && stmt->column_type(i) == SQLITE_TEXT;
      for (int i : kInt) typed = typed && stmt->column_type(i) == SQLITE_INTEGER;
      if (!typed) continue;
      MateRow m;
      // The query matched on this id, so it is taken from the battle row; column 0 is read for its
      // type alone.
      m.arena_id = b.arena_id;
      m.account_id = stmt->column_i64(1);
      m.name = std::string(column_view(*stmt, 2));
      m.tank_id = stmt->column_i64(3);
      m.tank_tag = std::string(column_view(*stmt, 4));
      m.damage = stmt->column_i64(5);
      m.assist = stmt->column_i64(6);
      m.kills = stmt->column_i64(7);
      m.spotted = stmt->column_i64(8);
      m.survived = stmt->column_i64(9) != 0;
      mates.push_back(std::move(m));
    }
  }
  return mates;
}

// The mates of the page's battles, battle by battle in row order: from a snapshot, out of its
// platoon rows read once for every battle; else (or when that read failed) battle by battle.
Result<std::vector<MateRow>> page_mates(db::Connection& conn, const db::PageBattles& page) {
  if (const db::BattleSnapshot* snapshot = page.snapshot()) {
    // A failed read is not reported here. Control falls through to the per-battle query, whose own
    // failure does become the page's error.
    if (auto teams = lineups::platoon_teams(conn, *snapshot); teams.ok()) {
      std::vector<MateRow> mates;
      for (const auto* b : page.rows) {
        for (const auto& r : (*teams)->of(b)) {
          // Keeps the same rows as load_mates: other members of the platoon whose columns have the
          // expected types.
          if (!r.mate || !r.mate_typed) continue;
          mates.push_back(MateRow{b->arena_id, r.account_id, r.name, r.tank_id, r.tank_tag, r.damage, r.assist, r.kills,
                                  r.spotted, r.survived});
        }
      }
      return mates;
    }
  }
  return load_mates(conn, page.rows);
}

Json short_record(const analytics::BattleStats& s) {
  return Json{{"battles", s.battles},
              {"winrate", json_known(s, s.winrate)},
              {"damage", json_known(s, s.damage)},
              {"wn8", json_number(s.wn8)}};
}

// Against solo play; there is nothing to compare with when the user played no solo battle.
Json winrate_delta(double winrate, const analytics::BattleStats& solo) {
  if (solo.battles <= 0) return nullptr;
  return json_number(winrate - solo.winrate);
}

Json last_played(const analytics::RowRefs& battles) {
  // Looks at every battle for the maximum, so the result does not depend on the order of the list.
  std::optional<std::int64_t> newest;
  for (const auto* b : battles) newest = std::max(newest.value_or(b->ts), b->ts);
  return analytics::json_int(newest);
}

// The user's battles of a list of mate rows, in row order.
analytics::RowRefs battles_of(const ArenaIndex& arenas, const std::vector<const MateRow*>& rows) {
  analytics::RowRefs battles;
  battles.reserve(rows.size());
  for (const auto* m : rows) {
    // A mate row whose battle is not in the index contributes nothing, so the result can be
    // shorter than the input.
    if (auto it = arenas.find(m->arena_id); it != arenas.end()) battles.push_back(it->second);
  }
  return battles;
}

analytics::RowRefs by_platoon_size(const analytics::RowRefs& battles, bool trio) {
  analytics::RowRefs out;
  for (const auto* b : battles) {
    // A duo is exactly 2 players; the other group takes 3 and more.
    if (trio ? b->platoon_size >= 3 : b->platoon_size == 2) out.push_back(b);
  }
  return out;
}

}  // namespace

// Two sources feed the result: "stats", pairs and maps come from the user's own battles, while the
// "their_" figures come from the mate's rows. The caller passes at least one row, because the
// averages divide by the row count.
Json summarize_mate(const MateContext& context, std::int64_t account_id, const std::vector<const MateRow*>& rows) {
  const analytics::RowRefs battles = battles_of(context.arenas, rows);
  const analytics::BattleStats stats = analytics::aggregate_stats(context.stats, battles);

  // Tank pairs: each battle has one row of this mate, so the row's tank is looked up by battle.
  std::map<std::pair<std::string, std::string>, analytics::RowRefs> pairs;
  double damage = 0, assist = 0, kills = 0, spots = 0, survived = 0;
  for (const auto* m : rows) {
    damage += static_cast<double>(m->damage);
    assist += static_cast<double>(m->assist);
    kills += static_cast<double>(m->kills);
    spots += static_cast<double>(m->spotted);
    if (m->survived) survived += 1;
    auto it = context.arenas.find(m->arena_id);
    if (it == context.arenas.end()) continue;
    // The key is the user's tank name, then the mate's. Tanks that share a display name fall into
    // one group, and the list comes out in the order of these names.
    pairs[{it->second->tank_name, db::tank_name(context.stats, m->tank_id, m->tank_tag)}].push_back(it->second);
  }
  Json pair_list = Json::array();
  for (const auto& [tanks, group] : pairs) {
    const analytics::BattleStats s = analytics::aggregate_stats(context.stats, group);
    pair_list.push_back(Json{{"my_tank", tanks.first},
                             {"their_tank", tanks.second},
                             {"battles", s.battles},
                             {"winrate", json_known(s, s.winrate)},
                             {"damage", json_known(s, s.damage)},
                             {"wn8", json_number(s.wn8)}});
  }
  Json map_list = Json::array();
  for (const auto& [map, group] : analytics::keyed_groups<std::string>(
           context.stats, battles, [](const db::BattleRow& r) { return r.map_display; })) {
    map_list.push_back(Json{
        {"map", map}, {"battles", group.stats.battles}, {"winrate", json_known(group.stats, group.stats.winrate)}});
  }

  const double n = static_cast<double>(rows.size());
  Json o = Json::object();
  o["account_id"] = account_id;
  // The name shown is that of the first row, which for rows in page order is the mate's newest
  // battle.
  o["name"] = rows.empty() ? std::string() : rows.front()->name;
  o["battles"] = static_cast<std::int64_t>(rows.size());
  o["stats"] = analytics::serialize_stats(stats);
  o["wr_delta_vs_solo"] = winrate_delta(stats.winrate, context.solo);
  // Needs a rating on both sides; if either is missing, the difference is null and not a
  // comparison with 0.
  o["wn8_delta_vs_solo"] = stats.wn8 && context.solo.wn8 ? json_number(*stats.wn8 - *context.solo.wn8) : Json(nullptr);
  o["their_damage"] = json_number(damage / n);
  o["their_assist"] = json_number(assist / n);
  o["their_kills"] = json_number(kills / n);
  o["their_spots"] = json_number(spots / n);
  // A percentage: a mate who survived 3 of 4 battles gets 75.
  o["their_survival"] = json_number(survived / n * 100.0);
  o["pairs"] = std::move(pair_list);
  o["maps"] = std::move(map_list);
  o["last_played"] = last_played(battles);
  return o;
}

Json summarize_lineup(const LineupContext& context, const std::vector<std::int64_t>& ids,
                      const std::vector<std::string>& names, const analytics::RowRefs& battles) {
  const analytics::BattleStats stats = analytics::aggregate_stats(context.stats, battles);

  std::vector<Json> tanks;
  for (const auto& [tank, group] : analytics::keyed_groups<std::string>(
           context.stats, battles, [](const db::BattleRow& r) { return r.tank_name; })) {
    tanks.push_back(Json{
        {"tank", tank}, {"battles", group.stats.battles}, {"winrate", json_known(group.stats, group.stats.winrate)}});
  }
  // Sorting has to come before the cut, so that the five tanks kept are the most played ones and
  // not the first by group order.
  db::sort_rows_by_battles(tanks);
  if (tanks.size() > 5) tanks.resize(5);

  Json o = Json::object();
  o["ids"] = ids;
  o["names"] = names;
  // The ids name the mates alone, so the user is added: two ids make a size of 3.
  o["size"] = static_cast<std::int64_t>(ids.size()) + 1;
  o["stats"] = analytics::serialize_stats(stats);
  // The same rule as winrate_delta, written out because this context carries just the solo count
  // and win rate.
  o["wr_delta_vs_solo"] = context.solo_battles <= 0 ? Json(nullptr) : json_number(stats.winrate - context.solo_winrate);
  o["my_tanks"] = Json(std::move(tanks));
  o["last_played"] = last_played(battles);
  return o;
}

Result<Json> compute_platoons(db::Connection& conn, db::Filter filter) {
  VT_TRY(db::PageBattles page, db::page_battles(conn, filter));
  const db::StatsContext& context = page.context();
  const analytics::RowRefs& rows = page.rows;

  ArenaIndex arenas;
  arenas.reserve(rows.size());
  analytics::RowRefs solo, platoon;
  for (const auto* b : rows) {
    // emplace keeps the first battle if an arena id occurs twice.
    arenas.emplace(b->arena_id, b);
    (b->platoon_size >= 2 ? platoon : solo).push_back(b);
  }

  VT_TRY(std::vector<MateRow> mate_rows, page_mates(conn, page));
  // The groups point at elements of mate_rows, and battle_mates is keyed by views of their ids.
  // The vector must not be changed while either is in use.
  std::map<std::int64_t, std::vector<const MateRow*>> mate_groups;
  std::unordered_map<std::string_view, std::vector<std::pair<std::int64_t, std::string>>> battle_mates;
  for (const auto& m : mate_rows) {
    mate_groups[m.account_id].push_back(&m);
    battle_mates[m.arena_id].emplace_back(m.account_id, m.name);
  }
  const analytics::BattleStats solo_stats = analytics::aggregate_stats(context, solo);

  // Mates, most battles first; equal counts keep ascending account ids.
  std::vector<Json> mates;
  const MateContext mate_context{arenas, context, solo_stats};
  for (const auto& [account_id, group] : mate_groups) mates.push_back(summarize_mate(mate_context, account_id, group));
  db::sort_rows_by_battles(mates);

  // Line-ups: the set of identified mates of each platoon battle; names from its newest battle.
  struct Lineup {
    std::vector<std::string> names;
    analytics::RowRefs battles;
  };
  std::map<std::vector<std::int64_t>, Lineup> lineup_groups;
  for (const auto* b : platoon) {
    std::vector<std::pair<std::int64_t, std::string>> members;
    // A copy, because the list is sorted and its names are moved out below.
    if (auto it = battle_mates.find(b->arena_id); it != battle_mates.end()) members = it->second;
    // Sorting makes the key independent of the order in which mates were read: 20, 10 in one
    // battle and 10, 20 in another both give {10, 20}. Names travel with their ids, so the two
    // lists stay aligned.
    std::stable_sort(members.begin(), members.end());
    std::vector<std::int64_t> key;
    key.reserve(members.size());
    for (const auto& m : members) key.push_back(m.first);
    auto [entry, fresh] = lineup_groups.try_emplace(std::move(key));
    // Rows run newest first, so the battle that creates the group is its newest and supplies the
    // names; later battles only add themselves.
    if (fresh) {
      for (auto& m : members) entry->second.names.push_back(std::move(m.second));
    }
    entry->second.battles.push_back(b);
  }
  std::vector<Json> lineups;
  const LineupContext lineup_context{context, solo_stats.battles, solo_stats.winrate};
  for (const auto& [ids, lineup] : lineup_groups) {
    // Platoon battles for which no mate was found share the empty key. They form no line-up but
    // still count in the platoon, duo and trio figures.
    if (ids.empty()) continue;
    lineups.push_back(summarize_lineup(lineup_context, ids, lineup.names, lineup.battles));
  }
  // Stable, so line-ups with equal counts stay in the ascending id order of the map.
  db::stable_sort_rows_by_battles(lineups);

  const analytics::RowRefs duo = by_platoon_size(platoon, false);
  const analytics::RowRefs trio = by_platoon_size(platoon, true);

  Json mate_list = Json::array();
  for (auto& m : mates) {
    // The lookup by account id finds an existing group, since the mates were built from this very
    // map. The battles are gathered again because the summary does not carry them.
    const analytics::RowRefs battles = battles_of(arenas, mate_groups[m["account_id"].get<std::int64_t>()]);
    m["duo"] = short_record(analytics::aggregate_stats(context, by_platoon_size(battles, false)));
    m["trio"] = short_record(analytics::aggregate_stats(context, by_platoon_size(battles, true)));
    mate_list.push_back(std::move(m));
  }
  Json lineup_list = Json::array();
  for (auto& l : lineups) lineup_list.push_back(std::move(l));

  Json out = Json::object();
  out["solo"] = analytics::serialize_stats(solo_stats);
  out["platoon"] = serialize_stats(analytics::aggregate_stats(context, platoon));
  out["duo"] = analytics::serialize_stats(analytics::aggregate_stats(context, duo));
  out["trio"] = analytics::serialize_stats(analytics::aggregate_stats(context, trio));
  out["mates"] = std::move(mate_list);
  out["lineups"] = std::move(lineup_list);
  return out;
}

}  // namespace vantrel::pages
