/*
 * Builds the JSON for the page of one fixed platoon line-up, and a narrower one for that line-up
 * on a single map. The detail path filters the user's battles down to those whose platoon mates
 * are exactly the given members, then walks them once to add up sums per member, map, class
 * combination and distance between members. Averages, shares and advice are worked out from these
 * sums after the walk. The map path runs the detail path with the map set in the filter, then
 * takes its battle ids and members to compare each member's squares with the map benchmarks.
 * Damaged player, track or bench rows are mostly passed over, while most other database errors end
 * the build.
 */
#include "core/lineups/lineup.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/analytics/map_meta.h"
#include "core/analytics/stats.h"
#include "core/db/context.h"
#include "core/db/loader.h"
#include "core/db/snapshot.h"
#include "core/db/sorting.h"
#include "core/db/tanks.h"
#include "core/db/tracks.h"
#include "core/lineups/platoon_roles.h"
#include "core/strong/bench.h"
#include "core/strong/map_bench.h"

namespace vantrel::lineups {
namespace {

using analytics::json_known;
using analytics::json_number;

// The other players of the user's platoon on the user's team, for every platoon battle in which
// the account ?1 played: a battle without the line-up's first mate cannot be the line-up's, and the
// account index keeps this to that player's battles instead of every stored player row.
constexpr const char* kMatesQuery =
    "SELECT p.arena_id, p.account_id FROM battle_players p JOIN battles b ON b.arena_id=p.arena_id\n"
    "            WHERE b.platoon_id>0 AND p.prebattle_id=b.platoon_id AND p.team=b.team AND "
    "p.account_id<>b.account_id AND p.arena_id IN (SELECT arena_id FROM battle_players WHERE account_id=?1)";
// read_platoon_players reads these columns by index and wants column 2 as text and the others as
// integers, so the list and the reader must change together.
constexpr const char* kPlayersQuery =
    "SELECT account_id, vehicle_id, name, tank_id, damage, assist, blocked, spotted, kills, survived, life_time, xp "
    "FROM battle_players WHERE arena_id=?1";
constexpr const char* kHitsQuery = "SELECT vehicle_id, t, amount FROM events WHERE arena_id=?1 AND kind='hit'";
constexpr const char* kTrackQuery = "SELECT data FROM tracks WHERE arena_id=?1";
// The three squares stand at columns 3 to 5, where read_member_rows fetches them as 3 + k.
constexpr const char* kBenchQuery =
    "SELECT team, class, win, sq0, sq1, sq2 FROM bench WHERE arena_id=?1 AND account_id=?2";

constexpr double kEarlySeconds = 180;
// Inclusive: a battle with a mean spread of exactly 200 m counts as together.
constexpr double kTogetherMetres = 200;
constexpr double kSampleWindow = 8;  // seconds: a point at least this far from the sample time is not used
constexpr std::size_t kRollingWindow = 10;
// build_lineup_map takes its battles from this shortened list, so its squares cover at most 30
// battles while the battle count and stats beside them cover the whole line-up.
constexpr std::size_t kArenaIds = 30;

// One player in one battle. vehicle_id ties the row to that battle's hits and track points,
// tank_id to the expected values and tank types, and account_id to the member's tally across
// battles.
struct LineupPlayerRow {
  std::int64_t account_id = 0;
  std::int64_t vehicle_id = 0;
  std::string name;
  std::int64_t tank_id = 0;
  double damage = 0, assist = 0, blocked = 0, spotted = 0, kills = 0;
  bool survived = false;
  std::int64_t life_time = 0;
  double xp = 0;
};

// Doubles, so that the win rate divides without integer truncation.
struct ClassCount {
  double battles = 0;
  double wins = 0;
};

// Sums over the line-up's battles for one member; member_json divides them at the end.
// damage_known takes the damage only of battles whose tank has an expected value, so that it
// covers the same battles as exp_damage. With 2000 damage against 1600 expected and 1000 in a tank
// with no expected value, the ratio is 2000/1600 = 125 %, not 3000/1600.
struct MemberTally {
  std::string name;
  double battles = 0, damage = 0, exp_damage = 0, damage_known = 0, assist = 0, blocked = 0, spotted = 0, kills = 0,
         survived = 0, xp = 0, first_dead = 0, early_hp = 0, total_hp = 0;
  std::map<std::string, ClassCount> classes;
};

// early is a part of total, not a separate amount beside it.
struct HpLoss {
  double early = 0;
  double total = 0;
};

// Holds pointers to the page's battle rows, not copies, so a group must not outlive them.
struct MapGroup {
  std::string display;
  analytics::RowRefs battles;
};

// The mates of every platoon battle in which `account_id` played, by arena id, in query order.
Result<std::unordered_map<std::string, std::vector<std::int64_t>>> read_mates(db::Connection& conn,
                                                                              std::int64_t account_id) {
  VT_TRY(std::unique_ptr<db::Statement> stmt, conn.prepare(kMatesQuery));
  VT_TRY_STATUS(stmt->bind({account_id}));
  std::unordered_map<std::string, std::vector<std::int64_t>> mates;
  for (;;) {
    VT_TRY(bool more, stmt->step());
    if (!more) break;
    // A battle in which the account had no mates gets no key at all, which is_lineup_battle treats
    // as no match.
    mates[stmt->column_text(0)].push_back(stmt->column_i64(1));
  }
  return mates;
}

// True when the battle's mates are exactly the members, no fewer and no more: for members 5 and 9,
// mates {5} or {5, 9, 12} do not match. members must already be in ascending order, since only the
// mates are sorted here, and must not hold the user's own account, which the mates query leaves
// out.
bool is_lineup_battle(const db::BattleRow& b, const std::unordered_map<std::string, std::vector<std::int64_t>>& mates,
                      const std::vector<std::int64_t>& members) {
  if (members.empty() || b.platoon_size < 2) return false;
  auto it = mates.find(b.arena_id);
  if (it == mates.end()) return false;
  std::vector<std::int64_t> sorted = it->second;
  std::sort(sorted.begin(), sorted.end());
  return sorted == members;
}

// The readable player rows of a battle whose account is in the id list, in query order. A row
// with a NULL or a value of the wrong type is skipped; a failing step ends the rows.
Result<std::vector<LineupPlayerRow>> read_platoon_players(db::Statement& stmt, const std::string& arena_id,
                                                          const std::vector<std::int64_t>& ids) {
  VT_TRY_STATUS(stmt.bind({arena_id}));
  std::vector<LineupPlayerRow> rows;
  for (;;) {
    auto more = stmt.step();
    if (!more.ok() || !*more) break;
    bool typed = stmt.column_type(2) == SQLITE_TEXT;
    // Checked before any value is read, because SQLite would turn a NULL into 0 and text into a
    // number, and these would then enter the averages as real results.
    for (int i : {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11}) typed = typed && stmt.column_type(i) == SQLITE_INTEGER;
    if (!typed) continue;
    LineupPlayerRow r;
    r.account_id = stmt.column_i64(0);
    if (std::find(ids.begin(), ids.end(), r.account_id) == ids.end()) continue;
    r.vehicle_id = stmt.column_i64(1);
    r.name = stmt.column_text(2);
    r.tank_id = stmt.column_i64(3);
    r.damage = static_cast<double>(stmt.column_i64(4));
    r.assist = static_cast<double>(stmt.column_i64(5));
    r.blocked = static_cast<double>(stmt.column_i64(6));
    r.spotted = static_cast<double>(stmt.column_i64(7));
    r.kills = static_cast<double>(stmt.column_i64(8));
    r.survived = stmt.column_i64(9) != 0;
    r.life_time = stmt.column_i64(10);
    r.xp = static_cast<double>(stmt.column_i64(11));
    rows.push_back(std::move(r));
  }
  return rows;
}

// HP lost per vehicle in one battle, in all and before 180 s. A hit row with a NULL value is
// passed over.
Result<std::unordered_map<std::int64_t, HpLoss>> read_hp_loss(db::Statement& stmt, const std::string& arena_id) {
  VT_TRY_STATUS(stmt.bind({arena_id}));
  std::unordered_map<std::int64_t, HpLoss> loss;
  for (;;) {
    // A failing step is returned to the caller here, unlike in read_platoon_players, where it just
    // ends the rows.
    VT_TRY(bool more, stmt.step());
    if (!more) break;
    if (stmt.column_type(0) == SQLITE_NULL || stmt.column_type(1) == SQLITE_NULL || stmt.column_type(2) == SQLITE_NULL)
      continue;
    const double t = stmt.column_f64(1);
    const double amount = stmt.column_f64(2);
    HpLoss& l = loss[stmt.column_i64(0)];
    l.total += amount;
    // The bound is exclusive. Hits of 300 at 100 s and 200 at 180 s give a total of 500 and an
    // early loss of 300.
    if (t < kEarlySeconds) l.early += amount;
  }
  return loss;
}

// The platoon's points of one battle, per vehicle in stored order. A track that is not a blob or
// cannot be read gives no points, as if the battle had none: one damaged row must not fail the page.
Result<std::vector<db::TrackPoint>> read_platoon_track(db::Connection& conn, db::Statement& stmt,
                                                       const std::string& arena_id,
                                                       const std::unordered_set<std::int32_t>& vehicles) {
  VT_TRY_STATUS(stmt.bind({arena_id}));
  VT_TRY(bool found, stmt.step());
  if (!found || stmt.column_type(0) != SQLITE_BLOB) {
    stmt.reset();
    return std::vector<db::TrackPoint>{};
  }
  // This memory belongs to SQLite and is valid only until the statement is stepped, reset or
  // finalized, so the decoding has to finish before the reset below.
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt.raw(), 0));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt.raw(), 0));
  auto decoded = db::decode_track(std::span<const std::uint8_t>(bytes, size),
                                  [&](std::int32_t v) { return vehicles.count(v) > 0; });
  stmt.reset();
  if (decoded) return std::move(*decoded);
  // Second way to the points, taken when decode_track gives no result. load_track is not told
  // which vehicles are wanted, so its points are filtered here by the same set and both ways
  // return the platoon's points only.
  auto older = db::load_track(conn, arena_id);
  if (!older.ok()) return std::vector<db::TrackPoint>{};
  std::vector<db::TrackPoint> kept;
  for (const auto& p : older.value()) {
    if (vehicles.count(p.vehicle_id)) kept.push_back(p);
  }
  return kept;
}

// The mean distance between the platoon's members over the ten sample times from 60 s to 240 s;
// nothing when no sample time has two members with a point within 8 s of it.
std::optional<double> battle_spread(const std::vector<LineupPlayerRow>& rows,
                                    const std::vector<db::TrackPoint>& points) {
  std::unordered_map<std::int64_t, std::vector<const db::TrackPoint*>> by_vehicle;
  // The map points into the caller's vector, which stays unchanged while the distances are worked
  // out.
  for (const auto& p : points) by_vehicle[p.vehicle_id].push_back(&p);
  double sum = 0;
  int samples = 0;
  for (int k = 0; k < 10; ++k) {
    // k = 0 gives 60 s and k = 9 gives 240 s.
    const double at = 60.0 + 20.0 * k;
    std::vector<std::pair<double, double>> positions;
    for (const auto& r : rows) {
      auto it = by_vehicle.find(r.vehicle_id);
      if (it == by_vehicle.end() || it->second.empty()) continue;
      const db::TrackPoint* nearest = nullptr;
      double best = 0;
      for (const auto* p : it->second) {
        // Track times are in tenths of a second, so t = 605 is 60.5 s and lies 0.5 s from the
        // first sample time. The strict comparison below keeps the earlier stored point when two
        // are equally near.
        const double d = std::abs(p->t / 10.0 - at);
        if (!nearest || d < best) {
          nearest = p;
          best = d;
        }
      }
      // Even the nearest point can be too old or too late to tell where the vehicle was; such a
      // member is left out of this sample time only. Coordinates are stored in tenths of a metre.
      if (best < kSampleWindow) positions.emplace_back(nearest->x / 10.0, nearest->z / 10.0);
    }
    // A single position has no pair, and going on would divide by zero pairs.
    if (positions.size() < 2) continue;
    double pair_sum = 0;
    int pairs = 0;
    for (std::size_t i = 0; i < positions.size(); ++i) {
      for (std::size_t j = i + 1; j < positions.size(); ++j) {
        pair_sum += std::hypot(positions[i].first - positions[j].first, positions[i].second - positions[j].second);
        ++pairs;
      }
    }
    // Each sample time adds its own mean, so it weighs the same however many members had a
    // position. Pairs 100, 150 and 200 m apart add 150, just as one pair 150 m apart does.
    sum += pair_sum / pairs;
    ++samples;
  }
  if (samples == 0) return std::nullopt;
  return sum / samples;
}

Json group_json(const db::StatsContext& context, const analytics::RowRefs& battles) {
  const auto s = analytics::aggregate_stats(context, battles);
  return Json{{"battles", s.battles},
              {"winrate", json_known(s, s.winrate)},
              {"winrate_lo", json_known(s, s.winrate_lo)},
              {"winrate_hi", json_known(s, s.winrate_hi)}};
}

// n must not be 0. member_json passes the tally's battle count, which is at least 1 because a
// tally is created and counted in the same step.
double per(double value, double n) { return value / n; }

// Turns one member's sums into averages per battle and percentages. platoon_damage must be the
// finished sum over all tallies: 30000 of 75000 gives a share of 40.
Json member_json(const MemberTally& t, std::int64_t account_id, bool me, double platoon_damage) {
  const double b = t.battles;
  std::vector<std::pair<std::string, ClassCount>> classes(t.classes.begin(), t.classes.end());
  // The map hands the classes over in label order, and the stable sort keeps that order among
  // classes with equal battle counts.
  std::stable_sort(classes.begin(), classes.end(),
                   [](const auto& a, const auto& c) { return a.second.battles > c.second.battles; });
  Json class_rows = Json::array();
  for (const auto& [label, count] : classes) {
    class_rows.push_back(Json{{"class", label},
                              {"battles", json_number(count.battles)},
                              {"winrate", json_number(100.0 * count.wins / count.battles)}});
  }
  Json o = Json::object();
  o["account_id"] = account_id;
  o["assist"] = json_number(per(t.assist, b));
  o["blocked"] = json_number(per(t.blocked, b));
  o["damage"] = json_number(per(t.damage, b));
  o["kills"] = json_number(per(t.kills, b));
  o["spotted"] = json_number(per(t.spotted, b));
  o["xp"] = json_number(per(t.xp, b));
  o["battles"] = json_number(b);
  o["classes"] = std::move(class_rows);
  o["damage_share"] = platoon_damage > 0 ? json_number(100.0 * t.damage / platoon_damage) : Json(0.0);
  // Null says that none of the member's tanks had an expected value, whereas the two shares beside
  // it fall back to 0.
  o["damage_vs_expected"] = t.exp_damage > 0 ? json_number(100.0 * t.damage_known / t.exp_damage) : Json(nullptr);
  o["early_hp_share"] = t.total_hp > 0 ? json_number(100.0 * t.early_hp / t.total_hp) : Json(0.0);
  o["first_dead"] = json_number(100.0 * t.first_dead / b);
  o["hp_lost"] = json_number(per(t.total_hp, b));
  o["is_me"] = me;
  o["name"] = me ? std::string("You") : t.name;
  o["survival"] = json_number(100.0 * t.survived / b);
  return o;
}

WinFigures figures(const analytics::BattleStats& s) { return WinFigures{s.battles, s.winrate}; }

}  // namespace

// Answers with just a battle count of 0 when there are no members or no battle matches, so a
// caller must not rely on the other keys. The order matters: player rows fill the tallies, the
// tallies give the platoon's damage, and only then can member rows and the advice be made.
Result<Json> build_lineup_detail(db::Connection& conn, db::Filter filter, const std::vector<std::int64_t>& members) {
  VT_TRY(db::PageBattles page, db::page_battles(conn, filter));
  const db::StatsContext& context = page.context();
  std::vector<std::int64_t> sorted_members = members;
  std::sort(sorted_members.begin(), sorted_members.end());
  if (sorted_members.empty()) return Json{{"battles", 0}};

  analytics::RowRefs lineup;
  {
    // Any one member would do to find the mates, since each line-up battle has all of them in it;
    // the full comparison follows in is_lineup_battle.
    VT_TRY(auto mates, read_mates(conn, sorted_members.front()));
    for (const db::BattleRow* b : page.rows) {
      if (is_lineup_battle(*b, mates, sorted_members)) lineup.push_back(b);
    }
  }
  // Everything below relies on at least one battle, such as the front() calls that give the user's
  // account and the first time stamp.
  if (lineup.empty()) return Json{{"battles", 0}};

  analytics::RowRefs solo;
  for (const db::BattleRow* b : page.rows) {
    // Battles played in some other platoon land in neither list, so the comparison is between this
    // line-up and playing alone.
    if (b->platoon_size <= 1) solo.push_back(b);
  }
  const auto solo_stats = analytics::aggregate_stats(context, solo);
  const auto lineup_stats = analytics::aggregate_stats(context, lineup);
  const std::int64_t me = lineup.front()->account_id;
  // The user goes first and the members follow in ascending order, which later sets the order of
  // the member rows.
  std::vector<std::int64_t> ids{me};
  ids.insert(ids.end(), sorted_members.begin(), sorted_members.end());

  // The three statements are prepared once and bound anew for each battle of the loop.
  VT_TRY(std::unique_ptr<db::Statement> players_stmt, conn.prepare(kPlayersQuery));
  VT_TRY(std::unique_ptr<db::Statement> hits_stmt, conn.prepare(kHitsQuery));
  VT_TRY(std::unique_ptr<db::Statement> track_stmt, conn.prepare(kTrackQuery));

  std::map<std::int64_t, MemberTally> tallies;
  std::map<std::string, MapGroup> map_groups;
  std::map<std::string, std::vector<bool>> combos;  // ascending key, so equal counts come out in key order
  analytics::RowRefs together, split;
  double spread_sum = 0, spread_count = 0, platoon_early = 0, platoon_total = 0;

  for (const db::BattleRow* b : lineup) {
    const bool win = b->result == "win";
    auto [group, fresh] = map_groups.try_emplace(b->map_name);
    // The first battle seen on a map gives the group its display name.
    if (fresh) group->second.display = b->map_display;
    group->second.battles.push_back(b);

    VT_TRY(std::vector<LineupPlayerRow> rows, read_platoon_players(*players_stmt, b->arena_id, ids));
    const LineupPlayerRow* first_dead = nullptr;
    for (const auto& r : rows) {
      // Survivors are passed over and the shortest life wins: with lives of 95 and 210 and one
      // survivor, it is the player with 95. On equal lives the row read first stays. The pointer
      // leads into rows, which must not grow while it is in use.
      if (!r.survived && (!first_dead || r.life_time < first_dead->life_time)) first_dead = &r;
    }
    VT_TRY(auto loss, read_hp_loss(*hits_stmt, b->arena_id));

    std::vector<std::string_view> labels;
    for (const auto& r : rows) {
      MemberTally& t = tallies[r.account_id];
      // Overwritten in each battle, so the name shown is the one from the last battle walked.
      t.name = r.name;
      t.battles += 1;
      t.damage += r.damage;
      t.assist += r.assist;
      t.blocked += r.blocked;
      t.spotted += r.spotted;
      t.kills += r.kills;
      t.xp += r.xp;
      if (r.survived) t.survived += 1;
      if (auto exp = context.expected.find(r.tank_id); exp != context.expected.end()) {
        t.exp_damage += exp->second.expDamage;
        t.damage_known += r.damage;
      }
      if (first_dead && first_dead->account_id == r.account_id) t.first_dead += 1;
      // A vehicle without an entry took no recorded hit, and leaving it out adds the zero loss it
      // had. The platoon sums grow together with the member's, so both cover the same rows.
      if (auto l = loss.find(r.vehicle_id); l != loss.end()) {
        t.early_hp += l->second.early;
        t.total_hp += l->second.total;
        platoon_early += l->second.early;
        platoon_total += l->second.total;
      }
      const auto tank = context.tanks.find(r.tank_id);
      // A tank that is not in the table is labelled as an empty type and still counted, which
      // keeps the class counts adding up to the member's battles.
      const std::string_view label = db::role_class_label(tank == context.tanks.end() ? "" : tank->second.type);
      ClassCount& c = t.classes[std::string(label)];
      c.battles += 1;
      if (win) c.wins += 1;
      labels.push_back(label);
    }
    // One label per readable player row, so two members in the same class appear twice in the key.
    // Each battle adds one win flag to its combination.
    combos[combo_key(std::move(labels))].push_back(win);

    if (b->has_telemetry) {
      std::unordered_set<std::int32_t> vehicles;
      for (const auto& r : rows) vehicles.insert(static_cast<std::int32_t>(r.vehicle_id));
      VT_TRY(std::vector<db::TrackPoint> points, read_platoon_track(conn, *track_stmt, b->arena_id, vehicles));
      // A battle without telemetry or without a usable sample time joins neither group, so
      // together and split can add up to fewer battles than the line-up has.
      if (auto spread = battle_spread(rows, points)) {
        spread_sum += *spread;
        spread_count += 1;
        (*spread <= kTogetherMetres ? together : split).push_back(b);
      }
    }
  }

  double platoon_damage = 0;
  // Has to be complete before the first member_json call, which divides by it.
  for (const auto& [id, t] : tallies) platoon_damage += t.damage;
  std::vector<Json> member_rows;
  for (const std::int64_t id : ids) {
    auto it = tallies.find(id);
    // A member without a single readable row has no tally and is left out.
    if (it == tallies.end()) continue;
    member_rows.push_back(member_json(it->second, id, id == me, platoon_damage));
  }

  std::vector<Json> map_rows;
  for (const auto& [map_name, group] : map_groups) {
    const auto s = analytics::aggregate_stats(context, group.battles);
    map_rows.push_back(Json{{"map_name", map_name},
                            {"map", group.display},
                            {"battles", s.battles},
                            {"winrate", json_known(s, s.winrate)},
                            {"winrate_lo", json_known(s, s.winrate_lo)},
                            {"winrate_hi", json_known(s, s.winrate_hi)},
                            {"damage", json_known(s, s.damage)}});
  }
  db::sort_rows_by_battles(map_rows);

  std::vector<Json> combo_rows;
  for (const auto& [key, wins] : combos) combo_rows.push_back(combo_stats_json(key, wins));
  if (combo_rows.size() >= 2) db::sort_rows_by_battles(combo_rows);

  Json trend = Json::array();
  std::size_t wins_in_window = 0;
  for (std::size_t i = 0; i < lineup.size(); ++i) {
    // The list is walked from its back, so the trend runs in the reverse of the page's order.
    const db::BattleRow* b = lineup[lineup.size() - 1 - i];
    if (b->result == "win") ++wins_in_window;
    // Once ten battles are in the window, the one ten places back leaves as the new one enters: at
    // i = 10 the battle of i = 0 drops out. Before that the window is shorter, so three wins in
    // the first four battles give 75.
    if (i >= kRollingWindow && lineup[lineup.size() - 1 - (i - kRollingWindow)]->result == "win") --wins_in_window;
    const std::size_t window = std::min(i + 1, kRollingWindow);
    trend.push_back(
        Json{{"ts", b->ts},
             {"win", b->result == "win"},
             {"rolling", json_number(100.0 * static_cast<double>(wins_in_window) / static_cast<double>(window))},
             {"map", b->map_display}});
  }

  Json arena_ids = Json::array();
  std::int64_t last_played = lineup.front()->ts;
  for (std::size_t i = 0; i < lineup.size(); ++i) {
    if (i < kArenaIds) arena_ids.push_back(lineup[i]->arena_id);
    // Takes the maximum instead of trusting the first row, so the result does not depend on how
    // the page is sorted.
    last_played = std::max(last_played, lineup[i]->ts);
  }

  const auto together_stats = analytics::aggregate_stats(context, together);
  const auto split_stats = analytics::aggregate_stats(context, split);
  LineupAdviceInput advice_in;
  advice_in.lineup = figures(lineup_stats);
  advice_in.solo = figures(solo_stats);
  advice_in.together = WinFigures{static_cast<std::int64_t>(together.size()), together_stats.winrate};
  advice_in.split = WinFigures{static_cast<std::int64_t>(split.size()), split_stats.winrate};
  advice_in.members = member_rows;
  advice_in.combos = combo_rows;
  advice_in.maps = map_rows;
  advice_in.platoon_damage = platoon_damage;
  advice_in.early_hp = platoon_early;
  advice_in.total_hp = platoon_total;
  advice_in.battles = static_cast<std::int64_t>(lineup.size());
  // Must run before the member, map and combination rows are moved into the answer below.
  LineupAdvice advice = lineup_advice(advice_in);

  Json out = Json::object();
  out["arena_ids"] = std::move(arena_ids);
  out["avg_spread"] = spread_count > 0 ? json_number(spread_sum / spread_count) : Json(nullptr);
  out["battles"] = lineup_stats.battles;
  out["combos"] = Json(std::move(combo_rows));
  // Null when the platoon lost no recorded HP, unlike the members' own share, which is then 0.
  out["early_hp_share"] = platoon_total > 0 ? json_number(100.0 * platoon_early / platoon_total) : Json(nullptr);
  out["good"] = advice.good;
  out["last_played"] = last_played;
  out["maps"] = Json(std::move(map_rows));
  out["members"] = Json(std::move(member_rows));
  out["solo"] = Json{{"battles", solo_stats.battles}, {"winrate", json_known(solo_stats, solo_stats.winrate)}};
  out["split"] = group_json(context, split);
  out["stats"] = analytics::serialize_stats(lineup_stats);
  out["together"] = group_json(context, together);
  out["trend"] = std::move(trend);
  out["work"] = advice.work;
  return out;
}

// Gives up to three squares, most frequent first. Equal counts stay in the map's key order through
// the stable sort: C3 twice, D4 twice and E5 three times come out as E5, C3, D4.
Json top_squares_json(std::map<std::string, std::int64_t> counts) {
  std::vector<std::pair<std::string, std::int64_t>> entries(std::make_move_iterator(counts.begin()),
                                                            std::make_move_iterator(counts.end()));
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  Json out = Json::array();
  for (std::size_t i = 0; i < entries.size() && i < 3; ++i) {
    out.push_back(Json{{"square", entries[i].first}, {"n", entries[i].second}});
  }
  return out;
}

// Hands out one usable square per call and null at the end, with pos_ and given_ carrying the
// place between calls. It stops after three squares, in the order of the list. The pointer leads
// into the list given to the object, so that list must outlive its use.
const Json* StrongSquares::next_strong_square() {
  if (!squares_ || !squares_->is_array() || given_ >= 3) return nullptr;
  while (pos_ < squares_->size()) {
    const Json& q = (*squares_)[pos_++];
    if (!q.is_object()) continue;
    auto n = q.find("n");
    auto share = q.find("strong_share");
    // The comparisons are written as negations so that a NaN, for which each comparison is false,
    // is refused too. A square needs a count of at least 3 and, below, a share above 0.
    if (n == q.end() || !n->is_number() || !(n->get<double>() >= 3)) continue;
    if (share == q.end() || !share->is_number() || !(share->get<double>() > 0)) continue;
    ++given_;
    return &q;
  }
  return nullptr;
}

namespace {

// An empty square means the column was NULL. The index into squares is the same phase index as in
// kPhaseLabels and the benchmark's phases.
struct MemberBenchRow {
  std::int64_t team = 0;
  std::string cls;
  bool win = false;
  std::array<std::optional<std::string>, 3> squares;
};

constexpr std::array<const char*, 3> kPhaseLabels = {"1:30", "2:30", "4:00"};

// The member's bench rows of the battles, in their order; a battle without a readable row is
// passed over.
std::vector<MemberBenchRow> read_member_rows(db::Statement& stmt, const std::vector<std::string>& arena_ids,
                                             std::int64_t account_id) {
  std::vector<MemberBenchRow> rows;
  for (const auto& arena_id : arena_ids) {
    if (!stmt.bind({arena_id, account_id}).ok()) continue;
    auto more = stmt.step();
    if (!more.ok() || !*more) continue;
    if (stmt.column_type(0) != SQLITE_INTEGER || stmt.column_type(1) != SQLITE_TEXT ||
        stmt.column_type(2) != SQLITE_INTEGER)
      continue;
    MemberBenchRow r;
    r.team = stmt.column_i64(0);
    r.cls = stmt.column_text(1);
    r.win = stmt.column_i64(2) != 0;
    bool typed = true;
    for (int k = 0; k < 3; ++k) {
      const int type = stmt.column_type(3 + k);
      if (type == SQLITE_TEXT) {
        r.squares[static_cast<std::size_t>(k)] = stmt.column_text(3 + k);
      } else if (type != SQLITE_NULL) {
        // A NULL only leaves that phase empty, but a value of another type drops the whole row.
        typed = false;
      }
    }
    if (typed) rows.push_back(std::move(r));
  }
  stmt.reset();
  return rows;
}

// The class of most rows; equal counts go to the smallest text.
std::string usual_class(const std::vector<MemberBenchRow>& rows) {
  std::map<std::string, std::int64_t> counts;
  for (const auto& r : rows) counts[r.cls] += 1;
  std::string best;
  std::int64_t most = -1;
  for (const auto& [cls, n] : counts) {
    // Going through the texts in ascending order with a strict comparison is what settles ties:
    // with two rows each of two classes, the first text stays. Starting from -1 lets the first
    // class in; no rows give an empty text.
    if (n > most) {
      best = cls;
      most = n;
    }
  }
  return best;
}

}  // namespace

// When the detail has no battles, its missing keys lead to an empty member list and null stats
// rather than an error. Otherwise the answer is built per member, then per side of the map, then
// per phase.
Result<Json> build_lineup_map(db::Connection& conn, db::Filter filter, const std::vector<std::int64_t>& members,
                              const std::string& map) {
  // One refresh for the whole answer; the benchmarks below read the rows as they then stand.
  VT_TRY_STATUS(strong::refresh_bench_for_page(conn));
  db::Filter narrowed = analytics::clone_filter(filter);
  narrowed.map = map;
  VT_TRY(Json detail, build_lineup_detail(conn, std::move(narrowed), members));

  std::vector<std::string> arena_ids;
  if (auto it = detail.find("arena_ids"); it != detail.end() && it->is_array()) {
    for (const auto& id : *it) {
      if (id.is_string()) arena_ids.push_back(id.get<std::string>());
    }
  }
  struct Member {
    std::int64_t account_id = 0;
    std::string name;
  };
  std::vector<Member> lineup_members;
  if (auto it = detail.find("members"); it != detail.end() && it->is_array()) {
    for (const auto& m : *it) {
      Member member{0, "?"};
      if (m.is_object()) {
        if (auto id = m.find("account_id"); id != m.end() && id->is_number_integer()) {
          // A number that does not fit leaves the account at 0, and the member then drops out
          // below unless bench rows exist for that account.
          member.account_id = json_exact_i64(*id).value_or(0);
        }
        if (auto name = m.find("name"); name != m.end() && name->is_string()) member.name = name->get<std::string>();
      }
      lineup_members.push_back(std::move(member));
    }
  }

  Json member_objects = Json::array();
  for (const Member& member : lineup_members) {
    VT_TRY(std::unique_ptr<db::Statement> stmt, conn.prepare(kBenchQuery));
    const auto rows = read_member_rows(*stmt, arena_ids, member.account_id);
    // A member with no readable bench row in these battles is left out of the answer.
    if (rows.empty()) continue;
    const std::string cls = usual_class(rows);
    Json spawns = Json::array();
    for (const std::int64_t side : {1, 2}) {
      std::vector<const MemberBenchRow*> on_side;
      for (const auto& r : rows) {
        // A row of any other team still counts towards the usual class but shows up under neither
        // side.
        if (r.team == side) on_side.push_back(&r);
      }
      if (on_side.empty()) continue;
      // The benchmark is read for the member's usual class, while the won and lost squares below
      // count the side's battles in every class.
      VT_TRY(strong::MapBench bench, strong::read_map_bench(conn, map, side, cls, 1));
      const Json bench_json = strong::map_bench_json(bench);
      const Json* phases = nullptr;
      if (auto it = bench_json.find("phases"); it != bench_json.end() && it->is_array()) phases = &*it;
      Json phase_objects = Json::array();
      for (std::size_t k = 0; k < kPhaseLabels.size(); ++k) {
        std::map<std::string, std::int64_t> won, lost;
        for (const auto* r : on_side) {
          // A battle without a square for this phase is in neither map, so wins and losses can add
          // up to less than the side's battle count.
          if (r->squares[k]) (r->win ? won : lost)[*r->squares[k]] += 1;
        }
        const Json* squares = nullptr;
        // A benchmark with fewer phases, or a damaged one, gives this phase an empty strong list
        // while the member's own squares are still shown.
        if (phases && k < phases->size() && (*phases)[k].is_object()) {
          auto it = (*phases)[k].find("squares");
          if (it != (*phases)[k].end()) squares = &*it;
        }
        Json strong_list = Json::array();
        StrongSquares walk(squares);
        while (const Json* q = walk.next_strong_square()) strong_list.push_back(*q);
        phase_objects.push_back(Json{{"label", kPhaseLabels[k]},
                                     {"wins", top_squares_json(std::move(won))},
                                     {"losses", top_squares_json(std::move(lost))},
                                     {"strong", std::move(strong_list)}});
      }
      Json bench_players = nullptr;
      if (auto it = bench_json.find("players"); it != bench_json.end()) bench_players = *it;
      spawns.push_back(Json{{"team", side},
                            {"battles", static_cast<std::int64_t>(on_side.size())},
                            {"phases", std::move(phase_objects)},
                            {"bench_players", std::move(bench_players)}});
    }
    member_objects.push_back(Json{{"account_id", member.account_id},
                                  {"name", member.name},
                                  {"class", std::string(db::role_class_label(cls))},
                                  {"spawns", std::move(spawns)}});
  }

  // Gives null for a key the detail does not have, as in its short answer for no battles.
  const auto copy = [&](const char* key) {
    auto it = detail.find(key);
    return it == detail.end() ? Json(nullptr) : *it;
  };
  const auto bounds = analytics::lookup_map_bounds(conn, map);
  Json out = Json::object();
  out["map"] = map;
  out["battles"] = copy("battles");
  out["stats"] = copy("stats");
  out["members"] = std::move(member_objects);
  out["meta"] = analytics::map_meta(conn, map, std::string("ctf"));
  out["bounds"] = bounds ? analytics::point3_to_json({bounds->min_x, bounds->min_z, bounds->size}) : Json(nullptr);
  return out;
}

}  // namespace vantrel::lineups
